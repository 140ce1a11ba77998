#include "associationsecrets.h"

namespace protocols {
namespace outprotocols {

namespace {

constexpr unsigned char aarqTag = 0x60;
constexpr unsigned char aareTag = 0x61;
constexpr unsigned char callingValueTag = 0xAC;
constexpr unsigned char respondingValueTag = 0xAA;
constexpr unsigned char graphicStringChoice = 0x80;

// A BER length at `at`: short form, or 81/82 and one or two length bytes.
// False when it runs past end or uses a longer form.
bool berLength(const unsigned char* bytes, int end, int& at, int& length) {
    if (at >= end) return false;
    const unsigned char first = bytes[at++];
    if (first < 0x80) {
        length = first;
        return true;
    }
    const int width = first & 0x7F;
    if (width < 1 || width > 2 || at + width > end) return false;
    length = 0;
    for (int i = 0; i < width; ++i) length = length << 8 | bytes[at++];
    return true;
}

// What a walk through the elements of an AARQ or AARE found.
struct Walk {
    ValueSpan value;      // the authentication value, its 80 .. header left out
    int brokenAt = -1;    // where an element did not parse
};

// The elements of the APDU whose tag is at `at`.
Walk walkApdu(const unsigned char* bytes, int size, int at) {
    Walk walk;
    const unsigned char wanted = bytes[at] == aarqTag ? callingValueTag : respondingValueTag;
    int position = at + 1;
    int length = 0;
    if (!berLength(bytes, size, position, length)) {
        walk.brokenAt = at;
        return walk;
    }
    const int end = position + length;
    while (position < end && position < size) {
        const int element = position;
        const unsigned char tag = bytes[position++];
        int content = 0;
        if (!berLength(bytes, size, position, content) || position + content > size) {
            walk.brokenAt = element;
            return walk;
        }
        if (tag == wanted) {
            const bool wrapped = content >= 2 && bytes[position] == graphicStringChoice &&
                                 bytes[position + 1] == content - 2;
            walk.value = wrapped ? ValueSpan{position + 2, content - 2, true} : ValueSpan{position, content, true};
            return walk;
        }
        position += content;
    }
    return walk;
}

// The position of the AARQ or AARE tag behind its LLC bytes; -1 when none.
int apduStart(const unsigned char* bytes, int size) {
    for (int at = 0; at + 3 < size; ++at) {
        if (bytes[at] != 0xE6 || (bytes[at + 1] != 0xE6 && bytes[at + 1] != 0xE7) || bytes[at + 2] != 0x00) continue;
        if (bytes[at + 3] == aarqTag || bytes[at + 3] == aareTag) return at + 3;
    }
    return -1;
}

}  // namespace

ValueSpan authenticationValue(const FrameBytes& information) {
    const int size = information.getSize();
    if (size < 5 || information[0] != 0xE6 || information[1] != 0xE6 || information[2] != 0x00 ||
        information[3] != aarqTag) {
        return ValueSpan();
    }
    Walk walk = walkApdu(information.getValue(), size, 3);
    return walk.brokenAt < 0 ? walk.value : ValueSpan();
}

tools::DumpMask secretMask(const FrameBytes& bytes) {
    const int size = bytes.getSize();
    const int at = apduStart(bytes.getValue(), size);
    if (at < 0) return {};
    Walk walk = walkApdu(bytes.getValue(), size, at);
    if (walk.value.found) {
        return {static_cast<std::size_t>(walk.value.offset), static_cast<std::size_t>(walk.value.length)};
    }
    if (walk.brokenAt >= 0) return {static_cast<std::size_t>(walk.brokenAt), static_cast<std::size_t>(size)};
    return {};
}

}  // namespace outprotocols
}  // namespace protocols

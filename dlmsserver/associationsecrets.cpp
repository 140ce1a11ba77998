#include "associationsecrets.h"

#include <algorithm>

namespace protocols {
namespace outprotocols {

namespace {

constexpr unsigned char aarqTag = 0x60;
constexpr unsigned char aareTag = 0x61;
constexpr unsigned char contextNameTag = 0xA1;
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

// The elements of the APDU whose tag is at `at`, up to the one tagged wanted.
Walk walkApdu(const unsigned char* bytes, int size, int at, unsigned char wanted) {
    Walk walk;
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
            const bool wrapped = wanted != contextNameTag && content >= 2 && bytes[position] == graphicStringChoice &&
                                 bytes[position + 1] == content - 2;
            walk.value = wrapped ? ValueSpan{position + 2, content - 2, true} : ValueSpan{position, content, true};
            return walk;
        }
        position += content;
    }
    return walk;
}

bool opensAssociationApdu(const unsigned char* bytes, int size, int at) {
    return at >= 0 && at + 3 < size && bytes[at] == 0xE6 && (bytes[at + 1] == 0xE6 || bytes[at + 1] == 0xE7) &&
           bytes[at + 2] == 0x00 && (bytes[at + 3] == aarqTag || bytes[at + 3] == aareTag);
}

// An element of a well-formed AARQ in an information field that starts with
// the LLC bytes; not found otherwise.
ValueSpan aarqElement(const FrameBytes& information, unsigned char wanted) {
    const int size = information.getSize();
    if (size < 5 || information[0] != 0xE6 || information[1] != 0xE6 || information[2] != 0x00 ||
        information[3] != aarqTag) {
        return ValueSpan();
    }
    Walk walk = walkApdu(information.getValue(), size, 3, wanted);
    return walk.brokenAt < 0 ? walk.value : ValueSpan();
}

// The bytes from..to of a dump, grown to take in more.
struct Hidden {
    int from = -1;
    int to = -1;
    void add(int start, int end) {
        from = from < 0 ? start : std::min(from, start);
        to = std::max(to, end);
    }
};

// The walk through the AARQ or AARE of a frame where the frame layer reads
// its information field: behind the header and its HCS.
bool walkFramed(const FrameBytes& bytes, Walk& walk) {
    const unsigned char* data = bytes.getValue();
    const int size = bytes.getSize();
    const int llc = HDLCHeader::informationOffset;
    if (size == 0 || data[0] != 0x7E || !opensAssociationApdu(data, size, llc)) return false;
    const int at = llc + 3;
    walk = walkApdu(data, size, at, data[at] == aarqTag ? callingValueTag : respondingValueTag);
    return true;
}

}  // namespace

ValueSpan authenticationValue(const FrameBytes& information) { return aarqElement(information, callingValueTag); }

ValueSpan applicationContextName(const FrameBytes& information) { return aarqElement(information, contextNameTag); }

tools::DumpMask valueMask(const FrameBytes& bytes) {
    Walk walk;
    if (!walkFramed(bytes, walk) || !walk.value.found) return {};
    return {static_cast<std::size_t>(walk.value.offset), static_cast<std::size_t>(walk.value.length)};
}

tools::DumpMask secretMask(const FrameBytes& bytes) {
    const unsigned char* data = bytes.getValue();
    const int size = bytes.getSize();
    Hidden hidden;
    const int llc = HDLCHeader::informationOffset;
    Walk walk;
    const bool framed = walkFramed(bytes, walk);
    if (walk.value.found) hidden.add(walk.value.offset, walk.value.offset + walk.value.length);
    if (walk.brokenAt >= 0) hidden.add(walk.brokenAt, size);
    // What looks like one anywhere else (in the header, or in a frame laid
    // out otherwise) is hidden from there on.
    for (int at = 0; at + 3 < size; ++at) {
        if ((framed && at == llc) || !opensAssociationApdu(data, size, at)) continue;
        hidden.add(at, size);
        break;
    }
    if (hidden.from < 0) return {};
    return {static_cast<std::size_t>(hidden.from), static_cast<std::size_t>(hidden.to - hidden.from)};
}

}  // namespace outprotocols
}  // namespace protocols

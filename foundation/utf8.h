#pragma once

#include <cstddef>
#include <string>

namespace tools {

// The bytes of the well-formed UTF-8 character (RFC 3629) that starts at
// text[at]; 0 when the bytes there are none (a stray continuation byte, an
// overlong form, a surrogate, a character cut short).
inline std::size_t utf8CharLength(const std::string& text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at + i < text.size() ? text[at + i] : 0); };
    const unsigned char lead = byte(0);
    if (at >= text.size()) return 0;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// The length of the longest start of text within limit bytes that ends
// between characters; a byte that starts no character counts as one.
inline std::size_t utf8PrefixWithin(const std::string& text, std::size_t limit) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + (utf8CharLength(text, end) ? utf8CharLength(text, end) : 1);
        if (next > limit) break;
        end = next;
    }
    return end;
}

}  // namespace tools

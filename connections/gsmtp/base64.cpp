/*
 * Turns each three input bytes into four characters of six bits through one helper, which
 * base64Encode runs once over the whole input and base64Lines once per line.
 */
#include "base64.h"

#include <algorithm>

namespace connection {

namespace {

void appendEncoded(std::string& out, const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += kBase64Alphabet[(group >> 6) & 63];
        out += kBase64Alphabet[group & 63];
    }
    if (i == size) return;
    // One or two bytes are left. Their missing low bits stay zero and "=" fills the group to four
    // characters: "M" gives "TQ==", "Ma" gives "TWE=".
    unsigned group = data[i] << 16;
    if (i + 1 < size) group |= data[i + 1] << 8;
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += i + 1 < size ? kBase64Alphabet[(group >> 6) & 63] : '=';
    out += '=';
}

}  // namespace

std::string base64Encode(const unsigned char* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    appendEncoded(out, data, size);
    return out;
}

std::string base64Encode(const std::string& data) {
    return base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string base64Lines(const unsigned char* data, std::size_t size) {
    std::string out;
    // 74 is 72 characters plus CR LF, and the line count is rounded up: 55 bytes reserve 148.
    out.reserve((size + kBase64LineBytes - 1) / kBase64LineBytes * 74);
    for (std::size_t done = 0; done < size; done += kBase64LineBytes) {
        appendEncoded(out, data + done, std::min(kBase64LineBytes, size - done));
        out += "\r\n";
    }
    return out;
}

}  // namespace connection

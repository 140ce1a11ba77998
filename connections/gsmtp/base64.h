#pragma once

#include <cstddef>
#include <string>

namespace connection {

// Base64 with the RFC 2045 alphabet and "=" fill.

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The whole input as one line, without a line end (SMTP authentication).
std::string base64Encode(const unsigned char* data, std::size_t size);
std::string base64Encode(const std::string& data);

// Bytes encoded per mail body line: 54 bytes make 72 characters.
constexpr std::size_t kBase64LineBytes = 54;

// The input as mail body lines of 72 characters, each ended by CR LF, the
// last one shorter when size is not a multiple of kBase64LineBytes. A long
// input may be encoded in pieces as long as every piece but the last is a
// multiple of kBase64LineBytes.
std::string base64Lines(const unsigned char* data, std::size_t size);

}  // namespace connection

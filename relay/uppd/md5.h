#pragma once

#include <array>
#include <cstddef>

namespace outprotocol {
namespace nUPPD {

using Digest = std::array<unsigned char, 16>;

// The MD5 digest of data (RFC 1321).
Digest md5(const unsigned char* data, std::size_t length);
// HMAC-MD5 of text under key (RFC 2104); a key longer than 64 bytes is
// replaced by its MD5 digest first.
Digest hmacMd5(const unsigned char* text, std::size_t textLength, const unsigned char* key, std::size_t keyLength);

}  // namespace nUPPD
}  // namespace outprotocol

#pragma once

// Single DES for the simulated meters that check a driver's answer to their
// challenge: OpenSSL's own cipher, never the drivers'.

#include <array>
#include <vector>

namespace metersim {

// The 8-byte block at block enciphered under key (ECB, no padding).
std::vector<unsigned char> desEncrypt(const std::array<unsigned char, 8>& key, const unsigned char* block);

}  // namespace metersim

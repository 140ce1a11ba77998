#pragma once

// The frames of the EPQS and LZQM meters: fixed-length requests that carry
// the meter address and close with CRC-16/ARC (low byte first), and the two
// requests of the DES-secured time correction. Replies are a length byte and
// that many bytes less one; see EpqsLink.
//
// Usage:
//   Bytes frame = protocol::epqs::requestFrame(protocol::epqs::meterAddress("0123456789"), 0x90, 0, 0);
//   // 0E 89 67 45 23 01 00 11 01 90 00 00 7D 61

#include <array>
#include <string>
#include <vector>

namespace protocol {
namespace epqs {

using Bytes = std::vector<unsigned char>;
using Address = std::array<unsigned char, 5>;
using Block = std::array<unsigned char, 8>;

constexpr std::size_t kRequestSize = 14;
constexpr std::size_t kCorrectionSize = 30;
constexpr std::size_t kAnswerSize = 27;
// Where the secret bytes stand in the two correction requests.
constexpr std::size_t kConstantAt = 9;
constexpr std::size_t kAnswerAt = 17;
// Where the challenge stands in the reply to the correction request.
constexpr std::size_t kChallengeAt = 16;

// The serial read as hexadecimal, its last ten characters, least significant
// byte first: "0123456789" gives 89 67 45 23 01. 0-9 and A-E have their
// value, any other character counts as F.
Address meterAddress(const std::string& serial);

// The 14-byte request of one command and its two parameters.
Bytes requestFrame(const Address& address, unsigned char command, unsigned char p1, unsigned char p2);

// The 30-byte time-correction request moving the clock by seconds (-50..50).
Bytes correctionFrame(const Address& address, const Block& constant, int seconds);

// The 27-byte request with the DES answer to the meter's challenge.
Bytes answerFrame(const Address& address, const Block& answer);

}  // namespace epqs
}  // namespace protocol

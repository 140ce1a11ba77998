#pragma once

// Frames of the Alpha class protocol: every multi-byte field most significant
// byte first, closed by a CRC-16/XMODEM over the whole frame, high byte first.

#include <array>
#include <string>
#include <vector>

namespace protocol {

using AlphaBytes = std::vector<unsigned char>;

constexpr unsigned char kAlphaStart = 0x02;
constexpr unsigned char kFnIdentify = 6;
constexpr unsigned char kFnPassword = 1;
constexpr unsigned char kFnSetTime = 2;
constexpr unsigned char kFnF2 = 0xF2;
constexpr int kShortReplySize = 6;
constexpr int kIdentReplySize = 15;
constexpr int kIdentKeyOffset = 9;

unsigned short Crc(unsigned short crc, unsigned char byte);
unsigned short AbbCrcBuf(const unsigned char* data, int n);
// The last two bytes, high first, are the CRC of the bytes before them.
bool CheckCRCABB(const unsigned char* buf, int n);

// 02 18 fn 00 n data CRC; returns n + 7. out holds at least n + 7 bytes.
int FunctionWithData(unsigned char* out, unsigned char fn, const unsigned char* data, int n);
AlphaBytes functionFrame(unsigned char fn, const AlphaBytes& data);
AlphaBytes classReadRequest(int offset, int length, int classNumber);
AlphaBytes continueRequest();
// The EA instantaneous-value request for a quantity and phase.
AlphaBytes instrumentationRequest(unsigned char quantity, unsigned char phase);

// The password's eight digits as four BCD pairs, least significant pair first.
std::array<unsigned char, 4> Password(const std::string& password);
// The meter's log-on scramble of password bytes and key (8 bytes).
std::array<unsigned char, 4> EncryptedPassword(const unsigned char* in8);

}  // namespace protocol

#pragma once

// IEC 62056-21 mode C framing as the IEC drivers send and receive it: the
// control characters, even parity made in software on an 8N1 line, the block
// check character and the frames.
//
// Usage:
//   std::string frame = protocol::commandFrame("R2", "C003()");  // SOH R2 STX C003() ETX BCC
//   protocol::Bytes line = protocol::Convert7to8(frame);           // bytes to send
//   protocol::ConvertChar8to7(reply.data(), reply.size());         // bytes received

#include <cstddef>
#include <string>
#include <vector>

#include "asciicontrols.h"

namespace protocol {

using Bytes = std::vector<unsigned char>;

// Each byte with bit 7 set when its other bits hold an odd number of ones.
Bytes Convert7to8(const unsigned char* data, std::size_t n);
Bytes Convert7to8(const std::string& text);
// Bit 7 cleared, in place; returns data.
unsigned char* ConvertChar8to7(unsigned char* data, std::size_t n);
std::string ConvertStr8to7(std::string text);

// Exclusive or of every character after the first, kept to 7 bits.
unsigned char BCC(const std::string& frame);
unsigned char BCC(const unsigned char* frame, std::size_t n);
// The block check of buf[0..len-1) equals bcc (the caller passes the last byte).
bool isCorrectBCC(const unsigned char* buf, std::size_t len, unsigned char bcc);

// cmd followed by CR LF when data is empty (option select "\x06" "051"),
// otherwise SOH cmd STX data ETX BCC.
std::string commandFrame(const std::string& cmd, const std::string& data);
// SOH B 0 ETX BCC: the meter ends the session.
std::string breakFrame();
// The break message as the meter sends it: five bytes, 'B' '0' in the middle.
bool isBreakMessage(const unsigned char* buf, std::size_t n);

// The text of a data message between its STX (or SOH) and its ETX.
std::string messageText(const Bytes& message);

// A meter's own password as the P1 and W5 commands send it: led by '0' to
// 8 characters; a longer one whole.
std::string eightCharacterPassword(const std::string& own);

// The control characters named for a log line: <SOH> <STX> <ETX> <ACK> <NAK>.
std::string PrepareStrToLog(const std::string& text);

}  // namespace protocol

#pragma once

// The A1140 message codec: the IEC 62056-21 style messages the driver sends
// and receives, and the meter's number and time forms (hexadecimal text,
// packed BCD with a decimal exponent, seconds since 1970 on the meter's own
// wall clock). Stateless; frames are spbyte buffers.
//
// Usage:
//   protocol::Frame cmd = protocol::Util::packMessage(text("R1"), text("861001(07)"));
//   protocol::Util::MessageParts parts = protocol::Util::decryptMessage(reply);

#include <array>
#include <string>

#include "clock/calendardays.h"
#include "spbyte.h"

namespace protocol {

using Frame = tools::spbyte<unsigned char>;

enum MFormat {
    mfNone = 0,
    mfRequest = 1,
    mfOptionSelect = 3,
    mfAck = 4,
    mfNak = 5,
    mfCommand = 6,
    mfData = 7,
    mfBreak = 8,
};

namespace Util {

using MessageParts = std::array<Frame, 2>;

// The characters of a text as a frame.
Frame text(const std::string& characters);
// The characters of a frame as a text.
std::string str(const Frame& frame);

// One byte: exclusive or of every byte after the first, kept to 7 bits; empty for an empty frame.
Frame BCC(const Frame& frame);
// SOH command STX data ETX BCC.
Frame packMessage(const Frame& command, const Frame& data);
// The outgoing message of a kind from its parts; empty for a kind that is never sent.
Frame encryptMessage(MFormat kind, const MessageParts& parts);
MFormat getMessageFormat(const Frame& message);
// A command message gives its command and data, a data message its data;
// anything else two empty parts.
MessageParts decryptMessage(const Frame& message);
// STX … ETX BCC whose block check holds.
bool isCheckedDataMessage(const Frame& message);

// The first two characters as one hexadecimal byte, high digit first; 0 for fewer.
int toHex(const Frame& characters);
// Two characters as one byte, the low digit first; 0 for a null pointer.
unsigned char fromHex(const char* characters);
unsigned char toNum(char character);
// The decimal number the characters start with; -1 for an empty buffer.
int toInt(const Frame& characters);
// Hexadecimal text to *result: 0 done, 1 empty text (result untouched),
// 2 longer than 8 characters (result untouched), 4 a non-hexadecimal
// character (result holds the digits to its right).
int xtoi(const char* text, int* result);
std::string Byte2Hex(unsigned char byte);
double _pow(int base, int exponent);

// Three bytes at pos: five BCD digits and a decimal exponent digit e, the
// value digits · 10^(e − 6). The caller checks that the bytes are there.
double GetBcd8Value(const unsigned char* bytes, int pos);
// The meter's 8-character time text for an instant, the least significant byte first.
Frame DateTime1970ToStr(long t);
// The host instant whose local wall clock shows the meter's 4-byte time at
// pos; of the two an autumn change repeats, the one the evidence tells.
long BytesToDateTime1970(const unsigned char* bytes, int pos,
                         const tools::ClockTimeEvidence& evidence = tools::ClockTimeEvidence::none());
// The instant whose time text (DateTime1970ToStr) shows the wall clock the
// host shows at t: a window from it begins at the meter's records that
// BytesToDateTime1970 dates t, in any zone of the host; t itself in Eastern
// European time. t when no instant does (a clock change between the two).
long InstantShowingWallClockOf(long t);
long EmptyTime(long t);

}  // namespace Util

}  // namespace protocol

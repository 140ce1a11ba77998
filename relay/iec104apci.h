#pragma once

#include <string>

#include "iec10xexception.h"

namespace iec10x {

// The frame class, and for U-format frames the control octet itself.
enum FrameType104 {
    ft104StartDtActivation = 0x07,
    ft104StartDtConfirm = 0x0B,
    ft104StopDtActivation = 0x13,
    ft104StopDtConfirm = 0x23,
    ft104TestFrActivation = 0x43,
    ft104TestFrConfirm = 0x83,
    ft104Confirm = 0x01,
    ft104ASDU = 0xFF,
};

constexpr int APCI_LENGTH = 6;
// Sequence numbers are 15 bits wide.
constexpr int SEQUENCE_MODULO = 32768;
// The largest APDU: start octet, length octet and up to 253 more.
constexpr int MAX_APDU = 255;

std::string getFrameTypeStr(int type);
// 68 04 ft 00 00 00; returns 6.
int MeakeShortPack(unsigned char* buf, FrameType104 type);
// The S-format frame confirming every I-frame below receiveCounter; returns 6.
int makeConfirmPack(unsigned char* buf, int receiveCounter);
// The APCI of an I-format frame carrying asduLength octets of ASDU after it.
void writeIHeader(unsigned char* buf, int asduLength, int sendCounter, int receiveCounter);
// Classifies a received frame by its first control octet; an unknown U-format
// frame is code 8, a frame below 6 octets code 11.
IEC10xException getFrameType(const unsigned char* buf, int len, FrameType104& type);
// The 15-bit number in the two control octets at offset (2 for N(S), 4 for N(R)).
int sequenceAt(const unsigned char* buf, int offset);

}  // namespace iec10x

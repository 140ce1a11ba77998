/*
 * Writes and reads the six octets (APCI) that open an IEC 104 frame. The builders fill a buffer of
 * the caller's, which must hold at least 6 octets; the S-format one starts from the short frame
 * and then adds the counter. On the way in, getFrameType() names the format and sequenceAt()
 * undoes what writeSequence() did.
 */
#include "iec104apci.h"

namespace iec10x {
namespace {

// The 15 bits go low seven first, above a zero format bit: 300 is written as 58 02 hex, and 32768
// wraps to 0.
void writeSequence(unsigned char* buf, int offset, int number) {
    number %= SEQUENCE_MODULO;
    buf[offset] = static_cast<unsigned char>((number << 1) & 0xFE);
    buf[offset + 1] = static_cast<unsigned char>((number >> 7) & 0xFF);
}

}  // namespace

std::string getFrameTypeStr(int type) {
    switch (type) {
        case ft104StartDtActivation: return "ft104StartDtActivation";
        case ft104StartDtConfirm: return "ft104StartDtConfirm";
        case ft104StopDtActivation: return "ft104StopDtActivation";
        case ft104StopDtConfirm: return "ft104StopDtConfirm";
        case ft104TestFrActivation: return "ft104TestFrActivation";
        case ft104TestFrConfirm: return "ft104TestFrConfirm";
        case ft104Confirm: return "ft104Confirm";
        case ft104ASDU: return "ft104ASDU";
        default: return "UKNOWN";
    }
}

int MeakeShortPack(unsigned char* buf, FrameType104 type) {
    buf[0] = 0x68;
    buf[1] = 0x04;
    buf[2] = static_cast<unsigned char>(type);
    buf[3] = buf[4] = buf[5] = 0;
    return APCI_LENGTH;
}

int makeConfirmPack(unsigned char* buf, int receiveCounter) {
    MeakeShortPack(buf, ft104Confirm);
    writeSequence(buf, 4, receiveCounter);
    return APCI_LENGTH;
}

void writeIHeader(unsigned char* buf, int asduLength, int sendCounter, int receiveCounter) {
    buf[0] = 0x68;
    // The length octet also counts the 4 control octets: 249 octets of ASDU give 253.
    buf[1] = static_cast<unsigned char>(asduLength + 4);
    writeSequence(buf, 2, sendCounter);
    writeSequence(buf, 4, receiveCounter);
}

IEC10xException getFrameType(const unsigned char* buf, int len, FrameType104& type) {
    if (len < APCI_LENGTH) return IEC10xException(BufferTooShort);
    unsigned char control = buf[2];
    // The low bits tell the format: 0 is I, 01 is S, and 11 is U, where the whole octet must be a
    // known one. On an error type is left untouched.
    if ((control & 0x01) == 0) {
        type = ft104ASDU;
    } else if ((control & 0x03) == 0x01) {
        type = ft104Confirm;
    } else {
        switch (control) {
            case ft104StartDtActivation:
            case ft104StartDtConfirm:
            case ft104StopDtActivation:
            case ft104StopDtConfirm:
            case ft104TestFrActivation:
            case ft104TestFrConfirm: type = static_cast<FrameType104>(control); break;
            default: return IEC10xException(UnknownType);
        }
    }
    return IEC10xException(NoErrors);
}

int sequenceAt(const unsigned char* buf, int offset) { return (buf[offset] >> 1) | (buf[offset + 1] << 7); }

}  // namespace iec10x

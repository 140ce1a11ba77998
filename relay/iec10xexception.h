#pragma once

#include <string>

namespace iec10x {

// Result codes of every step of the IEC 104 station; 0 is success and 20 means
// no answer or no data.
enum IEC10xErrors {
    NoErrors = 0,
    PacketTooShort = 1,
    BadStartSymbol = 2,
    BadProtocolConfig = 3,
    BadStopSymbol = 4,
    BadBufferPointer = 5,
    BadChecksum = 6,
    SizeOutOfRange = 7,
    UnknownType = 8,
    UnknownRequestType = 9,
    BadLinkAddress = 10,
    BufferTooShort = 11,
    NotSupported = 12,
    BadNetworkConnection = 13,
    ReadError = 14,
    MakePackError = 15,
    WriteError = 16,
    CantAccessDataBase = 17,
    NotSupportedError = 18,
    FatalError = 19,
    NoData = 20,
    // The request is served by nothing but its negative confirmation.
    Refused = 21,
};

// A step's result: its code and the text that goes into log lines.
class IEC10xException {
public:
    explicit IEC10xException(IEC10xErrors code = NoErrors) : code(code) {}
    IEC10xErrors getType() const { return code; }
    std::string getMessage() const;
    bool operator==(IEC10xErrors other) const { return code == other; }
    bool operator!=(IEC10xErrors other) const { return code != other; }

private:
    IEC10xErrors code;
};

}  // namespace iec10x

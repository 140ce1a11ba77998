#pragma once

// The LZQM meter driver: the EPQS request frame with one parameter, the
// EPQS clock and clock correction (EpqsDriver), and the LZQM readers with
// their BCD registers and the meter's own float form. A reader that fails
// for any reason returns null, so nothing is stored and the host asks again.
//
// Usage (the host's order):
//   protocol::Lzqm meter;
//   meter.setLogger(&logger);
//   meter.init(&line, logDir, "0123456789", feeder, 0, 0, 0, 0, 30, 0, 0);
//   std::list<DAutoread>* readings = meter.getDAutoread(from);

#include <list>
#include <string>

#include "epqsdriver.h"

namespace protocol {

class Lzqm : public EpqsDriver {
public:
    std::string getVersion() override { return "1.0.1"; }
    std::string getName() override { return "LZQM"; }
    KESTROVA_DRIVER_READER_OVERRIDES;

    using EpqsDriver::sendCommand;
    // The request with parameter 2 = 0.
    int sendCommand(unsigned char command, unsigned char p1) { return sendCommand(command, p1, 0); }

    // Six bytes of packed BCD at pos, least significant pair first.
    static double MakeValueFromBCD_6(const unsigned char* buf, int pos);
    // The meter's float at pos: b3 the biased exponent, b0..b2 the mantissa
    // (bit 7 of b2 unused), the sign given apart.
    static float GetFloatFromBuf(const unsigned char* buf, int pos, unsigned char sign);
    // The meter's event code in the universal numbering (255 when it has none).
    static int ConvertJournalCodeToUniversalCode(int code);

private:
    // One register's profile reply of the meter's day index day, which
    // began at dayStart, into the list; false on a failed read.
    bool readProfileRegister(int reg, int day, long dayStart, long from, long now, std::list<DGR>& out);
    // The events of one block whose reply has at least needed bytes; false on a failed read.
    bool readEventBlock(unsigned char command, unsigned char p1, std::size_t needed, const char* noData,
                        epqs::Bytes& reply);
};

}  // namespace protocol

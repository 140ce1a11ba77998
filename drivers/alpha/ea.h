#pragma once

// The EA meter driver ("ABBEAlpha1_1") over the Alpha class link.

#include "ea_class.h"

namespace protocol {

class EA : public AlphaClassLink {
public:
    bool HandShakeRemoute(int attempts) override;
    std::string getVersion() override { return "1.0.10"; }
    std::string getName() override { return "ABBEAlpha1_1"; }
    KESTROVA_DRIVER_READER_OVERRIDES;

    // The days of profile to ask for between f and now.
    int daysWanted(long f, long now);

private:
    // Appends the rows of one billing class; false when it could not be read.
    bool readBilling(int classNumber, long fromDay, std::list<DAutoread>& rows);
    // One instantaneous value; nothing when the meter has none. Throws on a bad CRC.
    bool readInstrument(unsigned char quantity, unsigned char phase, unsigned char reply[20]);
};

int ConvertJournalCodeToUniversalCode(int code);

}  // namespace protocol

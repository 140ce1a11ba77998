#pragma once

// The Alpha meter driver ("ALPHA") over the Alpha class link: its own class
// layouts, a log-on that reads no class, no instantaneous values.

#include "ea_class.h"

namespace protocol {

class Alpha : public AlphaClassLink {
public:
    bool HandShakeRemoute(int attempts) override;
    std::string getVersion() override { return "1.0.1"; }
    std::string getName() override { return "ALPHA"; }
    // getDMultim reads nothing: the meter keeps no instantaneous values,
    // which is no failed read.
    KESTROVA_DRIVER_READER_OVERRIDES;

private:
    // Appends the rows of one billing class; false when it could not be read.
    bool readBilling(int classNumber, long meterTime, std::list<DAutoread>& rows);
};

// Profile bytes to ask for since from: 0 asks for the whole class (more words
// than the meter's limit, or more than the 16-bit field holds), negative when
// not one whole interval lies in between.
int GetLengthLoadProfile(long now, long from, int minutes, int channels, int wordLimit);

}  // namespace protocol

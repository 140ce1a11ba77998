#pragma once

// The EPQS meter driver: the shared request frame and clock correction
// (EpqsDriver), and the meter's four readers. A reader that fails for any
// reason returns null, so nothing is stored and the host asks again.
//
// Usage (the host's order):
//   protocol::Epqs meter;
//   meter.setLogger(&logger);
//   meter.init(&line, logDir, "0123456789", feeder, 0, 0, 0, 0, 30, 0, 0);
//   long t = meter.getTime();
//   std::list<DGR>* profile = meter.getDGr(from);

#include <list>
#include <string>

#include "epqsdriver.h"

namespace protocol {

class Epqs : public EpqsDriver {
public:
    std::string getVersion() override { return "1.0.10"; }
    std::string getName() override { return "EPQS"; }
    KESTROVA_DRIVER_READER_OVERRIDES;

    // The part above the low 32 bits of the six bytes at pos, least
    // significant first: buf[pos + 4] + 256 * buf[pos + 5].
    static double MakeValueFromBCD_6(const unsigned char* buf, int pos);
    // value * scale / 10^decimals, times 1e3, 1e6 or 1e9 for prefix 'k', 'M', 'G'.
    static double MakeVal(double value, double scale, unsigned char decimals, unsigned char prefix);
    // The meter's event code in the universal numbering (255 when it has none).
    static int ConvertJournalCodeToUniversalCode(int code);

private:
    class ProfileDay;
    struct BillingStore;

    // One channel's reply of the meter's profile day index day, which began
    // at dayStart, into the list; false on a failed read.
    bool readProfileChannel(int channel, int day, long dayStart, long from, long now, ProfileDay& store,
                            std::list<DGR>& out);
    // One channel's billing reply of month i; false on a failed read.
    bool readBillingChannel(int channel, int month, long dt, int tp, BillingStore& store,
                            std::list<DAutoread>& out);
    struct JournalPage {
        bool failed = false;
        bool limitReached = false;
        int pages = 0;  // as the meter counts them
    };
    // One journal page into the list.
    JournalPage readJournalPage(int page, long limit, std::list<DJournal>& out);
};

}  // namespace protocol

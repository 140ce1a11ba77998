#pragma once

// The Elvin meters (the MP14T and MT16U among them) over IEC 62056-21 mode C
// in the Elvin form (ElvinLink). Every data reader is one short session of
// its own: sign-on, option select, one or two commands; the clock is read and
// set inside the session of the last sign-on.
//
// A getter's result follows the host's rule: null is a read that failed on
// the line (nothing is stored, the table is asked again next pass), a list a
// read that completed, empty when the meter had nothing new.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "elvinfields.h"
#include "elvinlink.h"
#include "clock/meterclock.h"
#include "logger.h"
#include "profiledays.h"
#include "protocol.h"

namespace protocol {

// The longest data answer (R2) a read waits for.
constexpr std::size_t kDataReply = 16000;

enum class ElvinKind { None = 0, MP14T = 1, MT16U = 2 };

// One day of load profile from a "0200" reply to a request from asked, read
// at now: false when the reply is too short for its intervals or its
// interval length is 0 or above an hour.
bool parseElvinProfile(const ElvinFields& reply, ElvinKind kind, int feeder, long asked, long now,
                       std::list<DGR>& rows);
// One channel's readings of a "0020" or "0040" reply, kWh: the total and the
// three tariffs.
struct ElvinTariffs {
    double total = 0;
    double zone[3] = {0, 0, 0};
};
// The readings of every channel; false when the reply is too short for them.
bool parseElvinTariffs(const ElvinFields& reply, int channels, std::vector<ElvinTariffs>& tariffs);
// The instantaneous values of an "E108" reply; false when it is too short.
bool parseElvinMultim(const ElvinFields& reply, DMultim& row);

class Elvin : public Protocol {
public:
    Elvin();

    KESTROVA_DRIVER_OVERRIDES;
    std::string getVersion() override { return "1.0.6"; }
    std::string getName() override { return "Elvin"; }

    // The P1 password: the meter's own, led by '0' to 4 characters, or the
    // plug-in's default password setting when the meter has none.
    std::string getPW() const;
    bool SendPW();
    static int ConvertJournalCodeToUniversalCode(int code);

    bool signedOn() const { return link_.signedOn; }
    ElvinKind kind() const { return kind_; }
    int channels() const { return kind_ == ElvinKind::MP14T ? 1 : 4; }
    int feeder() const { return idFiders_; }

private:
    bool optionSelect();
    // Sign-on through the virtual slot, as every reader starts.
    bool signOn() { return HandShakeRemoute(repeats); }
    // One day of profile from dayStart.
    DayRead readProfileDay(long dayStart, std::list<DGR>& rows);
    // The rows of the current readings and the day-begin readings back to
    // days days ago; false when the line failed.
    bool readBilling(long now, int days, std::list<DAutoread>& rows);
    // The consumption of the day j days back, and the day's time.
    DayOutcome readBillingDay(long j, std::vector<ElvinTariffs>& used, long& dayTime);
    bool readEvents(long from, std::list<DJournal>& events);

    ElvinLink link_;
    int idFiders_ = 0;
    MeterClock meterClock_;
    bool versionPending_ = false;
    ElvinKind kind_ = ElvinKind::None;
    std::unique_ptr<tools::Logger> ownLogger_;
};

}  // namespace protocol

#pragma once

// What the DLMS drivers (SL7000, NIK, ZMD) share of a visit to a meter: init,
// the HDLC link, and the meter's clock as the visit's clock read showed it.

#include <memory>
#include <optional>
#include <string>

#include "dlmsdecoder.h"
#include "dlmssession.h"
#include "hdlclink.h"
#include "logger.h"
#include "clock/meterclock.h"
#include "protocol.h"

namespace protocol {

// How a meter's clock tells its time, as its last clock read said: the
// deviation in force (minutes from its wall clock to UTC, the summer hour
// included, see cosemdeviation.h) and whether summer time is in force, which
// is only written back in the clock status. No deviation: the meter keeps the
// concentrator's local time.
struct MeterZone {
    std::optional<int> deviation;
    bool daylightSaving = false;

    // The zone a date-time read from the meter states; none for a value
    // that is not a date-time or states no deviation.
    static MeterZone of(const DlmsValue* dateTime);
};

class DlmsDriver : public Protocol {
public:
    // The log and the lent connection, the settings with the driver's
    // defaults and the feeder; the link's numbering and what was known of the
    // meter's clock start afresh, then whatever the driver adds (startVisit).
    void init(connection::Connection* connection, std::string logDir, std::string serial, int idFiders,
              int sendPause, int readTimeout, int secondTimeout, int depth, int interval, long startDate,
              int repeats) final;

protected:
    explicit DlmsDriver(LinkPolicy policy = {}, const SessionDefaults& defaults = kDlmsSessionDefaults);
    ~DlmsDriver() = default;

    // What a driver sets afresh for a visit besides the shared part.
    virtual void startVisit() {}
    // The time a clock date-time read shows (reference fills what it leaves
    // unspecified); its zone and the meter's offset from the concentrator's
    // clock are kept for the visit. Nothing when it cannot be read.
    std::optional<long> takeClock(long reference, const DlmsValue* dateTime);
    // One error line for count records a getter passed over.
    void logRejected(const std::string& getter, const std::string& what, int count);
    // The error line of a read the meter refused with a data-access-result:
    // what names it up to the date that begins at day. A range of dates
    // refused (wholeDate false) names no date: it is read again date by date.
    void logRefusedDay(const std::string& what, long day, unsigned char result, bool wholeDate = true);

    int idFiders_ = 0;
    // The zone of the meter's clock, from its last clock read.
    MeterZone zone_;
    MeterClock meterClock_;
    HdlcLink link_;
    std::unique_ptr<tools::Logger> ownLogger_;

private:
    SessionDefaults defaults_;
};

}  // namespace protocol

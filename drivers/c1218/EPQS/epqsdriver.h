#pragma once

// What the EPQS and LZQM drivers share: no sign-on and no session, every
// reading one 14-byte request answered by one reply; the clock read with its
// repeats, and the clock correction that the meter takes only together with
// the DES answer to its 8-byte challenge. Each driver adds its readers.
//
// The correction's default key (for an empty or sentinel password) and its
// fixed 8-byte constant come from Plugins.conf and have no built-in value;
// neither, nor the password or the answer, is ever logged.

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "clock/calendardays.h"
#include "epqsframe.h"
#include "lineecho.h"
#include "logger.h"
#include "clock/meterclock.h"
#include "protocol.h"
#include "secretmask.h"

namespace protocol {

// Keys of Plugins.conf.
extern const char* const kEpqsDefaultKeySetting;
extern const char* const kEpqsConstantSetting;
extern const char* const kEpqsSentinelSetting;

class EpqsDriver : public Protocol {
public:
    // getTime gives 0 when the meter time could not be read; SetTime moves
    // the meter clock by at most 50 s towards the concentrator's.
    KESTROVA_DRIVER_SETUP_OVERRIDES;

    // Sends one request (dumped at debug level); what the connection's send
    // returned, 0 when there is no connection.
    int sendCommand(unsigned char command, unsigned char p1, unsigned char p2);
    // One reply into reply: the number of bytes kept after the length byte
    // (at most max - 1; the rest of a longer reply is read and dropped), or
    // 0 / the negative receive code when it did not come whole.
    int readData(int timeout, epqs::Bytes& reply, int max);

    // The DES key of a password: the default key of the settings for an empty
    // or sentinel password, else the password right-padded with '0', its first
    // eight characters. None when the default key is needed but not set.
    static std::optional<epqs::Block> PwdToArray(const std::string& password);
    // 1 multiplied or divided |exp| times by base.
    static double pow(int base, int exp);

    int feeder() const { return idFiders_; }

protected:
    // Sends the request, again up to the repeats setting when it does not go
    // out; false when it never did.
    bool sendRepeated(unsigned char command, unsigned char p1, unsigned char p2);
    // A reply that covers at least needed bytes: its size; else the failed
    // read's code (a short reply gives 0).
    int readCovering(epqs::Bytes& reply, int max, std::size_t needed);
    // The packed date-time of a reply at byte at; 0 when it is not there. Of
    // an hour the autumn change repeats, the showing the evidence tells
    // (calendardays.h), the earlier without.
    static long packedTime(const epqs::Bytes& reply, std::size_t at,
                           const tools::ClockTimeEvidence& evidence = tools::ClockTimeEvidence::none());
    // The profile days to ask for from the day of from to today's (0), at
    // most 255 (the day index is one byte): the depth setting when from lies
    // further back, from then moved a minute earlier. Negative when from is
    // after today.
    int profileDays(long now, long& from) const;
    // The profile record of the interval of minutes that starts at t, logged
    // when the session flag is set.
    DGR profileRecord(long t, int minutes, int dr, double kw);

    // The meter's clock as this visit's getTime read it.
    MeterClock meterClock_;

private:
    // Builds and sends both correction requests; false on any failure, logged.
    bool correct(const epqs::Block& key, const epqs::Block& constant, int seconds);

    // A received reply to the dump.
    void dumpReceived(const epqs::Bytes& reply);
    tools::Logger* dumpLogger() const { return silent ? nullptr : logger; }

    int idFiders_ = 0;
    std::unique_ptr<tools::Logger> ownLogger_;
    // Replies are dumped through it: an echo of a correction request's
    // secret (the constant, the answer) stays hidden.
    tools::LineDump dump_;
};

}  // namespace protocol

#pragma once

// The Mercury meter driver: channel test, open channel with a level-1
// password, clock, and the four readers over memory, energy, parameter and
// journal commands.
//
// A getter's result follows the host's rule: null is a failed read, an empty
// list a completed read with nothing new.

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "lineecho.h"
#include "logger.h"
#include "clock/meterclock.h"
#include "mercurylink.h"
#include "protocol.h"

namespace protocol {

// Firmware version of the last meter that opened a session, "a.b.c".
extern std::string sVers;

class Mercury : public Protocol {
public:
    KESTROVA_DRIVER_OVERRIDES;
    std::string getVersion() override { return "1.0.0"; }
    std::string getName() override { return "Mercury"; }

    static int ConvertJournalCodeToUniversalCode(int code);
    // The open-channel data of level 1 (the password) or 2 (the clock password).
    mercury::Bytes getPwd(unsigned char level) const;

    bool opened() const { return opened_; }

private:
    using Bytes = mercury::Bytes;

    // The reply (address, payload, CRC) in reply; its length, -1 when
    // nothing came or nothing was sent, -2 for a bad CRC, -3 for a reply
    // from another meter.
    int sendCommand(unsigned char command, const Bytes& data, Bytes& reply, int replyMax, int timeoutMs);
    int readData(int timeoutMs, Bytes& reply, int replyMax);
    bool ensureSession();

    // The profile of the day that begins at the local midnight date: its
    // `records` records from dayAddr on, sixteen to a memory reply.
    DayOutcome readProfileDay(std::uint16_t dayAddr, long records, long date, long from, long lastEnd,
                              std::list<DGR>& out);
    // Appends the records of one memory reply; the day goes on while Kept.
    // stampedBefore: the stamp of the day's record read last, carried on.
    DayOutcome walkProfileBlock(const Bytes& reply, int result, long from, long lastEnd, const std::string& day,
                                std::optional<long>& stampedBefore, std::list<DGR>& out);
    // How a read of the energy registers of kind went: the twenty values
    // came (Kept), the meter answered its status (Refused), or nothing
    // usable came (Failed).
    DayOutcome readEnergy(unsigned char kind, Bytes& reply);

    bool opened_ = false;
    int idFiders_ = 0;
    unsigned char sentAddress_ = 0;
    // Replies are dumped through it: an echo of the password sent stays hidden.
    tools::LineDump dump_;
    // The meter's clock as this visit's getTime read it.
    MeterClock meterClock_;
    std::unique_ptr<tools::Logger> ownLogger_;
};

}  // namespace protocol

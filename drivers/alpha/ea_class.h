#pragma once

// The Alpha class link shared by the EA and Alpha drivers: byte reads over
// the connection, the log-on with the meter's password scramble, class reads
// packet by packet, and the meter clock. The class copies read belong to the
// driver object, so one meter's classes never serve the next.
//
// A getter's result follows the host's rule: null is a read that failed, an
// empty list a read that completed with nothing new.

#include <exception>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "alphaframes.h"
#include "lineecho.h"
#include "logger.h"
#include "clock/meterclock.h"
#include "protocol.h"
#include "secretmask.h"

namespace protocol {

class AlphaClassLink : public Protocol {
public:
    KESTROVA_DRIVER_SETUP_OVERRIDES;

    // The data bytes of a class, empty on any failure. reread false gives the
    // copy held without an exchange.
    AlphaBytes ReadClass(int classNumber, int offset, int length, bool reread = true);
    // The copy of a class last read (empty when none).
    const AlphaBytes& storedClass(int classNumber) const;
    void CleanClasses() { classes_.clear(); }

    bool loggedOn() const { return loggedOn_; }
    int feeder() const { return idFiders_; }

    // Longest class accepted, in packets of at most 127 bytes.
    static constexpr int kMaxClassPackets = 4096;

protected:
    // Up to n bytes, each waited for timeout ms; with start, bytes before the
    // first start byte are dropped. -1 without a connection.
    int readData(int timeout, unsigned char* buf, int n, int start = -1, tools::DumpMask mask = {});
    void sendFrame(const AlphaBytes& frame, int pause, tools::DumpMask mask = {});
    void log(const std::string& text, tools::TypeMessage kind) { writeLog(*this, text, kind); }

    // Identification with the key (up to attempts tries), then the scrambled
    // password; true when the meter accepted the password. afterPassword is
    // sent right after it.
    bool sendIdentificationAndPassword(int attempts, const AlphaBytes& afterPassword);
    // Sends the 0xF2 frame; true when the meter accepted it.
    bool sendF2();
    // The profile value of the interval ending at intervalEnd (count · k),
    // written to the log at debug level.
    DGR profileValue(long intervalEnd, int dr, double value, int status);
    // The event journal read around collect, which appends the events and
    // returns false when a class it needs could not be read.
    template <class Collect>
    std::list<DJournal>* readJournal(Collect collect) {
        try {
            log("Reading event journal...", tools::MSG_INFO);
            auto list = std::make_unique<std::list<DJournal>>();
            if (!collect(*list)) return nullptr;
            log("Event journal has been read successfully", tools::MSG_INFO);
            return list.release();
        } catch (const std::exception& e) {
            log(std::string("Error while reading event journal:") + e.what(), tools::MSG_ERROR);
            return nullptr;
        }
    }
    DJournal event(long t, int idsob) const { return DJournal{idFiders_, static_cast<int32_t>(t), idsob}; }
    // Reads a class unless a copy is held; empty when it cannot be had.
    const AlphaBytes& heldOrRead(int classNumber);

    int idFiders_ = 0;
    bool loggedOn_ = false;
    // The meter's clock as this visit's getTime read it.
    MeterClock meterClock_;

private:
    // Appends the packets of one class; false on a bad CRC or a refusal.
    bool readPackets(AlphaBytes& result);

    std::map<int, AlphaBytes> classes_;
    std::unique_ptr<tools::Logger> ownLogger_;
    // Received bytes are dumped through it: an echo of the scrambled password stays hidden.
    tools::LineDump dump_;
};

}  // namespace protocol

#pragma once

// The A1140 meter driver: a thin facade over the link layer (IOHandler) and
// the four requests (clock, billing readings, load profile with events,
// instantaneous values). It signs on once and keeps the session until a
// command fails; the events come with the load profile and are handed out
// by the next getDJournal.
//
// A getter's result follows the host's rule: null is a read that failed on
// the line (nothing is stored, the table is asked again next pass), a list a
// read that completed, empty when the meter had nothing new.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "currentvalreq.h"
#include "graphicsreq.h"
#include "iohandler.h"
#include "clock/meterclock.h"
#include "multimreq.h"
#include "protocol.h"
#include "timereq.h"

namespace protocol {

class A1140 : public Protocol {
public:
    // The plug-in setting that holds the 12-character identity opening the profile area.
    static constexpr const char* kIdentitySetting = "a1140_identity";
    static constexpr const char* kDefaultIdentity = "ZqbxnM?k-I<x";

    A1140() = default;
    ~A1140();

    KESTROVA_DRIVER_OVERRIDES;
    std::string getVersion() override { return "1.0.24"; }
    std::string getName() override { return "A1140"; }

    IOHandler* link() const { return ioHandler.get(); }
    // The identity as it goes on the line: its characters as hexadecimal digits.
    static std::string identityHex(const std::string& identity);

private:
    std::unique_ptr<IOHandler> ioHandler;
    std::unique_ptr<GraphicsReq> graphicsReq;
    std::unique_ptr<CurrentValReq> currentValReq;
    std::unique_ptr<MultimReq> multimReq;
    std::unique_ptr<TimeReq> timeReq;
    MeterClock meterClock_;
    int idFiders = 0;
    // The events of the last getDGr; nullopt when it failed or none ran.
    std::optional<std::vector<DJournal>> journal;
    std::unique_ptr<tools::Logger> ownLogger;
};

}  // namespace protocol

#pragma once

// The part every test meter driver shares: init keeps what the host hands
// over exactly as given, opens the driver's log, and then lets the driver
// start; the ledger notes the object's birth and end.

#include <memory>
#include <string>

#include "ledger.h"
#include "logger.h"
#include "protocol.h"

class TestDriver : public protocol::Protocol {
public:
    void init(connection::Connection* link, std::string logDir, std::string meterSerial, int feeder, int pause,
              int timeout, int secondTime, int days, int minutes, long start, int attempts) override {
        connection = link;
        serial = std::move(meterSerial);
        feeder_ = feeder;
        sendPause = pause;
        readTimeout = timeout;
        secondTimeout = secondTime;
        depth = days;
        interval = minutes;
        startDate = start;
        repeats = attempts;
        setUpLog(logDir, ownLogger_);
        started();
    }

protected:
    // Runs at the end of init, with the settings in place.
    virtual void started() = 0;

    int feeder_ = 0;

private:
    ledger::Mark mark_{static_cast<protocol::Protocol*>(this)};
    std::unique_ptr<tools::Logger> ownLogger_;
};

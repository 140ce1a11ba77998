#pragma once

// The ZMD_IEC driver in the same process as a simulated ZMD in IEC mode, wired
// through an in-process line (a silent meter costs no time), logging at debug
// level into a directory of its own, on a fake clock. The caller pins the
// time zone.

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "connection.h"
#include "iecmeter.h"
#include "logger.h"
#include "temp_root.h"
#include "zmdiec.h"

namespace testing_support {

// What the driver sends goes into the meter; the meter's answer waits to be
// received. An empty wait returns 0 at once.
class IecMeterLine : public connection::Connection {
public:
    explicit IecMeterLine(metersim::IecMeterEngine& engine) : engine_(engine) {}
    std::string getDeviceName() override { return "meter-sim"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return "simulated meter"; }
    std::string getName() override { return "meter-sim"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }
    int send(int, unsigned char* data, int length) override {
        sentBytes.emplace_back(data, data + length);
        metersim::IecBytes answer = engine_.receive(data, static_cast<std::size_t>(length));
        pending_.insert(pending_.end(), answer.begin(), answer.end());
        return length;
    }
    int receive(int, unsigned char* buffer, int length) override {
        int n = 0;
        while (n < length && !pending_.empty()) {
            buffer[n++] = pending_.front();
            pending_.pop_front();
        }
        return n;
    }

    std::vector<std::vector<unsigned char>> sentBytes;

private:
    metersim::IecMeterEngine& engine_;
    std::deque<unsigned char> pending_;
};

class ZmdIecSession {
public:
    static constexpr int kFeeder = 7;

    explicit ZmdIecSession(long now, metersim::IecMeterDescription meter)
        : clock(now), engine(std::move(meter)), line(engine), logger(logs.path() + "/", "zmd.log") {
        logger.setLogLevel(tools::LEVEL_DEBUG);
        driver.setLogFileName("zmd.log");
        driver.setLogger(&logger);
        driver.init(&line, logs.path() + "/", "45678901", kFeeder, 0, 0, 0, 0, 30, 0, 3);
    }

    // The messages the driver sent, parity stripped.
    std::vector<std::string> sent() const {
        std::vector<std::string> messages;
        for (const metersim::IecBytes& m : engine.received()) messages.emplace_back(m.begin(), m.end());
        return messages;
    }
    // The message the meter sends next is spoiled.
    void spoilNext(metersim::IecFault fault, int count = 1) {
        engine.injectFault(fault, engine.framesSent(), count);
    }
    std::string log() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path())) {
            if (entry.is_regular_file()) text += readFile(entry.path().string());
        }
        return text;
    }

    FakeClock clock;
    TempDir logs;
    metersim::IecMeterEngine engine;
    IecMeterLine line;
    tools::Logger logger;
    protocol::ZMD_IEC driver;
};

}  // namespace testing_support

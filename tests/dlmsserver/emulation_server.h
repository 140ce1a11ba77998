#pragma once

// The emulated meter of a port of mode 4 on the network plug-in, its server
// running in a thread of the test, with the clock pinned.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "emulation_fixture.h"
#include "hdlc_test_client.h"
#include "sl7k.h"
#include "supervisor_rig.h"

namespace emulation_test {

// The fake clock, acting when the server pauses.
class PausingClock : public testing_support::FakeClock {
public:
    using FakeClock::FakeClock;
    void sleepMs(long milliseconds) override {
        FakeClock::sleepMs(milliseconds);
        if (onPause) onPause();
    }
    // Set before the server starts.
    std::function<void()> onPause;
};

// A port of mode 4 on the network plug-in, its server running in a thread
// from the first client on. The server reads the data base while it starts:
// a test that wrote to it then could meet its own lock, and on the fake clock
// the server's busy waits pass at once, so the data come first.
class EmulationServer : public ::testing::Test {
protected:
    // The server's time zone; the clock starts at 14 June 2023 10:20:30 there.
    explicit EmulationServer(const char* timeZone = kMoscow) : db(tcpPort, oneFixtureDay(), timeZone) {
        port.idports = 30;
        port.idtypeport = 2;
        std::strcpy(port.ipadres, "127.0.0.1");
        port.ipport = tcpPort;
        port.readtm = 3000;
    }
    ~EmulationServer() override { stopServer(); }

    // A test whose own clock stands in for the fixture's stops the server
    // while that clock still stands: the server looks at the clock to the end.
    void stopServer() {
        if (!runner.joinable()) return;
        server.stopServer();
        // Wakes the server if it waits for a client.
        testing_support::Fd wake(testing_support::dial(tcpPort));
        runner.join();
    }

    // A client once the server listens; a server that ended fails the test
    // at once, with its log.
    std::unique_ptr<HdlcTestClient> client(unsigned short lower = 17, unsigned short upper = 1) {
        if (!runner.joinable()) {
            runner = std::thread([this] {
                server.startAsServer();
                ended = true;
            });
        }
        std::unique_ptr<HdlcTestClient> connected;
        testing_support::eventually(
            [&] {
                connected = std::make_unique<HdlcTestClient>(tcpPort, lower, upper);
                return connected->connected() || ended;
            });
        EXPECT_TRUE(connected->connected()) << logText();
        return connected;
    }

    std::string logText() const { return db.logText(); }

    // Time passes on the server's clock two seconds at a time (the client's
    // pause), the server given a moment to act around each step; true once
    // the server has closed the client.
    bool closedWhileTimePasses(const HdlcTestClient& client, long pauseMs) {
        constexpr long stepMs = 2000;
        for (long passed = 0; passed < pauseMs; passed += stepMs) {
            if (client.closedByServer(50)) return true;
            clock.sleepMs(std::min(stepMs, pauseMs - passed));
        }
        return client.closedByServer(100);
    }

    const int tcpPort = testing_support::freePort();
    emulation_test::EmulationPort db;
    PausingClock clock{testing_support::localTime(2023, 6, 14, 10, 20, 30)};
    Ports port;
    protocols::outprotocols::SL7k server{&port, db.config, "Relayworker_id30.log",
                                         [](connection::Connection&, tools::ConfigLoader&, tools::PeerLines&) {
                                             return true;
                                         }};
    std::atomic<bool> ended{false};
    std::thread runner;
};

}  // namespace emulation_test

#pragma once

// The emulated SL7000 meter on a port of mode 4 over the network plug-in on
// loopback, its server running in a thread, against the emulation data base.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "emulation_fixture.h"
#include "hdlc_test_client.h"
#include "sl7k.h"
#include "supervisor_rig.h"

namespace emulation_test {

// A port of mode 4 on the network plug-in, its server running in a thread.
class EmulationServer : public ::testing::Test {
protected:
    // seed fills the data base before the server opens it.
    explicit EmulationServer(const std::function<void(const EmulationPort&)>& seed = nullptr) {
        if (seed) seed(db);
        port.idports = 30;
        port.idtypeport = 2;
        std::strcpy(port.ipadres, "127.0.0.1");
        port.ipport = tcpPort;
        port.readtm = 3000;
        runner = std::thread([this] { started = server.startAsServer(); });
    }
    ~EmulationServer() override {
        server.stopServer();
        // Wakes the server if it waits for a client.
        testing_support::Fd wake(testing_support::dial(tcpPort));
        runner.join();
    }

    // A client once the server listens.
    std::unique_ptr<HdlcTestClient> client(unsigned short lower = 17) {
        std::unique_ptr<HdlcTestClient> connected;
        testing_support::eventually(
            [&] {
                connected = std::make_unique<HdlcTestClient>(tcpPort, lower);
                return connected->connected();
            },
            20);
        return connected;
    }

    std::string logText() const { return db.logText(); }

    const int tcpPort = testing_support::freePort();
    emulation_test::EmulationPort db{tcpPort};
    testing_support::FakeClock clock{testing_support::localTime(2023, 6, 14, 10, 20, 30)};
    Ports port;
    protocols::outprotocols::SL7k server{&port, db.config, "Relayworker_id30.log",
                                         [](connection::Connection&, tools::ConfigLoader&, tools::Logger&) {
                                             return true;
                                         }};
    bool started = false;
    std::thread runner;
};

}  // namespace emulation_test

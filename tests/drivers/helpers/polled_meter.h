#pragma once

// A simulated meter polled the way the host does it: a meter-driver plug-in
// and a connection plug-in (link-net to loopback TCP, or link-com to a
// pseudo-terminal, or link-net through a proxy that spoils frames), each taken
// from its catalogue. The plug-ins share the
// test's foundation, so they run on its clock.
//
// Usage:
//   PolledMeter<metersim::IecMeterEngine> m(description, Line::Pty, "meter-zmd-iec.so", "ZMD_IEC");
//   m.init("45678901", 7, "", "");       // the host's calling order
//   m.driver->HandShakeRemoute(3);

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "connectionsmanager.h"
#include "frame_proxy.h"
#include "logger.h"
#include "meterserver.h"
#include "protocolsmanager.h"
#include "temp_root.h"

namespace testing_support {

// Tcp: loopback TCP; Proxied: loopback TCP through a frame-spoiling proxy;
// Pty: a pseudo-terminal.
enum class Line { Tcp, Proxied, Pty };

template <class Engine>
class PolledMeter {
public:
    template <class Description>
    PolledMeter(Description description, Line line, const std::string& driverFile, const std::string& driverName)
        : engine(std::move(description)),
          connections(installed("connections", line == Line::Pty ? "link-com.so" : "link-net.so")),
          drivers(installed("drivers", driverFile)) {
        if (line != Line::Pty) {
            server = metersim::MeterServer::tcp(engine);
            if (line == Line::Proxied) proxy = std::make_unique<FrameProxy>(server->port());
            std::strncpy(port.ipadres, "127.0.0.1", sizeof port.ipadres - 1);
            port.ipport = proxy ? proxy->port() : server->port();
        } else {
            // The first port of the serial board is the simulator's terminal.
            server = metersim::MeterServer::pty(engine);
            std::filesystem::create_symlink(server->device(), root.makeDir("/dev") + "/ttyM0");
            port.rsport = 1;
            port.rsspeed = 9600;
        }
        port.readtm = 500;
        port.writetm = 1;
        link = connections.getConnectionByName(line == Line::Pty ? "RS" : "Ethernet");
        driver = drivers.getProtocolByName(driverName);
    }

    ~PolledMeter() {
        if (driver) drivers.closeProtocol(driver);
        if (link) {
            link->disconnect();
            connections.closeConnection(link);
        }
    }

    // The host's set-up: connect, logger, init, then address and password.
    bool init(const std::string& serial, int feeder, const std::string& address, const std::string& password) {
        if (!link || !driver) return false;
        link->setExternalParameter(port);
        link->connecting();
        logger.setLogLevel(tools::LEVEL_DEBUG);
        driver->setLogFileName("poll.log");
        driver->setLogger(&logger);
        driver->init(link, logs.path() + "/", serial, feeder, port.writetm, port.readtm, 0, 0, 30, 0, 3);
        driver->address = address;
        driver->password = password;
        return true;
    }

    TempRoot root;
    TempDir plugins;
    TempDir logs;
    Engine engine;
    std::unique_ptr<metersim::MeterServer> server;
    std::unique_ptr<FrameProxy> proxy;
    ConnectionManager connections;
    ProtocolsManager drivers;
    tools::Logger logger{logs.path() + "/", "poll.log"};
    Ports port;
    connection::Connection* link = nullptr;
    protocol::Protocol* driver = nullptr;

private:
    // A plug-in as built, alone in a directory of its own below plugins.
    std::string installed(const std::string& kind, const std::string& file) {
        std::string dir = plugins.file(kind);
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::string(KESTROVA_BINARY_DIR "/plugins/") + kind + "/" + file,
                                   dir + "/" + file);
        return dir;
    }
};

}  // namespace testing_support

#pragma once

// A simulated SL7000 polled the way the host does it: the meter-sl plug-in
// and a connection plug-in (link-net to loopback TCP, or link-com to a
// pseudo-terminal), each taken from its catalogue, the driver set up in the
// host's calling order.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "connectionsmanager.h"
#include "frame_proxy.h"
#include "logger.h"
#include "meterengine.h"
#include "meterserver.h"
#include "protocolsmanager.h"
#include "sl7000meter.h"
#include "temp_root.h"

namespace testing_support {

// Tcp: loopback TCP; Proxied: loopback TCP through a frame-spoiling proxy;
// Pty: a pseudo-terminal.
enum class Line { Tcp, Proxied, Pty };

class PolledSl7000 {
public:
    static constexpr int kFeeder = 12;

    PolledSl7000(const metersim::Sl7000Data& data, Line line)
        : engine(metersim::sl7000Meter(data)),
          connections(installed("connections", line == Line::Pty ? "link-com.so" : "link-net.so")),
          drivers(installed("drivers", "meter-sl.so")) {
        Ports port;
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
        driver = drivers.getProtocolByName("SL7000");
        if (!link || !driver) return;
        link->setExternalParameter(port);
        link->connecting();
        logger.setLogLevel(tools::LEVEL_DEBUG);
        driver->setLogFileName("poll.log");
        driver->setLogger(&logger);
        driver->init(link, logs.path() + "/", data.serial, kFeeder, port.writetm, port.readtm, 0, 0, 30, 0,
                     3);
        driver->address = std::to_string(data.lowerAddress);
        driver->password = data.password;
    }

    ~PolledSl7000() {
        if (driver) drivers.closeProtocol(driver);
        if (link) {
            link->disconnect();
            connections.closeConnection(link);
        }
    }

    TempRoot root;
    TempDir plugins;
    TempDir logs;
    metersim::MeterEngine engine;
    std::unique_ptr<metersim::MeterServer> server;
    std::unique_ptr<FrameProxy> proxy;
    ConnectionManager connections;
    ProtocolsManager drivers;
    tools::Logger logger{logs.path() + "/", "poll.log"};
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

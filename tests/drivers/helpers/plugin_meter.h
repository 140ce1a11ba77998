#pragma once

// A driver plug-in as the host loads it, over an in-process line to a
// simulated meter, with a logger that keeps every line at debug level.

#include <filesystem>
#include <string>

#include "engineconnection.h"
#include "link_driver.h"
#include "protocolsmanager.h"
#include "temp_root.h"

namespace testing_support {

class PluginMeter {
public:
    static constexpr int kFeeder = 17;

    PluginMeter(metersim::Engine& engine, const std::string& file, const std::string& name)
        : line(engine), drivers(installed(file)) {
        driver = drivers.getProtocolByName(name);
    }
    ~PluginMeter() {
        if (driver) drivers.closeProtocol(driver);
    }

    // init in the host's order, then address and password; over another
    // line to the meter when one is given.
    void init(const std::string& serial, const std::string& address = "", const std::string& password = "",
              connection::Connection* through = nullptr) {
        driver->setLogFileName("poll.log");
        driver->setLogger(&log);
        driver->init(through ? through : &line, logs.path() + "/", serial, kFeeder, 1, readTimeoutMs, 0, 0, 30, 0, 3);
        driver->address = address;
        driver->password = password;
    }

    // Every logged line joined, for searches of the whole log.
    std::string allLines() const {
        std::string all;
        for (const auto& l : log.lines) all += l.second + "\n";
        return all;
    }

    // The port's read time-out init hands the driver.
    int readTimeoutMs = 500;
    TempDir plugins;
    TempDir logs;
    metersim::EngineConnection line;
    RecordingLogger log;
    ProtocolsManager drivers;
    protocol::Protocol* driver = nullptr;

private:
    std::string installed(const std::string& file) {
        std::string dir = plugins.file("drivers");
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::string(KESTROVA_BINARY_DIR "/plugins/drivers/") + file, dir + "/" + file);
        return dir;
    }
};

}  // namespace testing_support

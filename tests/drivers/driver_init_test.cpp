// Every driver plug-in's init as the host calls it: the lent line kept and
// connected only when it is not connected yet, a missing line logged as a
// fatal error, and the settings kept, numbers below 1 taking the driver's
// defaults.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "connection.h"
#include "helpers/link_driver.h"
#include "protocolsmanager.h"
#include "temp_root.h"

namespace {

using testing_support::RecordingLogger;

// A line that only counts the driver's calls to connect it.
class CountingLine : public connection::Connection {
public:
    explicit CountingLine(int status) : status_(status) {}

    std::string getDeviceName() override { return "counting"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return status_; }
    std::string getDescriptions() override { return ""; }
    std::string getName() override { return "counting"; }
    // Moves the status to 1, so a driver that asks again after connecting finds the line
    // connected. A line made with status 4 ends with status 1 and connects at 1.
    bool connecting() override {
        ++connects;
        status_ = 1;
        return true;
    }
    bool disconnect() override { return true; }
    bool standby() override { return true; }
    // Sending and receiving both fail, so no exchange with a meter can succeed on this line; init
    // has to manage without one.
    int send(int, unsigned char*, int) override { return -1; }
    int receive(int, unsigned char*, int) override { return -1; }

    int connects = 0;

private:
    int status_;
};

// The numbers init takes, in its argument order, except that the start date goes between interval
// and repeats. Settings{} sets all six to 0, which asks for the driver's defaults.
struct Settings {
    int sendPause;
    int readTimeout;
    int secondTimeout;
    int depth;
    int interval;
    int repeats;
};

struct Driver {
    const char* name;
    Settings defaults;
};

constexpr Settings kCommonDefaults{180, 4000, 700, 60, 30, 10};
constexpr Settings kDlmsDefaults{180, 3000, 800, 60, 30, 10};
constexpr Settings kAlphaDefaults{1, 5000, 700, 60, 30, 15};

// The names are the keys getProtocolByName looks up. ZMD is spelled out because its read timeout
// of 1500 fits none of the shared sets.
const Driver kDrivers[] = {
    {"SL7000", kDlmsDefaults},      {"NIK", kDlmsDefaults},
    {"ZMD", {180, 1500, 800, 60, 30, 10}},
    {"ZMD_IEC", kCommonDefaults},   {"LZQJ", kCommonDefaults},  {"Elvin", kCommonDefaults},
    {"A1140", kCommonDefaults},     {"A1800", kCommonDefaults}, {"EPQS", kCommonDefaults},
    {"LZQM", kCommonDefaults},      {"ABBEAlpha1_1", kAlphaDefaults}, {"ALPHA", kAlphaDefaults},
    {"Energo9", kCommonDefaults},   {"Mercury", kCommonDefaults},
};

class DriverInit : public ::testing::Test {
protected:
    // A new object of the named driver, logging into log; closed at the end.
    protocol::Protocol& driver(const std::string& name) {
        protocol::Protocol* made = drivers.getProtocolByName(name);
        // Throwing fails the test under the plug-in's name instead of going on to dereference
        // null.
        if (!made) throw std::runtime_error("no driver plug-in " + name);
        // Recorded before anything else is called on the object, so TearDown closes it even when a
        // later step throws.
        made_.push_back(made);
        made->setLogFileName("poll.log");
        made->setLogger(&log);
        return *made;
    }
    void init(protocol::Protocol& d, connection::Connection* line, const Settings& given = {}, long start = 0) {
        d.init(line, logs.path() + "/", "12345678", 5, given.sendPause, given.readTimeout, given.secondTimeout,
               given.depth, given.interval, start, given.repeats);
    }
    // Closes the drivers while log and the manager still exist: members are destroyed only after
    // TearDown, log ahead of drivers, and each driver was given a pointer to log.
    void TearDown() override {
        for (protocol::Protocol* d : made_) drivers.closeProtocol(d);
    }

    testing_support::TempRoot root;
    testing_support::TempDir logs;
    ProtocolsManager drivers{KESTROVA_BINARY_DIR "/plugins/drivers"};
    RecordingLogger log;

private:
    std::vector<protocol::Protocol*> made_;
};

TEST_F(DriverInit, EveryDriverLogsAMissingLineAsAFatalError) {
    for (const Driver& d : kDrivers) {
        SCOPED_TRACE(d.name);
        // The log is shared by the whole loop; without clearing it, an earlier driver's error
        // would satisfy the check for this one.
        log.lines.clear();
        protocol::Protocol& meter = driver(d.name);
        init(meter, nullptr);
        EXPECT_EQ(nullptr, meter.connection);
        EXPECT_TRUE(log.has("Connection object is null.", tools::MSG_FATAL));
    }
}

TEST_F(DriverInit, EveryDriverConnectsItsLineOnlyWhenItIsNotConnected) {
    // 0 never opened, 4 closed or carrier lost, 1 connected.
    const struct {
        int status;
        int connects;
    } lines[] = {{0, 1}, {4, 1}, {1, 0}};
    for (const Driver& d : kDrivers) {
        for (const auto& l : lines) {
            SCOPED_TRACE(std::string(d.name) + " on a line of status " + std::to_string(l.status));
            // A new line for each driver and status, since connecting changes the status and the
            // count goes on from its last value.
            CountingLine line(l.status);
            log.lines.clear();
            protocol::Protocol& meter = driver(d.name);
            init(meter, &line);
            EXPECT_EQ(&line, meter.connection);
            EXPECT_EQ(l.connects, line.connects);
            // With zeros for all the settings, this also requires that falling back to the
            // defaults logs nothing.
            EXPECT_EQ(0u, log.lines.size());
        }
    }
}

TEST_F(DriverInit, EveryDriverKeepsItsSettingsAndTakesItsDefaultsForNumbersBelowOne) {
    // Each number differs from every driver's default for the same field and from the other five,
    // so a setting ignored or stored in the wrong field shows.
    const Settings given{7, 900, 300, 20, 15, 4};
    for (const Driver& d : kDrivers) {
        for (bool defaulted : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (defaulted ? " with zeros" : " with settings"));
            // For ZMD the read timeout goes in as 0 and must come out as 1500, then goes in as 900
            // and must stay 900.
            const Settings expected = defaulted ? d.defaults : given;
            CountingLine line(1);
            protocol::Protocol& meter = driver(d.name);
            // The start date is passed in both passes, so it must be kept even when the other
            // numbers are replaced.
            init(meter, &line, defaulted ? Settings{} : given, 1700000000);
            EXPECT_EQ("12345678", meter.serial);
            EXPECT_EQ(1700000000, meter.startDate);
            EXPECT_EQ(expected.sendPause, meter.sendPause);
            EXPECT_EQ(expected.readTimeout, meter.readTimeout);
            EXPECT_EQ(expected.secondTimeout, meter.secondTimeout);
            EXPECT_EQ(expected.depth, meter.depth);
            EXPECT_EQ(expected.interval, meter.interval);
            EXPECT_EQ(expected.repeats, meter.repeats);
        }
    }
}

}  // namespace

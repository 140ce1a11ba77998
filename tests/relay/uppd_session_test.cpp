// The UPPD client through whole sessions against a scripted server written
// with Python's own MD5 and HMAC (tools/uppd_server.py), on loopback, with
// the shared fixture's UPPD object under a pinned time zone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "uppdclient.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "loopback.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "temp_root.h"

namespace {

using testing_support::readFile;

const char kKey[] = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
// "Получили подтвержление АУТЕНТИФИКАЦИИ" as the client writes it, in Windows-1251.
const char kGotAuthentication[] =
    "\xCF\xEE\xEB\xF3\xF7\xE8\xEB\xE8 \xEF\xEE\xE4\xF2\xE2\xE5\xF0\xE6\xEB\xE5\xED\xE8\xE5 "
    "\xC0\xD3\xD2\xC5\xCD\xD2\xC8\xD4\xC8\xCA\xC0\xD6\xC8\xC8";
const std::string kServer = KESTROVA_SOURCE_DIR "/tools/uppd_server.py";

// Pauses move the clock; bursts of idle reads can be made to move it fast.
class SessionClock : public testing_support::FakeClock {
public:
    SessionClock(long start, long leap) : FakeClock(start), leap_(leap) {}
    void sleepMs(long milliseconds) override { FakeClock::sleepMs(milliseconds * leap_); }

private:
    long leap_;
};

struct UppdSession : ::testing::Test {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::TempDir dir;
    std::string db = dir.file("kestrova.db");
    // The session runs the morning after the fixture's UPPD day.
    const long day = fixture::localMidnight(fixture::kUppdDay);
    const long now = day + 86400 + 10 * 3600;

    UppdSession() {
        std::filesystem::create_directories(dir.file("log"));
        fixture::Options options;
        options.first = fixture::kUppdDay;
        options.days = 2;
        testing_support::makeFixtureDb(db, options);
        std::ofstream(dir.file("worker.conf")) << "pathtodb:\t" << db << "\npathtos3:\t"
                                               << testing_support::sqliteLibraryPath() << "\npathtologdir:\t"
                                               << dir.file("log") << "/\nuppd_key:\t" << kKey << "\n";
    }

    // The fixture's UPPD port row, pointed at the server's port.
    Ports uppdPort(int ipport) const {
        const auto rows = testing_support::sqliteRows(db, "select IPAdres, ModemStr from t_Ports where PortMode=5");
        EXPECT_EQ(rows.size(), 1u);
        Ports port{};
        if (rows.size() != 1) return port;
        std::snprintf(port.ipadres, sizeof port.ipadres, "%s", rows[0][0].c_str());
        std::snprintf(port.modemstr, sizeof port.modemstr, "%s", rows[0][1].c_str());
        port.ipport = ipport;
        return port;
    }

    // Runs the server with extra arguments and one client session; the
    // server's report, the client's result and the seconds the session took
    // on its clock.
    std::string session(const std::vector<std::string>& serverArgs, long leap, int* result = nullptr,
                        long* took = nullptr) {
        std::vector<std::string> argv{"/usr/bin/python3", kServer, "--port-file", dir.file("port"), "--report",
                                      dir.file("report"), "--key", kKey, "--password", "s3cr3t"};
        argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
        // The port of an earlier session's server is not this one's.
        std::filesystem::remove(dir.file("port"));
        testing_support::ChildProcess server(argv);
        EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(dir.file("port")); }));
        Ports port = uppdPort(std::stoi(readFile(dir.file("port"))));
        tools::ConfigLoader config(dir.file("worker.conf"));
        config.loadConfig();
        tools::Logger log(dir.file("log") + "/", "uppd.log");
        SessionClock clock(now, leap);
        outprotocol::nUPPD::cUPPD client(&config, &log, &port);
        EXPECT_TRUE(client.Init());
        client.SendActiveOBJ();
        if (result) *result = client.result();
        if (took) *took = clock.now() - now;
        EXPECT_TRUE(server.waitForExit(60000));
        return readFile(dir.file("report"));
    }

    // The next session's log starts empty.
    void freshLog() const {
        std::filesystem::remove_all(dir.file("log"));
        std::filesystem::create_directories(dir.file("log"));
    }

    std::string logText() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("log")))
            if (entry.is_regular_file()) text += readFile(entry.path().string());
        return text;
    }
};

// The fixture's UPPD day, channel 1, worked out by hand from the rows its
// header lists and from its profile formula for feeder 1 (48 full intervals,
// rcode 100) in MSK-3.
//   alias 101, feeder 5 at ratio 100/5: hour 1 is (0.5 + 0.25) x 20 under the
//     larger rcode 107; hour 2 misses Ind 4; hour 3's larger rcode is 202;
//     hour 4 keeps rcode 5; hour 10 is (0.25 + 0.25) x 20; no other rows.
//   alias 103, feeder 3: its profile once, though the feeder has two meters.
//   alias 200, group 2: feeder 5's hours minus feeder 1's, missing intervals
//     and rcodes taken from both.
// The report lists the records' slots one record after the other.
const char kGraphValues[] =
    "15.0, 20.0, 5.0, 10.0, 0.0, 0.0, 0.0, 0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
    "0.0, 0.0, 0.0, 0.0, 0.0, "
    "1.625, 3.5, 5.375, 3.625, 1.875, 3.75, 5.625, 3.875, 2.125, 4.0, 5.875, 4.125, 2.375, 4.25, 2.5, 4.375, "
    "2.625, 4.5, 2.75, 4.625, 2.875, 4.75, 3.0, 4.875, 0.0, "
    "3.125, 5.0, 3.25, 5.125, 3.375, 1.625, 3.5, 5.375, 3.625, 1.875, 3.75, 5.625, 3.875, 2.125, 4.0, 5.875, "
    "4.125, 2.375, 4.25, 2.5, 4.375, 2.625, 4.5, 2.75, 0.0, "
    "13.375, 16.5, -0.375, 6.375, -1.875, -3.75, -5.625, -3.875, -2.125, 6.0, -5.875, -4.125, -2.375, -4.25, "
    "-2.5, -4.375, -2.625, -4.5, -2.75, -4.625, -2.875, -4.75, -3.0, -4.875, 0.0";
const char kGraphStatuses[] =
    "116, 132, 132, 5, 132, 132, 132, 132, 132, 100, 132, 132, 132, 132, 132, 132, 132, 132, 132, 132, 132, "
    "132, 132, 132, 132, "
    "100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, "
    "100, 100, 100, 132, "
    "100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, "
    "100, 100, 100, 132, "
    "116, 132, 132, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, "
    "100, 100, 100, 132";

TEST_F(UppdSession, LogsOnAndSendsTheObjectsDayOfGraphsAndEnergies) {
    int result = 0;
    const std::string report = session({}, 1, &result);
    EXPECT_EQ(result, 255);
    EXPECT_NE(report.find("\"opening_confirmation\": true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"key\": {\"length_byte\": 62, \"size\": 88, \"digest_ok\": true, \"login\": \"oper\""),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"h1_ok\": true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"authentication_confirmation\": true"), std::string::npos) << report;

    // Object 7 only (object 9 is not sent): feeders by alias, then the group.
    const std::string graph = std::string("\"body_a\": [\"64000000\", 600000000, 1, 100, 7, 1, 9], \"count\": 4, ") +
                              "\"per_record\": 25, \"time\": " + std::to_string(day) +
                              ", \"code\": 7, \"aliases\": [101, 102, 103, 200], \"values\": [" + kGraphValues +
                              "], \"statuses\": [" + kGraphStatuses + "]";
    EXPECT_NE(report.find(graph), std::string::npos) << report;
    // The day's sums; the status is that of the day's largest rcode.
    const std::string energy = "\"body_a\": [\"64000000\", 600000000, 3, 101, 7, 1, 7], \"count\": 4, "
                               "\"per_record\": 1, \"time\": " + std::to_string(now - 86400) +
                               ", \"code\": 8, \"aliases\": [101, 102, 103, 200], "
                               "\"values\": [60.0, 88.875, 88.625, -28.875], \"statuses\": [132, 100, 100, 132]";
    EXPECT_NE(report.find(energy), std::string::npos) << report;
    EXPECT_EQ(report.find("\"digest_ok\": false"), std::string::npos) << report;

    const std::string log = logText();
    EXPECT_EQ(testing_support::countOf(log, "[info]:    UPPD day 2023-04-12 of object 7 delivered: graph and energy "
                                            "acknowledged by the server\r\n"),
              1u)
        << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
    for (const char* secret : {"s3cr3t", "oper@", kKey, "0f1e2d3c4b5a", "0F 1E 2D"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Every way a server can fail the client ends the session with one error
// line that names the step and the reason, as soon as the reason is known:
// a closed connection or a refused telegram at once, silence or bytes that
// make no telegram after the read's 120 s. Nothing is sent after a refused
// telegram, the client closes the connection, and no day is delivered.
TEST_F(UppdSession, EachFailedStepEndsTheSessionWithItsStepAndReason) {
    const std::string opening = "the server's opening telegram";
    const std::string graphAnswer = "the answer to the graph telegram";
    const std::string refused = "bad MAC, the telegram is refused";
    const std::string closed = "the server closed the connection";
    struct Case {
        const char* fault;
        std::vector<std::string> steps;  // the step the failure may be met at
        std::string reason;
        long atMost;  // seconds of the session's clock
        bool authenticated;
        // How fast the clock runs while the client waits idle: the log-on
        // needs the server's answers within each wait's real time.
        long leap = 10;
    };
    const std::vector<Case> cases = {
        {"silent", {opening}, "no answer within 120 s", 130, false, 100},
        {"garbage", {opening}, "252 bytes that are no telegram and no telegram within 120 s", 130, false, 100},
        {"cut-opening", {opening}, "a cut telegram (20 of 56 bytes) and no telegram within 120 s", 130, false, 100},
        {"bad-opening-mac", {opening}, refused, 30, false},
        // The close may meet either send of the client or its read.
        {"close-after-opening",
         {"sending the confirmation of the opening", "sending the key telegram", "the confirmation of the key telegram"},
         closed, 30, false},
        {"bad-key-confirmation-mac", {"the confirmation of the key telegram"}, refused, 30, false},
        {"bad-ack-mac", {"the authentication acknowledgement"}, refused, 30, false},
        {"garbage-data-answer", {graphAnswer}, "252 bytes that are no telegram and no telegram within 120 s", 130, true},
        {"bad-data-answer-mac", {graphAnswer}, refused, 30, true},
        {"close-after-graph", {graphAnswer}, closed, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        freshLog();
        std::filesystem::remove(dir.file("port"));
        int result = -1;
        long took = -1;
        const std::string report = session({"--fault", c.fault, "--wait", "20"}, c.leap, &result, &took);
        EXPECT_EQ(result, outprotocol::nUPPD::cUPPD::kFailed);
        EXPECT_LE(took, c.atMost);
        const std::string log = logText();
        EXPECT_EQ(testing_support::countOf(log, "UPPD session failed"), 1u) << log;
        size_t lines = 0;
        for (const std::string& step : c.steps)
            lines += testing_support::countOf(log, "[error]:    UPPD session failed at " + step + ": " + c.reason + "\r\n");
        EXPECT_EQ(lines, 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, kGotAuthentication), c.authenticated ? 1u : 0u) << log;
        EXPECT_EQ(log.find("delivered"), std::string::npos) << log;
        // What the server saw after its fault: nothing more, then the close.
        if (report.find("\"after_fault\"") != std::string::npos) {
            EXPECT_NE(report.find("\"client_closed\": true"), std::string::npos) << report;
            EXPECT_NE(report.find("\"after_fault\": \"\""), std::string::npos) << report;
        }
    }
}
// A day whose rows cannot be read is no day to send, least of all half of
// it: the session ends as failed with the layer's reason and nothing of the
// day goes out or counts as delivered.
TEST_F(UppdSession, ADayThatCannotBeReadIsNotSentAndTheSessionFails) {
    const struct {
        const char* table;
        const char* step;
    } cases[] = {{"t_uppd", "reading the UPPD objects from the data base"},
                 {"d_GR", "reading the day's graph from the data base"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        freshLog();
        std::filesystem::remove(db);
        fixture::Options options;
        options.first = fixture::kUppdDay;
        options.days = 2;
        testing_support::makeFixtureDb(db, options);
        testing_support::damageLastLeafOf(db, c.table);

        int result = 0;
        const std::string report = session({}, 1, &result);
        EXPECT_EQ(result, outprotocol::nUPPD::cUPPD::kFailed);
        const std::string log = logText();
        EXPECT_EQ(testing_support::countOf(log, std::string("[error]:    UPPD session failed at ") + c.step +
                                                    ": SQL exec error"),
                  1u)
            << log;
        EXPECT_NE(log.find("database disk image is malformed"), std::string::npos) << log;
        EXPECT_EQ(log.find("delivered"), std::string::npos) << log;
        EXPECT_EQ(report.find("\"per_record\""), std::string::npos) << "no data telegram: " << report;
    }
}

// A server that answered the graph telegram twice: the second answer was
// there before the energy telegram went out and is no answer to it. The day
// counts as delivered only when the energy telegram is answered after it.
TEST_F(UppdSession, AnAnswerHeldFromBeforeTheEnergyTelegramIsDroppedNotTakenForItsAnswer) {
    const std::string dropped = "[warning]:    24 bytes received before the energy telegram are no answer to it and are dropped";
    const struct {
        const char* fault;
        int result;
        const char* line;
    } cases[] = {
        {"graph-answered-twice-energy-silent", outprotocol::nUPPD::cUPPD::kFailed,
         "[error]:    UPPD session failed at the answer to the energy telegram: no answer within 120 s"},
        {"graph-answered-twice", outprotocol::nUPPD::cUPPD::kFinished,
         "[info]:    UPPD day 2023-04-12 of object 7 delivered: graph and energy acknowledged by the server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        freshLog();
        int result = -1;
        const std::string report = session({"--fault", c.fault, "--wait", "20"}, 10, &result);
        EXPECT_EQ(result, c.result);
        const std::string log = logText();
        EXPECT_EQ(testing_support::countOf(log, c.line), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, dropped), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, "delivered"), c.result == outprotocol::nUPPD::cUPPD::kFinished ? 1u : 0u)
            << log;
        EXPECT_NE(report.find("\"per_record\": 1,"), std::string::npos) << "the energy telegram went out: " << report;
    }
}

TEST_F(UppdSession, ARefusedConnectionGivesItsResult) {
    Ports port{};
    std::snprintf(port.ipadres, sizeof port.ipadres, "127.0.0.1");
    port.ipport = testing_support::freePort();
    tools::ConfigLoader config(dir.file("worker.conf"));
    config.loadConfig();
    tools::Logger log(dir.file("log") + "/", "uppd.log");
    SessionClock clock(now, 100);
    outprotocol::nUPPD::cUPPD client(&config, &log, &port);
    ASSERT_TRUE(client.Init());
    client.SendActiveOBJ();
    EXPECT_EQ(client.result(), 1);
    EXPECT_NE(logText().find("Can't connect with UPPD-server!"), std::string::npos);
    EXPECT_EQ(testing_support::countOf(logText(), "[error]:    UPPD session failed at connecting: Connection refused"), 1u)
        << logText();
}

TEST_F(UppdSession, AMissingDataBaseStopsTheCycleWithItsLine) {
    std::ofstream(dir.file("worker.conf")) << "pathtodb:\t" << dir.file("none/kestrova.db") << "\npathtos3:\t"
                                           << testing_support::sqliteLibraryPath() << "\n";
    tools::ConfigLoader config(dir.file("worker.conf"));
    config.loadConfig();
    tools::Logger log(dir.file("log") + "/", "uppd.log");
    Ports port{};
    outprotocol::nUPPD::cUPPD client(&config, &log, &port);
    EXPECT_FALSE(client.Init());
    EXPECT_NE(logText().find("Can not find data base file with path: " + dir.file("none/kestrova.db")),
              std::string::npos);
}

}  // namespace

namespace {

// A log-on telegram (type F1, under the framing key) that comes after a data
// telegram was sent is no answer to it: it is dropped with a warning, and
// only a data answer (type 84 under the session key) counts. A day whose
// telegram got no data answer is not delivered.
TEST_F(UppdSession, ALateLogOnTelegramIsDroppedAndNeverTakenForADataAnswer) {
    const char kDelivered[] =
        "[info]:    UPPD day 2023-04-12 of object 7 delivered: graph and energy acknowledged by the server";
    const struct {
        const char* fault;
        const char* droppedFor;  // the telegram it was dropped for
        int result;
        const char* line;
    } cases[] = {
        {"late-logon-after-graph", "graph", outprotocol::nUPPD::cUPPD::kFinished, kDelivered},
        {"late-logon-instead-of-graph-answer", "graph", outprotocol::nUPPD::cUPPD::kFailed,
         "[error]:    UPPD session failed at the answer to the graph telegram: no answer within 120 s"},
        {"late-logon-after-energy", "energy", outprotocol::nUPPD::cUPPD::kFinished, kDelivered},
        {"late-logon-instead-of-energy-answer", "energy", outprotocol::nUPPD::cUPPD::kFailed,
         "[error]:    UPPD session failed at the answer to the energy telegram: no answer within 120 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        freshLog();
        int result = -1;
        session({"--fault", c.fault, "--wait", "20"}, 10, &result);
        EXPECT_EQ(result, c.result);
        const std::string log = logText();
        EXPECT_EQ(testing_support::countOf(log, c.line), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, std::string("[warning]:    A telegram of type F1 is no answer to the ") +
                                                    c.droppedFor + " telegram and is dropped"),
                  1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "delivered"), c.result == outprotocol::nUPPD::cUPPD::kFinished ? 1u : 0u)
            << log;
    }
}

}  // namespace

// The UPPD client through whole sessions against a scripted server written
// with Python's own MD5 and HMAC (tools/uppd_server.py), on loopback, with
// the shared fixture's UPPD object under a pinned time zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <sstream>
#include <string>

#include "clock/calendardays.h"
#include "child_process.h"
#include "porthandler.h"
#include "relay_fixture.h"
#include "uppdclient.h"
#include "workerlog.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "loopback.h"
#include "sqlite_cli.h"
#include "statement_lock.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using testing_support::readFile;

const char kKey[] = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
// "Получили подтвержление АУТЕНТИФИКАЦИИ" as the client writes it, in Windows-1251.
const char kGotAuthentication[] =
    "\xCF\xEE\xEB\xF3\xF7\xE8\xEB\xE8 \xEF\xEE\xE4\xF2\xE2\xE5\xF0\xE6\xEB\xE5\xED\xE8\xE5 "
    "\xC0\xD3\xD2\xC5\xCD\xD2\xC8\xD4\xC8\xCA\xC0\xD6\xC8\xC8";
const std::string kServer = KESTROVA_SOURCE_DIR "/tools/uppd_server.py";

// Pauses move the clock; bursts of idle reads can be made to move it fast.
// While the server holds a telegram back (it made held + ".held"), the
// clock moves on by kHeldSeconds at once and then lets the server go on.
class SessionClock : public testing_support::FakeClock {
public:
    static constexpr long kHeldSeconds = 61;

    SessionClock(long start, long leap, std::string held) : FakeClock(start), leap_(leap), held_(std::move(held)) {}
    void sleepMs(long milliseconds) override {
        if (std::filesystem::exists(held_ + ".held") && !std::filesystem::exists(held_)) {
            FakeClock::sleepMs(kHeldSeconds * 1000);
            testing_support::writeFile(held_, "");
        }
        FakeClock::sleepMs(milliseconds * leap_);
    }

private:
    long leap_;
    std::string held_;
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
        makeDb();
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
    // server's report ("" when the client never connected), the client's
    // result and the seconds the session took on its clock. Why the day had
    // nothing to send is kept in nothingToSend.
    std::string session(const std::vector<std::string>& serverArgs, long leap, int* result = nullptr,
                        long* took = nullptr, bool connects = true) {
        std::vector<std::string> argv{"/usr/bin/python3", kServer, "--port-file", dir.file("port"), "--report",
                                      dir.file("report"), "--key", kKey, "--password", "s3cr3t"};
        argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
        // The port, report and hold of an earlier session's server are not this one's.
        for (const char* file : {"port", "report", "hold", "hold.held"}) std::filesystem::remove(dir.file(file));
        testing_support::ChildProcess server(argv);
        EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(dir.file("port")); }));
        Ports port = uppdPort(std::stoi(readFile(dir.file("port"))));
        tools::ConfigLoader config(dir.file("worker.conf"));
        config.loadConfig();
        tools::Logger log(dir.file("log") + "/", "uppd.log");
        SessionClock clock(now, leap, dir.file("hold"));
        outprotocol::nUPPD::cUPPD client(&config, &log, &port);
        EXPECT_TRUE(client.Init());
        client.SendActiveOBJ(outprotocol::nUPPD::Day::yesterdayTime(now));
        if (result) *result = client.result();
        if (took) *took = clock.now() - now;
        nothingToSend = client.nothingToSend();
        if (connects) {
            EXPECT_TRUE(server.waitForExit());
        }
        return readFile(dir.file("report"));
    }
    std::string nothingToSend;

    // The fixture's two days, the UPPD day and the next, in a new file.
    void makeDb() const {
        std::filesystem::remove(db);
        fixture::Options options;
        options.first = fixture::kUppdDay;
        options.days = 2;
        testing_support::makeFixtureDb(db, options);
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
// it, and no day without rows either: the session fails with the layer's
// reason before the server is called, and nothing of the day counts as
// delivered.
TEST_F(UppdSession, ADayThatCannotBeReadIsNotSentAndTheSessionFailsBeforeItConnects) {
    const struct {
        const char* table;
        const char* step;
    } cases[] = {{"t_uppd", "reading the UPPD objects from the data base"},
                 {"d_GR", "reading the day's graph from the data base"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        freshLog();
        makeDb();
        testing_support::damageLastLeafOf(db, c.table);

        int result = 0;
        const std::string report = session({}, 1, &result, nullptr, false);
        EXPECT_EQ(result, outprotocol::nUPPD::cUPPD::kFailed);
        const std::string log = logText();
        EXPECT_EQ(testing_support::countOf(log, std::string("[error]:    UPPD session failed at ") + c.step +
                                                    ": SQL exec error"),
                  1u)
            << log;
        EXPECT_NE(log.find("database disk image is malformed"), std::string::npos) << log;
        EXPECT_EQ(log.find("delivered"), std::string::npos) << log;
        EXPECT_EQ(nothingToSend, "");
        EXPECT_EQ(report, "") << "no session: " << report;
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
    SessionClock clock(now, 100, dir.file("hold"));
    outprotocol::nUPPD::cUPPD client(&config, &log, &port);
    ASSERT_TRUE(client.Init());
    client.SendActiveOBJ(outprotocol::nUPPD::Day::yesterdayTime(now));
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

// Writes the UPPD port's ledger of days owed as a worker left it; its path.
std::string writeLedger(const std::string& text) {
    const std::string file = outprotocol::owedDaysFileFor(3, "uppd");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    testing_support::writeFile(file, text);
    return file;
}

struct UppdWorkerStopped {};

// A stop of the worker (Relaymaster's, a crash) at its first wait of a
// second or more that would pass stopAt; what a test does meanwhile (rows
// that come, the clock set) at the first such wait from a given time. Times
// are of the monotonic clock, counted as the wall clock until it is set.
class UppdWorkerClock : public testing_support::FakeClock {
public:
    UppdWorkerClock(long start, long stopAt) : FakeClock(start), stopAt_(stopAt) {}
    void sleepMs(long milliseconds) override {
        if (milliseconds >= 1000) {
            for (auto& [at, action] : actions_)
                if (action && elapsedMs() >= at * 1000) std::exchange(action, nullptr)();
            if (elapsedMs() + milliseconds > stopAt_ * 1000) throw UppdWorkerStopped{};
        }
        FakeClock::sleepMs(milliseconds);
    }
    void atFirstWaitFrom(long at, std::function<void()> action) { actions_.emplace_back(at, std::move(action)); }

private:
    long stopAt_;
    std::vector<std::pair<long, std::function<void()>>> actions_;
};

// The worker's UPPD port (the fixture's port 3, daily) with its real client,
// against the test server serving one session after another on loopback; the
// days are the fixture's, 12.04.2023 on.
struct UppdWorker {
    explicit UppdWorker(int days = 4) : port(days, fixture::kUppdDay) {}

    relay_test::RelayPort port;
    std::unique_ptr<testing_support::ChildProcess> server;
    // The seconds of the monotonic clock after the run's start at which
    // each session of the last run began.
    std::vector<long> at;
    // The sessions of the last run whose day had not ended by the box's
    // clock when they began, each "DAY at CLOCK".
    std::string sentBeforeItsEnd;
    // Runs before each session, with the number of sessions of the run so far.
    std::function<void(std::size_t)> beforeSession;
    // Whether the meters were polled up to each run's start; when not, the
    // data base holds what it held, and no record of the date is kept.
    bool polledAtStart = true;

    static long day(int mday) { return fixture::localMidnight({2023, 4, mday}); }
    static std::string dayText(long day) { return tools::Converter::getDateShortStr(day, "-"); }

    // refusals: "DAY[:COUNT]" of the server's --refuse.
    void serve(const std::vector<std::string>& refusals) {
        std::vector<std::string> argv{"/usr/bin/python3", kServer, "--port-file", port.root.file("port"), "--report",
                                      port.root.file("report"), "--key", kKey, "--password", "s3cr3t",
                                      "--sessions", "0", "--wait", "20"};
        for (const std::string& refusal : refusals) argv.insert(argv.end(), {"--refuse", refusal});
        server = std::make_unique<testing_support::ChildProcess>(argv);
        ASSERT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(port.root.file("port")); }));
        port.sql("UPDATE t_Ports SET IPAdres='127.0.0.1', IPPort=" + readFile(port.root.file("port")) +
                 ", Period=1440, StartMode=0, active=1 WHERE idPorts=3;");
        port.writeConfig({{"uppd_key", kKey}});
    }

    // Runs the worker from start until it is stopped at stopAt: the day of
    // each session, in turn.
    std::vector<std::string> run(long start, long stopAt,
                                 const std::function<void(UppdWorkerClock&)>& prepare = nullptr) {
        UppdWorkerClock clock(start, stopAt);
        if (prepare) prepare(clock);
        return runOn(clock, stopAt);
    }

    // The same on a clock of the test's own, which need not stop the
    // worker: it is stopped before its first session past stopAt. The
    // meters were polled up to the start: the monotonic clock's reading is
    // the true time here.
    std::vector<std::string> runOn(testing_support::FakeClock& clock, long stopAt) {
        const long long startMs = clock.elapsedMs();
        if (polledAtStart) port.polledUpTo(static_cast<long>(startMs / 1000));
        std::vector<std::string> sent;
        at.clear();
        sentBeforeItsEnd.clear();
        outprotocol::ProtocolEntries entries = outprotocol::builtInEntries();
        entries.uppdSession = [&, session = entries.uppdSession](outprotocol::PortContext& context, long dayTime) {
            if (clock.elapsedMs() > stopAt * 1000) throw UppdWorkerStopped{};
            if (beforeSession) beforeSession(sent.size());
            sent.push_back(dayText(tools::Converter::EmptyTime(dayTime)));
            if (tools::localMidnightAfter(dayTime, 1) > tools::now())
                sentBeforeItsEnd += sent.back() + " at " + tools::Converter::getDateTimeShortStr(tools::now()) + "\n";
            at.push_back(static_cast<long>((clock.elapsedMs() - startMs) / 1000));
            return session(context, dayTime);
        };
        try {
            outprotocol::PortHandler(3, port.config, entries).start();
        } catch (const UppdWorkerStopped&) {
        }
        return sent;
    }

    std::string delivered(long day) const {
        return "UPPD day " + dayText(day) + " of object 7 delivered: graph and energy acknowledged by the server";
    }
    std::string notSent(long day) const {
        return "[error]: Relayworker.    UPPD day " + dayText(day) +
               " is not sent: the data base holds no rows of it for object 7 yet; it stays owed, and no session is "
               "opened for it while it has nothing to send";
    }
    // The sessions the server has served so far that got past the log-on's
    // first telegram; each is written to its report when it ends.
    std::size_t logOns() const {
        return testing_support::countOf(readFile(port.root.file("report")), "\"opening_confirmation\"");
    }
    std::string notDelivered(long day, long wait) const {
        return "[error]: Relayworker.    UPPD day " + dayText(day) + " not delivered; next try in " +
               std::to_string(wait) + " seconds";
    }
    // Copies the rows of one day of the fixture's profile to another.
    void copyRows(long from, long to) const {
        port.sql("INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) SELECT idFiders, DT + " +
                 std::to_string(to - from) + ", Ind, VAL, rcode, VAL_POKAZ, Dr FROM d_GR WHERE DT >= " +
                 std::to_string(from) + " AND DT < " + std::to_string(tools::localMidnightAfter(from, 1)) + ";");
    }
};

// A day the server keeps refusing is tried again on its own schedule and
// holds back no other: a day that failed once, older or later, is sent again
// after its own first wait and delivered. The port is hourly, so a day comes
// due at the first hour of the next; in the second case the worker was down
// for a day and takes up the two days that came due meanwhile at once.
TEST(UppdWorkerLoop, EachFailedDayIsTriedOnItsOwnScheduleAndADayRefusedEveryTimeBlocksNoOther) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    auto dayText = UppdWorker::dayText;
    const long hour = 3600;
    const struct {
        const char* name;
        std::vector<std::string> refusals;
        std::vector<std::pair<long, long>> runs;  // start and stop of each run of the worker
        std::vector<long> deliveredDays;
        long refusedDay;  // every time
    } cases[] = {
        {"the older refused every time", {std::to_string(day(12)), std::to_string(day(13)) + ":1"},
         {{day(13) + 23 * hour, day(14) + 50 * 60}}, {day(13)}, day(12)},
        {"the middle of three refused every time",
         {std::to_string(day(12)) + ":1", std::to_string(day(13)), std::to_string(day(14)) + ":1"},
         {{day(12) + 23 * hour, day(12) + 23 * hour + 30}, {day(14) + 23 * hour, day(15) + 50 * 60}},
         {day(12), day(14)}, day(13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UppdWorker worker;
        worker.serve(c.refusals);
        worker.port.sql("UPDATE t_Ports SET Period=60 WHERE idPorts=3;");
        std::vector<std::string> sent;
        for (const auto& [start, stopAt] : c.runs) {
            const std::vector<std::string> run = worker.run(start, stopAt);
            sent.insert(sent.end(), run.begin(), run.end());
        }
        const std::string log = worker.port.logText();
        for (long delivered : c.deliveredDays) {
            EXPECT_EQ(testing_support::countOf(log, worker.delivered(delivered)), 1u) << dayText(delivered) << "\n" << log;
            // Refused once, then sent again after its first wait.
            EXPECT_EQ(std::count(sent.begin(), sent.end(), dayText(delivered)), 2) << dayText(delivered);
            EXPECT_EQ(testing_support::countOf(log, "UPPD day " + dayText(delivered) +
                                                        " not delivered; next try in 60 seconds"),
                      1u)
                << log;
        }
        EXPECT_EQ(testing_support::countOf(log, worker.delivered(c.refusedDay)), 0u) << log;
        // Tried all along, the waits growing to half an hour and no further:
        // 0, 1, 3, 7, 15, 31, 61 and 91 minutes after its first try.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), dayText(c.refusedDay)), 8);
        EXPECT_EQ(testing_support::countOf(log, "UPPD day " + dayText(c.refusedDay) +
                                                    " not delivered; next try in 1800 seconds"),
                  3u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "next try in 3600 seconds"), 0u);
    }
}

// The worker is stopped while a failed day waits for its retry and started
// again a day later: it takes the day up from what it kept and delivers it
// beside the day now due.
TEST(UppdWorkerLoop, ADayThatFailedBeforeARestartIsSentByTheRestartedWorker) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    UppdWorker worker;
    worker.serve({std::to_string(day(12)) + ":1"});
    EXPECT_EQ(worker.run(day(13) + 10 * 3600, day(13) + 10 * 3600 + 30), std::vector<std::string>{"2023-04-12"});
    const std::vector<std::string> sent = worker.run(day(14) + 11 * 3600, day(14) + 12 * 3600);
    EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-12", "2023-04-13"}));
    const std::string log = worker.port.logText();
    EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(12))), 1u) << log;
    EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(13))), 1u) << log;
}

}  // namespace

namespace {

// What the worker kept was damaged (a crash of the disk, a hand edit): the
// damaged line is said at error level and the day the file still names is
// sent, beside the day that came due since.
TEST(UppdWorkerLoop, ADamagedFileOfTheDaysOwedIsSaidAndTheDayItStillNamesIsSent) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    UppdWorker worker;
    worker.serve({});
    const std::string file = writeLedger("through 2023-04-12\nday 2023-04-12 " + std::to_string(day(12)) + " " +
                                         std::to_string(day(13)) + " " + std::to_string(day(13)) +
                                         " 120\nday 2023-04-\x01\xFF\n");
    const std::vector<std::string> sent = worker.run(day(14) + 10 * 3600, day(14) + 11 * 3600);
    EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-12", "2023-04-13"}));
    const std::string log = worker.port.logText();
    EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    Line 3 of " + file +
                                                " is damaged and left out; going on with the days it names not known"),
              1u)
        << log;
    EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(12))), 1u) << log;
    EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(13))), 1u) << log;
}


// A ledger damaged otherwise than by a write (a flash fault, a hand edit, a
// copy cut short), the server taking every day: delivery reached the 12th,
// the 14th was delivered since and the 13th is owed, its line damaged. The
// day its time still names is kept; from a line that names no day, or a
// file cut inside a line, the days after the floor up to "through" are owed
// again (the 14th is each period's yesterday anyway). The 13th is sent, and
// until it is the ledger's floor does not pass it. Once the floor passed it
// at the first look, and it was never sent.
TEST(UppdWorkerLoop, ADayWhoseLineIsDamagedOrCutIsSentAndTheFloorDoesNotPassItBefore) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    const std::string head = "delivered 2023-04-12\nthrough 2023-04-14\n";
    const std::string line13 =
        "day 2023-04-1x " + std::to_string(day(13)) + " 0 " + std::to_string(day(15)) + " 60 0\n";
    const struct {
        const char* name;
        std::string text;
        std::string said;
    } cases[] = {
        {"a damaged date whose time names the day", head + line13,
         "Line 3 of FILE is damaged (its date reads \"2023-04-1x\"): 2023-04-13 is kept"},
        {"a damaged date and time", head + "day 2023-04-1x 16x1 0 0 60 0\n",
         "Line 3 of FILE is damaged and left out"},
        {"a file cut inside a line", head + "day 2023-04-1", "FILE is cut inside its line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UppdWorker worker;
        worker.serve({});
        const std::string file = writeLedger(c.text);
        std::string floorAtFirstSession;
        worker.beforeSession = [&](std::size_t sessions) {
            if (sessions == 0) floorAtFirstSession = readFile(file);
        };
        const std::vector<std::string> sent = worker.run(day(15) + 10 * 3600, day(15) + 11 * 3600);
        EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-13", "2023-04-14"}));
        EXPECT_NE(floorAtFirstSession.find("\ndelivered 2023-04-12\n"), std::string::npos) << floorAtFirstSession;
        EXPECT_NE(readFile(file).find("\ndelivered 2023-04-14\n"), std::string::npos) << readFile(file);
        const std::string log = worker.port.logText();
        std::string said = c.said;
        said.replace(said.find("FILE"), 4, file);
        EXPECT_EQ(testing_support::countOf(log, said), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(13))), 1u) << log;
    }
}

}  // namespace

namespace {

// A day that has nothing to send (its rows not stored yet, no UPPD object,
// rows of other feeders only) is no reason to call the upper server: the
// client reads the day first, opens no session and logs nothing (its
// caller says it, once a day), and says why.
TEST_F(UppdSession, ADayWithNothingToSendOpensNoSessionAndSaysWhy) {
    const std::string dayEnd = std::to_string(day + 86400);
    const std::string noRows = "the data base holds no rows of it for object 7 yet";
    const struct {
        const char* name;
        std::string sql;
        std::string why;
    } cases[] = {
        {"no rows of the day", "DELETE FROM d_GR WHERE DT >= " + std::to_string(day) + " AND DT < " + dayEnd + ";",
         noRows},
        {"rows of other feeders only",
         "DELETE FROM d_GR WHERE idFiders IN (SELECT idFiders FROM t_uppd WHERE ObjectAlias = 7 AND isgroup = 0);",
         noRows},
        {"no UPPD object", "DELETE FROM t_uppd;",
         "the data base holds no UPPD object (Can't retrieve ObjectAlias from DB.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshLog();
        makeDb();
        testing_support::sqliteQuery(db, c.sql);

        int result = 0;
        const std::string report = session({}, 1, &result, nullptr, false);
        EXPECT_EQ(result, outprotocol::nUPPD::cUPPD::kNothingToSend);
        EXPECT_EQ(nothingToSend, c.why);
        const std::string log = logText();
        EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
        EXPECT_EQ(log.find("Connect"), std::string::npos) << log;
        EXPECT_EQ(report, "") << "no session: " << report;
    }
}

// A session the server keeps slow, each telegram within the read's 120 s
// but the whole past the session's 60 s: the bound ends the steps still to
// come, not one the server answered. Held before the opening or the graph's
// answer, the session ends at its bound with one line naming the step it was
// at and how long it had run, and nothing more is sent. Held before the
// energy's answer, the answer came as the bound passed: the graph and the
// energy were acknowledged and the day is delivered.
TEST_F(UppdSession, TheBoundEndsTheStepsStillToComeNotOneTheServerAnswered) {
    const struct {
        const char* heldStep;
        const char* failedAt;  // nullptr: delivered
        std::size_t dataTelegrams;
    } cases[] = {
        {"opening", "the server's opening telegram", 0},
        {"graph-answer", "sending the energy telegram", 1},
        {"energy-answer", nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldStep);
        freshLog();
        int result = -1;
        long took = 0;
        const std::string report =
            session({"--hold-before", c.heldStep, "--hold-file", dir.file("hold")}, 1, &result, &took);
        EXPECT_GE(took, SessionClock::kHeldSeconds);
        const std::string log = logText();
        EXPECT_EQ(testing_support::countOf(report, "\"per_record\""), c.dataTelegrams) << report;
        if (!c.failedAt) {
            EXPECT_EQ(result, outprotocol::nUPPD::cUPPD::kFinished);
            EXPECT_EQ(testing_support::countOf(log, "UPPD day 2023-04-12 of object 7 delivered: graph and energy "
                                                    "acknowledged by the server\r\n"),
                      1u)
                << log;
            EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(result, outprotocol::nUPPD::cUPPD::kFailed);
        EXPECT_EQ(testing_support::countOf(log, std::string("[error]:    UPPD session failed at ") + c.failedAt +
                                                    ": the session's 60 s were up after " + std::to_string(took) +
                                                    " s\r\n"),
                  1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "UPPD session failed"), 1u) << log;
        EXPECT_EQ(log.find("delivered"), std::string::npos) << log;
    }
}

// A day whose rows are not in the data base (a feeder dead, a meter read
// late) costs the upper server no log-on: it stays owed on its own growing
// waits, looked for in the data base at each, and is said once, not at each
// look. It is delivered at the first try after its rows come, or given up
// with its line once the data base no longer keeps it, while the next day,
// without rows too, is owed in its turn.
TEST(UppdWorkerLoop, ADayWithoutRowsIsLookedForWithoutALogOnAndSaidOnceUntilItsRowsCome) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    const long start = day(17) + 10 * 3600;
    {
        SCOPED_TRACE("the rows come after three tries");
        UppdWorker worker;
        worker.serve({});
        const std::vector<std::string> sent = worker.run(start, start + 3600, [&](UppdWorkerClock& clock) {
            clock.atFirstWaitFrom(start + 180, [&] { worker.copyRows(day(15), day(16)); });
        });
        EXPECT_EQ(sent, std::vector<std::string>(4, "2023-04-16"));
        EXPECT_EQ(worker.at, (std::vector<long>{0, 60, 180, 420}));
        EXPECT_TRUE(testing_support::eventually([&] { return worker.logOns() == 1; })) << worker.logOns();
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, worker.notSent(day(16))), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, "not delivered"), 0u) << log;
        EXPECT_EQ(testing_support::countOf(log, "UPPD session failed"), 0u) << log;
        EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(16))), 1u) << log;
    }
    {
        SCOPED_TRACE("no rows while the data base keeps the day");
        UppdWorker worker;
        worker.serve({});
        worker.port.sql("UPDATE t_SysParam SET Val='1' WHERE ParamName='DATABASE_DEEP';");
        const long next = day(18) + 10 * 3600;
        // Polling stores a row just after midnight: the day is two dates back.
        const std::vector<std::string> sent = worker.run(start, next + 30, [&](UppdWorkerClock& clock) {
            clock.atFirstWaitFrom(day(18) - 1800, [&] {
                worker.port.sql("INSERT INTO d_multim (idFiders, dt) VALUES (1, " + std::to_string(day(18) + 60) + ");");
            });
        });
        ASSERT_GT(sent.size(), 10u);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "2023-04-16"), static_cast<long>(sent.size()) - 1);
        EXPECT_EQ(sent.back(), "2023-04-17");
        // Looked for every half an hour up to its end, the last time before the midnight that ends it.
        EXPECT_LT(worker.at[sent.size() - 2], day(18) - start);
        EXPECT_GE(worker.at[sent.size() - 2], day(18) - start - 1800);
        EXPECT_EQ(worker.at.back(), next - start);
        EXPECT_EQ(worker.logOns(), 0u);
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    UPPD day 2023-04-16 is given up: the data "
                                                "base no longer keeps its day"),
                  1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "given up"), 1u) << log;
        for (int empty : {16, 17}) EXPECT_EQ(testing_support::countOf(log, worker.notSent(day(empty))), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, "is not sent"), 2u) << log;
        EXPECT_EQ(testing_support::countOf(log, "not delivered"), 0u) << log;
        EXPECT_EQ(log.find("delivered:"), std::string::npos) << log;
    }
}

// A worker down for days while the meters were silent: the days that came
// due meanwhile have no rows yet. Each is looked for without a log-on, and
// all of them are said in one line, not a line each, and not again at each
// look. The line names the days themselves: with rows of the 16th and 18th
// come (those days sent), the 15th, 17th and 19th, not "the 15th to the
// 19th", which names days delivered.
TEST(UppdWorkerLoop, DaysWithNothingToSendAreSaidTogetherInOneLine) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    const struct {
        const char* name;
        std::vector<int> withRows;
        std::string days;
    } cases[] = {
        {"five days in a row", {}, "2023-04-15 to 2023-04-19 (5 days)"},
        {"days between days with rows", {16, 18}, "2023-04-15, 2023-04-17, 2023-04-19 (3 days)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UppdWorker worker(3);
        worker.serve({});
        for (int mday : c.withRows) worker.copyRows(day(12), day(mday));
        writeLedger("delivered 2023-04-14\nthrough 2023-04-14\n");
        const long start = day(20) + 10 * 3600;
        const std::vector<std::string> sent = worker.run(start, start + 3600);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "2023-04-15"), 6) << sent.size();
        for (int mday : c.withRows) EXPECT_EQ(std::count(sent.begin(), sent.end(), UppdWorker::dayText(day(mday))), 1);
        EXPECT_TRUE(testing_support::eventually([&] { return worker.logOns() == c.withRows.size(); }))
            << worker.logOns();
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    UPPD days " + c.days +
                                                    " are not sent, for each: the data base holds no rows of it for "
                                                    "object 7 yet; they stay owed, and no session is opened for them "
                                                    "while they have nothing to send"),
                  1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "is not sent"), 0u) << log;
        EXPECT_EQ(testing_support::countOf(log, "[error]"), 1u) << log;
    }
}

// A read of the day that fails (the data base locked past the layer's
// 140 s of waits) is no day without rows: the try fails with SQLite's
// reason and the day is tried again after its wait, without a log-on for
// the failed read, and delivered once the data base can be read.
TEST(UppdWorkerLoop, ADayWhoseReadFailsIsAFailedTryNotADayWithoutRows) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    UppdWorker worker;
    worker.serve({});
    const long start = day(16) + 10 * 3600;
    testing_support::LockAtStatement clock(start, worker.port.dbPath, "FROM d_GR g JOIN", 150 * 1000);
    const std::vector<std::string> sent = worker.runOn(clock, start + 3600);
    EXPECT_TRUE(clock.taken());
    EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-15", "2023-04-15"}));
    EXPECT_EQ(worker.at, (std::vector<long>{0, 140 + 60}));
    EXPECT_TRUE(testing_support::eventually([&] { return worker.logOns() == 1; })) << worker.logOns();
    const std::string log = worker.port.logText();
    EXPECT_EQ(testing_support::countOf(log, "[error]:    UPPD session failed at reading the day's graph from the data "
                                            "base: "),
              1u)
        << log;
    EXPECT_NE(log.find("database is locked"), std::string::npos) << log;
    EXPECT_EQ(testing_support::countOf(log, worker.notDelivered(day(15), 60)), 1u) << log;
    EXPECT_EQ(testing_support::countOf(log, "is not sent"), 0u) << log;
    EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(15))), 1u) << log;
}

// The worker restarts with a ledger whose last day came due two days ago and
// another program holds the data base past the layer's waits whenever what
// it keeps is read: the day missed since is not owed before the read works
// (yesterday is still tried each period), and why is in the log, at error
// level, once for the whole run of failed reads, not at every look. Once
// nothing was said.
TEST(UppdWorkerLoop, AReadOfWhatTheDataBaseKeepsThatFailsAtEveryLookIsSaidOnce) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    UppdWorker worker;
    worker.serve({});
    worker.port.sql("UPDATE t_Ports SET Period=60 WHERE idPorts=3;");
    writeLedger("through 2023-04-13\n");
    const long start = day(16) + 10 * 3600;
    // The lock is met at the first read of the oldest row kept and held for good;
    // the worker is stopped at its first sleep (never one of the layer's
    // waits for the lock) that would pass five hours.
    struct LockedForGoodClock : testing_support::LockAtStatement {
        LockedForGoodClock(long start, const std::string& db)
            : LockAtStatement(start, db, "MIN(t) FROM", kForGood), stopAt(start + 5 * 3600) {}
        void sleepMs(long milliseconds) override {
            if (milliseconds >= 60 * 1000 && now() + milliseconds / 1000 > stopAt) throw UppdWorkerStopped{};
            LockAtStatement::sleepMs(milliseconds);
        }
        long stopAt;
    } clock(start, worker.port.dbPath);
    const std::vector<std::string> sent = worker.runOn(clock, clock.stopAt);
    EXPECT_TRUE(clock.taken());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "2023-04-14"), 0);
    const std::string log = worker.port.logText();
    EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    Can't read what the data base keeps from the "
                                            "data base ("),
              1u)
        << log;
    const std::size_t said = log.find("Can't read what the data base keeps");
    ASSERT_NE(said, std::string::npos) << log;
    const std::string line = log.substr(said, log.find('\n', said) - said);
    EXPECT_NE(line.find("database is locked"), std::string::npos) << line;
    EXPECT_NE(line.find("); until it is read the days missed since the last that came due are not owed, nor any "
                        "dropped as past the data kept"),
              std::string::npos)
        << line;
    EXPECT_GE(testing_support::countOf(log, "Initiate sleep"), 5u) << log;
}

// Two days the server refuses are owed when the clock is set a year ahead
// for a few seconds: the data base still holds their rows (its newest is of
// 15.04), so neither is given up, though a year ahead they look past
// DATABASE_DEEP. They are sent again on their own waits, through the year
// ahead and after it, and delivered once the server takes them.
TEST(UppdWorkerLoop, DaysOwedAreKeptThroughAClockSetAYearAheadAndDeliveredWhenTheServerTakesThem) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    UppdWorker worker;
    worker.serve({std::to_string(day(12)) + ":2", std::to_string(day(13)) + ":2"});
    worker.port.sql("UPDATE t_SysParam SET Val='30' WHERE ParamName='DATABASE_DEEP';");
    const std::string file = writeLedger("through 2023-04-11\n");
    const long start = day(14) + 10 * 3600;
    const std::vector<std::string> sent = worker.run(start, start + 400, [&](UppdWorkerClock& clock) {
        clock.atFirstWaitFrom(start, [&] { clock.stepWall(366 * 86400); });
        clock.atFirstWaitFrom(start + 60, [&] { clock.stepWall(-366 * 86400); });
    });
    EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-12", "2023-04-13", "2023-04-12", "2023-04-13", "2023-04-12",
                                              "2023-04-13"}));
    EXPECT_EQ(worker.at, (std::vector<long>{0, 0, 60, 60, 180, 180}));
    const std::string log = worker.port.logText();
    for (int delivered : {12, 13}) EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(delivered))), 1u) << log;
    EXPECT_EQ(testing_support::countOf(log, "given up"), 0u) << log;
    EXPECT_EQ(testing_support::countOf(readFile(file), "\nday "), 0u) << readFile(file);
    EXPECT_NE(readFile(file).find("\ndelivered 2023-04-13\n"), std::string::npos) << readFile(file);
}

// The clock set 1 or 3 days, or a year, ahead just after a period and left
// so: the next period's yesterday by the clock is today or a day to come,
// which the data have not passed (rows of today only to 09:00). No such day
// is sent, not even owed: each period sends the day before the trusted
// date's, here the day that has truly ended, and that the clock reads ahead
// is said once. Once it was whole days sent early, their energies partial
// or none, and for a year ahead a session for every day of it.
TEST(UppdWorkerLoop, AClockSetAheadSendsNoDayTheDataHaveNotPassedAndSaysSoOnce) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    for (const long ahead : {86400L, 3 * 86400L, 366 * 86400L}) {
        SCOPED_TRACE(ahead);
        UppdWorker worker(3);
        worker.serve({});
        const std::string file = writeLedger("delivered 2023-04-12\nthrough 2023-04-12\n");
        const long start = day(14) + 9 * 3600;
        worker.beforeSession = [&](std::size_t sessions) {
            if (sessions == 4) throw UppdWorkerStopped{};
        };
        const std::vector<std::string> sent = worker.run(start, start + 86400 + 60, [&](UppdWorkerClock& clock) {
            clock.atFirstWaitFrom(start, [&clock, ahead] { clock.stepWall(ahead); });
        });
        EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-13", "2023-04-14"}));
        EXPECT_EQ(worker.at, (std::vector<long>{0, 86400}));
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, "[warning]: Relayworker.    The clock reads "), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, ", more than an hour ahead of what has surely passed ("), 1u) << log;
        for (int delivered : {13, 14})
            EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(delivered))), 1u) << log;
        EXPECT_EQ(testing_support::countOf(readFile(file), "\nday "), 0u) << readFile(file);
        EXPECT_NE(readFile(file).find("\nthrough 2023-04-14\n"), std::string::npos) << readFile(file);
    }
}

// A record of the date ahead of the box's clock and of the rows, which agree
// on 15.04 23:00: copied from another box or a test bench, a backup put
// back; an hour and two minutes, a day or a year ahead. The days owed are
// sent at once, the 15th (its rows to 22:00) only at a period after it has
// ended by the box's clock, and no day that has rows is given up, though by
// the record they lie past DATABASE_DEEP. Nothing calls the clock wrong,
// and the record is written back, by this worker too, which reads no meter's
// clock: 2 hours ahead, written so on this boot while two meters ran ahead,
// their rows dated so still the newest and the third's agreeing with the
// box's clock, it stayed so after they were set right.
// Once the 15th went at once as a whole day, and by a record a year ahead
// every day kept was given up and the days of the year to come were owed.
TEST(UppdWorkerLoop, ARecordOfTheDateAheadOfTheClockAndTheRowsSendsNoDayNotEndedAndGivesNoneUp) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    const long start = day(15) + 23 * 3600;
    const struct {
        long ahead;
        // Written by this worker while two meters ran ahead, whose rows dated
        // so are still the newest they dated.
        bool onThisBoot;
    } cases[] = {{3720L, false}, {86400L, false}, {366 * 86400L, false}, {7200L, true}};
    for (const auto& [ahead, onThisBoot] : cases) {
        SCOPED_TRACE(std::to_string(ahead) + (onThisBoot ? " written on this boot" : ""));
        UppdWorker worker;
        worker.serve({});
        worker.port.sql("UPDATE t_Ports SET Period=60 WHERE idPorts=3;"
                        "UPDATE t_SysParam SET Val='30' WHERE ParamName='DATABASE_DEEP';");
        const std::string file = writeLedger("delivered 2023-04-11\nthrough 2023-04-11\n");
        worker.port.storedUpTo(start);
        if (onThisBoot) {
            worker.port.feedersDatedAt({1, 3}, start, ahead);
            worker.port.feedersDatedAt({2}, start, 0);
        }
        worker.polledAtStart = false;
        const std::string record = tools::TrustedDate::recordPathFor(worker.port.dbPath);
        testing_support::writeDateRecord(record, start + ahead, onThisBoot);
        const std::vector<std::string> sent = worker.run(start, start + 4 * 3600);

        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3),
                  (std::vector<std::string>{"2023-04-12", "2023-04-13", "2023-04-14"}));
        EXPECT_EQ(std::vector<long>(worker.at.begin(), worker.at.begin() + 3), (std::vector<long>{0, 0, 0}));
        EXPECT_NE(std::find(sent.begin(), sent.end(), "2023-04-15"), sent.end());
        EXPECT_EQ(worker.sentBeforeItsEnd, "");
        const std::string log = worker.port.logText();
        for (int delivered : {12, 13, 14, 15})
            EXPECT_GE(testing_support::countOf(log, worker.delivered(day(delivered))), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, "given up"), 0u) << log;
        EXPECT_EQ(testing_support::countOf(log, "wrong"), 0u) << log;
        EXPECT_NE(readFile(file).find("\ndelivered 2023-04-15\n"), std::string::npos) << readFile(file);
        // Written back by this worker, which sees no meter's clock.
        EXPECT_LE(testing_support::dateRecordMoment(record), tools::now());
        EXPECT_GT(testing_support::dateRecordMoment(record), 0);
    }
}

// Meters' clocks ahead of the box's, which is right, within the MaxSync a
// user may set: one meter 23 hours or an hour ahead (its summer time set
// wrong); two of three set alike by one hand-held terminal, an hour and 5
// seconds, 2 hours, a day or a year ahead; three of five against two; one
// meter registered on two feeders. They are read, and their rows and events
// run that far past the others'. The worker, hourly, started at 17:41 or
// 23:30 on the 14th with the meters polled every half hour: the 13th is sent
// at once, the 14th only once the box's clock has ended it too, the box's
// clock is not called wrong while a meter agrees with it, and the record of
// the date is never moved past it. With every meter ahead, nothing shows the
// box's clock right, and still the 13th, which it and the meters have both
// ended, goes at once. Once the 14th went as a whole day at 17:41 with one
// meter 23 hours ahead; two meters ahead stopped every day, called the right
// clock wrong and wrote the record ahead, and so did one meter on two
// feeders; every meter ahead sent nothing at all. The meters' rows are
// seen by this worker alone where the polling worker's record is not said.
TEST(UppdWorkerLoop, MetersClockAheadSendNoDayBeforeTheBoxsClockHasEndedItAndStopNoneItHas) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    const long at1741 = day(14) + 17 * 3600 + 41 * 60;
    const long at2330 = day(14) + 23 * 3600 + 30 * 60;
    // Feeders 4 and 5 date only events in the fixture's last days; meter 5
    // has meter 1's serial there, and is given one of its own unless said.
    const std::string ownSerial = "UPDATE t_Schet SET Serial = 100005 WHERE idFiders = 4;";
    const std::string feeder3sMeterOnFeeder4 =
        "UPDATE t_Schet SET Serial = (SELECT Serial FROM t_Schet WHERE idFiders = 3 ORDER BY idSchet DESC LIMIT 1)"
        " WHERE idFiders = 4;";
    const struct {
        const char* name;
        long ahead;
        std::vector<int> feedersAhead;
        std::vector<int> rightByEvents;  // beside feeders 1 to 3, whichever are not ahead
        bool alone;                      // the other meters' rows removed
        long start;
        // The polling worker writes the record at every poll, never past the
        // box's clock; otherwise the record is the last boot's, ten minutes
        // before the start, and only this worker sees the meters' rows.
        bool polledRecord = true;
        std::string setUp = "";
    } cases[] = {
        {"23 hours ahead beside meters that are right, 17:41", 23 * 3600, {3}, {}, false, at1741},
        {"23 hours ahead beside meters that are right, 23:30", 23 * 3600, {3}, {}, false, at2330},
        {"an hour ahead beside meters that are right, 17:41", 3600, {3}, {}, false, at1741},
        {"an hour ahead beside meters that are right, 23:30", 3600, {3}, {}, false, at2330},
        {"an hour ahead alone, 17:41", 3600, {3}, {}, true, at1741},
        {"an hour ahead alone, 23:30", 3600, {3}, {}, true, at2330},
        {"23 hours ahead alone, 23:30", 23 * 3600, {3}, {}, true, at2330},
        {"two of three an hour and 5 s ahead, 17:41", 3605, {1, 3}, {}, false, at1741, false},
        {"two of three an hour and 5 s ahead, 23:30", 3605, {1, 3}, {}, false, at2330, false},
        {"two of three 2 hours ahead, 17:41", 2 * 3600, {1, 3}, {}, false, at1741, false},
        {"two of three 2 hours ahead, 23:30", 2 * 3600, {1, 3}, {}, false, at2330, false},
        {"two of three a day ahead, 17:41", 86400, {1, 3}, {}, false, at1741, false},
        {"two of three a year ahead, 17:41", 366 * 86400L, {1, 3}, {}, false, at1741, false},
        {"three of five 2 hours ahead, 17:41", 2 * 3600, {1, 3, 4}, {5}, false, at1741, false, ownSerial},
        {"one meter on two feeders 23 hours ahead, 17:41", 23 * 3600, {3, 4}, {}, false, at1741, false,
         feeder3sMeterOnFeeder4},
        {"every meter a day ahead, 17:41", 86400, {1, 2, 3}, {}, false, at1741, false},
        {"every meter a day ahead, 23:30", 86400, {1, 2, 3}, {}, false, at2330, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UppdWorker worker;
        worker.serve({});
        worker.port.sql("UPDATE t_Ports SET Period=60 WHERE idPorts=3;" + c.setUp);
        writeLedger("delivered 2023-04-12\nthrough 2023-04-12\n");
        if (c.alone)
            for (const char* table : {"d_GR", "d_AUTOREAD", "d_Jurnal", "d_multim"})
                worker.port.sql(std::string("DELETE FROM ") + table + " WHERE idFiders <> 3;");
        const bool everyMeterAhead =
            (c.alone || c.feedersAhead.size() == 3) && c.ahead > tools::TrustedDate::kClockSpreadSeconds;
        const std::string record = tools::TrustedDate::recordPathFor(worker.port.dbPath);
        // Each time the record was seen past the box's clock.
        std::string recordAhead;
        const auto recordSeen = [&record, &recordAhead] {
            if (testing_support::dateRecordMoment(record) > tools::now())
                recordAhead += tools::Converter::getDateTimeShortStr(testing_support::dateRecordMoment(record)) +
                               " at " + tools::Converter::getDateTimeShortStr(tools::now()) + "\n";
        };
        // Polled: the meters' rows up to now, the meters ahead's up to their
        // clocks, and the record the polling worker keeps, never past the
        // box's clock (none where no meter agrees with the box's clock).
        const auto polled = [&worker, &c, &recordSeen, everyMeterAhead](long now) {
            recordSeen();
            worker.port.storedUpTo(now);
            worker.port.feedersDatedAt(c.feedersAhead, now, c.ahead);
            worker.port.feedersDatedAt(c.rightByEvents, now, 0);
            if (c.polledRecord && !everyMeterAhead) worker.port.dateKnownAt(now);
        };
        if (!c.polledRecord) testing_support::writeDateRecord(record, c.start - 600, false);
        polled(c.start);
        worker.polledAtStart = false;
        const long stopAt = day(15) + 2 * 3600;
        relay_test::PolledMeanwhile<UppdWorkerClock> clock(c.start, stopAt);
        for (long at = c.start + 1800; at < stopAt; at += 1800) clock.pollAt(at, [&polled, at] { polled(at); });
        const std::vector<std::string> sent = worker.runOn(clock, stopAt);
        recordSeen();

        const std::string log = worker.port.logText();
        // Alone, the meter ahead is the date, but what is sent goes by the
        // box's clock behind it all the same.
        if (c.alone && c.ahead > tools::TrustedDate::kClockSpreadSeconds) {
            EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    The clock reads "), 1u) << log;
            EXPECT_EQ(testing_support::countOf(log, ", behind what meter serial "), 1u) << log;
            EXPECT_EQ(testing_support::countOf(log, "which of the two is wrong is not known"), 1u) << log;
            EXPECT_EQ(testing_support::countOf(log, "it is wrong"), 0u) << log;
        }
        EXPECT_EQ(worker.sentBeforeItsEnd, "");
        EXPECT_EQ(recordAhead, "") << log;
        if (!everyMeterAhead) {
            EXPECT_EQ(testing_support::countOf(log, "wrong"), 0u) << log;
        }
        // Yesterday at once, the 14th at the first period after its end.
        if (sent.empty()) {
            ADD_FAILURE() << "nothing sent\n" << log;
            continue;
        }
        EXPECT_EQ(sent.front(), "2023-04-13");
        EXPECT_EQ(worker.at.front(), 0);
        const auto first14th = std::find(sent.begin(), sent.end(), "2023-04-14");
        if (first14th == sent.end()) {
            ADD_FAILURE() << "the 14th not sent\n" << log;
            continue;
        }
        EXPECT_LE(worker.at[first14th - sent.begin()], day(15) + 3600 - c.start);
        for (int delivered : {13, 14})
            EXPECT_GE(testing_support::countOf(log, worker.delivered(day(delivered))), 1u) << log;
    }
}

// A first start (no ledger, no record of the date) of a box without a clock
// battery: its clock reads 1970 or 2000 and is set right at the worker's
// first wait ten minutes on or later. The data base holds the rows polled
// up to 15.04 22:13 before the power went. Nothing is sent while the clock
// reads 1970: its period's yesterday is a day of 1970 the data base holds
// nothing of, and the period runs on. Once it is set, what is owed and sent
// is taken by those rows, never from the clock alone: the 14th at the next
// period, the 15th at the one after, once the date passed its end; the
// clock is said wrong
// once, and the ledger is written as on any day, whatever the data base
// keeps. Once the days since 1970 were owed, 20,805 of them, each said in
// a line of its own.
TEST(UppdWorkerLoop, AFirstStartUnderAClockAt1970OwesOnlyWhatTheDataShowAndSaysTheClockIsWrongOnce) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    const long start = day(16) + 10 * 3600;
    const struct {
        const char* name;
        long boot;
        const char* daysKept;
    } cases[] = {
        {"1970, every day kept", 10 * 86400L, "0"},
        {"1970, 365 days kept", 10 * 86400L, "365"},
        {"2000, every day kept", fixture::localMidnight({2000, 1, 1}) + 300, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UppdWorker worker(4);
        worker.serve({});
        worker.port.sql("UPDATE t_Ports SET Period=60 WHERE idPorts=3;");
        worker.port.sql(std::string("UPDATE t_SysParam SET Val='") + c.daysKept + "' WHERE ParamName='DATABASE_DEEP';");
        worker.port.storedUpTo(start);
        worker.polledAtStart = false;
        const std::string file = outprotocol::owedDaysFileFor(3, "uppd");
        worker.beforeSession = [&](std::size_t sessions) {
            if (sessions == 6) throw UppdWorkerStopped{};
        };
        const std::vector<std::string> sent = worker.run(start, start + 3 * 3600 + 900, [&](UppdWorkerClock& clock) {
            clock.stepWall(c.boot - start);
            clock.atFirstWaitFrom(start + 600, [&clock, &c, start] { clock.stepWall(start - c.boot); });
        });
        // The period began under the clock at 1970, which was set at its
        // first wait, an hour on. The newest row is of 15.04 21:30: the 15th
        // has ended by it two and a half hours on.
        EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-14", "2023-04-15"}));
        EXPECT_EQ(worker.at, (std::vector<long>{7200, 10800}));
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    The clock reads "), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, ", behind what meter serial 100001, meter serial 100002"), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, "no meter agrees with it: it is wrong"), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, "[error]"), 1u) << log;
        for (int delivered : {14, 15})
            EXPECT_GE(testing_support::countOf(log, worker.delivered(day(delivered))), 1u) << log;
        const std::string ledger = readFile(file);
        EXPECT_LT(ledger.size(), 1024u) << ledger;
        EXPECT_NE(ledger.find("\nthrough 2023-04-15\n"), std::string::npos) << ledger;
    }
}

// A "through" damaged to 1031 (a flipped digit on the flash): no day the
// data base does not hold is built or tried. The days from 1031 to the day
// before its oldest row are given up in one line; the days it holds are
// sent, every day kept or 365.
TEST(UppdWorkerLoop, AThroughDamagedToTheYear1031OwesOnlyTheDaysTheDataBaseHolds) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    for (const char* daysKept : {"0", "365"}) {
        SCOPED_TRACE(daysKept);
        UppdWorker worker(3);
        worker.serve({});
        worker.port.sql(std::string("UPDATE t_SysParam SET Val='") + daysKept + "' WHERE ParamName='DATABASE_DEEP';");
        const std::string file = writeLedger("through 1031-12-10\n");
        worker.beforeSession = [&](std::size_t sessions) {
            if (sessions == 5) throw UppdWorkerStopped{};
        };
        const std::vector<std::string> sent = worker.run(day(15) + 10 * 3600, day(15) + 10 * 3600 + 30);
        EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-12", "2023-04-13", "2023-04-14"}));
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    UPPD days 1031-12-11 to 2023-04-11 ("), 1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "days) are given up: the data base no longer keeps their days"), 1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "given up"), 1u) << log;
        EXPECT_LT(readFile(file).size(), 1024u) << readFile(file);
    }
}

// The box's clock was set a year ahead during a session: the old code
// stored an instantaneous value stamped a year ahead, and days came due
// through that year and were owed. After a restart with the clock right,
// that row is no evidence of the date (the box's clock stamped it), so the
// days of the year ahead are not tried: yesterday is sent, and the ledger
// counts on from it. Once the row kept 366 days owed and tried.
TEST(UppdWorkerLoop, ARowStampedAYearAheadIsNoEvidenceOfTheDate) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    UppdWorker worker(2);
    worker.serve({});
    const long yearAhead = 366 * 86400L;
    const long start = day(14) + 10 * 3600;
    worker.port.polledUpTo(start);
    worker.polledAtStart = false;
    worker.port.sql("INSERT INTO d_multim (idFiders, dt) VALUES (1, " + std::to_string(day(14) + yearAhead) + ");");
    const std::string file = outprotocol::owedDaysFileFor(3, "uppd");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::string ledger = "delivered 2023-04-12\nthrough 2024-04-13\n";
    for (const long owed : {day(12) + yearAhead, day(13) + yearAhead})
        ledger += "day " + UppdWorker::dayText(owed) + " " + std::to_string(owed) + " 0 0 60\n";
    testing_support::writeFile(file, ledger);
    worker.beforeSession = [&](std::size_t sessions) {
        if (sessions == 3) throw UppdWorkerStopped{};
    };
    const std::vector<std::string> sent = worker.run(start, start + 30);
    EXPECT_EQ(sent, std::vector<std::string>{"2023-04-13"});
    const std::string log = worker.port.logText();
    EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(13))), 1u) << log;
    EXPECT_EQ(testing_support::countOf(readFile(file), "\nday "), 0u) << readFile(file);
    EXPECT_NE(readFile(file).find("\nthrough 2023-04-13\n"), std::string::npos) << readFile(file);
}

// A ledger counted through a date ahead of the day now due (the clock was
// set ahead and back while the worker ran) switches no catching up off: the
// day now due is sent with a warning, and after two days down both days
// that came due meanwhile are sent.
TEST(UppdWorkerLoop, ALedgerCountedAheadIsCountedAgainFromTheDayNowDue) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    for (const char* through : {"2024-04-13", "2023-04-14"}) {
        SCOPED_TRACE(through);
        // The data base holds the rows up to 13.04, the day now due.
        UppdWorker worker(2);
        worker.serve({});
        const std::string file = writeLedger(std::string("through ") + through + "\n");
        EXPECT_EQ(worker.run(day(14) + 10 * 3600, day(14) + 10 * 3600 + 30), std::vector<std::string>{"2023-04-13"});
        worker.copyRows(day(12), day(14));
        worker.copyRows(day(13), day(15));
        EXPECT_EQ(worker.run(day(16) + 10 * 3600, day(16) + 10 * 3600 + 30),
                  (std::vector<std::string>{"2023-04-14", "2023-04-15"}));
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    Line 1 of " + file + ": through " + through +
                                                    " names a day neither what has surely passed ("),
                  1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "clock reads"), 0u) << log;
        for (int delivered : {13, 14, 15})
            EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(delivered))), 1u) << log;
    }
}

// The first start after this update finds no ledger: the day due at the
// worker's start is owed though the data base stays locked from before the
// start until after midnight, and sent with the next.
TEST(UppdWorkerLoop, TheFirstStartOwesTheDayDueAtItsStartThoughThePortRowIsReadAfterMidnight) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    UppdWorker worker;
    worker.serve({});
    const long start = day(14) + 23 * 3600 + 30 * 60;
    testing_support::LockAtStatement clock(start, worker.port.dbPath, "StartMode from t_Ports where idPorts",
                                           3600 * 1000);
    const std::vector<std::string> sent = worker.runOn(clock, day(15) + 2 * 3600);
    EXPECT_TRUE(clock.taken());
    EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-13", "2023-04-14"}));
    const std::string log = worker.port.logText();
    EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(13))), 1u) << log;
    EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(14))), 1u) << log;
}

// A daily worker started while nothing shows the date (no row stored yet,
// no record: a new box, its meters read a few minutes later) looks again
// each minute: the day due is sent within a minute of the first pass that
// stores rows, not a period later.
TEST(UppdWorkerLoop, AWorkerStartedWhileTheDateIsUnknownSendsTheDayWithinAMinuteOfItsBeingKnown) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    UppdWorker worker;
    worker.serve({});
    const long start = day(16) + 10 * 3600;
    worker.port.storedUpTo(day(1));
    worker.polledAtStart = false;
    worker.beforeSession = [&](std::size_t sessions) {
        if (sessions == 1) throw UppdWorkerStopped{};
    };
    const std::vector<std::string> sent = worker.run(start, start + 86400, [&](UppdWorkerClock& clock) {
        clock.atFirstWaitFrom(start + 300, [&worker, start] { worker.port.polledUpTo(start + 300); });
    });
    EXPECT_EQ(sent, std::vector<std::string>{"2023-04-15"});
    ASSERT_EQ(worker.at.size(), 1u);
    EXPECT_GE(worker.at[0], 300);
    EXPECT_LE(worker.at[0], 360);
    const std::string log = worker.port.logText();
    EXPECT_EQ(testing_support::countOf(log, "Nothing shows yet how far time has come"), 1u) << log;
}

// The retry of a failed day and the period are durations: the clock set an
// hour back or ahead just after a day failed moves neither. The day is the
// calendar's: the next period sends the day before the clock's date.
TEST(UppdWorkerLoop, TheRetryAndThePeriodRunOnTheMonotonicClockWhenTheClockIsSet) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    const long start = day(14) + 10 * 3600;
    for (long step : {-3600L, 3600L}) {
        SCOPED_TRACE(step);
        UppdWorker worker;
        worker.serve({std::to_string(day(13)) + ":1"});
        const std::vector<std::string> sent =
            worker.run(start, start + 86400 + 60,
                       [&](UppdWorkerClock& clock) { clock.atFirstWaitFrom(start, [&] { clock.stepWall(step); }); });
        EXPECT_EQ(sent, (std::vector<std::string>{"2023-04-13", "2023-04-13", "2023-04-14"}));
        EXPECT_EQ(worker.at, (std::vector<long>{0, 60, 86400}));
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(13))), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(14))), 1u) << log;
    }
}

}  // namespace

namespace {

// A worker restarted with the clock at 2000-01-01 (a flat clock battery) and
// set right minutes later, after days were delivered up to the day now due,
// or with one still owed: the record of the date the polling workers kept
// tells the date, the clock is said behind it once, the day owed is
// delivered in the session of the first period after the clock was set (the
// period began under the clock at 2000, whose yesterday holds nothing), no
// day is given up or owed again,
// and the ledger keeps how far delivery reached. Whatever the data base
// keeps: DATABASE_DEEP 365 or 0.
TEST(UppdWorkerLoop, NoDayDeliveredIsOwedAgainAfterTheClockWasSetTo2000AndRight) {
    testing_support::PinnedTimeZone zone("MSK-3");
    auto day = UppdWorker::day;
    const struct {
        const char* name;
        const char* daysKept;
        std::vector<std::string> refusals;
        std::vector<std::string> sentFirst, sentAfterRestart;
    } cases[] = {
        {"all delivered, 365 days kept", "365", {}, {"2023-04-12", "2023-04-13"}, {"2023-04-13"}},
        {"all delivered, every day kept", "0", {}, {"2023-04-12", "2023-04-13"}, {"2023-04-13"}},
        {"a day owed, 365 days kept", "365", {std::to_string(day(13)) + ":1"}, {"2023-04-12", "2023-04-13"},
         {"2023-04-13"}},
        {"a day owed, every day kept", "0", {std::to_string(day(13)) + ":1"}, {"2023-04-12", "2023-04-13"},
         {"2023-04-13"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UppdWorker worker(2);
        worker.serve(c.refusals);
        worker.port.sql("UPDATE t_Ports SET Period=60 WHERE idPorts=3;");
        worker.port.sql(std::string("UPDATE t_SysParam SET Val='") + c.daysKept + "' WHERE ParamName='DATABASE_DEEP';");
        const std::string file = writeLedger("through 2023-04-11\n");
        const long start = day(14) + 10 * 3600;
        EXPECT_EQ(worker.run(start, start + 30), c.sentFirst);

        const long boot = fixture::localMidnight({2000, 1, 1}) + 300;
        // Restarted after a power cut: nothing polled since, the record as the last run left it.
        worker.polledAtStart = false;
        worker.beforeSession = [&](std::size_t sessions) {
            if (sessions == 10) throw UppdWorkerStopped{};
        };
        const std::vector<std::string> sent = worker.run(boot, boot + 3600 + 60, [&](UppdWorkerClock& clock) {
            clock.atFirstWaitFrom(boot, [&] { clock.stepWall(start + 600 - boot); });
        });
        EXPECT_EQ(sent, c.sentAfterRestart);
        const std::string log = worker.port.logText();
        EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    The clock reads 01_01_2000 00:05:00, behind "
                                                "the record of the date in "),
                  1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "given up"), 0u) << log;
        EXPECT_EQ(testing_support::countOf(log, worker.delivered(day(12))), 1u) << log;
        const std::string ledger = readFile(file);
        EXPECT_EQ(testing_support::countOf(ledger, "\nday "), 0u) << ledger;
        EXPECT_NE(ledger.find("\ndelivered 2023-04-13\nthrough 2023-04-13\n"), std::string::npos) << ledger;
    }
}

}  // namespace

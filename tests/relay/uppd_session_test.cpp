// The UPPD client through whole sessions against a scripted server written
// with Python's own MD5 and HMAC (tools/uppd_server.py), on loopback, with
// a small data base of one object under a pinned time zone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "uppdclient.h"
#include "dbman_fixture.h"
#include "loopback.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "temp_root.h"

namespace {

using testing_support::localTime;
using testing_support::readFile;

const char kKey[] = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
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
    const long day = localTime(2024, 3, 11);
    const long now = localTime(2024, 3, 12, 10, 0, 0);

    UppdSession() {
        std::filesystem::create_directories(dir.file("log"));
        testing_support::makeSchemaDb(db);
        const auto at = [&](int ind) { return std::to_string(day + (ind - 1) * 1800L); };
        testing_support::sqliteQuery(
            db, "insert into sp_GRCom values (1, '30', 30);"
                "insert into t_Fiders (idFiders, ki_h, ki_l, ku_h, ku_l) values (1, 100, 5, 1, 1), (2, 1, 1, 1, 1),"
                " (3, 1, 1, 1, 1);"
                "insert into t_Schet (idSchet, idFiders, idGRCOM) values (1, 1, 1), (3, 3, 1);"
                "insert into t_uppd values (7, 101, 1, 0), (7, 103, 3, 0), (7, 200, 2, 1), (9, 900, 1, 0);"
                "insert into gr_sostav values (2, 1, 1, 1), (2, 3, 1, -1);"
                "insert into d_GR (idFiders, DT, Ind, VAL, rcode, Dr) values"
                " (1, " + at(1) + ", 1, 0.5, 100, 1), (1, " + at(2) + ", 2, 0.25, 107, 1),"
                " (1, " + at(3) + ", 3, 1.0, 100, 1), (1, " + at(1) + ", 1, 9.0, 100, 2),"
                " (1, " + at(-1) + ", 48, 9.0, 100, 1), (1, " + at(49) + ", 1, 9.0, 100, 1),"
                " (3, " + at(1) + ", 1, 0.25, 100, 1), (3, " + at(2) + ", 2, 0.25, 100, 1);");
        std::ofstream(dir.file("worker.conf")) << "pathtodb:\t" << db << "\npathtos3:\t"
                                               << testing_support::sqliteLibraryPath() << "\npathtologdir:\t"
                                               << dir.file("log") << "/\nuppd_key:\t" << kKey << "\n";
    }

    // Runs the server with extra arguments and one client session; the server's report.
    std::string session(const std::vector<std::string>& serverArgs, long leap, int* result = nullptr) {
        std::vector<std::string> argv{"/usr/bin/python3", kServer, "--port-file", dir.file("port"), "--report",
                                      dir.file("report"), "--key", kKey, "--password", "s3cr3t"};
        argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
        testing_support::ChildProcess server(argv);
        EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(dir.file("port")); }));
        Ports port{};
        std::snprintf(port.ipadres, sizeof port.ipadres, "127.0.0.1");
        port.ipport = std::stoi(readFile(dir.file("port")));
        std::snprintf(port.modemstr, sizeof port.modemstr, "oper@s3cr3t");
        tools::ConfigLoader config(dir.file("worker.conf"));
        config.loadConfig();
        tools::Logger log(dir.file("log") + "/", "uppd.log");
        SessionClock clock(now, leap);
        outprotocol::nUPPD::cUPPD client(&config, &log, &port);
        EXPECT_TRUE(client.Init());
        client.SendActiveOBJ();
        if (result) *result = client.result();
        EXPECT_TRUE(server.waitForExit(60000));
        return readFile(dir.file("report"));
    }

    std::string logText() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("log")))
            if (entry.is_regular_file()) text += readFile(entry.path().string());
        return text;
    }
};

std::string slots(std::initializer_list<std::string> first, const std::string& rest) {
    std::string out;
    std::size_t n = 0;
    for (const std::string& v : first) out += (n++ ? ", " : "") + v;
    for (; n < 25; ++n) out += ", " + rest;
    return out;
}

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

    // The graph: feeders by alias, then the group; hour 1 of feeder 101 is
    // (0.5 + 0.25) x 20 with the converted larger rcode, hour 2 misses one
    // interval; the group is 101 minus 103.
    const std::string graph = std::string("\"body_a\": [\"64000000\", 600000000, 1, 100, 7, 1, 9], \"count\": 3, ") +
                              "\"per_record\": 25, \"time\": " + std::to_string(day) +
                              ", \"code\": 7, \"aliases\": [101, 103, 200], \"values\": [" +
                              slots({"15.0", "20.0"}, "0.0") + ", " + slots({"0.5"}, "0.0") + ", " +
                              slots({"14.5", "20.0"}, "0.0") + "], \"statuses\": [" + slots({"116", "132"}, "132") +
                              ", " + slots({"100"}, "132") + ", " + slots({"116", "132"}, "132") + "]";
    EXPECT_NE(report.find(graph), std::string::npos) << report;
    const std::string energy = "\"body_a\": [\"64000000\", 600000000, 3, 101, 7, 1, 7], \"count\": 3, "
                               "\"per_record\": 1, \"time\": " + std::to_string(now - 86400) +
                               ", \"code\": 8, \"aliases\": [101, 103, 200], \"values\": [35.0, 0.5, 34.5], "
                               "\"statuses\": [116, 100, 116]";
    EXPECT_NE(report.find(energy), std::string::npos) << report;
    EXPECT_EQ(report.find("\"digest_ok\": false"), std::string::npos) << report;

    const std::string log = logText();
    for (const char* secret : {"s3cr3t", "oper@", kKey, "0f1e2d3c4b5a", "0F 1E 2D"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The opening telegram's digest is wrong: nothing is sent back, and the
// session ends at its 60 s (on a clock that pauses leap a second each).
TEST_F(UppdSession, AnOpeningWithABadDigestGetsNoAnswer) {
    int result = -1;
    const std::string report = session({"--bad-digest", "--wait", "3"}, 100, &result);
    EXPECT_NE(report.find("\"after_bad_digest\": \"timeout\""), std::string::npos) << report;
    EXPECT_EQ(result, 0);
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

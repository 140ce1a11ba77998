// The Quorvel server when things go wrong: a data base that cannot be read,
// a client that trickles its request or goes away, a data-base file replaced
// on disk. In-process where the layer's waits must pass on the test clock,
// otherwise the real Relayworker over loopback TCP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ConfigLoader.h"
#include "clock/trusteddate.h"
#include "dbman.h"
#include "dbman_fixture.h"
#include "open_files.h"
#include "quorvel.h"
#include "quorvel_client.h"
#include "relay_fixture.h"
#include "sqlite_cli.h"
#include "sqlite_lock.h"

namespace {

namespace fs = std::filesystem;
using relay_test::Bytes;
using relay_test::QuorvelClient;
using relay_test::QuorvelWorker;
using relay_test::RelayPort;
using relay_test::Reply;
using relay_test::request;

// The fixture's meter 1: serial 100001, SL7000 (type 1), feeder 1.
const int kSerial = 100001;
const int kType = 1;
const int kPortId = 20;

// A Quorvel server of this process on a free loopback port, each client
// served on a thread of its own; the data-base layer's pauses take no time.
class QuorvelInProcess : public ::testing::Test {
protected:
    QuorvelInProcess() : tcpPort(testing_support::freePort()) {
        port.addPort(kPortId, 10, 2, "127.0.0.1", tcpPort, 3000);
        config.loadConfig();
        tools::DBMan layer(testing_support::sqliteLibraryPath(), "");
        sqlite3* db = layer.OpenDB(port.dbPath);
        row = testing_support::readOwned(layer.getPorts(db, kPortId));
        layer.CloseS3_DB(db);
    }
    ~QuorvelInProcess() override {
        if (serving.joinable()) serving.join();
    }

    bool start() { return row && server.init(row.get(), &config) && server.listen(); }
    // The next client is served while the test talks to it.
    std::unique_ptr<QuorvelClient> connect() {
        if (serving.joinable()) serving.join();
        serving = std::thread([this] { server.serveNextClient(); });
        return std::make_unique<QuorvelClient>(tcpPort);
    }
    void closeSession(QuorvelClient& client) {
        client.ask(request(10, 0, 0, 0, 0));
        serving.join();
    }

    RelayPort port;
    const int tcpPort;
    tools::ConfigLoader config{port.config};
    std::unique_ptr<Ports> row;
    testing_support::FakeClock clock{1700000000};
    Quorvel server;
    std::thread serving;
};

TEST_F(QuorvelInProcess, LockedDataBaseIsAnsweredAsAFailedReadNotAsAnUnknownMeter) {
    ASSERT_TRUE(start()) << port.logText();
    auto client = connect();
    {
        testing_support::ShellLock lock(port.dbPath, "BEGIN EXCLUSIVE;");
        Reply reply = client->ask(request(2, 0, 0, kSerial, kType));
        EXPECT_TRUE(reply.checkMatches);
        EXPECT_EQ(Quorvel::kResultReadFailed, reply.code);
        EXPECT_TRUE(reply.payload.empty());
    }
    // Once the lock is gone the same session gets the data.
    Reply profile = client->ask(request(3, 0, 0, kSerial, kType));
    EXPECT_EQ(Quorvel::kResultData, profile.code);
    EXPECT_FALSE(profile.payload.empty());
    closeSession(*client);
    const std::string log = port.logText();
    EXPECT_EQ(1u, testing_support::countOf(log, "[error]:    Data base read failed: ")) << log;
    EXPECT_NE(log.find("Data base read failed: Can`t exec SQL"), std::string::npos) << log;
    EXPECT_NE(log.find("database is locked"), std::string::npos) << log;
}

// The meter is found, but its instantaneous values' pages are damaged: no
// empty answer. (They are no witness of the date, which is read first.)
TEST_F(QuorvelInProcess, DamagedTableIsAnsweredAsAFailedReadNotAsNoData) {
    ASSERT_TRUE(start()) << port.logText();
    testing_support::damageRootsOf(port.dbPath, "d_multim");
    auto client = connect();
    for (int type : {4, 8}) {
        Reply values = client->ask(request(type, 0, 0, kSerial, kType));
        EXPECT_TRUE(values.checkMatches) << type;
        EXPECT_EQ(Quorvel::kResultReadFailed, values.code) << type;
        EXPECT_TRUE(values.payload.empty()) << type;
    }
    // The tables that are whole still answer.
    Reply billing = client->ask(request(2, 0, 0, kSerial, kType));
    EXPECT_EQ(Quorvel::kResultData, billing.code);
    EXPECT_FALSE(billing.payload.empty());
    closeSession(*client);
    EXPECT_NE(port.logText().find("Data base read failed: SQL exec error"), std::string::npos) << port.logText();
}

// Meter 100001 (feeder 1) set right after its clock ran ahead: its old rows
// dated ahead and the fresh ones read up to now, 16 June 2023 12:10, the
// date the server serves by (the fixture's meters read up to it, the record
// of the date showing it, the box's clock reading it). Rows dated past the
// bound an hour on are not served, neither as the newest of a span asked
// with no end nor as the end of a table's time span; the fresh ones are.
class QuorvelNewest : public QuorvelInProcess {
protected:
    QuorvelNewest() {
        clock.set(kNow);
        port.polledUpTo(kNow);
    }
    // Wire times of the records of a reply; of a profile group, of each of its values.
    static std::vector<uint32_t> times(int type, const Bytes& payload) {
        std::vector<uint32_t> found;
        const size_t size = type == 2 ? 38 : type == 4 ? 76 : 8;
        for (size_t at = 0; at + 8 <= payload.size();) {
            if (type == 3) {
                const uint32_t length = relay_test::le32(payload, at);
                for (uint32_t value = 0; 5 + 5 * value < length; ++value)
                    found.push_back(relay_test::le32(payload, at + 4) + 1800 * value);
                at += 4 + length;
            } else {
                found.push_back(relay_test::le32(payload, at));
                at += size;
            }
        }
        return found;
    }
    static uint32_t wire(long t) { return static_cast<uint32_t>(t + 7200); }
    static int32_t asked(long t) { return static_cast<int32_t>(t + 3 * 3600); }
    std::string newestUpToNow(const char* table) const {
        return port.sql(std::string("SELECT max(dt) FROM ") + table + " WHERE idFiders = 1 AND dt <= " +
                        std::to_string(kNow) + ";");
    }

    static constexpr long kNow = 1686906600;  // 16 June 2023 12:10 in MSK-3
};

TEST_F(QuorvelNewest, ARowDatedAheadOfTheDateIsNotServedButTheFreshOnesAre) {
    ASSERT_TRUE(start()) << port.logText();
    const long bound = kNow + tools::TrustedDate::kMeterDriftSeconds;
    const struct {
        const char* what;
        long ahead;
        bool served;
    } cases[] = {
        {"a meter set right: its rows dated 23 hours ahead", kNow + 23 * 3600, false},
        {"a meter set right: its rows dated an hour ahead (its summer time set wrong)", kNow + 3600, false},
        {"rows dated a year ahead", kNow + 366 * 86400L, false},
        {"rows dated at the bound", bound, true},
        {"rows dated a second past the bound", bound + 1, false},
    };
    const char* const tables[] = {"d_AUTOREAD", "d_GR", "d_multim", "d_Jurnal"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string now = std::to_string(kNow);
        const std::string ahead = std::to_string(c.ahead);
        port.sql("DELETE FROM d_GR WHERE DT > " + now + "; DELETE FROM d_AUTOREAD WHERE DT > " + now +
                 "; DELETE FROM d_multim WHERE dt > " + now + "; DELETE FROM d_Jurnal WHERE dt > " + now + ";" +
                 "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) VALUES (1, " + ahead +
                 ", 1, 777, 100, 0, 1); INSERT INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) VALUES (1, " +
                 ahead + ", 1, 777, 0, 0, 0, 0); INSERT INTO d_multim (idFiders, dt, FREQ) VALUES (1, " + ahead +
                 ", 48); INSERT INTO d_Jurnal (idFiders, dt, IDSOB) VALUES (1, " + ahead + ", 77);");
        auto client = connect();
        for (int type = 2; type <= 5; ++type) {
            SCOPED_TRACE(type);
            // From a day before now on, with no end.
            Reply reply = client->ask(request(type, asked(kNow - 86400), 0, kSerial, kType));
            ASSERT_EQ(Quorvel::kResultData, reply.code);
            const std::vector<uint32_t> sent = times(type, reply.payload);
            ASSERT_FALSE(sent.empty());
            const uint32_t fresh = wire(std::stol(newestUpToNow(tables[type - 2])));
            EXPECT_EQ(c.served ? wire(c.ahead) : fresh, *std::max_element(sent.begin(), sent.end()));
            EXPECT_NE(std::find(sent.begin(), sent.end(), fresh), sent.end());

            Reply span = client->ask(request(type + 4, 0, 0, kSerial, kType));
            ASSERT_EQ(8u, span.payload.size());
            EXPECT_EQ(c.served ? wire(c.ahead) : fresh, relay_test::le32(span.payload, 4));
        }
        closeSession(*client);
        // The server's clock stood still: the date it served by was now.
        ASSERT_EQ(kNow, clock.now());
    }
}

// Nothing shows yet how far time has come: no meter dated a row and no
// record of the date is kept. Nothing is held back, instantaneous values
// stamped a year ahead included.
TEST_F(QuorvelInProcess, WithTheDateUnknownNothingIsHeldBack) {
    const long yearAhead = clock.now() + 366 * 86400L;
    port.sql("DELETE FROM d_GR; DELETE FROM d_Jurnal; DELETE FROM d_AUTOREAD; DELETE FROM d_multim;"
             "INSERT INTO d_multim (idFiders, dt, FREQ) VALUES (1, " + std::to_string(yearAhead) + ", 48);");
    ASSERT_TRUE(start()) << port.logText();
    auto client = connect();
    Reply values = client->ask(request(4, 0, 0, kSerial, kType));
    ASSERT_EQ(76u, values.payload.size());
    EXPECT_EQ(static_cast<uint32_t>(yearAhead + 7200), relay_test::le32(values.payload, 0));
    Reply span = client->ask(request(8, 0, 0, kSerial, kType));
    ASSERT_EQ(8u, span.payload.size());
    EXPECT_EQ(static_cast<uint32_t>(yearAhead + 7200), relay_test::le32(span.payload, 4));
    closeSession(*client);
}

// The date cannot be taken up (the events' pages are damaged): a request is
// answered as a failed read, never as though nothing were held back, though
// the instantaneous values it asks for are whole.
TEST_F(QuorvelInProcess, AFailedReadOfTheDateIsAnsweredAsAFailedRead) {
    ASSERT_TRUE(start()) << port.logText();
    testing_support::damageRootsOf(port.dbPath, "d_Jurnal");
    auto client = connect();
    for (int type : {4, 8}) {
        Reply reply = client->ask(request(type, 0, 0, kSerial, kType));
        EXPECT_TRUE(reply.checkMatches) << type;
        EXPECT_EQ(Quorvel::kResultReadFailed, reply.code) << type;
        EXPECT_TRUE(reply.payload.empty()) << type;
    }
    closeSession(*client);
    EXPECT_EQ(2u, testing_support::countOf(port.logText(), "[error]:    Data base read failed: ")) << port.logText();
}

// A request must be whole within the read time-out of its first byte.
TEST(QuorvelClientPace, TricklingClientIsCutOffAtTheDeadlineAndTheNextOneIsServed) {
    RelayPort port(1);
    QuorvelWorker worker(port, kPortId, 1000);
    ASSERT_TRUE(worker.listening) << port.logText();
    {
        QuorvelClient slow(worker.tcpPort);
        const Bytes version = request(1, 0, 0, 0, 0);
        size_t sent = 0;
        bool closed = false;
        // 300 ms per byte: the whole request would take more than five seconds.
        while (sent < version.size() && !closed) {
            slow.send(Bytes{version[sent++]});
            closed = slow.closedByServer(300);
        }
        EXPECT_TRUE(closed);
        EXPECT_LT(sent, version.size());
    }
    EXPECT_TRUE(worker.waitForLog("[error]:    Request not complete 1000 ms after its first byte: connection closed"))
        << port.logText();
    QuorvelClient next(worker.tcpPort);
    EXPECT_EQ(Bytes{1}, next.ask(request(1, 0, 0, 0, 0)).payload);
}

// A client ending its session by closing the connection between requests,
// as the demo's one-line client does once it has its reply, left "[error]
// Receive error, code -107" in the log at every hang-up: a normal end is no
// error. A close in the middle of a request, or a reset, is one still, and
// none is logged as a negative length.
TEST(QuorvelClientPace, AClientClosingBetweenRequestsEndsItsSessionWithoutAnErrorAndABrokenOneWithOne) {
    RelayPort port(1);
    QuorvelWorker worker(port);
    ASSERT_TRUE(worker.listening) << port.logText();
    { QuorvelClient gone(worker.tcpPort); }
    ASSERT_TRUE(worker.waitForLog("All data has been send")) << port.logText();
    {
        QuorvelClient asked(worker.tcpPort);
        EXPECT_EQ(Bytes{1}, asked.ask(request(1, 0, 0, 0, 0)).payload);
    }
    ASSERT_TRUE(worker.waitForLog("All data has been send", 2)) << port.logText();
    std::string log = port.logText();
    EXPECT_EQ(testing_support::countOf(log, "[info]:    Client closed the connection\r\n"), 2u) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;

    const Bytes version = request(1, 0, 0, 0, 0);
    {
        QuorvelClient cut(worker.tcpPort);
        cut.send(Bytes(version.begin(), version.begin() + 5));
    }
    ASSERT_TRUE(worker.waitForLog("All data has been send", 3)) << port.logText();
    {
        QuorvelClient reset(worker.tcpPort);
        EXPECT_EQ(Bytes{1}, reset.ask(version).payload);
        reset.resetOnClose();
    }
    ASSERT_TRUE(worker.waitForLog("All data has been send", 4)) << port.logText();
    log = port.logText();
    EXPECT_NE(log.find("[error]:    Receive error, code -" + std::to_string(ENOTCONN) +
                       ": the connection is closed or broken\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[error]:    Receive error, code -" + std::to_string(ECONNRESET) +
                       ": the connection is closed or broken\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Short packet length = -"), std::string::npos) << log;
}

// A restore renames a backup over the data base: the next request is served
// from the new file, and the reopen is in the log.
TEST(QuorvelDataBaseFile, FileReplacedByRenameIsReopenedBeforeTheNextRequest) {
    RelayPort port(1);
    QuorvelWorker worker(port);
    ASSERT_TRUE(worker.listening) << port.logText();
    QuorvelClient client(worker.tcpPort);
    EXPECT_EQ(Quorvel::kResultNoMeter, client.ask(request(2, 0, 0, 4242, kType)).code);

    testing_support::replaceByRename(port.dbPath, port.root.file("restored.db"),
                                     "INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, NP, dt_start,"
                                     " dt_end) VALUES (90, 90, 1, 1, 4242, '90', 0, '');"
                                     "INSERT INTO d_AUTOREAD VALUES (90, 1000000, 1, 1.5, 0, 0, 0, 0);");

    Reply billing = client.ask(request(2, 0, 0, 4242, kType));
    EXPECT_EQ(Quorvel::kResultData, billing.code);
    EXPECT_EQ(38u, billing.payload.size());
    EXPECT_TRUE(worker.waitForLog("was replaced on disk; reopened")) << port.logText();
    // Unchanged since: no second reopen.
    client.ask(request(2, 0, 0, 4242, kType));
    EXPECT_EQ(1u, testing_support::countOf(port.logText(), "reopened"));
}

// Waiting for its next client the server holds no file: one replaced meanwhile is freed at once.
TEST(QuorvelDataBaseFile, NoFileIsHeldWhileTheServerWaitsForAClient) {
    RelayPort port(1);
    QuorvelWorker worker(port);
    ASSERT_TRUE(worker.listening) << port.logText();
    {
        QuorvelClient client(worker.tcpPort);
        EXPECT_EQ(Quorvel::kResultNoMeter, client.ask(request(2, 0, 0, 4242, kType)).code);
    }
    ASSERT_TRUE(worker.waitForLog("Waiting for client... ", 2)) << port.logText();
    testing_support::replaceByRename(port.dbPath, port.root.file("restored.db"));
    EXPECT_EQ(testing_support::openFilesUnder(port.dbPath, worker.pid), std::vector<std::string>{});
}

}  // namespace

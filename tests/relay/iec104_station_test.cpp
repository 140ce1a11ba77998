// The IEC 104 station on loopback, as server backed by the shared fixture,
// asked by a controlling station built on scapy: in the real Relayworker, or
// in this process on a test clock that stands still, so the pause at every
// session's start costs nothing; and the station as client, in-process on a
// test clock, calling a listening scripted station at the period boundary.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <thread>

#include "argv_recorder.h"
#include "clock/trusteddate.h"
#include "dbman.h"
#include "dbman_fixture.h"
#include "iec104_peer.h"
#include "iec104_script_client.h"
#include "iec104_tshark.h"
#include "iec104station.h"
#include "open_files.h"
#include "relay_fixture.h"
#include "sqlite_cli.h"
#include "sqlite_lock.h"
#include "summer_time_rows.h"
#include "utils.h"

namespace {

using namespace relay_test;
using Fields = std::map<std::string, std::string>;

constexpr int kStationPortId = 2;
constexpr long kMoscowOffset = 3 * 3600;
// The fixture's meters agree on its last poll, so the station holds none of
// its rows back: the readers asked directly hold back none either.
constexpr long kAnyTime = std::numeric_limits<long>::max();

// The fixture's zone has no daylight saving: a date is plain arithmetic.
fixture::Date moscowDate(long t) {
    time_t shifted = t + kMoscowOffset;
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

// "name=value" words after the first of a segment.
Fields fieldsOf(const std::string& segment) {
    Fields fields;
    std::string word;
    bool first = true;
    for (size_t i = 0; i <= segment.size(); ++i) {
        if (i == segment.size() || segment[i] == ' ') {
            const auto eq = word.find('=');
            if (!first && eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
            if (!word.empty()) first = false;
            word.clear();
        } else {
            word += segment[i];
        }
    }
    return fields;
}

// The header of an I-frame line (tx, rx, type, cot, ca, n) and its objects.
Fields headerOf(const std::string& line) { return fieldsOf(decoded(line).substr(0, decoded(line).find(" | "))); }
std::vector<Fields> objectsOf(const std::string& line) {
    std::vector<Fields> objects;
    std::string text = decoded(line);
    for (size_t at = text.find(" | "); at != std::string::npos;) {
        const size_t next = text.find(" | ", at + 3);
        objects.push_back(fieldsOf("x " + text.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3)));
        at = next;
    }
    return objects;
}
// The lines of a transcript that begin with start.
std::vector<std::string> linesStarting(const std::vector<std::string>& transcript, const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : transcript) {
        if (line.rfind(start, 0) == 0) found.push_back(line);
    }
    return found;
}
std::vector<std::string> iFrames(const std::vector<std::string>& transcript) { return linesStarting(transcript, "I "); }
int typeOf(const std::string& line) { return std::stoi(headerOf(line)["type"]); }
int causeOf(const std::string& line) { return std::stoi(headerOf(line)["cot"]); }

// The I-frames of a session cut after each termination or refusal: one group per request.
std::vector<std::vector<std::string>> byRequest(const std::vector<std::string>& frames) {
    std::vector<std::vector<std::string>> requests(1);
    for (const std::string& line : frames) {
        requests.back().push_back(line);
        if (causeOf(line) == 10 || headerOf(line)["neg"] == "1") requests.emplace_back();
    }
    if (requests.back().empty()) requests.pop_back();
    return requests;
}

// The session's requests answered positively, each ending with its
// termination, in groups of these sizes.
void expectAnsweredInFull(const std::vector<std::string>& transcript, const std::vector<size_t>& sizes) {
    const std::vector<std::vector<std::string>> requests = byRequest(iFrames(transcript));
    ASSERT_EQ(sizes.size(), requests.size());
    for (size_t r = 0; r < sizes.size(); ++r) {
        EXPECT_EQ(sizes[r], requests[r].size()) << r;
        for (const std::string& frame : requests[r]) EXPECT_EQ("0", headerOf(frame)["neg"]) << frame;
        EXPECT_EQ(10, causeOf(requests[r].back()));
    }
}

// The APCI of an I-frame as hex: start, length, N(S) and N(R) as the standard lays them out.
std::string iHeaderHex(int length, int ns, int nr) {
    char text[16];
    std::snprintf(text, sizeof text, "68%02X%02X%02X%02X%02X", length, (ns << 1) & 0xFF, ns >> 7, (nr << 1) & 0xFF,
                  nr >> 7);
    return text;
}

// A clock synchronisation of IOA 1234010 as octets, its CP56Time2a laid
// out field by field, so that times the calendar does not have can be sent.
std::string clockSyncAsdu(int milliseconds, int minuteOctet, int hourOctet, int dayOctet, int month, int year) {
    char text[64];
    std::snprintf(text, sizeof text, "6701060034125AD412%02X%02X%02X%02X%02X%02X%02X", milliseconds & 0xFF,
                  milliseconds >> 8, minuteOctet, hourOctet, dayOctet, month, year);
    return text;
}

// The lines where the peer found the station breaking the standard.
std::vector<std::string> violations(const std::vector<std::string>& transcript) {
    return linesStarting(transcript, "error ");
}

// Moves the test clock on a second every 50 ms of real time while it lives,
// for a station in this process waiting on its timers.
class RunningClock {
public:
    explicit RunningClock(testing_support::FakeClock& clock)
        : ticking([this, &clock] {
              while (!stopped) {
                  clock.set(clock.now() + 1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~RunningClock() {
        stopped = true;
        ticking.join();
    }

private:
    std::atomic<bool> stopped{false};
    std::thread ticking;
};

// The APDU size of an answer frame: 37 carries up to 16 objects, the others one.
size_t answerSize(int type, int objects) {
    return type == 37 ? 12 + 15 * objects : iec10x::IEC10x::getBufSizeByType(static_cast<iec10x::RequestType>(type));
}

float floatAt(const std::vector<unsigned char>& frame, size_t at) {
    float value;
    std::memcpy(&value, frame.data() + at, 4);
    return value;
}

// The station of port 2 of the fixture on a free loopback port, with ASDU
// 1234 (the fixture's "7" leaves no room for meter numbers in an IOA), and
// the argv recorders standing in for date and hwclock.
class Iec104StationTest : public ::testing::Test {
protected:
    Iec104StationTest()
        : port(4, moscowDate(time(nullptr) - 2 * 86400)), tcpPort(testing_support::freePort()) {
        recorder.installFirstInPath("date");
        recorder.installFirstInPath("hwclock");
        port.sql("UPDATE t_Ports SET IPAdres='127.0.0.1', IPPort=" + std::to_string(tcpPort) +
                 " WHERE idPorts=2; UPDATE t_SystemUSPD SET ASDU='1234';");
        port.root.makeDir("/var/sd/log");
        dbman = std::make_unique<tools::DBMan>(testing_support::sqliteLibraryPath(), "");
        db = dbman->OpenDB(port.dbPath);
    }
    ~Iec104StationTest() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            testing_support::howItEnded(pid);
        }
        if (serving.valid()) {
            // A last client lets the station leave its wait for one and see it is to stop.
            station.stop();
            testing_support::Fd last(testing_support::dial(tcpPort));
            last.reset();
            serving.wait();
        }
        if (db) dbman->CloseS3_DB(db);
    }
    void startWorker() {
        pid = testing_support::spawnProgram(kRelayworker, {std::to_string(kStationPortId), port.config});
        ASSERT_TRUE(waitForLog("Waiting for client on port: " + std::to_string(tcpPort)));
    }
    // A C_CS the master sends, the date command the box is set with, and
    // the line the station logs of it.
    struct ClockSynchronisation {
        const char* command;
        const char* date;
        const char* logged;
    };
    // Each synchronisation in one session: confirmed and terminated, the box
    // set as its row says, the line logged.
    template <std::size_t N>
    void synchroniseClock(const ClockSynchronisation (&rows)[N]) {
        std::string steps;
        std::string dates;
        for (const auto& row : rows) {
            steps += std::string("cs 0x1234 1234010 ") + row.command + "\nterm\n";
            dates += std::string(row.date) + "\nhwclock -wu\n";
        }
        const std::vector<std::vector<std::string>> requests = byRequest(iFrames(session(steps)));
        ASSERT_EQ(std::size(rows), requests.size());
        for (const auto& request : requests) {
            ASSERT_EQ(2u, request.size());
            EXPECT_EQ("0", headerOf(request[0])["neg"]);
            EXPECT_EQ(10, causeOf(request[1]));
        }
        EXPECT_EQ(dates, recorder.starts());
        for (const auto& row : rows) EXPECT_TRUE(waitForLog(row.logged)) << row.command;
    }
    // The same station in this process, on a clock that stands still at now:
    // no timer runs out and the session's opening pause takes no time. Nor
    // does its look for a STARTDT act of the master's, one short poll of the
    // socket instead of the second a standing clock would leave it waiting.
    void startStation() {
        station.linkSettings.pollMs = 5;
        stillClock = std::make_unique<testing_support::FakeClock>(time(nullptr));
        startStationOnTheRealClock();
    }
    // For a peer whose timers run in real time against the station's.
    void startStationOnTheRealClock() {
        serving = std::async(std::launch::async, [this] { return station.start(kStationPortId, port.config); });
        ASSERT_TRUE(waitForLog("Waiting for client on port: " + std::to_string(tcpPort)));
    }
    bool waitForLog(const std::string& text, size_t count = 1) const {
        return testing_support::eventually(
            [&] { return testing_support::countOf(port.logText(), text) >= count; });
    }
    // Whether a session has ended at one of its time limits since this was
    // made, by the session's own word: said right after it decided, before
    // the station winds the session down and closes the connection.
    std::function<bool()> timeOutSaid() const {
        const size_t before = testing_support::countOf(port.logText(), "Timeout. ");
        return [this, before] { return testing_support::countOf(port.logText(), "Timeout. ") > before; };
    }
    // One session: the station's STARTDT confirmed, the steps, then STOPDT.
    std::vector<std::string> session(const std::string& steps, int timeoutMs = 0) {
        ScriptedStation client(tcpPort, "read 1\nu startdt_con\n" + steps + "u stopdt_act\nread 1\n");
        std::vector<std::string> transcript = client.transcript(timeoutMs);
        EXPECT_EQ(std::vector<std::string>{}, violations(transcript));
        return transcript;
    }
    std::string period() const { return port.sql("SELECT Period FROM t_Ports WHERE idPorts=2;"); }
    long today() const { return tools::Converter::EmptyTime(time(nullptr)); }

    testing_support::ArgvRecorder recorder;
    RelayPort port;
    const int tcpPort;
    int pid = -1;
    std::unique_ptr<tools::DBMan> dbman;
    sqlite3* db = nullptr;
    std::unique_ptr<testing_support::FakeClock> stillClock;
    iec10x::IEC104 station;
    std::future<int> serving;
};

TEST_F(Iec104StationTest, DataTransferStartsEitherWayTestFrameIsAnsweredAndStopdtEndsTheSession) {
    startWorker();
    ScriptedStation stationFirst(tcpPort, "read 1\nu startdt_con\nu testfr_act\nread 1\nu stopdt_act\nread 1\nclosed 10\n");
    const std::vector<std::string> expected{"U startdt_act hex=680407000000", "U testfr_con hex=680483000000",
                                            "U stopdt_con hex=680423000000", "closed", "done"};
    EXPECT_EQ(expected, stationFirst.transcript());

    ScriptedStation clientFirst(tcpPort, "u startdt_act\nread 1\nu stopdt_act\nread 1\nclosed 10\n");
    const std::vector<std::string> answered{"U startdt_con hex=68040B000000", "U stopdt_con hex=680423000000",
                                            "closed", "done"};
    EXPECT_EQ(answered, clientFirst.transcript());
    EXPECT_TRUE(waitForLog("Received size(bytes): ", 2));
    const std::string traffic = testing_support::readFile(port.root.file("var/sd/log/traffic.stat"));
    EXPECT_EQ(2u, testing_support::countOf(traffic, " sec \r\n\r\n"));
    EXPECT_EQ(0u, traffic.rfind("Date: ", 0));
}

TEST_F(Iec104StationTest, PeerOutsideTheAllowListIsDisconnectedBeforeAnyFrame) {
    port.writeConfig({{"allowed_peers", "10.1.2.3"}});
    startWorker();
    ScriptedStation refused(tcpPort, "closed 10\n");
    EXPECT_EQ((std::vector<std::string>{"closed", "done"}), refused.transcript());
    EXPECT_TRUE(waitForLog("Peer refused, not in allowed_peers: 127.0.0.1"));
}

TEST_F(Iec104StationTest, AnotherCommonAddressEndsTheSession) {
    startWorker();
    // The request comes back negative with cause 46 before the station closes.
    ScriptedStation wrongAddress(tcpPort, "read 1\nu startdt_con\nci 0x1235 1234010 1\nclosed 10\n");
    EXPECT_EQ((std::vector<std::string>{"U startdt_act hex=680407000000",
                                        "I tx=0 rx=1 type=101 cot=46 neg=1 test=0 ca=4661 n=1 | "
                                        "information_object_address=1234010 frz=0 rqt=1 hex=680E000002006501"
                                        "6E0035125AD41201",
                                        "closed", "done"}),
              wrongAddress.transcript());
    EXPECT_TRUE(waitForLog("Wrong ASDU number from server. Connection will be terminated"));
}

// Standard masters send clock synchronisation and counter interrogation to
// the global address 0xFFFF: the station serves them as its own and answers
// with its own address. Any other request to that address names a stranger:
// refused from the station's own address, and the session ends.
TEST_F(Iec104StationTest, GlobalAddressServesClockSynchronisationAndCounterInterrogation) {
    startStation();
    const std::string periodBefore = period();
    ScriptedStation broadcasting(tcpPort, "read 1\nu startdt_con\ncs 0xFFFF 1234010 2013 10 5 9 7 3\nterm\n"
                                          "ci 0xFFFF 1234011 1\nterm\npme 0xFFFF 1234011 45\nclosed 10\n");
    const std::vector<std::string> transcript = broadcasting.transcript();
    EXPECT_EQ(std::vector<std::string>{}, violations(transcript));
    const std::vector<std::vector<std::string>> requests = byRequest(iFrames(transcript));
    ASSERT_EQ(3u, requests.size());
    const std::vector<std::vector<int>> causes{{7, 10}, {7, 5, 10}};
    for (size_t r = 0; r < 2; ++r) {
        ASSERT_EQ(causes[r].size(), requests[r].size()) << r;
        for (size_t i = 0; i < causes[r].size(); ++i) {
            EXPECT_EQ(causes[r][i], causeOf(requests[r][i]));
            EXPECT_EQ("0", headerOf(requests[r][i])["neg"]);
            EXPECT_EQ("4660", headerOf(requests[r][i])["ca"]);
        }
    }
    EXPECT_EQ(103, typeOf(requests[0][0]));
    EXPECT_EQ(36, typeOf(requests[1][1]));
    EXPECT_EQ("date -u 100506072013.03\nhwclock -wu\n", recorder.starts());
    ASSERT_EQ(1u, requests[2].size());
    EXPECT_EQ(110, typeOf(requests[2][0]));
    EXPECT_EQ(46, causeOf(requests[2][0]));
    EXPECT_EQ("4660", headerOf(requests[2][0])["ca"]);
    EXPECT_EQ("closed", transcript.at(transcript.size() - 2));
    EXPECT_EQ(periodBefore, period());
}

// A broadcast the station refuses is refused from its own address, as it is
// answered: a master asking every station learns which one said no. Each
// kind of refusal that leaves the session open, in one session.
TEST_F(Iec104StationTest, RefusalsOfABroadcastCarryTheStationsOwnAddress) {
    startStation();
    auto broadcast = [](std::string asdu) { return "asdu " + asdu.replace(8, 4, "FFFF"); };
    const struct {
        const char* what;
        std::string step;
        int type;
        int cause;
    } refused[] = {
        {"a time marked invalid", broadcast(clockSyncAsdu(3000, 0x80 | 7, 9, 5, 10, 13)), 103, 7},
        {"a time past 2099 UTC", broadcast(clockSyncAsdu(0, 0, 3, 1, 1, 100)), 103, 7},
        {"an unknown cause", "cs 0xFFFF 1234010 2013 10 5 9 7 3 8", 103, 45},
        {"the P/N bit", "ci 0xFFFF 1234011 1 0x46", 101, 45},
        {"an ASDU that does not decode", broadcast("6501060034125BD4120100"), 101, 7},
    };
    std::string steps;
    for (const auto& r : refused) steps += r.step + "\nterm\n";
    const std::vector<std::vector<std::string>> requests = byRequest(iFrames(session(steps)));
    ASSERT_EQ(std::size(refused), requests.size());
    for (size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i].what);
        ASSERT_EQ(1u, requests[i].size());
        Fields header = headerOf(requests[i][0]);
        EXPECT_EQ(std::to_string(refused[i].type), header["type"]);
        EXPECT_EQ(std::to_string(refused[i].cause), header["cot"]);
        EXPECT_EQ("1", header["neg"]);
        EXPECT_EQ("4660", header["ca"]);
    }
    EXPECT_EQ("", recorder.starts());
}

// Requests the station does not serve come back at once as the standard's
// negative confirmation: the request mirrored with the P/N bit and the
// cause saying why; the session goes on. Only activation (6) is served: a
// deactivation, an answer's cause or a spontaneous one is an unknown cause.
TEST_F(Iec104StationTest, UnservedRequestsAreMirroredAsNegativeConfirmations) {
    startStation();
    const std::string periodBefore = period();
    const struct {
        const char* step;
        int type;
        int cause;
    } refused[] = {
        {"ic 0x1234 0 20", 100, 44},
        {"ci 0x1234 1234011 1 8", 101, 45},
        {"ci 0x1234 1234011 1 5", 101, 45},
        {"ci 0x1234 1234011 1 3", 101, 45},
        {"ci 0x1234 1234011 1 7", 101, 45},
        {"cs 0x1234 1234010 2013 10 5 9 7 3 3", 103, 45},
        {"pme 0x1234 1234011 45 5", 110, 45},
    };
    std::string steps;
    for (const auto& r : refused) steps += std::string(r.step) + "\nread 1\n";
    const std::vector<std::string> frames = iFrames(session(steps + "ci 0x1234 1234070 1\nterm\n"));
    ASSERT_EQ(std::size(refused) + 2, frames.size());
    for (size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i].step);
        EXPECT_EQ(refused[i].type, typeOf(frames[i]));
        EXPECT_EQ(refused[i].cause, causeOf(frames[i]));
        EXPECT_EQ("1", headerOf(frames[i])["neg"]);
    }
    EXPECT_EQ("680E0000020064016C00341200000014", hexOf(frames[0]));
    EXPECT_EQ("1234011", objectsOf(frames[1]).at(0)["information_object_address"]);
    // Nothing refused changed anything.
    EXPECT_EQ("", recorder.starts());
    EXPECT_EQ(periodBefore, period());
    // A request it serves is answered as before, positively.
    EXPECT_EQ(7, causeOf(frames[std::size(refused)]));
    EXPECT_EQ("0", headerOf(frames[std::size(refused)])["neg"]);
    EXPECT_EQ(10, causeOf(frames.back()));
    EXPECT_TRUE(waitForLog("Unknown type identification 100. Negative confirmation sent, cause 44"));
    EXPECT_TRUE(waitForLog("Unknown cause of transmission 5. Negative confirmation sent, cause 45"));
}

// A test request (T) is answered as always but with T on every frame, and
// changes nothing: no clock set, no period stored. A request with the P/N
// bit asks for nothing the station knows: refused (45), T kept, not served.
TEST_F(Iec104StationTest, TestRequestsChangeNothingAndRequestsWithThePnBitAreRefused) {
    startStation();
    const std::string periodBefore = period();
    const struct {
        const char* step;
        std::vector<int> causes;
        int negative;
        int test;
    } rows[] = {
        {"cs 0x1234 1234010 2013 10 5 9 7 3 0x86\nterm", {7, 10}, 0, 1},
        {"pme 0x1234 1234011 45 0x86\nread 1", {7}, 0, 1},
        {"ci 0x1234 1234011 1 0x86\nterm", {7, 5, 10}, 0, 1},
        {"cs 0x1234 1234010 2013 10 5 9 7 3 0x46\nterm", {45}, 1, 0},
        {"pme 0x1234 1234011 45 0x46\nterm", {45}, 1, 0},
        {"ci 0x1234 1234011 1 0x46\nterm", {45}, 1, 0},
        {"ci 0x1234 1234011 1 0xC6\nterm", {45}, 1, 1},
    };
    std::string steps;
    for (const auto& row : rows) steps += std::string(row.step) + "\n";
    const std::vector<std::string> frames = iFrames(session(steps));
    size_t next = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        for (int cause : row.causes) {
            ASSERT_LT(next, frames.size());
            Fields header = headerOf(frames[next++]);
            EXPECT_EQ(std::to_string(cause), header["cot"]);
            EXPECT_EQ(std::to_string(row.negative), header["neg"]);
            EXPECT_EQ(std::to_string(row.test), header["test"]);
        }
    }
    EXPECT_EQ(frames.size(), next);
    EXPECT_EQ("", recorder.starts());
    EXPECT_EQ(periodBefore, period());
    EXPECT_TRUE(waitForLog("Test clock synchronisation: the clock is not set"));
    EXPECT_TRUE(waitForLog("Test parameter request: period 45 not stored"));
    EXPECT_TRUE(waitForLog("P/N bit set in a request of type 103. Negative confirmation sent, cause 45"));
}

// A request that cannot be decoded is confirmed at once and refused with a
// negative activation confirmation that a master can read whole; one too
// short to name its cause is only confirmed. The session goes on.
TEST_F(Iec104StationTest, UndecodableRequestsAreRefusedAndTheSessionGoesOn) {
    startStation();
    const struct {
        const char* asdu;
        const char* answer;  // the ASDU of the refusal, or the S-frame
    } rows[] = {
        {"65000600341200000001", "65014700341200000001"},
        {"6501060034125BD4", "6501470034125BD40000"},
        {"6501060034125BD4120100", "6501470034125BD41201"},
        {"6E0106003412", "6E0147003412000000000000"},
        {"6501", "S"},
    };
    std::string steps;
    for (const auto& row : rows) steps += std::string("asdu ") + row.asdu + "\nread 1\n";
    const std::vector<std::string> transcript = session(steps + "ci 0x1234 1234011 1\nterm\n");
    ASSERT_GE(transcript.size(), std::size(rows) + 4);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].asdu);
        const std::string& line = transcript[i + 1];
        const std::string expected = rows[i].answer;
        if (expected == "S") {
            EXPECT_EQ("S rx=" + std::to_string(i + 1), decoded(line));
        } else {
            EXPECT_EQ("7", headerOf(line)["cot"]);
            EXPECT_EQ("1", headerOf(line)["neg"]);
            EXPECT_EQ(std::to_string(i + 1), headerOf(line)["rx"]);
            EXPECT_EQ(expected, hexOf(line).substr(12));
        }
    }
    const std::vector<std::vector<std::string>> served = byRequest(iFrames(transcript));
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(3u, served.back().size());
    EXPECT_EQ("0", headerOf(served.back().front())["neg"]);
    EXPECT_TRUE(
        waitForLog("Can not translate received packet. Protocol exception: Buffer too short (2 octets of ASDU)"));
}

// The log tells a connection the peer closed from a frame it began and never finished.
TEST_F(Iec104StationTest, ClosedConnectionAndACutFrameAreLoggedAsWhatTheyWere) {
    startStation();
    ScriptedStation closing(tcpPort, "read 1\nu startdt_con\n");
    closing.transcript();
    EXPECT_TRUE(waitForLog("Can not receive data from server: the peer closed the connection"));
    ScriptedStation cutting(tcpPort, "read 1\nu startdt_con\nraw 680E0000\n");
    cutting.transcript();
    EXPECT_TRUE(waitForLog(
        "Can not receive data from server: frame cut short after 4 of 16 octets, then the peer closed the connection"));
    EXPECT_EQ(std::string::npos, port.logText().find("Connection error: none"));
}

// A request that arrives before the STARTDT exchange is kept and answered
// once data transfer has started.
TEST_F(Iec104StationTest, RequestSentBeforeDataTransferStartsIsServedOnceItDoes) {
    startStation();
    ScriptedStation early(tcpPort, "ci 0x1234 1234070 1\nread 1\nu startdt_con\nterm\nu stopdt_act\nread 1\n");
    std::vector<std::string> transcript = early.transcript();
    ASSERT_GE(transcript.size(), 1u);
    EXPECT_EQ("U startdt_act hex=680407000000", transcript[0]);
    std::vector<std::string> frames = iFrames(transcript);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(7, causeOf(frames[0]));
    EXPECT_EQ("1", headerOf(frames[0])["rx"]);
    EXPECT_EQ(10, causeOf(frames[1]));
    EXPECT_EQ("done", transcript.back());
}

TEST_F(Iec104StationTest, MalformedApciClosesTheConnectionWithItsReasonInTheLog) {
    startStation();
    const struct {
        const char* bytes;
        const char* line;
    } cases[] = {
        {"6800", "Malformed APCI: length 0 outside 4..253. Connection will be closed"},
        {"6802", "Malformed APCI: length 2 outside 4..253. Connection will be closed"},
        {"68FF", "Malformed APCI: length 255 outside 4..253. Connection will be closed"},
        {"1004", "Malformed APCI: start octet 10 instead of 68. Connection will be closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        ScriptedStation malformed(tcpPort, std::string("read 1\nu startdt_con\nraw ") + c.bytes + "\nclosed 10\n");
        EXPECT_EQ((std::vector<std::string>{"U startdt_act hex=680407000000", "closed", "done"}),
                  malformed.transcript());
        EXPECT_TRUE(waitForLog(c.line));
    }
}

TEST_F(Iec104StationTest, CounterInterrogationAnswersEveryChannelOfTheMeterPerQualifier) {
    startStation();
    const int meter = 1;  // NP "01", IOA 1234010 asks for every channel
    // One session asks for each qualifier in turn.
    const long before = today();
    std::string steps;
    for (int qcc = 1; qcc <= 5; ++qcc) steps += "ci 0x1234 1234010 " + std::to_string(qcc) + "\nterm\n";
    const std::vector<std::vector<std::string>> requests = byRequest(iFrames(session(steps)));
    const long day = today();
    if (day != before) GTEST_SKIP() << "the local day changed during the requests";
    ASSERT_EQ(5u, requests.size());
    int sentBefore = 0;
    for (int qcc = 1; qcc <= 5; ++qcc) {
        SCOPED_TRACE("QCC " + std::to_string(qcc));
        const std::vector<std::string>& frames = requests[qcc - 1];
        ASSERT_GE(frames.size(), 2u);
        char confirmation[64];
        std::snprintf(confirmation, sizeof confirmation, "%s650107003412000000%02X",
                      iHeaderHex(14, sentBefore, qcc).c_str(), qcc);
        EXPECT_EQ(confirmation, hexOf(frames.front()));
        sentBefore += static_cast<int>(frames.size());
        EXPECT_EQ(101, typeOf(frames.back()));
        EXPECT_EQ(10, causeOf(frames.back()));
        std::vector<std::string> data(frames.begin() + 1, frames.end() - 1);
        for (size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(5, causeOf(data[i]));
            EXPECT_EQ("4660", headerOf(data[i])["ca"]);
        }
        std::vector<unsigned char> first = data.empty() ? std::vector<unsigned char>{} : bytesOfHex(hexOf(data[0]));
        switch (qcc) {
        case 1:
        case 2:
            ASSERT_EQ(4u, data.size());
            for (int channel = 1; channel <= 4; ++channel) {
                const std::string& line = data[channel - 1];
                Fields object = objectsOf(line).at(0);
                std::vector<unsigned char> frame = bytesOfHex(hexOf(line));
                EXPECT_EQ(std::to_string(1234010 + channel), object["information_object_address"]);
                EXPECT_EQ(0x6C, frame[6 + 6 + 7]);
                if (qcc == 1) {
                    EXPECT_EQ(36, typeOf(line));
                    long dt = 0;
                    double value =
                        testing_support::readValue(dbman->GetLast30Autoread(meter, channel, kAnyTime, db, &dt));
                    EXPECT_EQ(static_cast<float>(value), floatAt(frame, 15));
                    std::tm local{};
                    time_t t = dt;
                    localtime_r(&t, &local);
                    EXPECT_EQ(std::to_string(local.tm_min), object["minutes"]);
                    EXPECT_EQ(std::to_string(local.tm_hour), object["hours"]);
                    EXPECT_EQ(std::to_string(local.tm_mday), object["day_of_month"]);
                    // Each value sent is logged with its time in ctime's form.
                    char ctimeText[64] = {};
                    ASSERT_NE(ctime_r(&t, ctimeText), nullptr);
                    EXPECT_TRUE(waitForLog(" : [info]:    val:  " + tools::Converter::ToString(value) + " and dt: " +
                                           std::string(ctimeText, std::strlen(ctimeText) - 1) + "\r\n"));
                } else {
                    EXPECT_EQ(37, typeOf(line));
                    double value = testing_support::readValue(dbman->GetDayBegin(meter, channel, day, db));
                    EXPECT_EQ(std::to_string(static_cast<int32_t>(value)), object["counter_value"]);
                    EXPECT_EQ("0", object["hours"]);
                    EXPECT_EQ("0", object["minutes"]);
                }
            }
            break;
        case 3:
            ASSERT_EQ(4u, data.size());
            for (int channel = 1; channel <= 4; ++channel) {
                std::vector<unsigned char> frame = bytesOfHex(hexOf(data[channel - 1]));
                ASSERT_EQ(181u, frame.size());
                EXPECT_EQ(136, frame[6]);
                std::unique_ptr<tools::DBMan::DayProfile> profile =
                    testing_support::readOwned(dbman->getGr(meter, channel, day, db));
                ASSERT_TRUE(profile);
                const float maximum = floatAt(frame, 16);
                const float minimum = floatAt(frame, 20);
                const float scale = 65535.0f / (maximum - minimum);
                for (int slot = 0; slot < 48; ++slot) {
                    const unsigned char* s = frame.data() + 24 + 3 * slot;
                    if ((*profile)[slot] > -1.0) {
                        EXPECT_EQ(0x6C, s[2]) << slot;
                        EXPECT_NEAR((*profile)[slot], (s[0] | s[1] << 8) / scale + minimum, 1.0 / scale + 1e-3);
                    } else {
                        EXPECT_EQ(0xC9, s[2]) << slot;
                    }
                }
            }
            break;
        case 4: {
            std::unique_ptr<std::list<tools::DBMan::Multim>> rows =
                testing_support::readOwned(dbman->getDayMultim(meter, 0, day, kAnyTime, db));
            ASSERT_TRUE(rows);
            ASSERT_EQ(rows->size(), data.size());
            auto row = rows->begin();
            for (const std::string& line : data) {
                std::vector<unsigned char> frame = bytesOfHex(hexOf(line));
                ASSERT_EQ(70u, frame.size());
                EXPECT_EQ(137, frame[6]);
                for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<float>(row->values[i]), floatAt(frame, 15 + 4 * i));
                ++row;
            }
            break;
        }
        case 5: {
            std::unique_ptr<std::list<DJournal>> events =
                testing_support::readOwned(dbman->getJournal(meter, kAnyTime, db));
            ASSERT_TRUE(events);
            ASSERT_LE(events->size(), 30u);
            ASSERT_EQ(1u, data.size());
            ASSERT_EQ(255u, first.size());
            EXPECT_EQ(144, first[6]);
            size_t slot = 0;
            for (const DJournal& event : *events) EXPECT_EQ(event.IDSOB & 0xFF, first[15 + 8 * slot++]);
            for (; slot < 30; ++slot) EXPECT_EQ(0, first[15 + 8 * slot]);
            break;
        }
        }
    }
}

TEST_F(Iec104StationTest, CounterInterrogationOfAnUnknownMeterIsConfirmedAndTerminatedOnly) {
    startStation();
    const std::vector<std::vector<std::string>> requests =
        byRequest(iFrames(session("ci 0x1234 1234070 1\nterm\nci 0x1234 70 1\nterm\n")));
    ASSERT_EQ(2u, requests.size());
    for (const std::vector<std::string>& frames : requests) {
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(7, causeOf(frames[0]));
        EXPECT_EQ(10, causeOf(frames[1]));
    }
    EXPECT_TRUE(waitForLog("Can not find meter with np: 07"));
}

// A master dialled in: the station's STARTDT act, once its turn has come,
// confirmed. False when none came.
bool startTransfer(Peer& peer) {
    if (peer.read() != Peer::u(0x07)) return false;
    return peer.write(Peer::u(0x0B));
}

// A counter interrogation (QCC 1) of every channel of meter np over a peer's
// own socket; the number of I-frames that answer it, up to its termination.
int interrogateMeter(Peer& peer, int np) {
    const int ioa = 1234000 + np * 10;
    const Bytes request = {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, static_cast<unsigned char>(ioa),
                           static_cast<unsigned char>(ioa >> 8), static_cast<unsigned char>(ioa >> 16), 0x01};
    if (!peer.write(peer.i(request, peer.vr))) return -1;
    for (int frames = 1;; ++frames) {
        Bytes frame = peer.read();
        while (frame.size() >= 6 && (frame[2] & 0x01) != 0) frame = peer.read();  // S- and U-frames
        if (frame.size() < 9) return -frames;
        if ((frame[8] & 0x3F) == 10) return frames;
    }
}

// A restore renames another file over the data base while the master keeps
// its session open: the next request of that session is answered from the
// new file. Between sessions the station holds no file at all, so a file
// replaced then is freed at once.
TEST_F(Iec104StationTest, ARestoredFileAnswersTheNextRequestOfAnOpenSessionAndNoFileIsHeldWhileIdle) {
    dbman->CloseS3_DB(db);
    db = nullptr;
    startStation();
    Peer peer;
    peer.socket.reset(testing_support::dial(tcpPort));
    ASSERT_TRUE(startTransfer(peer));
    EXPECT_EQ(interrogateMeter(peer, 7), 2);  // no meter 07: confirmed and terminated only

    const std::string restored = port.root.file("restored.db");
    testing_support::replaceByRename(port.dbPath, restored, "UPDATE t_Schet SET NP='07' WHERE NP='01';");
    EXPECT_GT(interrogateMeter(peer, 7), 2);
    EXPECT_TRUE(waitForLog("was replaced on disk; reopened"));

    // A master that only keeps the link alive holds no file: one replaced
    // meanwhile is freed while the session stays open, and the next request
    // is answered from the file now at the path.
    peer.write(Peer::u(0x43));
    EXPECT_EQ(Peer::u(0x83), peer.read());
    testing_support::replaceByRename(port.dbPath, restored, "UPDATE t_Schet SET NP='01' WHERE NP='07';");
    EXPECT_TRUE(testing_support::eventually(
        [&] { return testing_support::openFilesUnder(port.dbPath).empty(); }));
    EXPECT_EQ(interrogateMeter(peer, 7), 2);

    peer.write(Peer::u(0x13));
    EXPECT_EQ(Peer::u(0x23), peer.read());
    ASSERT_TRUE(waitForLog("Waiting for client on port: " + std::to_string(tcpPort), 2));
    testing_support::replaceByRename(port.dbPath, restored);
    EXPECT_EQ(testing_support::openFilesUnder(port.dbPath), std::vector<std::string>{});
}

// The station reads its meters by number once for many requests, and again
// once another program has changed the file: a meter renumbered, removed or
// added while a master keeps its session open is answered, or not, from the
// next request of that session on, and a change between sessions from the
// first request of the next. Only I-frames pass between the requests, so the
// station keeps its connection to the file throughout the session.
TEST_F(Iec104StationTest, AMeterRenumberedRemovedOrAddedIsAnsweredAsItIsNowAtTheNextRequest) {
    startStation();
    const int answered = 6;  // confirmation, four channels, termination
    const int unknown = 2;   // confirmation and termination
    Peer peer;
    peer.socket.reset(testing_support::dial(tcpPort));
    ASSERT_TRUE(startTransfer(peer));
    EXPECT_EQ(interrogateMeter(peer, 1), answered);
    EXPECT_EQ(interrogateMeter(peer, 7), unknown);

    port.sql("UPDATE t_Schet SET NP='07' WHERE NP='01';");
    EXPECT_EQ(interrogateMeter(peer, 7), answered);
    EXPECT_EQ(interrogateMeter(peer, 1), unknown);

    port.sql("DELETE FROM t_Schet WHERE idSchet=1;");
    EXPECT_EQ(interrogateMeter(peer, 7), unknown);

    port.sql("INSERT INTO t_Schet (idSchet, idFiders, NP, dt_end) VALUES (1, 1, '01', '');");
    EXPECT_EQ(interrogateMeter(peer, 1), answered);
    EXPECT_EQ(interrogateMeter(peer, 7), unknown);
    peer.write(Peer::u(0x13));
    EXPECT_EQ(Peer::u(0x23), peer.read());

    port.sql("UPDATE t_Schet SET NP='07' WHERE NP='01';");
    Peer next;
    next.socket.reset(testing_support::dial(tcpPort));
    ASSERT_TRUE(startTransfer(next));
    EXPECT_EQ(interrogateMeter(next, 7), answered);
    EXPECT_EQ(interrogateMeter(next, 1), unknown);
    EXPECT_TRUE(waitForLog("Can not find meter with np: 07", 3));
    EXPECT_TRUE(waitForLog("Can not find meter with np: 01", 2));
}

// A master that asks once and then only answers the station's test frames,
// or only confirms, is there: every frame it sends counts against the 30 s
// of silence that end a session, so it is kept past that silence several
// times. Only a served request counts against the idle limit, though: two
// minutes after its request the session ends whatever frames keep the link
// alive (a master whose t3 is longer than the station's never tests the
// link itself), the next master, dialled in meanwhile, is served, and the
// file the request was answered from, replaced on disk meanwhile, is held no
// longer. A master that answers nothing is dropped 30 s after its last frame.
TEST_F(Iec104StationTest, AMasterThatOnlyKeepsTheLinkAliveIsKeptPastTheSilenceUntilTheIdleLimit) {
    dbman->CloseS3_DB(db);
    db = nullptr;
    startStation();
    const MasterHabits habits[] = {
        {"t3 30 s, answers test frames", 30, true, 0},
        {"t3 45 s, answers test frames", 45, true, 0},
        {"t3 60 s, answers test frames", 60, true, 0},
        {"S-frames only, every 10 s", 0, false, 10},
        {"answers nothing", 0, false, 0},
    };
    const std::string restored = port.root.file("restored.db");
    auto next = std::make_unique<Peer>();
    next->socket.reset(testing_support::dial(tcpPort));
    for (const MasterHabits& master : habits) {
        SCOPED_TRACE(master.what);
        const std::unique_ptr<Peer> peer = std::move(next);
        ASSERT_TRUE(startTransfer(*peer));
        ASSERT_EQ(2, interrogateMeter(*peer, 7));
        peer->write(Peer::s(peer->vr));
        testing_support::replaceByRename(port.dbPath, restored);
        next = std::make_unique<Peer>();
        next->socket.reset(testing_support::dial(tcpPort));
        const long kept = keepMaster(*peer, *stillClock, master, 200, timeOutSaid());
        if (master.answersTests || master.sFramesEvery > 0) {
            EXPECT_GE(kept, 120);
            EXPECT_LE(kept, 123);
        } else {
            EXPECT_GE(kept, 30);
            EXPECT_LE(kept, 32);
        }
        EXPECT_TRUE(testing_support::eventually(
            [&] { return testing_support::openFilesUnder(port.dbPath).empty(); }));
    }
    ASSERT_TRUE(startTransfer(*next));
    EXPECT_TRUE(waitForLog("Timeout. Can not read request packet."));
    EXPECT_EQ(1u, testing_support::countOf(port.logText(), "Timeout. Can not read request packet."));
    EXPECT_EQ(4u, testing_support::countOf(port.logText(), "Timeout. No data request."));
}

// The local time 09:07:03 in Moscow is 06:07:03 UTC: date is given the
// moment's UTC fields.
TEST_F(Iec104StationTest, ClockSynchronisationRunsDateAndHwclockWithTheRequestedMomentsUtcFields) {
    startStation();
    std::vector<std::string> frames = iFrames(session("cs 0x1234 1234010 2013 10 5 9 7 3\nterm\n"));
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(103, typeOf(frames[0]));
    EXPECT_EQ(7, causeOf(frames[0]));
    EXPECT_EQ(10, causeOf(frames[1]));
    EXPECT_EQ("1234010", objectsOf(frames[0]).at(0)["information_object_address"]);
    EXPECT_EQ("date -u 100506072013.03\nhwclock -wu\n", recorder.starts());
    EXPECT_TRUE(waitForLog("SetTime : 05_10_2013 09:07:03"));
}

// A clock synchronisation names a moment. In Eastern European time, 03:30
// on 27.10.2024 is shown twice: with SU=1 (summer time) it is 00:30 UTC,
// with SU=0 an hour later; the box is set to the moment named, not an hour
// off. 03:30 on 31.03.2024 is never shown: SU names the offset it is under.
// In summer a master that never sets SU sends the local time, which is
// taken as it is.
TEST_F(Iec104StationTest, ClockSynchronisationSetsTheBoxToTheMomentItsTimeAndSummerBitName) {
    testing_support::PinnedTimeZone zone(testing_support::kEasternEurope);
    startStation();
    const ClockSynchronisation rows[] = {
        {"2024 10 27 3 30 0 6 1", "date -u 102700302024.00", "SetTime : 27_10_2024 03:30:00"},
        {"2024 10 27 3 30 0 6 0", "date -u 102701302024.00", "SetTime : 27_10_2024 03:30:00"},
        {"2024 10 27 2 59 59 6 1", "date -u 102623592024.59", "SetTime : 27_10_2024 02:59:59"},
        {"2024 10 27 4 0 0 6 0", "date -u 102702002024.00", "SetTime : 27_10_2024 04:00:00"},
        {"2024 3 31 3 30 0 6 0", "date -u 033101302024.00", "SetTime : 31_03_2024 04:30:00"},
        {"2024 3 31 3 30 0 6 1", "date -u 033100302024.00", "SetTime : 31_03_2024 02:30:00"},
        {"2024 7 15 12 0 0 6 1", "date -u 071509002024.00", "SetTime : 15_07_2024 12:00:00"},
        {"2024 7 15 12 0 0 6 0", "date -u 071509002024.00", "SetTime : 15_07_2024 12:00:00"},
        {"2024 1 15 12 0 0 6 0", "date -u 011510002024.00", "SetTime : 15_01_2024 12:00:00"},
    };
    synchroniseClock(rows);
    // The zone goes back only once the station has done with the session.
    EXPECT_TRUE(waitForLog("All data has been send. No more request."));
}

// Dublin: tzdata marks Irish winter time (GMT) as the daylight-saving one
// and summer time (IST, UTC+1) as standard, but the summer bit names the
// summer showing, the larger offset. A C_CS for the first 01:30 of
// 27.10.2024 with SU=1 is 00:30 UTC, with SU=0 an hour later; the 01:30 the
// spring change skips is under IST with SU=1, under GMT with SU=0; outside
// those hours SU changes nothing.
TEST_F(Iec104StationTest, InDublinTheSummerBitOfAClockSynchronisationNamesIrishSummerTime) {
    testing_support::PinnedTimeZone zone("Europe/Dublin");
    startStation();
    const ClockSynchronisation rows[] = {
        {"2024 10 27 1 30 0 6 1", "date -u 102700302024.00", "SetTime : 27_10_2024 01:30:00"},
        {"2024 10 27 1 30 0 6 0", "date -u 102701302024.00", "SetTime : 27_10_2024 01:30:00"},
        {"2024 10 27 0 59 59 6 1", "date -u 102623592024.59", "SetTime : 27_10_2024 00:59:59"},
        {"2024 10 27 2 0 0 6 0", "date -u 102702002024.00", "SetTime : 27_10_2024 02:00:00"},
        {"2024 3 31 1 30 0 6 1", "date -u 033100302024.00", "SetTime : 31_03_2024 00:30:00"},
        {"2024 3 31 1 30 0 6 0", "date -u 033101302024.00", "SetTime : 31_03_2024 02:30:00"},
        {"2024 7 15 12 0 0 6 1", "date -u 071511002024.00", "SetTime : 15_07_2024 12:00:00"},
        {"2024 7 15 12 0 0 6 0", "date -u 071511002024.00", "SetTime : 15_07_2024 12:00:00"},
        {"2024 1 15 12 0 0 6 0", "date -u 011512002024.00", "SetTime : 15_01_2024 12:00:00"},
        {"2024 1 15 12 0 0 6 1", "date -u 011512002024.00", "SetTime : 15_01_2024 12:00:00"},
    };
    synchroniseClock(rows);
    EXPECT_TRUE(waitForLog("All data has been send. No more request."));
}

// Every time the station sends in Dublin carries SU in Irish summer time
// and not in winter: its own time in a clock synchronisation's confirmation
// and termination, at moments the box's clock shows, and the time of each
// value it answers an interrogation with, read as a standard master reads
// the frames.
TEST_F(Iec104StationTest, InDublinEveryTimeTheStationSendsCarriesTheSummerBitInIrishSummerTime) {
    testing_support::PinnedTimeZone zone("Europe/Dublin");
    struct Shown {
        const char* what;
        long at;  // UTC
        int hour;
        const char* su;
    };
    const Shown shown[] = {
        {"winter (GMT)", testing_support::utcTime(2024, 1, 15, 12, 10), 12, "0"},
        {"summer (IST)", testing_support::utcTime(2024, 7, 15, 12, 10), 13, "1"},
        {"the first 01:10 of the autumn change", testing_support::utcTime(2024, 10, 27, 0, 10), 1, "1"},
        {"the second 01:10", testing_support::utcTime(2024, 10, 27, 1, 10), 1, "0"},
        {"just after the spring gap", testing_support::utcTime(2024, 3, 31, 1, 10), 2, "1"},
    };
    // Meter 01's newest value of each channel stamped at one of the first four.
    port.sql("DELETE FROM d_GR WHERE idFiders IN (SELECT idFiders FROM t_Schet WHERE NP = '01');");
    for (int channel = 1; channel <= 4; ++channel) {
        port.sql("INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, Dr) SELECT idFiders, " +
                 std::to_string(shown[channel - 1].at) + ", 1, " + std::to_string(10 * channel) + ", 0, " +
                 std::to_string(channel) + " FROM t_Schet WHERE NP = '01';");
    }
    startStation();
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.what);
        stillClock->stepWall(s.at - stillClock->now());
        const std::vector<std::string> frames = iFrames(session("cs 0x1234 1234010 2013 10 5 9 7 3\nterm\n"));
        ASSERT_EQ(2u, frames.size());
        for (const std::string& frame : frames) {
            EXPECT_EQ(103, typeOf(frame));
            const Fields time = objectsOf(frame).at(0);
            EXPECT_EQ(std::to_string(s.hour), time.at("hours")) << frame;
            EXPECT_EQ(s.su, time.at("su")) << frame;
        }
    }
    const std::vector<std::vector<std::string>> answered =
        byRequest(iFrames(session("ci 0x1234 1234010 1\nterm\n")));
    ASSERT_EQ(1u, answered.size());
    ASSERT_EQ(6u, answered[0].size());
    for (int channel = 1; channel <= 4; ++channel) {
        const Shown& s = shown[channel - 1];
        SCOPED_TRACE(s.what);
        const std::string& frame = answered[0][channel];
        ASSERT_EQ(36, typeOf(frame));
        const Fields value = objectsOf(frame).at(0);
        EXPECT_EQ(std::to_string(1234010 + channel), value.at("information_object_address"));
        EXPECT_EQ(std::to_string(s.hour), value.at("hours")) << frame;
        EXPECT_EQ("10", value.at("minutes")) << frame;
        EXPECT_EQ(s.su, value.at("su")) << frame;
    }
    EXPECT_TRUE(waitForLog("All data has been send. No more request.", 1 + std::size(shown)));
}

// A time the calendar does not have, or one the master marks invalid, is
// refused with a negative confirmation (the request mirrored) and the clock
// is left alone; the C library would have read each as some other day.
TEST_F(Iec104StationTest, ClockSynchronisationToATimeThatDoesNotExistIsRefusedAndTheClockLeftAlone) {
    startStation();
    const struct {
        const char* what;
        std::string asdu;
    } refused[] = {
        {"day 0 and month 0", clockSyncAsdu(3000, 7, 9, 0, 0, 0)},
        {"31 February", clockSyncAsdu(3000, 7, 9, 31, 2, 13)},
        {"29 February of a common year", clockSyncAsdu(3000, 7, 9, 29, 2, 13)},
        {"31 April", clockSyncAsdu(3000, 7, 9, 31, 4, 13)},
        {"month 13", clockSyncAsdu(3000, 7, 9, 5, 13, 13)},
        {"hour 24", clockSyncAsdu(3000, 7, 24, 5, 10, 13)},
        {"hour 25", clockSyncAsdu(3000, 7, 25, 5, 10, 13)},
        {"minute 60", clockSyncAsdu(3000, 60, 9, 5, 10, 13)},
        {"minute 63", clockSyncAsdu(3000, 63, 9, 5, 10, 13)},
        {"milliseconds 60000", clockSyncAsdu(60000, 7, 9, 5, 10, 13)},
        {"milliseconds 65535", clockSyncAsdu(65535, 7, 9, 5, 10, 13)},
        {"the invalid bit", clockSyncAsdu(3000, 0x80 | 7, 9, 5, 10, 13)},
        {"year 100", clockSyncAsdu(3000, 7, 9, 5, 10, 100)},
        {"29 February 2100", clockSyncAsdu(3000, 7, 9, 29, 2, 100)},
        {"year 127", clockSyncAsdu(3000, 7, 9, 5, 10, 127)},
    };
    std::string steps;
    for (const auto& r : refused) steps += "asdu " + r.asdu + "\nterm\n";
    // The last moment of a leap day is a time like any other.
    steps += "asdu " + clockSyncAsdu(59999, 59, 23, 29, 2, 24) + "\nterm\n";
    const std::vector<std::vector<std::string>> requests = byRequest(iFrames(session(steps)));
    ASSERT_EQ(std::size(refused) + 1, requests.size());
    for (size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i].what);
        ASSERT_EQ(1u, requests[i].size());
        EXPECT_EQ(103, typeOf(requests[i][0]));
        EXPECT_EQ(7, causeOf(requests[i][0]));
        EXPECT_EQ("1", headerOf(requests[i][0])["neg"]);
        std::string mirrored = refused[i].asdu;
        mirrored.replace(4, 2, "47");
        EXPECT_EQ(mirrored, hexOf(requests[i][0]).substr(12));
    }
    const std::vector<std::string>& set = requests.back();
    ASSERT_EQ(2u, set.size());
    EXPECT_EQ("0", headerOf(set[0])["neg"]);
    EXPECT_EQ(10, causeOf(set[1]));
    EXPECT_EQ("date -u 022920592024.59\nhwclock -wu\n", recorder.starts());
    EXPECT_TRUE(waitForLog("Clock synchronisation to 2013-02-31 09:07:03 refused"));
    EXPECT_TRUE(waitForLog("Clock synchronisation to 2013-10-05 09:07:03 (invalid) refused"));
}

// The master is told what date and hwclock did. Once date has set the
// system clock, which the synchronisation is about, it is confirmed, and a
// hardware clock left unwritten is said in the log; a date that failed or
// overran is refused and no hwclock runs after it. A program that never ends
// is ended at the bound.
TEST_F(Iec104StationTest, ClockSynchronisationIsAnsweredByWhatDateAndHwclockDid) {
    station.clockCommandLimitMs = 1000;
    startStation();
    const long kNeverMs = 60000;
    const struct {
        const char* program;
        int status;
        long delayMs;
        std::string ran;
        int frames;  // 2: confirmed and terminated; 1: refused
        std::string line;
    } rows[] = {
        {"hwclock", 1, 0, "date -u 100506072013.03\nhwclock -wu\n", 2,
         "Clock set, hardware clock not written: hwclock -wu ended with exit status 1"},
        {"hwclock", 0, kNeverMs, "date -u 100506072013.03\nhwclock -wu\n", 2,
         "Clock set, hardware clock not written: hwclock -wu did not return within 1 s and was ended, exit status 143"},
        {"date", 1, 0, "date -u 100506072013.03\n", 1, "Clock not set: date -u 100506072013.03 ended with exit status 1"},
        {"date", 0, kNeverMs, "date -u 100506072013.03\n", 1,
         "Clock not set: date -u 100506072013.03 did not return within 1 s and was ended, exit status 143"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        recorder.forget();
        for (const char* program : {"date", "hwclock"}) recorder.endAs(program, 0);
        recorder.endAs(row.program, row.status, row.delayMs);
        const std::vector<std::string> frames = iFrames(session("cs 0x1234 1234010 2013 10 5 9 7 3\nterm\n"));
        ASSERT_EQ(static_cast<size_t>(row.frames), frames.size());
        EXPECT_EQ(7, causeOf(frames[0]));
        EXPECT_EQ(row.frames == 1 ? "1" : "0", headerOf(frames[0])["neg"]);
        if (row.frames == 2) {
            EXPECT_EQ(10, causeOf(frames[1]));
        }
        EXPECT_EQ(row.ran, recorder.starts());
        EXPECT_TRUE(waitForLog(row.line));
    }
    EXPECT_EQ(2u, testing_support::countOf(port.logText(), "SetTime : 05_10_2013 09:07:03"));
}

// date and hwclock may take seconds (hwclock waits for the hardware clock's
// next second): the link is served while they run, as while a request waits
// for the data base. An hwclock slower than the master's t1, and a request
// of the master's arriving meanwhile: its frames are confirmed within t2,
// its test of the link answered, and both requests answered once the clock
// is set. The peer enforces the same short timers.
TEST_F(Iec104StationTest, LinkIsServedWhileDateAndHwclockRun) {
    station.linkSettings.t1 = 3;
    station.linkSettings.t2 = 1;
    station.linkSettings.pollMs = 100;
    recorder.endAs("hwclock", 0, 4000);
    startStationOnTheRealClock();
    ScriptedStation master(tcpPort,
                           "read 1\nu startdt_con\ncs 0x1234 1234010 2013 10 5 9 7 3\nci 0x1234 1234011 1\nterm\n"
                           "term\nu stopdt_act\nread 1\n",
                           {"--t1", "3", "--t2", "1", "--t3", "1"});
    const std::vector<std::string> transcript = master.transcript();
    EXPECT_EQ(std::vector<std::string>{}, violations(transcript));
    const auto clockAnswer = std::find_if(transcript.begin(), transcript.end(), [](const std::string& line) {
        return line.find("type=103 cot=7") != std::string::npos;
    });
    ASSERT_NE(transcript.end(), clockAnswer);
    EXPECT_NE(clockAnswer, std::find(transcript.begin(), clockAnswer, "S rx=2 hex=680401000400"));
    EXPECT_NE(clockAnswer, std::find(transcript.begin(), clockAnswer, "U testfr_con hex=680483000000"));
    expectAnsweredInFull(transcript, {2, 3});
    EXPECT_EQ("date -u 100506072013.03\nhwclock -wu\n", recorder.starts());
    EXPECT_EQ("done", transcript.back());
}

// The length the traffic record gives the last session, in seconds.
long lastSessionSeconds(const std::string& traffic) {
    const std::string label = "Duration: [";
    const size_t at = traffic.rfind(label);
    return at == std::string::npos ? -1 : std::stol(traffic.substr(at + label.size()));
}

// A master's clock synchronisation sets the box's clock an hour ahead or
// back, or years ahead on a box whose clock battery was flat, while the
// station's answers to the interrogation sent just before it still wait for
// the master's confirmation. No timer of the link moves: the clock set is
// confirmed and terminated, and a master that then confirms and falls
// silent is dropped 30 s after its last frame, neither at once nor an hour
// later. The traffic record gives the session the length that passed.
TEST_F(Iec104StationTest, AClockSetByTheMasterWhileFramesAwaitItsConfirmationMovesNoTimerOfTheLink) {
    recorder.endAs("date", 0, 1000);
    startStation();
    const struct {
        const char* what;
        long step;
    } steps[] = {{"an hour ahead", 3600}, {"an hour back", -3600}, {"twelve years ahead", 12L * 365 * 86400}};
    const Bytes interrogation = {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, 0x96, 0xD4, 0x12, 0x01};  // meter 07, QCC 1
    const Bytes clockSet = bytesOfHex(clockSyncAsdu(3000, 7, 9, 5, 10, 13));
    const MasterHabits silent{"silent", 0, false, 0};
    size_t sessions = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        recorder.forget();
        Peer peer;
        peer.socket.reset(testing_support::dial(tcpPort));
        ASSERT_TRUE(startTransfer(peer));
        std::future<bool> clockMoved = std::async(std::launch::async, [&] {
            if (!testing_support::eventually([&] { return recorder.starts().rfind("date ", 0) == 0; })) return false;
            stillClock->stepWall(step.step);
            return true;
        });
        peer.write(peer.i(interrogation, peer.vr));
        peer.write(peer.i(clockSet, peer.vr));
        // Every answer, up to the termination of the clock set, left unconfirmed.
        std::vector<std::pair<int, int>> answers;
        while (answers.empty() || answers.back() != std::make_pair(103, 10)) {
            const Bytes frame = peer.read();
            if (frame.empty()) break;
            if (frame.size() >= 9 && (frame[2] & 0x01) == 0) answers.emplace_back(frame[6], frame[8] & 0x3F);
        }
        EXPECT_TRUE(clockMoved.get());
        const std::vector<std::pair<int, int>> expected{{101, 7}, {101, 10}, {103, 7}, {103, 10}};
        EXPECT_EQ(expected, answers);
        peer.write(Peer::s(peer.vr));
        const long kept = keepMaster(peer, *stillClock, silent, 60, timeOutSaid());
        EXPECT_GE(kept, 30);
        EXPECT_LE(kept, 32);
        ASSERT_TRUE(waitForLog("Received size(bytes): ", ++sessions));
        const long length = lastSessionSeconds(testing_support::readFile(port.root.file("var/sd/log/traffic.stat")));
        EXPECT_GE(length, 30);
        EXPECT_LE(length, 40);
    }
    EXPECT_EQ(std::string::npos, port.logText().find("No confirmation within t1"));
}

// Another program holds the data base longer than t3 + t1 after the
// activation confirmation. The station serves its link meanwhile: the
// master's TESTFR act is answered, its next request confirmed within t2,
// its confirmations of the station's frames taken within t1; the answers
// follow once the lock ends. The peer enforces the same short timers.
TEST_F(Iec104StationTest, LinkIsServedWhileARequestWaitsForALockedDataBase) {
    station.linkSettings.t1 = 3;
    station.linkSettings.t2 = 1;
    station.linkSettings.pollMs = 100;
    startStationOnTheRealClock();
    testing_support::ShellLock lock(port.dbPath, "BEGIN EXCLUSIVE;");
    ScriptedStation master(tcpPort,
                           "read 1\nu startdt_con\nci 0x1234 1234010 1\nci 0x1234 1234011 1\nterm\nterm\n"
                           "u stopdt_act\nread 1\n",
                           {"--t1", "3", "--t2", "1", "--t3", "1"});
    auto ended = [&] {
        const std::string text = master.transcriptSoFar();
        return text.find("error ") != std::string::npos || text.find("closed") != std::string::npos;
    };
    ASSERT_TRUE(testing_support::eventually(
        [&] { return master.transcriptSoFar().find("cot=7") != std::string::npos || ended(); }));
    const auto confirmed = std::chrono::steady_clock::now();
    // The lock lasts past t3 + t1 of the peer and until a TESTFR act of its own was answered.
    testing_support::eventually(
        [&] {
            return ended() || (master.transcriptSoFar().find("U testfr_con") != std::string::npos &&
                               std::chrono::steady_clock::now() - confirmed > std::chrono::seconds(5));
        });
    lock.release();
    const std::vector<std::string> transcript = master.transcript();
    EXPECT_EQ(std::vector<std::string>{}, violations(transcript));
    const auto firstData = std::find_if(transcript.begin(), transcript.end(),
                                        [](const std::string& line) { return line.find("cot=5") != std::string::npos; });
    ASSERT_NE(transcript.end(), firstData);
    EXPECT_NE(firstData, std::find(transcript.begin(), firstData, "U testfr_con hex=680483000000"));
    EXPECT_NE(firstData, std::find(transcript.begin(), firstData, "S rx=2 hex=680401000400"));
    expectAnsweredInFull(transcript, {6, 3});
    EXPECT_EQ("done", transcript.back());
}

// The meter is found, then the read of its values fails (damaged pages):
// the request is answered with a negative confirmation after its activation
// confirmation, never with what was read so far and a termination. The
// session goes on; what needs no damaged table is answered as before.
TEST_F(Iec104StationTest, AReadThatFailsAfterTheMeterWasFoundIsAnsweredWithANegativeConfirmation) {
    for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"}) {
        testing_support::damageRootsOf(port.dbPath, table);
    }
    startStation();
    const fixture::Date yesterday = moscowDate(time(nullptr) - 86400);
    const std::string date = " " + std::to_string(yesterday.year) + " " + std::to_string(yesterday.month) + " " +
                             std::to_string(yesterday.day);
    const std::vector<std::string> failing{
        "ci 0x1234 1234010 1",          "ci 0x1234 1234011 2",          "ci 0x1234 1234010 3",
        "ci 0x1234 1234011 4",          "ci 0x1234 1234011 5",          "private 0x1234 1234010 13" + date,
        "private 0x1234 1234010 26" + date, "private 0x1234 1234012 27" + date, "private 0x1234 1234011 30" + date,
        "private 0x1234 1234011 32" + date, "private 0x1234 1234010 33" + date, "private 0x1234 1234011 33" + date,
        "ci 0xFFFF 1234010 1",
    };
    std::string steps;
    for (const std::string& step : failing) steps += step + "\nterm\n";
    steps += "private 0x1234 1234010 12" + date + "\nterm\nci 0x1234 1234070 1\nterm\n";
    const std::vector<std::vector<std::string>> requests = byRequest(iFrames(session(steps)));
    ASSERT_EQ(failing.size() + 2, requests.size());
    for (size_t i = 0; i < failing.size(); ++i) {
        SCOPED_TRACE(failing[i]);
        ASSERT_EQ(2u, requests[i].size());
        EXPECT_EQ(7, causeOf(requests[i][0]));
        EXPECT_EQ("0", headerOf(requests[i][0])["neg"]);
        EXPECT_EQ(7, causeOf(requests[i][1]));
        EXPECT_EQ("1", headerOf(requests[i][1])["neg"]);
        EXPECT_EQ(typeOf(requests[i][0]), typeOf(requests[i][1]));
        // A broadcast is refused from the station's own address too.
        EXPECT_EQ("4660", headerOf(requests[i][1])["ca"]);
    }
    const std::vector<int> timeAnswer{7, 5, 10};
    ASSERT_EQ(3u, requests[failing.size()].size());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(timeAnswer[i], causeOf(requests[failing.size()][i]));
    ASSERT_EQ(2u, requests.back().size());
    EXPECT_EQ(10, causeOf(requests.back()[1]));
    EXPECT_TRUE(waitForLog("Can't read the data base: ", failing.size()));
    EXPECT_TRUE(waitForLog("Can't access to data base. Negative confirmation sent, cause 7", failing.size()));
}

// The local time of the CP56Time2a at `at` of a frame.
long stampAt(const std::vector<unsigned char>& frame, size_t at) {
    const unsigned char* p = frame.data() + at;
    return fixture::localTime({2000 + (p[6] & 0x7F), p[5] & 0x0F, p[4] & 0x1F}, p[3] & 0x1F, p[2] & 0x3F,
                              (p[0] | p[1] << 8) / 1000);
}

int32_t int32At(const std::vector<unsigned char>& frame, size_t at) {
    int32_t value;
    std::memcpy(&value, frame.data() + at, 4);
    return value;
}

// What meter 01 (feeder 1) answered for its channel 1 in one session: the
// newest interval (C_CI QCC 1), the current reading (private kind 26), the
// newest event (QCC 5) and the day's last instantaneous values (QCC 4),
// each as value and time, 0 and 0 for an answer without data; and the
// station's time (private kind 12) before and after them.
struct NewestAnswers {
    long stationTime = 0;
    long stationTimeAfter = 0;
    float interval = 0;
    long intervalTime = 0;
    int32_t current = 0;
    long currentTime = 0;
    int event = 0;
    long eventTime = 0;
    float frequency = 0;
    long frequencyTime = 0;
};

// Meter 01 set right after its clock ran ahead: its old values dated ahead
// and the fresh ones read now. The date the station serves by is its clock
// (the fixture's meters read up to now, the record of the date showing now,
// both run on by the test clock with it): a value dated an hour, a day or
// a year ahead is no newest value and the fresh one is served instead, at
// once and a minute later, while one dated within the bound is served, to
// the second.
class Iec104NewestTest : public Iec104StationTest {
protected:
    // Starts the station on the still clock and lays out the rows up to now.
    void startAtNow() {
        startStation();
        now = stillClock->now();
        port.polledUpTo(now);
        port.sql(rowsOfMeter1(now, 1.5, 2.5, 5, 50) + "DELETE FROM d_AUTOREAD WHERE idFiders = 1 AND tp = 1;" +
                 "INSERT INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) VALUES (1, " +
                 std::to_string(now) + ", 1, 2.5, 0, 0, 0, 1);");
    }
    // The rows of meter 01's channel 1 at t: an interval, a day-begin
    // reading, an event and instantaneous values.
    static std::string rowsOfMeter1(long t, double value, double reading, int event, double frequency) {
        const std::string at = std::to_string(t);
        return "INSERT OR REPLACE INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) VALUES (1, " + at +
               ", 1, " + std::to_string(value) + ", 100, 0, 1);"
               "INSERT OR REPLACE INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) VALUES (1, " + at +
               ", 1, " + std::to_string(reading) + ", 0, 0, 0, 0);"
               "INSERT OR REPLACE INTO d_Jurnal (idFiders, dt, IDSOB) VALUES (1, " + at + ", " +
               std::to_string(event) + ");"
               "INSERT OR REPLACE INTO d_multim (idFiders, dt, FREQ) VALUES (1, " + at + ", " +
               std::to_string(frequency) + ");";
    }
    NewestAnswers ask() {
        const fixture::Date day = moscowDate(now);
        const std::string date =
            std::to_string(day.year) + " " + std::to_string(day.month) + " " + std::to_string(day.day);
        const std::string time = "private 0x1234 1234011 12 " + date + "\nterm\n";
        const std::vector<std::vector<std::string>> requests = byRequest(iFrames(
            session(time + "ci 0x1234 1234011 1\nterm\nprivate 0x1234 1234011 26 " + date +
                    "\nterm\nci 0x1234 1234011 5\nterm\nci 0x1234 1234010 4\nterm\n" + time)));
        NewestAnswers answers;
        EXPECT_EQ(6u, requests.size());
        if (requests.size() != 6) return answers;
        for (const auto& frames : requests) EXPECT_EQ("0", headerOf(frames.back())["neg"]);
        auto data = [&](size_t request) {
            const std::vector<std::string>& frames = requests[request];
            std::vector<std::vector<unsigned char>> found;
            for (size_t i = 1; i + 1 < frames.size(); ++i) found.push_back(bytesOfHex(hexOf(frames[i])));
            return found;
        };
        if (auto stationTime = data(0); stationTime.size() == 1) answers.stationTime = stampAt(stationTime[0], 15);
        if (auto stationTime = data(5); stationTime.size() == 1)
            answers.stationTimeAfter = stampAt(stationTime[0], 15);
        if (auto interval = data(1); interval.size() == 1) {
            answers.interval = floatAt(interval[0], 15);
            answers.intervalTime = stampAt(interval[0], 20);
        }
        if (auto current = data(2); current.size() == 1) {
            answers.current = int32At(current[0], 15);
            answers.currentTime = stampAt(current[0], 35);
        }
        if (auto events = data(3); events.size() == 1) {
            answers.event = events[0][15];
            answers.eventTime = stampAt(events[0], 16);
        }
        if (auto values = data(4); !values.empty()) {
            answers.frequency = floatAt(values.back(), 15 + 4 * 11);
            answers.frequencyTime = stampAt(values.back(), 63);
        }
        return answers;
    }

    long now = 0;
};

TEST_F(Iec104NewestTest, AValueDatedAheadOfTheDateIsNotServedAsTheNewestButTheFreshOneIs) {
    startAtNow();
    if (tools::Converter::EmptyTime(now + 60) != tools::Converter::EmptyTime(now))
        GTEST_SKIP() << "the local day changes during the requests";
    // A session's opening pause runs the test clock on before the station
    // answers: the first session shows by how much.
    const long pause = ask().stationTime - now;
    const struct {
        const char* what;
        long ahead;  // past the station's time as it answers
        bool served;
        bool setRight = false;  // asked again a minute later
    } cases[] = {
        {"a meter set right: its values dated 23 hours ahead", 23 * 3600, false, true},
        {"a meter set right: its values dated an hour ahead (its summer time set wrong)", 3600, false, true},
        {"values dated a year ahead", 366 * 86400L, false},
        {"values dated at the bound", tools::TrustedDate::kMeterDriftSeconds, true},
        {"values dated a second past the bound", tools::TrustedDate::kMeterDriftSeconds + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long answered = stillClock->now() + pause;
        const long ahead = answered + c.ahead;
        port.sql("DELETE FROM d_GR WHERE DT > " + std::to_string(now) + "; DELETE FROM d_AUTOREAD WHERE DT > " +
                 std::to_string(now) + "; DELETE FROM d_Jurnal WHERE dt > " + std::to_string(now) +
                 "; DELETE FROM d_multim WHERE dt > " + std::to_string(now) + ";" +
                 rowsOfMeter1(ahead, 777, 777, 77, 48));
        const NewestAnswers answers = ask();
        ASSERT_EQ(answered, answers.stationTime);
        ASSERT_EQ(answered, answers.stationTimeAfter);
        const long newest = c.served ? ahead : now;
        EXPECT_EQ(c.served ? 777.0f : 1.5f, answers.interval);
        EXPECT_EQ(newest, answers.intervalTime);
        EXPECT_EQ(c.served ? 777000 : 2500, answers.current);
        EXPECT_EQ(newest, answers.currentTime);
        EXPECT_EQ(c.served ? 77 : 5, answers.event);
        EXPECT_EQ(newest, answers.eventTime);
        // The day's values end at its midnight, whatever the bound.
        const bool today = c.served && ahead <= tools::Converter::AddDay(tools::Converter::EmptyTime(now));
        EXPECT_EQ(today ? 48.0f : 50.0f, answers.frequency);
        EXPECT_EQ(today ? ahead : now, answers.frequencyTime);
        if (!c.setRight) continue;
        // A minute later, the date taken up again: still the fresh values.
        stillClock->set(stillClock->now() + 65);
        const NewestAnswers later = ask();
        EXPECT_EQ(1.5f, later.interval);
        EXPECT_EQ(now, later.intervalTime);
        EXPECT_EQ(2500, later.current);
        EXPECT_EQ(5, later.event);
        EXPECT_EQ(50.0f, later.frequency);
    }
}

// The station restarted (a record of the date of the last boot, ten minutes
// old) beside meters 01 and 02, whose newest rows a year ahead were stored
// before their clocks were set right, and meter 03 and the box's clock,
// which agree: the newest values served are meter 01's right ones, not the
// ones stamped a year ahead, and the record of the date is not written past
// the box's clock. Once the pair carried the date and the record a year
// ahead, and 777.0 stamped a year ahead was served as the newest.
TEST_F(Iec104NewestTest, AfterARestartTwoMetersAYearAheadServeNotTheirValuesAsTheNewestNorMoveTheRecord) {
    startStation();
    now = stillClock->now();
    if (tools::Converter::EmptyTime(now + 60) != tools::Converter::EmptyTime(now))
        GTEST_SKIP() << "the local day changes during the requests";
    port.storedUpTo(now);
    const std::string record = tools::TrustedDate::recordPathFor(port.dbPath);
    testing_support::writeDateRecord(record, now - 600, false);
    const long yearAhead = now + 366 * 86400L;
    port.sql(rowsOfMeter1(now, 1.5, 2.5, 5, 50) + rowsOfMeter1(yearAhead, 777, 777, 77, 48) +
             "DELETE FROM d_AUTOREAD WHERE idFiders = 1 AND tp = 1;"
             "INSERT INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) VALUES (1, " + std::to_string(now) +
             ", 1, 2.5, 0, 0, 0, 1), (1, " + std::to_string(yearAhead) + ", 1, 777, 0, 0, 0, 1);"
             "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) VALUES (2, " +
             std::to_string(yearAhead) + ", 1, 888, 100, 0, 1);"
             "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) VALUES (3, " + std::to_string(now) +
             ", 1, 0.5, 100, 0, 1);");
    for (int look = 0; look < 2; ++look) {
        SCOPED_TRACE(look == 0 ? "at the first request" : "a minute later");
        const NewestAnswers answers = ask();
        EXPECT_EQ(1.5f, answers.interval);
        EXPECT_EQ(now, answers.intervalTime);
        EXPECT_EQ(2500, answers.current);
        EXPECT_EQ(now, answers.currentTime);
        EXPECT_EQ(5, answers.event);
        EXPECT_EQ(now, answers.eventTime);
        EXPECT_EQ(50.0f, answers.frequency);
        EXPECT_LE(testing_support::dateRecordMoment(record), tools::now());
        stillClock->set(stillClock->now() + 65);
    }
}

// Nothing shows yet how far time has come: no meter dated a row and no
// record of the date is kept. Nothing is held back, a current reading
// stamped a year ahead included.
TEST_F(Iec104NewestTest, WithTheDateUnknownNothingIsHeldBack) {
    startStation();
    now = stillClock->now();
    const long yearAhead = now + 366 * 86400L;
    port.sql("DELETE FROM d_GR; DELETE FROM d_Jurnal; DELETE FROM d_AUTOREAD;"
             "INSERT INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) VALUES (1, " +
             std::to_string(yearAhead) + ", 1, 777, 0, 0, 0, 1);");
    const NewestAnswers answers = ask();
    EXPECT_EQ(777000, answers.current);
    EXPECT_EQ(yearAhead, answers.currentTime);
    EXPECT_EQ(0.0f, answers.interval);
}

// The date cannot be taken up (the events' pages are damaged): a request
// for the newest values is refused as any failed read, never answered as
// though nothing were held back; one that needs no date (the day-begin
// values, QCC 2) is answered.
TEST_F(Iec104NewestTest, AFailedReadOfTheDateFailsTheRequestForTheNewestValues) {
    testing_support::damageRootsOf(port.dbPath, "d_Jurnal");
    startStation();
    const std::vector<std::vector<std::string>> requests =
        byRequest(iFrames(session("ci 0x1234 1234011 1\nterm\nci 0x1234 1234011 2\nterm\n")));
    ASSERT_EQ(2u, requests.size());
    ASSERT_EQ(2u, requests[0].size());
    EXPECT_EQ("0", headerOf(requests[0][0])["neg"]);
    EXPECT_EQ("1", headerOf(requests[0][1])["neg"]);
    EXPECT_EQ(7, causeOf(requests[0][1]));
    ASSERT_EQ(3u, requests[1].size());
    EXPECT_EQ(37, typeOf(requests[1][1]));
    EXPECT_EQ(10, causeOf(requests[1][2]));
    EXPECT_TRUE(waitForLog("Can't read the data base: "));
}

TEST_F(Iec104StationTest, PeriodParameterIsStoredForMeterNumberOneOnlyAndAlwaysConfirmedOnce) {
    startStation();
    ASSERT_NE("15", period());
    // Each session leaves the period its first request stored: what follows
    // in it must store nothing, or the period would end as its value.
    const struct {
        std::vector<std::pair<const char*, int>> requests;  // IOA and value
        const char* stored;
    } sessions[] = {{{{"1234011", 15}, {"1234021", 20}, {"1234011", 0}}, "15"}, {{{"1234011", 45}}, "45"}};
    for (const auto& c : sessions) {
        SCOPED_TRACE(c.stored);
        std::string steps;
        for (const auto& [ioa, value] : c.requests) {
            steps += "pme 0x1234 " + std::string(ioa) + " " + std::to_string(value) + "\nread 1\n";
        }
        std::vector<std::string> transcript = session(steps);
        std::vector<std::string> frames = iFrames(transcript);
        ASSERT_EQ(c.requests.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(110, typeOf(frames[i]));
            EXPECT_EQ(7, causeOf(frames[i]));
            EXPECT_EQ(std::to_string(c.requests[i].second), objectsOf(frames[i]).at(0)["normed_value"]);
        }
        // Confirmed once each: the next frame after the last is the STOPDT confirmation.
        EXPECT_EQ("U stopdt_con", decoded(transcript[transcript.size() - 2]));
        EXPECT_EQ(c.stored, period());
    }
}

TEST_F(Iec104StationTest, PrivateRequestsAnswerEachKindFromTheDataBase) {
    startStation();
    const fixture::Date yesterday = moscowDate(time(nullptr) - 86400);
    const std::string date = std::to_string(yesterday.year) + " " + std::to_string(yesterday.month) + " " +
                             std::to_string(yesterday.day);
    const long day = fixture::localMidnight(yesterday);
    const size_t multimRows = testing_support::readValue(dbman->getDayMultim(1, 1, day, kAnyTime, db)).size();
    const struct {
        int kind;
        const char* ioa;
        int answerType;
        std::vector<int> objectsPerFrame;
    } cases[] = {
        {12, "1234010", 139, {1}},
        {13, "1234010", 136, {1, 1, 1, 1}},
        {26, "1234010", 141, {1, 1, 1, 1}},
        {27, "1234010", 141, {1, 1, 1, 1}},
        {30, "1234011", 144, {1}},
        {32, "1234011", 137, std::vector<int>(multimRows, 1)},
        {33, "1234011", 37, {16, 16, 16, 1}},
        {14, "1234011", 0, {}},
    };
    // One session asks for every kind in turn.
    std::string steps;
    for (const auto& c : cases) {
        steps += "private 0x1234 " + std::string(c.ioa) + " " + std::to_string(c.kind) + " " + date + "\nterm\n";
    }
    const std::vector<std::vector<std::string>> requests = byRequest(iFrames(session(steps)));
    ASSERT_EQ(std::size(cases), requests.size());
    for (size_t r = 0; r < std::size(cases); ++r) {
        const auto& c = cases[r];
        const std::vector<std::string>& frames = requests[r];
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        ASSERT_EQ(c.objectsPerFrame.size() + 2, frames.size());
        std::vector<unsigned char> confirmation = bytesOfHex(hexOf(frames.front()));
        ASSERT_EQ(26u, confirmation.size());
        EXPECT_EQ(160, confirmation[6]);
        EXPECT_EQ(7, confirmation[8]);
        EXPECT_EQ(c.kind, confirmation[15]);
        EXPECT_EQ(yesterday.day, confirmation[23] & 0x1F);
        EXPECT_EQ(160, typeOf(frames.back()));
        EXPECT_EQ(10, causeOf(frames.back()));
        for (size_t i = 0; i < c.objectsPerFrame.size(); ++i) {
            std::vector<unsigned char> frame = bytesOfHex(hexOf(frames[i + 1]));
            EXPECT_EQ(c.answerType, frame[6]);
            EXPECT_EQ(c.objectsPerFrame[i], frame[7]);
            EXPECT_EQ(5, frame[8]);
            EXPECT_EQ(answerSize(c.answerType, c.objectsPerFrame[i]), frame.size());
        }
        if (c.kind == 27) {
            // Channels from 9 down: the meter's four in descending order.
            for (int i = 0; i < 4; ++i) {
                std::vector<unsigned char> frame = bytesOfHex(hexOf(frames[i + 1]));
                EXPECT_EQ(1234014 - i, frame[12] | frame[13] << 8 | frame[14] << 16);
            }
        }
        if (c.kind == 30) {
            std::vector<unsigned char> frame = bytesOfHex(hexOf(frames[1]));
            std::unique_ptr<std::list<DJournal>> events = testing_support::readOwned(dbman->getDayJournal(1, db, day));
            ASSERT_TRUE(events);
            EXPECT_EQ(events->front().IDSOB & 0xFF, frame[15]);
            EXPECT_EQ(0, frame[15 + 8 * events->size()]);
        }
    }
    EXPECT_TRUE(waitForLog("Unsupported sync request type: "));
    EXPECT_TRUE(waitForLog("Sending data: UKNOWN objects count = 0"));
}

TEST_F(Iec104StationTest, SequenceNumbersRunPast128And32768AsTheStandardCountsThem) {
    startStation();
    // Interrogations of no meter, a confirmation and a termination each: the
    // station's N(S) wraps twice and its N(R) once.
    const size_t requests = 32770;
    std::vector<std::string> transcript = session("flood " + std::to_string(requests) + " 0x1234 0 1\n", 500000);
    std::vector<std::string> frames = iFrames(transcript);
    ASSERT_EQ(2 * requests, frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        Fields header = headerOf(frames[i]);
        ASSERT_EQ(std::to_string(i % 32768), header["tx"]) << i;
        ASSERT_EQ(std::to_string((i / 2 + 1) % 32768), header["rx"]) << i;
    }
}

TEST_F(Iec104StationTest, TsharkReadsTheInterrogationAnswerAsTheStationMeantIt) {
    startWorker();
    std::vector<std::string> frames = iFrames(session("ci 0x1234 1234011 1\nterm\nci 0x1234 1234011 2\nterm\n"));
    ASSERT_EQ(6u, frames.size());
    std::vector<std::vector<unsigned char>> capture;
    for (const std::string& line : frames) capture.push_back(bytesOfHex(hexOf(line)));
    TsharkOpinion tshark;
    std::vector<std::string> seen = tshark.decode(
        capture, {"iec60870_104.tx", "iec60870_104.rx", "iec60870_asdu.typeid", "iec60870_asdu.causetx",
                  "iec60870_asdu.addr", "iec60870_asdu.ioa", "iec60870_asdu.qds", "iec60870_asdu.bcr.count"});
    long dt = 0;
    const int counter = static_cast<int32_t>(testing_support::readValue(dbman->GetDayBegin(1, 1, today(), db)));
    static_cast<void>(testing_support::readValue(dbman->GetLast30Autoread(1, 1, kAnyTime, db, &dt)));
    const std::vector<std::string> expected{
        "0|1|101|7|4660|0||",
        "1|1|36|5|4660|1234011|0x6c|",
        "2|1|101|10|4660|0||",
        "3|2|101|7|4660|0||",
        "4|2|37|5|4660|1234011||" + std::to_string(counter),
        "5|2|101|10|4660|0||",
    };
    EXPECT_EQ(expected, seen);
}

// The station as client, in this process on a test clock from 10:07:20 on
// 12 March 2024: port 30, with ASDU 1234 and a period of 15 minutes, calls a
// listening scripted station.
class Iec104ClientTest : public ::testing::Test {
protected:
    ~Iec104ClientTest() override {
        if (running.valid()) end();
    }
    void callFrom(ScriptedStation& listening, int startMode) {
        port.sql("UPDATE t_SystemUSPD SET ASDU='1234';");
        port.addPort(30, 1, 2, "127.0.0.1", listening.listeningPort());
        port.root.makeDir("/var/sd/log");
        port.sql("UPDATE t_Ports SET Period=15, StartMode=" + std::to_string(startMode) +
                 ", TimeOffset=0 WHERE idPorts=30;");
        station.linkSettings.pollMs = 50;
        ASSERT_TRUE(station.init(30, port.config));
    }
    void start() {
        running = std::async(std::launch::async, [this] { return station.startAsClient(); });
    }
    void end() {
        station.stop();
        running.get();
    }

    RelayPort port{3};
    testing_support::FakeClock clock{testing_support::localTime(2024, 3, 12, 10, 7, 20)};
    iec10x::IEC104 station;
    std::future<int> running;
};

// It waits for the period boundary, calls and serves the session; waiting for
// the next period it holds no file.
TEST_F(Iec104ClientTest, FirstCallWaitsForThePeriodBoundaryAndServesTheSession) {
    ScriptedStation listening(0, "read 1\nu startdt_con\nci 0x1234 1234011 1\nterm\nu stopdt_act\nread 1\n");
    ASSERT_NO_FATAL_FAILURE(callFrom(listening, 1));
    start();
    std::vector<std::string> frames = iFrames(listening.transcript());
    const std::string trafficFile = port.root.file("var/sd/log/traffic.stat");
    EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::readFile(trafficFile).empty(); }));
    // Waiting for the next period it holds no file.
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::openFilesUnder(port.dbPath).empty(); }))
        << testing::PrintToString(testing_support::openFilesUnder(port.dbPath));
    end();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(36, typeOf(frames[1]));
    // Minute steps from 10:07:20 pass the 10:15 boundary at 10:15:20; the
    // session's own pause took 2 s.
    const std::string traffic = testing_support::readFile(trafficFile);
    EXPECT_EQ(0u, traffic.find("Date: 12_03_2024 10:15:22 Received(bytes): [")) << traffic;
    EXPECT_NE(std::string::npos, traffic.find("] Duration: [2] sec \r\n\r\n")) << traffic;
}

// The box's clock set back an hour while the station waits for the period
// boundary: it calls at the boundary by the clock now shown, not an hour
// and more later.
TEST_F(Iec104ClientTest, AClockSetBackWhileWaitingForTheBoundaryCallsAtTheBoundaryByTheNewClock) {
    testing_support::ClockSetAtFirstPause setBack(testing_support::localTime(2024, 3, 12, 10, 7, 20), -3600);
    ScriptedStation listening(0, "read 1\nu startdt_con\nu stopdt_act\nread 1\n");
    ASSERT_NO_FATAL_FAILURE(callFrom(listening, 1));
    start();
    listening.transcript();
    const std::string trafficFile = port.root.file("var/sd/log/traffic.stat");
    EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::readFile(trafficFile).empty(); }));
    end();
    const std::string traffic = testing_support::readFile(trafficFile);
    EXPECT_EQ(0u, traffic.find("Date: 12_03_2024 09:15:22 Received(bytes): [")) << traffic;
}

// Silence on the test clock: after t3 the station tests the link, and a
// peer that does not answer is dropped 30 s after its last frame (or at t1
// of the test); the station then closes the connection.
TEST_F(Iec104ClientTest, SilentPeerIsTestedAfterT3AndTheSessionEnds) {
    ScriptedStation listening(0, "read 1\nu startdt_con\nsleep 4\nclosed 60\n");
    ASSERT_NO_FATAL_FAILURE(callFrom(listening, 0));
    start();
    std::vector<std::string> transcript;
    {
        RunningClock moving(clock);
        transcript = listening.transcript();
    }
    end();
    EXPECT_EQ((std::vector<std::string>{"U startdt_act hex=680407000000", "U testfr_act hex=680443000000", "closed",
                                        "done"}),
              transcript);
    const std::string log = port.logText();
    EXPECT_TRUE(log.find("Timeout. Can not read request packet.") != std::string::npos ||
                log.find("Unconfirmed: ft104TestFrActivation") != std::string::npos)
        << log;
}

// Another program keeps the data base locked past the layer's limit while a
// counter interrogation waits for it: the station, having confirmed the
// activation, answers with a negative confirmation, with SQLite's reason in
// the log, never terminating it as if the meter or its values did not
// exist; the session goes on.
TEST_F(Iec104ClientTest, AReadPastTheLayersLockLimitIsAnsweredWithANegativeConfirmation) {
    ScriptedStation listening(
        0, "read 1\nu startdt_con\nci 0x1234 1234011 2\nterm\nu testfr_act\nread 1\nu stopdt_act\nread 1\n");
    ASSERT_NO_FATAL_FAILURE(callFrom(listening, 0));
    // The lock's minutes pass on the test clock at once: timers this long
    // keep the station from testing a peer that answers in real time.
    station.linkSettings.t1 = station.linkSettings.t3 = 1000;
    testing_support::ShellLock lock(port.dbPath, "BEGIN EXCLUSIVE;");
    start();
    const std::vector<std::string> transcript = listening.transcript();
    end();
    EXPECT_EQ(std::vector<std::string>{}, violations(transcript));
    const std::vector<std::string> frames = iFrames(transcript);
    ASSERT_EQ(2u, frames.size());
    for (const std::string& frame : frames) {
        EXPECT_EQ(101, typeOf(frame));
        EXPECT_EQ(7, causeOf(frame));
    }
    EXPECT_EQ("0", headerOf(frames[0])["neg"]);
    EXPECT_EQ("1", headerOf(frames[1])["neg"]);
    ASSERT_GE(transcript.size(), 3u);
    EXPECT_EQ("U stopdt_con hex=680423000000", transcript[transcript.size() - 2]);
    const std::string log = port.logText();
    EXPECT_NE(std::string::npos, log.find("database is locked")) << log;
    EXPECT_NE(std::string::npos, log.find("Can't read the data base: ")) << log;
    EXPECT_EQ(std::string::npos, log.find("Can not find meter")) << log;
    EXPECT_GE(clock.totalSleptMs(), 140000);
}

TEST(Iec104Station, TrafficLineIsLaidOutExactly) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long at = testing_support::localTime(2013, 10, 5, 9, 7, 3);
    EXPECT_EQ("Date: 05_10_2013 09:07:03 Received(bytes): [340] Sended(bytes): [1210] Duration: [95] sec \r\n\r\n",
              iec10x::IEC104::trafficLine(at, 95, 340, 1210));
}

TEST(Iec104Station, EmptyAsduKeepsTheStationFromStarting) {
    RelayPort port(1);
    port.sql("UPDATE t_SystemUSPD SET ASDU='';");
    iec10x::IEC104 station;
    EXPECT_EQ(-1, station.start(kStationPortId, port.config));
    EXPECT_NE(std::string::npos, port.logText().find("ASDU address can't be null or empty!"));
    EXPECT_NE(std::string::npos, port.logText().find("IEC104 init error "));
    EXPECT_NE(std::string::npos, port.logFileNames().find("Relayworker_id02.log"));
}

}  // namespace

// The IEC 104 station of the real Relayworker on loopback, as server backed
// by the shared fixture, asked by a controlling station built on scapy; and
// the station as client, in-process on a test clock, calling a listening
// scripted station at the period boundary.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <memory>

#include "argv_recorder.h"
#include "dbman.h"
#include "iec104_script_client.h"
#include "iec104_tshark.h"
#include "iec104station.h"
#include "relay_fixture.h"
#include "sqlite_lock.h"
#include "utils.h"

namespace {

using namespace relay_test;
using Fields = std::map<std::string, std::string>;

constexpr int kStationPortId = 2;
constexpr long kMoscowOffset = 3 * 3600;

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
std::vector<std::string> iFrames(const std::vector<std::string>& transcript) {
    std::vector<std::string> frames;
    for (const std::string& line : transcript) {
        if (line.rfind("I ", 0) == 0) frames.push_back(line);
    }
    return frames;
}
int typeOf(const std::string& line) { return std::stoi(headerOf(line)["type"]); }
int causeOf(const std::string& line) { return std::stoi(headerOf(line)["cot"]); }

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
        if (db) dbman->CloseS3_DB(db);
    }
    void startWorker() {
        pid = testing_support::spawnProgram(kRelayworker, {std::to_string(kStationPortId), port.config});
        ASSERT_TRUE(waitForLog("Waiting for client on port: " + std::to_string(tcpPort)));
    }
    bool waitForLog(const std::string& text, size_t count = 1) const {
        return testing_support::eventually(
            [&] { return testing_support::countOf(port.logText(), text) >= count; }, 30);
    }
    // One session: the station's STARTDT confirmed, the steps, then STOPDT.
    std::vector<std::string> session(const std::string& steps, int timeoutMs = 60000) {
        ScriptedStation client(tcpPort, "read 1\nu startdt_con\n" + steps + "u stopdt_act\nread 1\n");
        return client.transcript(timeoutMs);
    }
    long today() const { return tools::Converter::EmptyTime(time(nullptr)); }

    testing_support::ArgvRecorder recorder;
    RelayPort port;
    const int tcpPort;
    int pid = -1;
    std::unique_ptr<tools::DBMan> dbman;
    sqlite3* db = nullptr;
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

TEST_F(Iec104StationTest, AnotherCommonAddressOrSilenceEndsTheSession) {
    startWorker();
    // The request comes back negative with cause 46 before the station closes.
    ScriptedStation wrongAddress(tcpPort, "read 1\nu startdt_con\nci 0x1235 1234010 1\nclosed 10\n");
    EXPECT_EQ((std::vector<std::string>{"U startdt_act hex=680407000000",
                                        "I tx=0 rx=1 type=101 cot=46 neg=1 ca=4661 n=1 | "
                                        "information_object_address=1234010 frz=0 rqt=1 hex=680E000002006501"
                                        "6E0035125AD41201",
                                        "closed", "done"}),
              wrongAddress.transcript());
    EXPECT_TRUE(waitForLog("Wrong ASDU number from server. Connection will be terminated"));

    // Silence: the station tests the link after t3 and closes it when that
    // test goes unanswered or the read time-out ends the session.
    ScriptedStation silent(tcpPort, "read 1\nu startdt_con\nclosed 60\n");
    std::vector<std::string> transcript = silent.transcript(90000);
    ASSERT_EQ(4u, transcript.size());
    EXPECT_EQ("U testfr_act hex=680443000000", transcript[1]);
    EXPECT_EQ("closed", transcript[2]);
}

// Requests the station does not serve come back at once as the standard's
// negative confirmation: the request mirrored with the P/N bit and the
// cause saying why; the session goes on.
TEST_F(Iec104StationTest, UnservedRequestsAreMirroredAsNegativeConfirmations) {
    startWorker();
    std::vector<std::string> frames = iFrames(
        session("ic 0x1234 0 20\nread 1\nci 0x1234 1234011 1 8\nread 1\nci 0x1234 1234070 1\nterm\n"));
    ASSERT_EQ(4u, frames.size());
    // General interrogation: unknown type identification (44).
    EXPECT_EQ("680E0000020064016C00341200000014", hexOf(frames[0]));
    EXPECT_EQ("1", headerOf(frames[0])["neg"]);
    EXPECT_EQ("44", headerOf(frames[0])["cot"]);
    // Counter interrogation in deactivation: unknown cause of transmission (45).
    EXPECT_EQ(101, typeOf(frames[1]));
    EXPECT_EQ(45, causeOf(frames[1]));
    EXPECT_EQ("1", headerOf(frames[1])["neg"]);
    EXPECT_EQ("1234011", objectsOf(frames[1]).at(0)["information_object_address"]);
    // A request it serves is answered as before, positively.
    EXPECT_EQ(7, causeOf(frames[2]));
    EXPECT_EQ("0", headerOf(frames[2])["neg"]);
    EXPECT_EQ(10, causeOf(frames[3]));
    EXPECT_TRUE(waitForLog("Unknown type identification 100. Negative confirmation sent, cause 44"));
}

// A request that arrives before the STARTDT exchange is kept and answered
// once data transfer has started.
TEST_F(Iec104StationTest, RequestSentBeforeDataTransferStartsIsServedOnceItDoes) {
    startWorker();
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
    startWorker();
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
    startWorker();
    const int meter = 1;  // NP "01", IOA 1234010 asks for every channel
    for (int qcc = 1; qcc <= 5; ++qcc) {
        SCOPED_TRACE("QCC " + std::to_string(qcc));
        const long before = today();
        std::vector<std::string> frames = iFrames(session("ci 0x1234 1234010 " + std::to_string(qcc) + "\nterm\n"));
        ASSERT_GE(frames.size(), 2u);
        char confirmation[64];
        std::snprintf(confirmation, sizeof confirmation, "680E00000200650107003412000000%02X", qcc);
        EXPECT_EQ(confirmation, hexOf(frames.front()));
        EXPECT_EQ(101, typeOf(frames.back()));
        EXPECT_EQ(10, causeOf(frames.back()));
        std::vector<std::string> data(frames.begin() + 1, frames.end() - 1);
        const long day = today();
        if (day != before) GTEST_SKIP() << "the local day changed during the request";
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
                    double value = dbman->GetLast30Autoread(meter, channel, db, &dt);
                    EXPECT_EQ(static_cast<float>(value), floatAt(frame, 15));
                    std::tm local{};
                    time_t t = dt;
                    localtime_r(&t, &local);
                    EXPECT_EQ(std::to_string(local.tm_min), object["minutes"]);
                    EXPECT_EQ(std::to_string(local.tm_hour), object["hours"]);
                    EXPECT_EQ(std::to_string(local.tm_mday), object["day_of_month"]);
                } else {
                    EXPECT_EQ(37, typeOf(line));
                    double value = dbman->GetDayBegin(meter, channel, day, db);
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
                std::unique_ptr<tools::DBMan::DayProfile> profile(dbman->getGr(meter, channel, day, db));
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
            std::unique_ptr<std::list<tools::DBMan::Multim>> rows(dbman->getDayMultim(meter, 0, day, db));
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
            std::unique_ptr<std::list<DJournal>> events(dbman->getJournal(meter, db));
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
    startWorker();
    for (const char* ioa : {"1234070", "70"}) {
        SCOPED_TRACE(ioa);
        std::vector<std::string> frames = iFrames(session(std::string("ci 0x1234 ") + ioa + " 1\nterm\n"));
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(7, causeOf(frames[0]));
        EXPECT_EQ(10, causeOf(frames[1]));
    }
    EXPECT_TRUE(waitForLog("Can not find meter with np: 07"));
}

TEST_F(Iec104StationTest, ClockSynchronisationRunsDateAndHwclockWithTheRequestedLocalTime) {
    startWorker();
    std::vector<std::string> frames = iFrames(session("cs 0x1234 1234010 2013 10 5 9 7 3\nterm\n"));
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(103, typeOf(frames[0]));
    EXPECT_EQ(7, causeOf(frames[0]));
    EXPECT_EQ(10, causeOf(frames[1]));
    EXPECT_EQ("1234010", objectsOf(frames[0]).at(0)["information_object_address"]);
    EXPECT_EQ("date 100509072013.03\nhwclock -wu\n", recorder.starts());
    EXPECT_TRUE(waitForLog("SetTime : 05_10_2013 09:07:03"));
}

TEST_F(Iec104StationTest, PeriodParameterIsStoredForMeterNumberOneOnlyAndAlwaysConfirmedOnce) {
    startWorker();
    const std::string periodSql = "SELECT Period FROM t_Ports WHERE idPorts=2;";
    const struct {
        const char* ioa;
        int value;
        const char* stored;
    } cases[] = {{"1234011", 15, "15"}, {"1234021", 20, "15"}, {"1234011", 0, "15"}, {"1234011", 45, "45"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ioa) + " " + std::to_string(c.value));
        std::vector<std::string> transcript = session("pme 0x1234 " + std::string(c.ioa) + " " + std::to_string(c.value) + "\nread 1\n");
        std::vector<std::string> frames = iFrames(transcript);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(110, typeOf(frames[0]));
        EXPECT_EQ(7, causeOf(frames[0]));
        EXPECT_EQ(std::to_string(c.value), objectsOf(frames[0]).at(0)["normed_value"]);
        EXPECT_EQ("U stopdt_con", decoded(transcript[transcript.size() - 2]));
        EXPECT_EQ(c.stored, port.sql(periodSql));
    }
}

TEST_F(Iec104StationTest, PrivateRequestsAnswerEachKindFromTheDataBase) {
    startWorker();
    const fixture::Date yesterday = moscowDate(time(nullptr) - 86400);
    const std::string date = std::to_string(yesterday.year) + " " + std::to_string(yesterday.month) + " " +
                             std::to_string(yesterday.day);
    const long day = fixture::localMidnight(yesterday);
    std::unique_ptr<std::list<tools::DBMan::Multim>> multim(dbman->getDayMultim(1, 1, day, db));
    const size_t multimRows = multim ? multim->size() : 0;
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
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        std::vector<std::string> frames =
            iFrames(session("private 0x1234 " + std::string(c.ioa) + " " + std::to_string(c.kind) + " " + date + "\nterm\n"));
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
            std::unique_ptr<std::list<DJournal>> events(dbman->getDayJournal(1, db, day));
            ASSERT_TRUE(events);
            EXPECT_EQ(events->front().IDSOB & 0xFF, frame[15]);
            EXPECT_EQ(0, frame[15 + 8 * events->size()]);
        }
    }
    EXPECT_TRUE(waitForLog("Unsupported sync request type: "));
    EXPECT_TRUE(waitForLog("Sending data: UKNOWN objects count = 0"));
}

TEST_F(Iec104StationTest, SequenceNumbersRunPast128And32768AsTheStandardCountsThem) {
    startWorker();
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
    const int counter = static_cast<int32_t>(dbman->GetDayBegin(1, 1, today(), db));
    dbman->GetLast30Autoread(1, 1, db, &dt);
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

// Port 30 as client of the listening station on peerPort, with ASDU 1234
// and a period of 15 minutes.
void addCallingPort(RelayPort& port, int peerPort, int startMode) {
    port.sql("UPDATE t_SystemUSPD SET ASDU='1234';");
    port.addPort(30, 1, 2, "127.0.0.1", peerPort);
    port.root.makeDir("/var/sd/log");
    port.sql("UPDATE t_Ports SET Period=15, StartMode=" + std::to_string(startMode) +
             ", TimeOffset=0 WHERE idPorts=30;");
}

// The station as client: it waits for the period boundary, calls the
// listening controlling station and serves its requests.
TEST(Iec104ClientTest, FirstCallWaitsForThePeriodBoundaryAndServesTheSession) {
    RelayPort port(3);
    ScriptedStation listening(0, "read 1\nu startdt_con\nci 0x1234 1234011 1\nterm\nu stopdt_act\nread 1\n");
    addCallingPort(port, listening.listeningPort(), 1);
    testing_support::FakeClock clock(testing_support::localTime(2024, 3, 12, 10, 7, 20));
    iec10x::IEC104 station;
    station.linkSettings.pollMs = 50;
    ASSERT_TRUE(station.init(30, port.config));
    auto running = std::async(std::launch::async, [&] { return station.startAsClient(); });
    std::vector<std::string> frames = iFrames(listening.transcript());
    const std::string trafficFile = port.root.file("var/sd/log/traffic.stat");
    EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::readFile(trafficFile).empty(); }, 30));
    station.stop();
    running.get();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(36, typeOf(frames[1]));
    // Minute steps from 10:07:20 pass the 10:15 boundary at 10:15:20; the
    // session's own pause took 2 s.
    const std::string traffic = testing_support::readFile(trafficFile);
    EXPECT_EQ(0u, traffic.find("Date: 12_03_2024 10:15:22 Received(bytes): [")) << traffic;
    EXPECT_NE(std::string::npos, traffic.find("] Duration: [2] sec \r\n\r\n")) << traffic;
}

// Another program keeps the data base locked while a counter interrogation
// is served: the station confirms the activation, then ends the session with
// SQLite's reason in the log, never terminating it as if the meter or its
// values did not exist.
TEST(Iec104ClientTest, AFailedReadEndsTheSessionInsteadOfAnsweringNoValue) {
    RelayPort port(3);
    ScriptedStation listening(0, "read 1\nu startdt_con\nci 0x1234 1234011 2\nclosed 30\n");
    addCallingPort(port, listening.listeningPort(), 0);
    testing_support::FakeClock clock(testing_support::localTime(2024, 3, 12, 10, 7, 20));
    iec10x::IEC104 station;
    station.linkSettings.pollMs = 50;
    ASSERT_TRUE(station.init(30, port.config));
    testing_support::ShellLock lock(port.dbPath, "BEGIN EXCLUSIVE;");
    auto running = std::async(std::launch::async, [&] { return station.startAsClient(); });
    const std::vector<std::string> transcript = listening.transcript();
    EXPECT_TRUE(testing_support::eventually(
        [&] { return port.logText().find("Error in iec104cycle: Can't read the data base: ") != std::string::npos; },
        30));
    station.stop();
    running.get();
    const std::vector<std::string> frames = iFrames(transcript);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(7, causeOf(frames[0]));
    EXPECT_NE(transcript.end(), std::find(transcript.begin(), transcript.end(), "closed"));
    const std::string log = port.logText();
    EXPECT_NE(std::string::npos, log.find("database is locked")) << log;
    EXPECT_EQ(std::string::npos, log.find("Can not find meter")) << log;
}

TEST(Iec104Station, TrafficLineAndDateArgumentAreLaidOutExactly) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long at = testing_support::localTime(2013, 10, 5, 9, 7, 3);
    EXPECT_EQ("Date: 05_10_2013 09:07:03 Received(bytes): [340] Sended(bytes): [1210] Duration: [95] sec \r\n\r\n",
              iec10x::IEC104::trafficLine(at, 95, 340, 1210));
    EXPECT_EQ("100509072013.03", iec10x::StationServices::dateArgument(at));
    EXPECT_EQ("010100002024.00", iec10x::StationServices::dateArgument(testing_support::localTime(2024, 1, 1)));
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

// The Quorvel server of the real Relayworker, asked by a scripted client over
// loopback TCP, against a data base from the shared fixture.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "quorvel_client.h"
#include "relay_fixture.h"

namespace {

using relay_test::Bytes;
using relay_test::le32;
using relay_test::QuorvelClient;
using relay_test::QuorvelWorker;
using relay_test::RelayPort;
using relay_test::Reply;
using relay_test::request;

// The zone of the tests is three hours ahead of UTC, and the server reads a
// request time as UTC calendar fields: local time t is asked for as t + 3 h.
int32_t asked(long localTime) { return static_cast<int32_t>(localTime + 3 * 3600); }
// Outgoing times carry a fixed two hours (no daylight saving in this zone).
uint32_t wire(long localTime) { return static_cast<uint32_t>(localTime + 7200); }

Bytes le32Bytes(uint32_t value) {
    Bytes bytes(4);
    relay_test::putLe32(bytes, 0, value);
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const long kDay = fixture::localMidnight({2023, 6, 20});
const int kQuorvelSerial = 777;
const int kQuorvelType = 3;

// One meter of its own (serial 777, type 3, feeder 9) with the values of the
// examples; a second one (778) with no data at all.
void addExampleMeter(const RelayPort& port) {
    auto t = [](int hour, int minute) { return std::to_string(kDay + hour * 3600 + minute * 60); };
    port.sql("INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, NP, dt_start, dt_end)"
             " VALUES (60, 9, 3, 1, 777, '60', 0, ''), (61, 10, 3, 1, 778, '61', 0, '');"
             "INSERT INTO d_AUTOREAD VALUES (9, " + t(0, 0) + ", 1, 1.5, 2.25, 0, -1, 0);"
             "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) VALUES"
             " (9, " + t(10, 0) + ", 21, 0.25, 100, 0, 1), (9, " + t(10, 30) + ", 22, 0.5, 100, 0, 1),"
             " (9, " + t(11, 30) + ", 24, 1.0, 201, 0, 1), (9, " + t(10, 0) + ", 21, 0.125, 100, 0, 2);"
             "INSERT INTO d_multim VALUES (9, " + t(12, 0) + ", 1, 1, 2, 3, 4, 5, 6, 50.0, 7, 8, 9, 230, 231, 232,"
             " 0.5, 0.75, 1, 120, 240);"
             "INSERT INTO d_Jurnal VALUES (9, " + t(2, 0) + ", 7), (9, " + t(1, 0) + ", 5);");
}

class QuorvelServer : public ::testing::Test {
protected:
    // The example meter's rows end in 2023; the polling workers' record of
    // the date shows the box's clock, so that none is held back as ahead.
    QuorvelServer() {
        addExampleMeter(port);
        port.dateKnownAt(tools::now());
    }
    RelayPort port;
};

// Outgoing times are three hours on in summer time and two in winter, and
// in Dublin summer is Irish summer time (UTC+1), though tzdata marks GMT as
// daylight saving: events in winter, in summer and at both 01:30 of the
// autumn change.
TEST_F(QuorvelServer, InDublinOutgoingTimesAreThreeHoursOnInIrishSummerTimeAndTwoInWinter) {
    testing_support::PinnedTimeZone zone("Europe/Dublin");
    const long winter = testing_support::utcTime(2023, 1, 15, 12, 0);
    const long summer = testing_support::utcTime(2023, 7, 15, 12, 0);
    const long firstOneThirty = testing_support::utcTime(2023, 10, 29, 0, 30);
    const long secondOneThirty = testing_support::utcTime(2023, 10, 29, 1, 30);
    port.sql("DELETE FROM d_Jurnal WHERE idFiders = 9; INSERT INTO d_Jurnal VALUES (9, " + std::to_string(winter) +
             ", 1), (9, " + std::to_string(summer) + ", 2), (9, " + std::to_string(firstOneThirty) + ", 3), (9, " +
             std::to_string(secondOneThirty) + ", 4);");
    QuorvelWorker worker(port);
    ASSERT_TRUE(worker.listening) << port.logText();
    QuorvelClient client(worker.tcpPort);
    Reply events = client.ask(request(5, 0, 0, kQuorvelSerial, kQuorvelType));
    EXPECT_EQ(0, events.code);
    EXPECT_EQ(join({le32Bytes(static_cast<uint32_t>(winter + 7200)), le32Bytes(1),
                    le32Bytes(static_cast<uint32_t>(summer + 10800)), le32Bytes(2),
                    le32Bytes(static_cast<uint32_t>(firstOneThirty + 10800)), le32Bytes(3),
                    le32Bytes(static_cast<uint32_t>(secondOneThirty + 7200)), le32Bytes(4)}),
              events.payload);
}

TEST_F(QuorvelServer, AnswersTheVersionRequestWithTheDocumentedBytes) {
    QuorvelWorker worker(port);
    ASSERT_TRUE(worker.listening) << port.logText();
    QuorvelClient client(worker.tcpPort);
    Bytes version(18, 0);
    version[0] = 0x01;
    version[17] = 0x01;
    client.send(version);
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}), client.read(7));
}

TEST_F(QuorvelServer, EncodesEachKindOfRecordAsTheUpperSystemReadsIt) {
    QuorvelWorker worker(port);
    QuorvelClient client(worker.tcpPort);
    const auto at = [](int hour, int minute) { return kDay + hour * 3600 + minute * 60; };

    Reply billing = client.ask(request(2, 0, 0, kQuorvelSerial, kQuorvelType));
    EXPECT_TRUE(billing.checkMatches);
    EXPECT_EQ(0, billing.code);
    EXPECT_EQ(join({le32Bytes(wire(kDay)), {0x01}, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, {0, 0, 0, 0, 0, 0, 0x02, 0x40},
                    Bytes(8, 0), {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, {0x00}}),
              billing.payload);

    // 10:00 and 10:30 on channel 1 are one group, 11:30 another, channel 2 a third.
    Reply profile = client.ask(request(3, 0, 0, kQuorvelSerial, kQuorvelType));
    EXPECT_TRUE(profile.checkMatches);
    EXPECT_EQ(join({le32Bytes(15), le32Bytes(wire(at(10, 0))), {0x01}, {0x90, 0xD0, 0x03, 0x00, 100},
                    {0x20, 0xA1, 0x07, 0x00, 100},
                    le32Bytes(10), le32Bytes(wire(at(11, 30))), {0x01}, {0x40, 0x42, 0x0F, 0x00, 201},
                    le32Bytes(10), le32Bytes(wire(at(10, 0))), {0x02}, {0x48, 0xE8, 0x01, 0x00, 100}}),
              profile.payload);

    Reply multim = client.ask(request(4, 0, 0, kQuorvelSerial, kQuorvelType));
    ASSERT_EQ(76u, multim.payload.size());
    EXPECT_EQ(wire(at(12, 0)), le32(multim.payload, 0));
    EXPECT_EQ((Bytes{0x00, 0x00, 0x48, 0x42}), Bytes(multim.payload.begin() + 28, multim.payload.begin() + 32));
    EXPECT_EQ((Bytes{0x00, 0x00, 0x80, 0x3F}), Bytes(multim.payload.begin() + 4, multim.payload.begin() + 8));
    EXPECT_EQ((Bytes{0x00, 0x00, 0x70, 0x43}), Bytes(multim.payload.begin() + 72, multim.payload.end()));

    Reply events = client.ask(request(5, 0, 0, kQuorvelSerial, kQuorvelType));
    EXPECT_EQ(join({le32Bytes(wire(at(1, 0))), le32Bytes(5), le32Bytes(wire(at(2, 0))), le32Bytes(7)}),
              events.payload);

    struct Span {
        int type;
        long first, last;
    } spans[] = {{6, kDay, kDay}, {7, at(10, 0), at(11, 30)}, {8, at(12, 0), at(12, 0)}, {9, at(1, 0), at(2, 0)}};
    for (const Span& span : spans) {
        Reply reply = client.ask(request(span.type, 0, 0, kQuorvelSerial, kQuorvelType));
        EXPECT_EQ(0, reply.code);
        EXPECT_EQ(join({le32Bytes(wire(span.first)), le32Bytes(wire(span.last))}), reply.payload) << span.type;
        // A meter with no rows: time 0 before conversion.
        EXPECT_EQ(join({le32Bytes(7200), le32Bytes(7200)}), client.ask(request(span.type, 0, 0, 778, kQuorvelType)).payload)
            << span.type;
    }
}

TEST_F(QuorvelServer, TimeSpanExcludesTheEndOnlyForTheProfile) {
    QuorvelWorker worker(port);
    QuorvelClient client(worker.tcpPort);
    const long tenThirty = kDay + 10 * 3600 + 1800;
    // Channel 1's 10:30 value is stamped exactly at the end: left out.
    Reply profile = client.ask(request(3, asked(kDay), asked(tenThirty), kQuorvelSerial, kQuorvelType));
    EXPECT_EQ(2u * 14u, profile.payload.size());
    // The reading stamped exactly at the end is in.
    EXPECT_EQ(38u, client.ask(request(2, asked(kDay - 60), asked(kDay), kQuorvelSerial, kQuorvelType)).payload.size());
    EXPECT_EQ(0u, client.ask(request(2, asked(kDay + 1), 0, kQuorvelSerial, kQuorvelType)).payload.size());
    // From 01:00 to 01:00: the event at exactly both ends.
    EXPECT_EQ(8u, client.ask(request(5, asked(kDay + 3600), asked(kDay + 3600), kQuorvelSerial, kQuorvelType)).payload.size());
    EXPECT_EQ(76u, client.ask(request(4, asked(kDay + 12 * 3600), asked(kDay + 12 * 3600), kQuorvelSerial, kQuorvelType))
                       .payload.size());
}

TEST_F(QuorvelServer, UnknownMeterGetsResultCodeTwoAndOtherRequestsKeepThePreviousCode) {
    QuorvelWorker worker(port);
    QuorvelClient client(worker.tcpPort);
    // Before any reply the code is 0.
    Reply quality = client.ask(request(11, 0, 0, kQuorvelSerial, kQuorvelType));
    EXPECT_EQ(0, quality.code);
    EXPECT_TRUE(quality.payload.empty());
    EXPECT_TRUE(quality.checkMatches);

    for (int type = 2; type <= 9; ++type) {
        Reply reply = client.ask(request(type, 0, 0, 999, kQuorvelType));
        EXPECT_EQ(2, reply.code) << type;
        EXPECT_TRUE(reply.payload.empty()) << type;
        EXPECT_TRUE(reply.checkMatches) << type;
        // The right serial with the wrong meter type is no meter either.
        EXPECT_EQ(2, client.ask(request(type, 0, 0, kQuorvelSerial, 1)).code) << type;
    }
    EXPECT_EQ(2, client.ask(request(11, 0, 0, kQuorvelSerial, kQuorvelType)).code);
    EXPECT_EQ(2, client.ask(request(42, 0, 0, kQuorvelSerial, kQuorvelType)).code);
    Reply version = client.ask(request(1, 0, 0, 999, kQuorvelType));
    EXPECT_EQ(0, version.code);
    EXPECT_EQ(Bytes{1}, version.payload);
    EXPECT_TRUE(worker.waitForLog("\xcd\xe5\xe8\xe7\xe2\xe5\xf1\xf2\xed\xfb\xe9\x20\xe7\xe0\xef\xf0\xee\xf1"));
}

TEST_F(QuorvelServer, CloseRequestIsAnsweredThenTheNextClientIsServed) {
    QuorvelWorker worker(port);
    {
        QuorvelClient client(worker.tcpPort);
        Reply closing = client.ask(request(10, 0, 0, kQuorvelSerial, kQuorvelType));
        EXPECT_TRUE(closing.checkMatches);
        EXPECT_TRUE(closing.payload.empty());
        EXPECT_TRUE(client.closedByServer());
    }
    EXPECT_TRUE(worker.waitForLog("All data has been send"));
    QuorvelClient next(worker.tcpPort);
    EXPECT_EQ(Bytes{1}, next.ask(request(1, 0, 0, 0, 0)).payload);
    // The request names go to the log in Windows-1251 (here "Закрытие подключения").
    EXPECT_TRUE(worker.waitForLog("\xc7\xe0\xea\xf0\xfb\xf2\xe8\xe5\x20\xef\xee\xe4\xea\xeb\xfe\xf7\xe5\xed\xe8\xff"));
}

TEST_F(QuorvelServer, MalformedRequestEndsTheSessionWithoutAReply) {
    Bytes wrongCheck = request(1, 0, 0, 0, 0);
    wrongCheck[17] ^= 0x01;
    Bytes topBitSet = request(1, 0, 0, 0, 0);
    topBitSet[17] |= 0x80;
    Bytes shortFrame = request(1, 0, 0, 0, 0);
    shortFrame.resize(10);
    struct Case {
        const char* what;
        Bytes frame;
        std::string logged;
    } cases[] = {
        {"wrong check byte", wrongCheck, "[error]:    Wrong CRC"},
        {"check byte with its top bit set", topBitSet, "[error]:    Wrong CRC"},
        {"short packet", shortFrame, "[error]:    Short packet length = 10"},
    };
    QuorvelWorker worker(port, 20, 300);
    size_t sessions = 0;
    for (const Case& c : cases) {
        QuorvelClient client(worker.tcpPort);
        client.send(c.frame);
        EXPECT_TRUE(client.read(1, 5000).empty()) << c.what;
        EXPECT_TRUE(worker.waitForLog("All data has been send", ++sessions)) << c.what;
        EXPECT_NE(port.logText().find(c.logged), std::string::npos) << c.what;
    }
    EXPECT_EQ(2u, testing_support::countOf(port.logText(), "Wrong CRC"));
    QuorvelClient next(worker.tcpPort);
    EXPECT_EQ(Bytes{1}, next.ask(request(1, 0, 0, 0, 0)).payload);
}

// The fixture's meter 1 (serial 100001, SL7000, feeder 1) over its odd day,
// whose gaps split the profile into more groups; compared with what the
// sqlite3 shell finds.
TEST_F(QuorvelServer, FixtureMeterRepliesAgreeWithTheDataBase) {
    QuorvelWorker worker(port);
    QuorvelClient client(worker.tcpPort);
    const long from = fixture::localMidnight(fixture::kOddDay);
    const long to = from + 86400;
    const std::string range = " WHERE idFiders = 1 AND DT >= " + std::to_string(from) + " AND DT < " +
                              std::to_string(to);
    const long values = std::stol(port.sql("SELECT count(*) FROM d_GR" + range + ";"));
    const long groups = std::stol(port.sql("SELECT count(*) FROM d_GR g" + range +
                                           " AND NOT EXISTS (SELECT 1 FROM d_GR p WHERE p.idFiders = 1 AND p.Dr = g.Dr"
                                           " AND p.DT = g.DT - 1800 AND p.DT >= " + std::to_string(from) + ");"));
    ASSERT_GT(groups, 4);
    Reply profile = client.ask(request(3, asked(from), asked(to), 100001, 1));
    EXPECT_EQ(static_cast<size_t>(9 * groups + 5 * values), profile.payload.size());

    const std::string inclusive = " WHERE idFiders = 1 AND dt >= " + std::to_string(from) + " AND dt <= " +
                                  std::to_string(to);
    EXPECT_EQ(38 * std::stoul(port.sql("SELECT count(*) FROM d_AUTOREAD" + inclusive + ";")),
              client.ask(request(2, asked(from), asked(to), 100001, 1)).payload.size());
    EXPECT_EQ(76 * std::stoul(port.sql("SELECT count(*) FROM d_multim" + inclusive + ";")),
              client.ask(request(4, asked(from), asked(to), 100001, 1)).payload.size());

    const char* tables[] = {"d_AUTOREAD", "d_GR", "d_multim", "d_Jurnal"};
    for (int type = 6; type <= 9; ++type) {
        const std::string table = tables[type - 6];
        Reply span = client.ask(request(type, 0, 0, 100001, 1));
        EXPECT_EQ(wire(std::stol(port.sql("SELECT min(dt) FROM " + table + " WHERE idFiders = 1;"))),
                  le32(span.payload, 0))
            << table;
        EXPECT_EQ(wire(std::stol(port.sql("SELECT max(dt) FROM " + table + " WHERE idFiders = 1;"))),
                  le32(span.payload, 4))
            << table;
    }
    // Meter 5 shares the serial as an A1800 and has no data: found, and empty.
    Reply none = client.ask(request(3, 0, 0, 100001, 8));
    EXPECT_EQ(0, none.code);
    EXPECT_TRUE(none.payload.empty());
}

TEST_F(QuorvelServer, SegmentationFaultIsLoggedAndEndsTheWorkerWithMinusOne) {
    QuorvelWorker worker(port);
    ASSERT_TRUE(worker.listening);
    kill(worker.pid, SIGSEGV);
    EXPECT_EQ("exit 255", testing_support::howItEnded(worker.pid));
    worker.pid = -1;
    EXPECT_NE(port.logText().find(" : [fatal error]:    Error while accessing memory. Program will be terminated "
                                  "and restart\r\n"),
              std::string::npos);
}

// A year of data asked for at once: the reply holds only whole records up to
// its buffer's end, and says in the log what was left out.
TEST(QuorvelServerYear, HugeSpanFillsTheReplyWithWholeRecordsOnly) {
    RelayPort port(365);
    QuorvelWorker worker(port);
    QuorvelClient client(worker.tcpPort);
    Reply profile = client.ask(request(3, 0, 0, 100001, 1));
    ASSERT_TRUE(profile.checkMatches);
    const size_t limit = 131064;
    EXPECT_LE(profile.payload.size(), limit);
    EXPECT_GT(profile.payload.size(), limit - 14);
    size_t at = 0, sent = 0;
    while (at < profile.payload.size()) {
        const uint32_t length = le32(profile.payload, at);
        ASSERT_EQ(0u, (length - 5) % 5);
        sent += (length - 5) / 5;
        at += 4 + length;
    }
    EXPECT_EQ(profile.payload.size(), at);
    const std::string total = port.sql("SELECT count(*) FROM d_GR WHERE idFiders = 1;");
    EXPECT_TRUE(worker.waitForLog("[error]:    Reply buffer full: " + std::to_string(sent) + " of " + total +
                                  " profile values sent"))
        << port.logText();

    // Events stop at the oldest 300.
    Reply events = client.ask(request(5, 0, 0, 100001, 1));
    ASSERT_EQ(300u * 8u, events.payload.size());
    EXPECT_EQ(wire(std::stol(port.sql("SELECT min(dt) FROM d_Jurnal WHERE idFiders = 1;"))), le32(events.payload, 0));
    // The same session goes on after the full reply.
    EXPECT_EQ(Bytes{1}, client.ask(request(1, 0, 0, 0, 0)).payload);
}

}  // namespace

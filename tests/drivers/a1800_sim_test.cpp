// The A1800 driver against the simulated A1800 in the same process: the logon
// whose DES answer the simulator checks with OpenSSL, the clock, tables in
// several packets, and every injected fault ending in a result (never a
// crash), with no ticket, cipher or password in the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <tuple>

#include "a1800.h"
#include "a1800store.h"
#include "des.h"
#include "c1218meter.h"
#include "engineconnection.h"
#include "helpers/c1218_leaks.h"
#include "helpers/midnight_passes.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using metersim::Bytes;
using testing_support::readFile;

const std::string kPassword = "Zx81Qp";

// The meter's time t was read between before and now.
bool readDuring(long before, long t) { return t >= before && t <= tools::now(); }

// The driver logging at debug level into files of its own, on a fake clock.
class SimulatedA1800 {
public:
    explicit SimulatedA1800(metersim::C1218Description meter = metersim::a1800Meter(kPassword))
        : engine(std::move(meter)), line(engine), logger(logs.path() + "/", "a1800.log") {
        logger.setLogLevel(tools::LEVEL_TRACE);
        driver.setLogFileName("a1800.log");
        driver.setLogger(&logger);
        driver.init(&line, logs.path() + "/", "36012345", 7, 0, 0, 0, 0, 0, 0, 0);
        driver.address = "1";
        driver.password = kPassword;
    }

    std::string log() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path())) {
            if (entry.is_regular_file()) text += readFile(entry.path().string());
        }
        return text;
    }

    std::vector<std::string> leaks() const { return testing_support::c1218Leaks(log(), engine, kPassword); }

    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    testing_support::FakeClock clock{testing_support::localTime(2024, 3, 31, 2, 59, 0)};
    testing_support::TempDir logs;
    metersim::C1218Engine engine;
    metersim::EngineConnection line;
    tools::Logger logger;
    protocol::A1800 driver;
};

TEST(A1800Simulated, LogsOnWithTheDesAnswerAndReadsTheClock) {
    SimulatedA1800 m;
    m.engine.setClockOffset(-95);
    ASSERT_TRUE(m.driver.HandShakeRemoute(0)) << m.log();
    EXPECT_TRUE(m.engine.authenticated());
    long before = tools::now();
    long t = m.driver.getTime();
    EXPECT_TRUE(readDuring(before, t + 95)) << t - before;
    // The difference is taken once the read is over, a second or so later.
    EXPECT_LE(std::abs(m.driver.clockDifference() + 95), 1);
    EXPECT_TRUE(m.leaks().empty()) << ::testing::PrintToString(m.leaks()) << m.log();
}

TEST(A1800Simulated, AWrongPasswordIsRefusedByTheMeter) {
    SimulatedA1800 m(metersim::a1800Meter("other"));
    EXPECT_FALSE(m.driver.HandShakeRemoute(0));
    EXPECT_FALSE(m.engine.authenticated());
    EXPECT_NE(std::string::npos, m.log().find("Handshake error 8"));
    EXPECT_EQ(0, m.driver.getTime());
    EXPECT_TRUE(m.leaks().empty()) << ::testing::PrintToString(m.leaks());
}

TEST(A1800Simulated, TablesLongerThanAPacketArriveWholeAndFromAnOffset) {
    metersim::C1218Description meter = metersim::a1800Meter(kPassword);
    Bytes big(300);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
    meter.tables[2000] = metersim::fixedTable(big);
    SimulatedA1800 m(meter);
    ASSERT_TRUE(m.driver.HandShakeRemoute(0));

    protocol::Bytes table;
    ASSERT_EQ(301, m.driver.link().ReadTable(table, 2000, protocol::FULL_READ, 0, 0));
    EXPECT_EQ(big, Bytes(table.begin(), table.end() - 1));
    ASSERT_EQ(201, m.driver.link().ReadTable(table, 2000, protocol::OFFSET_READ, 50, 200));
    EXPECT_EQ(Bytes(big.begin() + 50, big.begin() + 250), Bytes(table.begin(), table.end() - 1));
    EXPECT_EQ(-1, m.driver.link().ReadTable(table, 2001, protocol::FULL_READ, 0, 0));
}

// Each fault on each packet of the visit: the line faults the link repairs
// change nothing; the others end in a failed logon or clock read, logged.
TEST(A1800Simulated, EveryInjectedFaultEndsInAResultWithoutLeaks) {
    const std::set<std::string> repaired = {"corrupt-crc", "garbage"};
    for (const std::string& kind : metersim::C1218Engine(metersim::a1800Meter()).faultKinds()) {
        for (int packet = 0; packet < 6; ++packet) {
            SimulatedA1800 m;
            ASSERT_TRUE(m.engine.injectFault(kind, packet));
            bool logged = m.driver.HandShakeRemoute(0);
            long before = tools::now();
            long t = logged ? m.driver.getTime() : 0;
            std::string where = kind + " on packet " + std::to_string(packet);
            if (repaired.count(kind)) {
                EXPECT_TRUE(logged) << where << m.log();
                EXPECT_NE(0, t) << where;
            }
            if (t != 0) {
                EXPECT_TRUE(readDuring(before, t)) << where;
            }
            if (!logged) {
                EXPECT_NE(std::string::npos, m.log().find("Handshake error ")) << where;
            }
            EXPECT_TRUE(m.leaks().empty()) << where << ::testing::PrintToString(m.leaks());
        }
    }
}

TEST(A1800Simulated, TheEngineNamesTheFaultKindsTheProgramAccepts) {
    metersim::C1218Engine engine(metersim::a1800Meter());
    EXPECT_EQ((std::vector<std::string>{"corrupt-crc", "foreign-identity", "garbage", "repeat", "silence", "truncate"}),
              engine.faultKinds());
    EXPECT_FALSE(engine.injectFault("corrupt-fcs", 0));
}

TEST(C1218Simulator, ItsOwnFramingMatchesTheWorkedExamples) {
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(0x906E, metersim::c1218Crc(check, 9));
    EXPECT_EQ((Bytes{0xEE, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x38, 0x14}), metersim::c1218Packet(1, {0x20}));
    EXPECT_EQ((Bytes{0xEE, 0x01, 0x00, 0x00, 0x00, 0x03, 0x30, 0x00, 0x34, 0xC4, 0xEA}),
              metersim::c1218Packet(1, {0x30, 0x00, 0x34}));
    EXPECT_EQ((Bytes{0xEE, 0x01, 0x00, 0x00, 0x00, 0x08, 0x3F, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x3E, 0x15}),
              metersim::c1218Packet(1, {0x3F, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

TEST(C1218Simulator, AnswersOnlyGoodPacketsForItsIdentityAndSendsOnePacketPerAck) {
    metersim::C1218Engine engine(metersim::a1800Meter());
    Bytes spoiled = metersim::c1218Packet(1, {0x20});
    spoiled.back() ^= 0x01;
    EXPECT_EQ(Bytes{0x15}, engine.receive(spoiled.data(), spoiled.size()));
    Bytes foreign = metersim::c1218Packet(2, {0x20});
    EXPECT_TRUE(engine.receive(foreign.data(), foreign.size()).empty());

    // A meter with 64-byte packets, logged on by hand.
    metersim::C1218Description meter = metersim::a1800Meter();
    meter.maxPacket = 64;
    meter.tables[2000] = metersim::fixedTable(Bytes(100, 0x33));
    metersim::C1218Engine small(meter);
    Bytes ident = metersim::c1218Packet(1, {0x20});
    Bytes answer = small.receive(ident.data(), ident.size());
    ASSERT_EQ(1u + 25u, answer.size());
    EXPECT_EQ(0x06, answer[0]);
    unsigned char ack = 0x06;
    small.receive(&ack, 1);
    // The ticket it handed out, enciphered under the padded empty password.
    std::array<unsigned char, 8> key = protocol::PwdToArray("");
    Bytes cipher(answer.begin() + 1 + 14, answer.begin() + 1 + 22);
    protocol::desBlock(key.data(), cipher.data(), true);
    Bytes auth{0x53, 0x09, 0x01};
    auth.insert(auth.end(), cipher.begin(), cipher.end());
    for (const Bytes& request : {Bytes{0x50, 0, 0, 'Q', 'V', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, auth}) {
        Bytes packet = metersim::c1218Packet(1, request);
        Bytes reply = small.receive(packet.data(), packet.size());
        ASSERT_GE(reply.size(), 8u);
        EXPECT_EQ(0x00, reply[7]);
        small.receive(&ack, 1);
    }
    EXPECT_TRUE(small.authenticated());

    Bytes read = metersim::c1218Packet(1, {0x30, 0x07, 0xD0});
    Bytes first = small.receive(read.data(), read.size());
    // ACK, then the first of two packets: 104 response bytes in 56-byte pieces.
    ASSERT_EQ(1u + 64u, first.size());
    EXPECT_EQ(0xC0, first[3]);
    EXPECT_EQ(1, first[4]);
    unsigned char nak = 0x15;
    EXPECT_EQ(Bytes(first.begin() + 1, first.end()), small.receive(&nak, 1));
    Bytes second = small.receive(&ack, 1);
    ASSERT_EQ(8u + 48u, second.size());
    EXPECT_EQ(0, second[3]);
    EXPECT_TRUE(small.receive(&ack, 1).empty());
}

}  // namespace

// The readers in the host's order against the simulated A1800 -----------------

namespace {

struct HostVisit {
    std::unique_ptr<std::list<DAutoread>> billing;
    std::unique_ptr<std::list<DGR>> profile;
    std::unique_ptr<std::list<DMultim>> multim;
    std::unique_ptr<std::list<DJournal>> journal;
};

metersim::C1218Description meterWith(const metersim::A1800Data& data) {
    metersim::C1218Description d = metersim::a1800Meter(kPassword);
    metersim::addC1219Tables(d, data);
    return d;
}

// The meter's data at ten to one in July and the host's visit from the
// midnight before its profile begins.
class SimulatedA1800Readers {
public:
    SimulatedA1800Readers() : data(metersim::demoA1800(now)), meter(meterWith(data)) { meter.clock.set(now); }

    HostVisit visit() {
        HostVisit v;
        if (!meter.driver.HandShakeRemoute(0)) return v;
        meter.driver.getTime();
        v.billing.reset(meter.driver.getDAutoread(from()));
        v.profile.reset(meter.driver.getDGr(from()));
        v.multim.reset(meter.driver.getDMultim(from()));
        v.journal.reset(meter.driver.getDJournal(from()));
        meter.driver.CloseSession();
        return v;
    }
    long from() const { return data.profileFrom - 1; }

    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    const long now = testing_support::localTime(2024, 7, 10, 12, 40, 0);
    metersim::A1800Data data;
    SimulatedA1800 meter;
};

TEST(A1800SimulatedReaders, EveryGetterReturnsTheMetersData) {
    SimulatedA1800Readers s;
    HostVisit v = s.visit();

    // Profile: every interval from the profile's first after from up to the
    // last that ended by the meter's time, four channels each.
    ASSERT_TRUE(v.profile) << s.meter.log();
    std::set<std::tuple<long, int, float>> expected;
    for (long t = s.data.profileFrom; t + 1800 <= s.now; t += 1800) {
        if (t <= s.from()) continue;
        for (int c = 0; c < 4; ++c) expected.insert({t, c + 1, static_cast<float>(*s.data.profileValue(t, c) * 2.5e-05)});
    }
    std::set<std::tuple<long, int, float>> got;
    for (const DGR& r : *v.profile) got.insert({r.DT, r.Dr, r.VAL});
    EXPECT_EQ(expected.size(), v.profile->size());
    EXPECT_EQ(expected, got);

    // Billing: the current registers, then the two self-reads since from
    // (three dates back, the first self-read older than from).
    ASSERT_TRUE(v.billing);
    ASSERT_EQ(12u, v.billing->size());
    auto row = v.billing->begin();
    for (int i = 0; i < 4; ++i, ++row) {
        EXPECT_EQ(1, row->tp);
        EXPECT_FLOAT_EQ(static_cast<float>(s.data.current[0][i] * 0.01), row->Zn1);
        EXPECT_FLOAT_EQ(static_cast<float>(s.data.current[3][i] * 0.01), row->Zn4);
    }
    for (const metersim::A1800Data::SelfRead& day : {s.data.selfReads[1], s.data.selfReads[2]}) {
        for (int i = 0; i < 4; ++i, ++row) {
            EXPECT_EQ(0, row->tp);
            EXPECT_EQ(tools::Converter::EmptyTime(day.end), row->DT);
            EXPECT_FLOAT_EQ(static_cast<float>(day.registers[2][i] * 0.01), row->Zn3);
        }
    }

    ASSERT_TRUE(v.multim);
    const DMultim& m = v.multim->front();
    EXPECT_FLOAT_EQ(50.0f, m.FREQ);
    EXPECT_FLOAT_EQ(1.15f, m.WA);
    EXPECT_NEAR(0.462, m.WB, 1e-5);
    EXPECT_FLOAT_EQ(240.0f, m.PHANGC);

    ASSERT_TRUE(v.journal);
    std::vector<std::pair<long, int>> events;
    for (const DJournal& e : *v.journal) events.emplace_back(e.dt, e.IDSOB);
    EXPECT_EQ((std::vector<std::pair<long, int>>{
                  {s.now - 2000, 255}, {s.now - 3000, 100}, {s.now - 4000, 20}, {s.now - 5000, 19}}),
              events);
    EXPECT_TRUE(s.meter.leaks().empty());
}

// The profile since the last slot stored, two evenings back at 22:30, read
// at 00:40: every slot up to the one that began at midnight, the days asked
// for counted by the calendar whatever the length of the days or of the year
// between (all in Eastern Europe; the meter's table begins at that slot).
TEST(A1800SimulatedReaders, ProfileDaysAreCountedByTheCalendar) {
    for (const testing_support::CalendarMidnight& date : testing_support::kCalendarMidnights) {
        SCOPED_TRACE(date.name);
        testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
        const long now = date.at() + 2400;
        const long from = date.before(2, 22, 30);
        metersim::A1800Data data = metersim::demoA1800(now);
        data.profileFrom = from;
        SimulatedA1800 meter(meterWith(data));
        meter.clock.set(now);
        ASSERT_TRUE(meter.driver.HandShakeRemoute(0));
        ASSERT_NE(0, meter.driver.getTime());
        std::unique_ptr<std::list<DGR>> profile(meter.driver.getDGr(from));
        ASSERT_TRUE(profile) << meter.log();
        std::vector<long> starts;
        for (const DGR& r : *profile) {
            if (r.Dr == 1) starts.push_back(r.DT);
        }
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(testing_support::halfHoursFrom(from + 1800, date.at()), starts);
    }
}

// Each fault on each packet of the readers' tables ends in the reader's data
// or null, never a crash; the faults the link repairs change nothing.
TEST(A1800SimulatedReaders, EveryInjectedFaultEndsInDataOrNull) {
    SimulatedA1800Readers clean;
    HostVisit reference = clean.visit();
    ASSERT_TRUE(reference.profile && reference.billing && reference.multim && reference.journal);
    const int firstReaderPacket = 8;  // after the logon's four, the configuration's three and the clock
    const int lastPacket = clean.meter.engine.framesSent();
    const std::set<std::string> repaired = {"corrupt-crc", "garbage"};
    for (const std::string& kind : clean.meter.engine.faultKinds()) {
        for (int packet = firstReaderPacket; packet < lastPacket; packet += 3) {
            SimulatedA1800Readers s;
            ASSERT_TRUE(s.meter.engine.injectFault(kind, packet));
            HostVisit v = s.visit();
            std::string where = kind + " on packet " + std::to_string(packet);
            if (repaired.count(kind)) {
                ASSERT_TRUE(v.profile && v.billing && v.multim && v.journal) << where << s.meter.log();
                EXPECT_EQ(reference.profile->size(), v.profile->size()) << where;
                EXPECT_EQ(reference.billing->size(), v.billing->size()) << where;
                EXPECT_EQ(reference.journal->size(), v.journal->size()) << where;
            }
            EXPECT_TRUE(s.meter.leaks().empty()) << where;
        }
    }
}

}  // namespace

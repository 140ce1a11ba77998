// The SL7000 driver through its plug-in, polled in the host's calling order
// against a simulated SL7000: every getter returns the meter's data, and
// every injected fault ends in a failed read, never in a crash.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "helpers/refused_associations.h"
#include "helpers/sl7000_polled.h"
#include "helpers/sl7000_session.h"
#include "clock/calendardays.h"
#include "meters.h"

namespace {

using metersim::Fault;
using metersim::Sl7000Data;
using protocol::Bytes;
using testing_support::Line;
using testing_support::localTime;
using testing_support::PolledSl7000;
using testing_support::Sl7000Session;

using testing_support::kDay;

// Three days of profile with a gap, a record stamped off its boundary and a
// channel without value; twelve billing periods; events of every kind the
// log walk treats apart.
Sl7000Data meterData(long now) {
    Sl7000Data d = metersim::demoSl7000(now, 3);
    d.channelScalers = {0, 0, -1, -2};
    d.registerScaler = -1;
    std::vector<Sl7000Data::ProfileRecord> profile;
    for (std::size_t i = 0; i < d.profile.size(); ++i) {
        if (i >= 40 && i < 44) continue;  // the meter was off for two hours
        Sl7000Data::ProfileRecord r = d.profile[i];
        if (i == 60) r.stamp = r.time - 13 * 60;
        if (i == 61) r.values[1].reset();
        profile.push_back(r);
    }
    d.profile = profile;
    d.events = {{36, 0, now - 2 * kDay},       {37, 0, now - 2 * kDay + 60}, {23, 10, now - kDay},
                {24, 0, now - kDay + 60},      {23, 20, now - kDay + 120},   {29, 0, now - 3600},
                {44, 0, now - 1200, true},     {45, 0, now - 600}};
    return d;
}

float energy(std::uint32_t raw, int scaler) { return static_cast<float>(std::pow(10.0, scaler) * raw / 1000.0); }

// The plug-ins share the test's foundation, so they run on its fake clock.
class PolledMeter : public ::testing::TestWithParam<Line> {
protected:
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
    Sl7000Data data = meterData(now);
};

TEST_P(PolledMeter, EveryGetterReturnsTheMetersData) {
    PolledSl7000 m(data, GetParam());
    ASSERT_NE(nullptr, m.driver);
    EXPECT_EQ("SL7000", m.driver->getName());
    EXPECT_EQ("1.0.7", m.driver->getVersion());
    m.engine.setClockOffset(-40);
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    EXPECT_EQ(tools::now() - 40, m.driver->getTime());

    // Billing: forty days back reads all twelve stored periods, then the
    // current registers, stamped by the meter's clock.
    std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(now - 40 * kDay));
    ASSERT_TRUE(billing);
    ASSERT_EQ(13u * 4, billing->size());
    auto b = billing->begin();
    for (std::size_t p = 0; p <= data.billing.size(); ++p) {
        bool current = p == data.billing.size();
        const Sl7000Data::Registers& regs = current ? data.current : data.billing[p].registers;
        for (int c = 0; c < 4; ++c, ++b) {
            EXPECT_EQ(PolledSl7000::kFeeder, b->idFiders);
            EXPECT_EQ(current ? now - 40 : data.billing[p].date, b->DT);
            EXPECT_EQ(c + 1, b->Dr);
            EXPECT_EQ(current ? 1 : 0, b->tp);
            EXPECT_FLOAT_EQ(energy(regs[c][0], -1), b->Zn1);
            EXPECT_FLOAT_EQ(energy(regs[c][1], -1), b->Zn2);
            EXPECT_FLOAT_EQ(energy(regs[c][2], -1), b->Zn3);
            EXPECT_FLOAT_EQ(energy(regs[c][3], -1), b->Zn4);
        }
    }

    // Profile: every record from a day back, at its interval's end.
    long from = now - kDay;
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(from));
    ASSERT_TRUE(profile);
    std::vector<DGR> expected;
    for (const Sl7000Data::ProfileRecord& r : data.profile) {
        if (r.time < from / 60 * 60) continue;  // the range is asked to the minute
        for (int c = 0; c < 4; ++c) {
            if (!r.values[c]) continue;
            DGR g;
            g.DT = static_cast<int32_t>(r.time);
            g.Dr = c + 1;
            g.VAL = static_cast<float>(*r.values[c] * std::pow(10.0, data.channelScalers[c] - 3));
            expected.push_back(g);
        }
    }
    ASSERT_EQ(expected.size(), profile->size());
    auto g = profile->begin();
    for (const DGR& e : expected) {
        EXPECT_EQ(e.DT, g->DT);
        EXPECT_EQ(e.Dr, g->Dr);
        EXPECT_FLOAT_EQ(e.VAL, g->VAL);
        std::time_t t = g->DT;
        std::tm local{};
        localtime_r(&t, &local);
        EXPECT_EQ((local.tm_hour * 60 + local.tm_min) / 30 + 1, g->Ind);
        EXPECT_EQ(100, g->rcode);
        EXPECT_EQ(PolledSl7000::kFeeder, g->idFiders);
        ++g;
    }

    std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
    ASSERT_TRUE(multim);
    ASSERT_EQ(1u, multim->size());
    const DMultim& v = multim->front();
    EXPECT_EQ(now - 40, v.dt);
    EXPECT_EQ(PolledSl7000::kFeeder, v.idFiders);
    EXPECT_FLOAT_EQ(50.02f, v.FREQ);
    EXPECT_FLOAT_EQ(5.0f, v.IA);
    EXPECT_FLOAT_EQ(5.2f, v.IC);
    EXPECT_FLOAT_EQ(230.2f, v.UB);
    EXPECT_FLOAT_EQ(1.15f, v.WA);
    EXPECT_FLOAT_EQ(1.19f, v.WC);
    EXPECT_FLOAT_EQ(1.18f, v.VAB);
    EXPECT_FLOAT_EQ(10.0f, v.PFANGA);
    EXPECT_FLOAT_EQ(11.0f, v.PFANGB);
    EXPECT_FLOAT_EQ(120.0f, v.PHANGB);
    EXPECT_FLOAT_EQ(240.0f, v.PHANGC);

    // Events of the last two days, newest first; 24, 29 and 21023 are not stored.
    std::unique_ptr<std::list<DJournal>> journal(m.driver->getDJournal(now - 2 * kDay));
    ASSERT_TRUE(journal);
    std::vector<std::pair<long, int>> events;
    for (const DJournal& e : *journal) events.emplace_back(e.dt, e.IDSOB);
    EXPECT_EQ((std::vector<std::pair<long, int>>{{now - 600, 51},
                                                 {now - 1200, 50},
                                                 {now - kDay, 117},
                                                 {now - 2 * kDay + 60, 2},
                                                 {now - 2 * kDay, 1}}),
              events);

    // The clock is set to the second.
    m.driver->SetTime();
    EXPECT_EQ(0, m.engine.clockOffset());
    m.driver->CloseSession();
    EXPECT_FALSE(m.engine.associated());
}

// A meter set to a zone with summer time states the offset in force in its
// date-times, summer hour included (CEST: deviation -120, status 80). A right
// one reads in step, a SET leaves it where it was, and its profile records,
// billing dates and events land at the instants it holds; in winter and in
// Moscow alike.
TEST(MeterStatingItsZone, ARightClockReadsInStepAndEveryDateLandsAtItsInstant) {
    struct Case {
        const char* zone;
        int month;
        Bytes deviationAndStatus;
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 7, {0xFF, 0x88, 0x80}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1, {0xFF, 0xC4, 0x00}},
        {"EET-2EEST,M3.5.0/3,M10.5.0/4", 7, {0xFF, 0x4C, 0x80}},
        {"MSK-3", 7, {0xFF, 0x4C, 0x00}},
    };
    for (const Case& c : cases) {
        testing_support::PinnedTimeZone zone{c.zone};
        testing_support::FakeClock clock{localTime(2026, c.month, 15, 12, 0, 0)};
        const long now = tools::now();
        Sl7000Data data = meterData(now);
        data.clockZone.statesLocalOffset = true;
        PolledSl7000 m(data, Line::Tcp);
        const std::string row = std::string(c.zone) + " month " + std::to_string(c.month);
        ASSERT_TRUE(m.driver->HandShakeRemoute(3)) << row;
        EXPECT_EQ(now, m.driver->getTime()) << row;

        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - kDay));
        ASSERT_TRUE(profile) << row;
        std::vector<long> expected;
        for (const Sl7000Data::ProfileRecord& r : data.profile) {
            if (r.time >= now - kDay && r.values[0]) expected.push_back(r.time);
        }
        std::vector<long> slots;
        for (const DGR& g : *profile) {
            if (g.Dr == 1) slots.push_back(g.DT);
        }
        EXPECT_EQ(expected, slots) << row;

        std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(now - 40 * kDay));
        ASSERT_TRUE(billing) << row;
        std::set<long> periodDates;
        for (const Sl7000Data::BillingPeriod& p : data.billing) periodDates.insert(p.date);
        int stored = 0;
        for (const DAutoread& b : *billing) {
            if (b.tp == 1) continue;  // the current registers, stamped now
            EXPECT_EQ(1u, periodDates.count(b.DT)) << row << " " << b.DT;
            ++stored;
        }
        EXPECT_GT(stored, 0) << row;

        std::unique_ptr<std::list<DJournal>> journal(m.driver->getDJournal(now - 2 * kDay));
        ASSERT_TRUE(journal) << row;
        ASSERT_FALSE(journal->empty()) << row;
        EXPECT_EQ(now - 600, journal->front().dt) << row;

        m.driver->SetTime();
        EXPECT_EQ(0, m.engine.clockOffset()) << row;
        const Bytes set = m.engine.received().back();
        EXPECT_EQ(c.deviationAndStatus, Bytes(set.end() - 6, set.end() - 3)) << row;
        m.driver->CloseSession();
    }
}

INSTANTIATE_TEST_SUITE_P(LoopbackTcp, PolledMeter, ::testing::Values(Line::Tcp));
INSTANTIATE_TEST_SUITE_P(PseudoTerminal, PolledMeter, ::testing::Values(Line::Pty));

// ---- what the getters ask for --------------------------------------------------------

class Getters : public ::testing::Test {
protected:
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
};

// The begin and end the driver asked the profile buffer for.
std::pair<Bytes, Bytes> askedRange(const Sl7000Session& s) {
    const Bytes head{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x07, 0x00, 0x00, 0x63, 0x01, 0x00, 0xFF, 0x02, 0x01};
    for (const Bytes& frame : s.sent()) {
        if (frame.size() != 57 + 14) continue;
        Bytes info(frame.begin() + 11, frame.end() - 3);
        if (!std::equal(head.begin(), head.end(), info.begin())) continue;
        return {Bytes(info.begin() + 26, info.begin() + 33), Bytes(info.begin() + 40, info.begin() + 47)};
    }
    return {};
}

TEST_F(Getters, ProfileRangeRunsFromTheLaterOfStartAndOldestToADayAfterNewest) {
    Sl7000Data data = metersim::demoSl7000(now, 2);
    long first = data.profile.front().time;
    long last = data.profile.back().time;
    auto utc7 = [](long t) {
        protocol::UTC u(t);
        return Bytes(u.bytes.begin(), u.bytes.begin() + 7);
    };
    struct Case {
        long from;
        std::size_t records;
        long begin;
    };
    for (const Case& c : {Case{first - 10 * kDay, data.profile.size() * 4, first},
                          Case{last - 3600, 3 * 4, last - 3600}}) {
        Sl7000Session s(data);
        ASSERT_TRUE(s.open());
        std::unique_ptr<std::list<DGR>> got(s.driver.getDGr(c.from));
        ASSERT_TRUE(got);
        EXPECT_EQ(c.records, got->size());
        EXPECT_EQ(std::make_pair(utc7(c.begin), utc7(last + kDay)), askedRange(s));
    }
}

TEST_F(Getters, ProfileWithNothingClosedSinceStartIsEmptyWithoutARangeRead) {
    Sl7000Data data = metersim::demoSl7000(now, 2);
    for (long from : {0L, now - 600, data.profile.back().time + kDay + 1800}) {
        Sl7000Session s(data);
        ASSERT_TRUE(s.open());
        std::size_t before = s.sent().size();
        std::unique_ptr<std::list<DGR>> got(s.driver.getDGr(from));
        ASSERT_TRUE(got) << from;
        EXPECT_TRUE(got->empty()) << from;
        EXPECT_EQ(before + 2, s.sent().size()) << from;  // the two parameter reads only
    }
}

TEST_F(Getters, ProfilePeriodOfZeroOrBeyondSixteenBitsIsAFailedRead) {
    Sl7000Data data = metersim::demoSl7000(now, 1);
    data.period = 0;
    Sl7000Session s(data);
    ASSERT_TRUE(s.open());
    EXPECT_EQ(nullptr, s.driver.getDGr(now - kDay));
    EXPECT_NE(std::string::npos, s.log().find("Profile data. Error while processing the data"));

    // Wider kinds must not wrap into a negative or huge number of minutes.
    for (const Bytes& period : {metersim::encode::u32(0xFFFFFFFF), metersim::encode::u32(0x10000),
                                metersim::encode::i32(-30)}) {
        Sl7000Session wide(metersim::demoSl7000(now, 1));
        wide.engine.update([&](metersim::MeterDescription& meter) {
            meter.set(1, "0.0.136.0.1.255", 2,
                      metersim::encode::structure({period, metersim::encode::u8(1), metersim::encode::u8(0)}));
        });
        ASSERT_TRUE(wide.open());
        EXPECT_EQ(nullptr, wide.driver.getDGr(now - kDay)) << int(period[0]);
    }
}

// A profile value is the meter's raw number times 10^(scaler - 3), rounded
// to a float once: rounded before its scaler as well, 1234.5677 came out as
// 1234.5676. A raw number above 2^24 has no float of its own (16777217 is
// 16777216 as a float), so it shows a value computed through a float.
TEST_F(Getters, ProfileValuesAreRoundedOnceFromTheRawNumberAndItsScaler) {
    Sl7000Data data = metersim::demoSl7000(now, 1);
    struct Case {
        std::uint32_t raw;
        std::array<int, 4> scalers;
        std::array<float, 4> values;
    };
    const Case cases[] = {
        {12345677, {-1, -2, -3, 0}, {1234.5677f, 123.45677f, 12.345677f, 12345.677f}},
        {12345677, {1, 2, 3, -4}, {123456.77f, 1234567.7f, 12345677.0f, 1.2345677f}},
        {16777217, {-3, -1, 1, 4}, {16.777217f, 1677.7217f, 167772.17f, 167772170.0f}},
    };
    for (const Case& c : cases) {
        for (Sl7000Data::ProfileRecord& r : data.profile) r.values = {c.raw, c.raw, c.raw, c.raw};
        data.channelScalers = c.scalers;
        PolledSl7000 m(data, Line::Tcp);
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 3 * 3600));
        ASSERT_TRUE(profile);
        ASSERT_EQ(6u * 4, profile->size());
        for (const DGR& g : *profile) {
            EXPECT_EQ(c.values[g.Dr - 1], g.VAL) << c.raw << " scaler " << c.scalers[g.Dr - 1];
        }
    }
}

TEST_F(Getters, BillingDepthFollowsTheDaysSinceTheLastReading) {
    Sl7000Data data = metersim::demoSl7000(now, 1);
    struct Case {
        long from;
        std::size_t records;
        const char* name;  // the stored-periods object asked for
    };
    for (const Case& c : {Case{now - 40 * kDay, 13 * 4, "0.1.98.1.0.112"}, Case{now - 7 * kDay, 8 * 4, "0.1.98.1.0.107"},
                          Case{now - 3600, 4, nullptr}, Case{now + kDay, 4, nullptr}}) {
        Sl7000Session s(data);
        std::unique_ptr<std::list<DAutoread>> got(s.driver.getDAutoread(c.from));  // opens the link itself
        ASSERT_TRUE(got);
        EXPECT_EQ(c.records, got->size());
        EXPECT_EQ(1, got->back().tp);
        bool asked = false;
        for (const Bytes& frame : s.sent()) {
            Bytes wanted = protocol::SL::CreateQueryData(7, 2, c.name ? c.name : "0.1.98.1.0.100");
            asked = asked || (frame.size() > 14 && Bytes(frame.begin() + 11, frame.end() - 3) == wanted);
        }
        EXPECT_EQ(c.name != nullptr, asked);
    }
}

TEST_F(Getters, JournalFromZeroKeepsTheLastHalfHour) {
    Sl7000Data data;
    data.events = {{36, 0, now - 3600}, {37, 0, now - 1700}};
    Sl7000Session s(data);
    ASSERT_TRUE(s.open());
    std::unique_ptr<std::list<DJournal>> got(s.driver.getDJournal(0));
    ASSERT_TRUE(got);
    ASSERT_EQ(1u, got->size());
    EXPECT_EQ(2, got->front().IDSOB);

    Sl7000Data empty;
    Sl7000Session quiet(empty);
    ASSERT_TRUE(quiet.open());
    std::unique_ptr<std::list<DJournal>> none(quiet.driver.getDJournal(0));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

struct RefusedReadCase {
    const char* name;
    // What the meter refuses, with object-undefined.
    std::function<void(metersim::MeterDescription&, long refusedDay)> refuse;
    long giveUp;     // the day the host gave up, as days before now's (0: none)
    bool read;       // a list comes back (null: the read failed)
    long heldBack;   // the day held back, as days before now's (-1: none)
    bool passedOver;
};

// A read the meter answers with a data-access-result in place of its Data is
// a refusal, never a read without data: the profile's first date, the
// journal's (the day of its newest stored event) or the billing periods'
// (the first billing day not stored) is held back until the host gives it
// up, then passed over; the current readings are read all the same. from is
// 09.03 10:20, a day before now.
TEST_F(Getters, AReadRefusedWithADataAccessResultIsHeldBackNotReadAsEmpty) {
    auto refuseWhole = [](unsigned short classId, const char* name) {
        return [classId, name](metersim::MeterDescription& d, long) {
            d.refusals[metersim::CosemAttribute::of(classId, name, 2)] = 4;
        };
    };
    // Refuses the profile ranges that begin on the refused day only.
    auto refuseRangesOf = [](metersim::MeterDescription& d, long refusedDay) {
        const metersim::CosemAttribute buffer = metersim::CosemAttribute::of(7, "0.0.99.1.0.255", 2);
        metersim::GetHandler original = d.objects[buffer];
        d.objects[buffer] = [original, refusedDay](const metersim::GetRequest& r) -> std::optional<Bytes> {
            std::optional<metersim::TimeRange> range = metersim::parseRange(r.access);
            if (range && tools::localMidnightAfter(range->from, 0) == refusedDay) return std::nullopt;
            return original(r);
        };
    };
    struct Table {
        const char* name;
        std::function<bool(protocol::SL&, long from)> read;  // whether a list came
    };
    const Table profile{"profile", [](protocol::SL& d, long from) {
                            return std::unique_ptr<std::list<DGR>>(d.getDGr(from)) != nullptr;
                        }};
    const Table journal{"journal", [](protocol::SL& d, long from) {
                            return std::unique_ptr<std::list<DJournal>>(d.getDJournal(from)) != nullptr;
                        }};
    const Table billing{"billing", [](protocol::SL& d, long from) {
                            std::unique_ptr<std::list<DAutoread>> rows(d.getDAutoread(from));
                            // The current readings come all the same.
                            return rows && rows->size() >= 4 && rows->back().tp == 1;
                        }};
    const struct {
        const Table& table;
        RefusedReadCase c;
    } cases[] = {
        {profile, {"whole buffer refused", refuseWhole(7, "0.0.99.1.0.255"), 0, false, 1, false}},
        {profile, {"first date given up, refused again", refuseWhole(7, "0.0.99.1.0.255"), 1, false, 0, true}},
        {profile, {"first date given up, the next answered", refuseRangesOf, 1, true, -1, true}},
        {journal, {"log refused", refuseWhole(7, "0.0.99.98.0.255"), 0, false, 1, false}},
        {journal, {"log refused, its day given up", refuseWhole(7, "0.0.99.98.0.255"), 1, true, -1, true}},
        {billing, {"periods' count refused", refuseWhole(3, "0.0.0.1.1.255"), 0, true, 0, false}},
        {billing, {"periods' count refused, the day given up", refuseWhole(3, "0.0.0.1.1.255"), 0, true, -1, true}},
    };
    for (const auto& [table, c] : cases) {
        SCOPED_TRACE(std::string(table.name) + ": " + c.name);
        Sl7000Session s(metersim::demoSl7000(now, 3));
        const long refusedDay = tools::localMidnightAfter(now, -1);
        s.engine.update([&](metersim::MeterDescription& d) { c.refuse(d, refusedDay); });
        ASSERT_TRUE(s.open());
        // The meter's one event log is the journal read's first part, the
        // stored periods the billing read's: neither is read by date.
        const int part = &table == &profile ? 0 : 1;
        if (c.passedOver) s.driver.refusedDay.givenUp.insert({tools::localMidnightAfter(now, -c.giveUp), part});
        EXPECT_EQ(c.read, table.read(s.driver, now - kDay));
        const protocol::Refusal heldBack =
            c.heldBack < 0 ? protocol::Refusal{} : protocol::Refusal{tools::localMidnightAfter(now, -c.heldBack), part};
        EXPECT_EQ(heldBack, s.driver.refusedDay.heldBack);
        EXPECT_EQ(c.passedOver, !s.driver.refusedDay.passedOver.empty());
        EXPECT_NE(std::string::npos, s.log().find("refused by meter with data-access-result 4 (object-undefined)"))
            << s.log();
    }
}

// A reply the line spoils, every time: damaged, lost, or cut short to a
// Data of one or two bytes that is no whole Data. The read fails: it is no
// refusal (nothing held back, so nothing given up) and no read without data.
TEST_F(Getters, AReplySpoiledOnTheLineIsAFailedReadNeitherRefusedNorEmpty) {
    using metersim::ReplyDamage;
    struct Read {
        const char* name;
        unsigned short classId;
        const char* logicalName;
        std::function<bool(protocol::SL&, long from)> read;  // whether a list came
        std::size_t wholeReply;  // the bytes of the whole reply's APDU, when few
    };
    const std::size_t many = 1000;
    const Read reads[] = {
        {"profile buffer", 7, "0.0.99.1.0.255",
         [](protocol::SL& d, long from) { return std::unique_ptr<std::list<DGR>>(d.getDGr(from)) != nullptr; }, many},
        {"event log", 7, "0.0.99.98.0.255",
         [](protocol::SL& d, long from) {
             return std::unique_ptr<std::list<DJournal>>(d.getDJournal(from)) != nullptr;
         },
         many},
        // 11 nn
        {"billing periods' count", 3, "0.0.0.1.1.255",
         [](protocol::SL& d, long from) {
             return std::unique_ptr<std::list<DAutoread>>(d.getDAutoread(from)) != nullptr;
         },
         6},
        // The one period since from.
        {"billing periods", 7, "0.1.98.1.0.101",
         [](protocol::SL& d, long from) {
             return std::unique_ptr<std::list<DAutoread>>(d.getDAutoread(from)) != nullptr;
         },
         many},
    };
    // C4 01 invoke 00, then the Data.
    const ReplyDamage damages[] = {{Fault::CorruptFcs, std::nullopt}, {Fault::Silence, std::nullopt},
                                   {std::nullopt, 5}, {std::nullopt, 6}};
    for (const Read& r : reads) {
        for (const ReplyDamage& damage : damages) {
            if (damage.apduBytes >= r.wholeReply) continue;
            SCOPED_TRACE(std::string(r.name) + (damage.frames ? ", frames spoiled" : ", cut to ") +
                         (damage.apduBytes ? std::to_string(*damage.apduBytes) : std::string()));
            Sl7000Session s(metersim::demoSl7000(now, 3));
            s.engine.update([&](metersim::MeterDescription& d) {
                d.damagedGets[metersim::CosemAttribute::of(r.classId, r.logicalName, 2)] = damage;
                // Whole, not in blocks: a Data cut short in a normal response.
                d.blockSize = 0;
            });
            ASSERT_TRUE(s.open());
            EXPECT_FALSE(r.read(s.driver, now - kDay));
            EXPECT_FALSE(s.driver.refusedDay.heldBack);
            EXPECT_TRUE(s.driver.refusedDay.passedOver.empty());
        }
    }
}

// A refused association fails the handshake at once with the meter's reason,
// and no getter tries again within the visit.
TEST_F(Getters, RefusedAssociationFailsTheHandshakeWithItsReason) {
    for (const testing_support::RefusedAssociation& c : testing_support::refusedAssociations()) {
        metersim::MeterDescription meter = metersim::sl7000Meter(Sl7000Data{});
        c.meter(meter);
        Sl7000Session s(meter, c.wrongPassword ? "WRONGPWD" : "ABCDEFGH");
        EXPECT_FALSE(s.open()) << c.what;
        EXPECT_FALSE(s.driver.associated());
        std::size_t sent = s.sent().size();
        EXPECT_EQ(3u, sent) << c.what;  // SNRM, one association request, the RR of its answer
        EXPECT_EQ(nullptr, std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)));
        EXPECT_EQ(nullptr, std::unique_ptr<std::list<DAutoread>>(s.driver.getDAutoread(0)));
        EXPECT_EQ(0, s.driver.getTime());
        EXPECT_EQ(sent, s.sent().size()) << c.what;
        std::string log = s.log();
        EXPECT_NE(std::string::npos, log.find(c.reason)) << c.what;
        EXPECT_EQ(std::string::npos, log.find("Error connection to meter!")) << c.what;
    }
}

// ---- faults ----------------------------------------------------------------------

using Operation = std::function<bool(protocol::SL&, long now)>;

struct Spoiled {
    const char* name;
    Operation failed;  // runs the operation; true when it reported failure
};

const Spoiled kOperations[] = {
    {"getTime", [](protocol::SL& d, long) { return d.getTime() == 0; }},
    {"getDGr", [](protocol::SL& d, long now) { return std::unique_ptr<std::list<DGR>>(d.getDGr(now - kDay)) == nullptr; }},
    {"getDAutoread",
     [](protocol::SL& d, long now) { return std::unique_ptr<std::list<DAutoread>>(d.getDAutoread(now - 5 * kDay)) == nullptr; }},
    {"getDMultim", [](protocol::SL& d, long) { return std::unique_ptr<std::list<DMultim>>(d.getDMultim(0)) == nullptr; }},
    {"getDJournal",
     [](protocol::SL& d, long now) { return std::unique_ptr<std::list<DJournal>>(d.getDJournal(now - kDay)) == nullptr; }},
};

class FaultOnFirstReply : public ::testing::TestWithParam<Fault> {
protected:
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
};

TEST_P(FaultOnFirstReply, EveryOperationFailsAndTheNextOneWorks) {
    Sl7000Data data = metersim::demoSl7000(tools::now(), 2);
    for (const Spoiled& op : kOperations) {
        Sl7000Session s(data);
        ASSERT_TRUE(s.open());
        s.spoilNext(GetParam());
        EXPECT_TRUE(op.failed(s.driver, tools::now())) << op.name;
        // A new request finds the meter again.
        EXPECT_NE(0, s.driver.getTime()) << op.name;
    }
}

TEST_P(FaultOnFirstReply, HandshakeTriesAgain) {
    Sl7000Session s;
    s.spoilNext(GetParam());
    EXPECT_TRUE(s.driver.HandShakeRemoute(2));
    Sl7000Session once;
    once.spoilNext(GetParam());
    EXPECT_FALSE(once.driver.HandShakeRemoute(1));
}

INSTANTIATE_TEST_SUITE_P(EachFault, FaultOnFirstReply,
                         ::testing::Values(Fault::CorruptFcs, Fault::DropByte, Fault::Silence, Fault::Truncate,
                                           Fault::OversizedLength));

TEST(FaultInsideLongProfile, ACorruptOrLostFrameIsAskedForAgainAndNothingIsLost) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
    Sl7000Data data = metersim::demoSl7000(now, 10);
    for (Fault fault : {Fault::CorruptFcs, Fault::Silence}) {
        Sl7000Session s(data);
        ASSERT_TRUE(s.open());
        // The configuration and parameter reads take a frame each; then the range reply.
        s.engine.injectFault(fault, s.engine.framesSent() + 2 + 40);
        std::unique_ptr<std::list<DGR>> got(s.driver.getDGr(now - 10 * kDay));
        ASSERT_TRUE(got);
        EXPECT_EQ(data.profile.size() * 4, got->size());
    }
}

}  // namespace

namespace {

// The simulator program's sl7000 meter, as db/demo.sql polls it: address 17
// given on its command line, no password.
TEST(DemoMeter, AnswersEveryGetterAsTheDemoPollsIt) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    std::optional<metersim::MeterDescription> meter = metersim::namedMeter("sl7000");
    ASSERT_TRUE(meter);
    meter->address.lower = 17;
    Sl7000Session s(*meter, "");
    s.driver.address = "17";
    ASSERT_TRUE(s.open());
    long now = tools::now();
    EXPECT_NEAR(now, s.driver.getTime(), 5);
    std::unique_ptr<std::list<DGR>> profile(s.driver.getDGr(now - 2 * kDay));
    ASSERT_TRUE(profile);
    EXPECT_GE(profile->size(), 4u * 95);
    std::unique_ptr<std::list<DAutoread>> billing(s.driver.getDAutoread(now - 60 * kDay));
    ASSERT_TRUE(billing);
    EXPECT_EQ(13u * 4, billing->size());
    EXPECT_TRUE(std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)));
    std::unique_ptr<std::list<DJournal>> journal(s.driver.getDJournal(now - 60 * kDay));
    ASSERT_TRUE(journal);
    EXPECT_EQ(5u, journal->size());
}

// The named meters that write every datablock length as 82 hh ll and that
// refuse a PDU size of 0: the first reads as the plain one does, the second
// refuses the driver's association.
TEST(NamedMeters, LongBlockLengthsReadAlikeAndAStrictPduSizeRefuses) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    long now = tools::now();
    auto profileOf = [&](const char* name) {
        std::optional<metersim::MeterDescription> meter = metersim::namedMeter(name);
        EXPECT_TRUE(meter) << name;
        Sl7000Session s(*meter, "");
        EXPECT_TRUE(s.open()) << name;
        std::unique_ptr<std::list<DGR>> profile(s.driver.getDGr(now - 2 * kDay));
        std::unique_ptr<std::list<DAutoread>> billing(s.driver.getDAutoread(now - 400 * kDay));
        std::vector<std::pair<long, float>> values;
        if (profile) {
            for (const DGR& g : *profile) values.emplace_back(g.DT * 4L + g.Dr, g.VAL);
        }
        if (billing) {
            for (const DAutoread& a : *billing) {
                if (a.tp == 0) values.emplace_back(a.DT * 4L + a.Dr, a.Zn1);
            }
        }
        return values;
    };
    std::vector<std::pair<long, float>> plain = profileOf("sl7000");
    EXPECT_GT(plain.size(), 4u * 95 + 4u * 12);
    EXPECT_EQ(plain, profileOf("sl7000-long-lengths"));

    std::optional<metersim::MeterDescription> strict = metersim::namedMeter("sl7000-strict-pdu");
    ASSERT_TRUE(strict);
    Sl7000Session s(*strict, "");
    EXPECT_FALSE(s.open());
}

}  // namespace

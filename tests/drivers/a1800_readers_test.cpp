// The A1800 driver's C12.19 readers on a scripted line, the tables encoded by
// the simulated meter's encoder or by hand as C12.19 lays them out: the
// configuration read, the load profile's request sizes and walk, the billing
// readings, the instantaneous values and the event journal, each failure
// ending in null.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "a1800store.h"
#include "helpers/a1800_line.h"
#include "helpers/midnight_passes.h"

namespace {

using protocol::Bytes;
using testing_support::A1800Line;
using testing_support::localTime;

// A scripted A1800 whose tables come from the simulator's encoder.
class ScriptedA1800 : public A1800Line {
public:
    // The driver's clock and the meter's data share one now, so the ages of profile blocks and
    // self-reads worked out by the driver agree with what the encoder put in the tables.
    explicit ScriptedA1800(long now = localTime(2024, 7, 10, 12, 40, 0)) : data(metersim::demoA1800(now)) {
        clock.set(now);
    }

    // Queues one exchange: the acknowledgement of the driver's request, then the table's bytes
    // wrapped as a response. Nothing here checks which table is asked for, so calls must follow
    // the order in which the driver sends its requests.
    void table(const Bytes& bytes) {
        ack();
        reply(tableResponse(bytes));
    }
    // The request is acknowledged, so the packet itself got through; the answer is then a single
    // non-zero byte with no table data behind it.
    void refused() {
        ack();
        reply({0x05});
    }
    // The configuration read, scripted and run.
    void configure() {
        // The tables are encoded at this moment, so a test that wants another number format,
        // occurrence count or number of self-reads kept must change data before it calls configure
        // or logOn.
        table(metersim::c1219GeneralConfig(data));
        table(metersim::c1219Nameplate());
        table(metersim::c1219RegisterLimits(data));
        driver.ReadConfig();
    }
    // A logon the scripted meter answers, with its configuration read.
    void logOn() {
        // Bytes 8 to 15 of the identification, here 1 to 8, are the ticket. The four replies below
        // answer the four logon requests in turn, and the three configuration tables must follow
        // because the handshake reads them too.
        Bytes ident{0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x00};
        for (const Bytes& r : {ident, Bytes{0x00, 0x00, 0x80, 0x05, 0x00}, Bytes{0x00},
                               Bytes{0x00, 0x09, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}}) {
            ack();
            A1800Line::reply(r);
        }
        table(metersim::c1219GeneralConfig(data));
        table(metersim::c1219Nameplate());
        table(metersim::c1219RegisterLimits(data));
        // A failed ASSERT returns from this helper alone; the calling test runs on, and its later
        // expectations then fail as well.
        ASSERT_TRUE(driver.HandShakeRemoute(0));
    }
    // The data of each request packet the driver sent.
    std::vector<Bytes> requests() const {
        std::vector<Bytes> found;
        // A packet has 6 bytes before its data and 2 of CRC after it, so anything of 8 bytes or
        // fewer, such as a lone acknowledgement, carries no request. EE 01 00 00 00 01 20 38 14
        // gives just 20.
        for (const Bytes& s : line.sent) {
            if (s.size() > 8) found.emplace_back(s.begin() + 6, s.end() - 2);
        }
        return found;
    }

    // Members are built in the order declared: the zone has to stand before data, because
    // demoA1800 runs in data's initializer and should find the zone already pinned.
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    metersim::A1800Data data;
};

template <class Row>
std::unique_ptr<std::list<Row>> ownedRows(std::list<Row>* rows) {
    // The readers hand back a raw pointer that the caller must delete. A null stays null in the
    // unique_ptr, so a test can assert on the result before it looks at the rows.
    return std::unique_ptr<std::list<Row>>(rows);
}

Bytes offsetRead(unsigned short table, long offset, unsigned short count) {
    // High bytes go first: two for the table, three for the offset, two for the count. Table 64
    // from offset 0 for 5640 bytes (0x1608) becomes 3F 00 40 00 00 00 16 08. The count has 16
    // bits, so a longer read has to be split.
    return {0x3F, static_cast<unsigned char>(table >> 8), static_cast<unsigned char>(table),
            static_cast<unsigned char>(offset >> 16), static_cast<unsigned char>(offset >> 8),
            static_cast<unsigned char>(offset), static_cast<unsigned char>(count >> 8),
            static_cast<unsigned char>(count)};
}

TEST(A1800ConfigRead, ReadsTablesZeroTwoAndTwentyOneIntoTheDriver) {
    ScriptedA1800 m;
    m.configure();
    EXPECT_TRUE(m.log.has("Read config tables", tools::MSG_INFO));
    EXPECT_EQ((std::vector<Bytes>{{0x30, 0, 0}, {0x30, 0, 2}, {0x30, 0, 21}}), m.requests());
    EXPECT_EQ(10, m.driver.generalConfig().FORMAT_CONTROL_3.NI_FORMAT1);
    EXPECT_EQ("3P4W", m.driver.deviceDefinition().ELECTRIC_DEVICE->E_ED_CONFIG);
    EXPECT_EQ(35, m.driver.registers().NBR_SELF_READS);

    // A gas nameplate type leaves the device definition empty without error.
    ScriptedA1800 gas;
    // Byte 7 of table 0 holds the nameplate type, which is 2 in the demo meter's table.
    Bytes table0 = metersim::c1219GeneralConfig(gas.data);
    table0[7] = 0;
    gas.table(table0);
    gas.table(metersim::c1219Nameplate());
    gas.table(metersim::c1219RegisterLimits(gas.data));
    EXPECT_NO_THROW(gas.driver.ReadConfig());
    EXPECT_FALSE(gas.driver.deviceDefinition().ELECTRIC_DEVICE);
}

TEST(A1800ConfigRead, ARefusedTableThrowsItsNumberAndKeepsWhatWasRead) {
    struct Case {
        int answered;  // tables answered before the refusal
        // The code is 101 plus the number of tables already answered, not the table's own number:
        // a refused table 21 throws 103.
        int thrown;
    };
    for (const Case& c : {Case{0, 101}, Case{1, 102}, Case{2, 103}}) {
        ScriptedA1800 m;
        // Two tables are enough, as at most two are answered before the refusal.
        const Bytes tables[] = {metersim::c1219GeneralConfig(m.data), metersim::c1219Nameplate()};
        for (int i = 0; i < c.answered; ++i) m.table(tables[i]);
        m.refused();
        try {
            m.driver.ReadConfig();
            ADD_FAILURE() << c.thrown;
        } catch (int code) {
            EXPECT_EQ(c.thrown, code);
        }
        // Each table is stored as soon as it is decoded, so a later refusal does not undo it: the
        // nameplate type is 2 once table 0 was answered and still 0 before. Table 21 comes last
        // and is the refused one at the latest, hence the constant 0 for its field.
        EXPECT_EQ(c.answered >= 1 ? 2 : 0, m.driver.generalConfig().NAMEPLATE_TYPE) << c.thrown;
        EXPECT_EQ(c.answered >= 2, m.driver.deviceDefinition().ELECTRIC_DEVICE.has_value()) << c.thrown;
        EXPECT_EQ(0, m.driver.registers().NBR_SELF_READS) << c.thrown;
    }
    // A table 0 that ends early fails like a refused one.
    ScriptedA1800 m;
    Bytes table0 = metersim::c1219GeneralConfig(m.data);
    // The response itself is well formed; it is the table inside that stops before its fields do,
    // so this failure comes from decoding and not from the line.
    table0.resize(20);
    m.table(table0);
    EXPECT_THROW(m.driver.ReadConfig(), int);
}

// The profile tables scripted for one read: 61, 62, then 64 as given.
void scriptProfile(ScriptedA1800& m, const Bytes& table64) {
    // Tables 61 and 62 are encoded from data here, after configure, so a test can still change the
    // interval, the blocks kept, the scalars or the divisors until this call.
    m.table(metersim::c1219ProfileLimits(m.data));
    m.table(metersim::c1219ProfileSelection(m.data));
    m.table(table64);
}

TEST(A1800Profile, TheRequestCoversTheDaysAskedInBlocksOfNinetyFourBytes) {
    // The case times are worked out before any ScriptedA1800 exists to pin the zone, so the test
    // needs a pin of its own.
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    struct Case {
        const char* what;
        long now;
        long from;
        int interval;
        int depth;
        unsigned short blocksKept;
        std::vector<Bytes> reads;  // the table 64 requests
        int depthAfter;
    };
    const long july = localTime(2024, 7, 10, 12, 40, 0);
    // A block holds 8 intervals in 94 bytes. At 30 minutes a day has 48 intervals, so 6 blocks or
    // 564 bytes, and ten days take 5640; at 60 minutes a day takes 3 blocks or 282 bytes, at 15
    // minutes 12 blocks or 1128. A meter that keeps 10 blocks caps the read at 940 bytes whatever
    // the days asked.
    const Case cases[] = {
        {"ten days at 30 minutes", july, july - 10 * 86400, 30, 60, 1000, {offsetRead(64, 0, 5640)}, 60},
        {"from last year counts the leap year's 31 December", localTime(2025, 1, 5, 10, 0, 0),
         localTime(2024, 12, 30, 10, 0, 0), 30, 60, 1000, {offsetRead(64, 0, 6 * 564)}, 60},
        {"depth 0 reads 30 days", july, july - 40 * 86400, 60, 0, 1000, {offsetRead(64, 0, 30 * 282)}, 30},
        {"from in the future reads one day", july, july + 86400, 30, 60, 1000, {offsetRead(64, 0, 564)}, 60},
        {"no further than the meter keeps", july, july - 10 * 86400, 30, 60, 10, {offsetRead(64, 0, 940)}, 60},
        // 94 x 60 x 12 = 67 680 bytes would wrap the 16-bit count: read in
        // pieces of at most 256 packets.
        {"beyond one read in pieces", july, july - 60 * 86400, 15, 60, 1000,
         {offsetRead(64, 0, 30716), offsetRead(64, 30716, 30716), offsetRead(64, 61432, 67680 - 61432)}, 60},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // From two evenings back at 22:30 to 00:40: two days by the calendar,
    // whatever the length of the year between (all in Eastern Europe), in
    // blocks of eight of their half hours: 50 after an autumn change, 13
    // blocks.
    for (const testing_support::CalendarMidnight& date : testing_support::kCalendarMidnights) {
        // Adding 7 rounds up to whole blocks. Two plain days are 96 half hours and 12 blocks; with
        // an autumn change they are 98, and 105 / 8 gives 13; with a spring change 94 still need
        // 12.
        const long blocks = ((date.at() - date.before(2)) / 1800 + 7) / 8;
        all.push_back({date.name, date.at() + 2400, date.before(2, 22, 30), 30, 60, 1000,
                       {offsetRead(64, 0, static_cast<unsigned short>(94 * blocks))}, 60});
    }
    for (const Case& c : all) {
        ScriptedA1800 m(c.now);
        m.data.interval = c.interval;
        m.data.profileBlocks = c.blocksKept;
        m.configure();
        m.driver.depth = c.depth;
        // One block stands in for the whole answer, far shorter than the count asked for. The
        // reader accepts that, and this test looks at the requests and not at the rows.
        Bytes block = metersim::c1219ProfileData(m.data, m.data.profileFrom + 86400);
        block.resize(94);
        scriptProfile(m, block);
        // A split read needs one answer per piece. The 60 days at 15 minutes go out as 30716 +
        // 30716 + 6248 = 67680 bytes, each piece starting where the one before it ended.
        for (std::size_t i = 1; i < c.reads.size(); ++i) m.table(block);
        auto rows = ownedRows(m.driver.getDGr(c.from));
        EXPECT_TRUE(rows) << c.what;
        std::vector<Bytes> sent = m.requests();
        // Requests 0 to 2 belong to configure, so the profile's own begin at index 3.
        EXPECT_EQ(Bytes({0x30, 0, 61}), sent.at(3)) << c.what;
        EXPECT_EQ(Bytes({0x30, 0, 62}), sent.at(4)) << c.what;
        // Comparing everything that is left also catches a request too many.
        EXPECT_EQ(c.reads, std::vector<Bytes>(sent.begin() + 5, sent.end())) << c.what;
        EXPECT_EQ(c.depthAfter, m.driver.depth) << c.what;
    }
}

// One 94-byte block as C12.19 lays it out for four 16-bit channels with
// extended and simple status.
Bytes profileBlock(long end, unsigned char status, const std::vector<std::array<std::uint16_t, 4>>& values) {
    // The end is written in local time without seconds, the year counted from 2000, so 2024 gives
    // 124 - 100 = 24. The result depends on the zone pinned by the caller.
    std::time_t t = end;
    std::tm p{};
    localtime_r(&t, &p);
    Bytes b{static_cast<unsigned char>(p.tm_year - 100), static_cast<unsigned char>(p.tm_mon + 1),
            static_cast<unsigned char>(p.tm_mday), static_cast<unsigned char>(p.tm_hour),
            static_cast<unsigned char>(p.tm_min), status};
    // All eight intervals are written whatever the number of values: 6 + 8 x (3 + 4 x 2) = 94
    // bytes. Those past the given values hold 0xFFFF, and the caller's status byte must agree by
    // setting one low bit for each interval with data, such as 0x1F for five.
    for (std::size_t j = 0; j < 8; ++j) {
        b.insert(b.end(), {0, 0, 0});
        for (std::uint16_t v : j < values.size() ? values[j] : std::array<std::uint16_t, 4>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}) {
            // Channel values go low byte first, unlike the numbers in a request.
            b.push_back(static_cast<unsigned char>(v));
            b.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    return b;
}

struct Row {
    long dt;
    int ind;
    int dr;
    float val;
};

// The feeder and the result code are the same for all rows, so they are checked here and left out
// of Row.
std::vector<Row> rowsOf(const std::list<DGR>& list) {
    std::vector<Row> rows;
    for (const DGR& r : list) {
        EXPECT_EQ(A1800Line::kFeeder, r.idFiders);
        EXPECT_EQ(100, r.rcode);
        rows.push_back({r.DT, r.Ind, r.Dr, r.VAL});
    }
    return rows;
}

class A1800ProfileWalk : public ::testing::Test {
protected:
    // Reads a profile of these blocks (blocks last first in the walk).
    std::vector<Row> read(const std::vector<Bytes>& blocks, long from, const std::string& serial = "36012345") {
        // Each call builds a new meter, so reads within one test share nothing but the fixture's
        // now, scalars and divisors, which must be set before the call.
        ScriptedA1800 m(now);
        m.data.scalars = scalars;
        m.data.divisors = divisors;
        m.driver.serial = serial;
        m.configure();
        Bytes table64;
        for (const Bytes& b : blocks) table64.insert(table64.end(), b.begin(), b.end());
        scriptProfile(m, table64);
        auto rows = ownedRows(m.driver.getDGr(from));
        // A null result becomes a single row of -1, so a test fails on its size or values instead
        // of dereferencing null.
        if (!rows) return {{-1, -1, -1, -1}};
        return rowsOf(*rows);
    }

    // Declared ahead of day, whose initializer needs the zone.
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    const long day = localTime(2024, 7, 10);
    long now = day + 20 * 3600;
    std::vector<std::uint16_t> scalars, divisors;
};

TEST_F(A1800ProfileWalk, AFullBlockEndingAtFourGivesIntervalsFromMidnight) {
    std::vector<std::array<std::uint16_t, 4>> values;
    // The third channel is empty in every interval, which leaves three rows per interval, 24 in
    // all. A raw 40000 is exactly 1.0, as one count is 2.5e-05.
    for (std::uint16_t j = 0; j < 8; ++j) values.push_back({static_cast<std::uint16_t>(40000 + j), 0, 0xFFFF, 4});
    // From is one second before midnight, because an interval that starts exactly at from would be
    // dropped.
    std::vector<Row> rows = read({profileBlock(day + 4 * 3600, 0xFF, values)}, day - 1);
    ASSERT_EQ(8u * 3, rows.size());
    for (int j = 0; j < 8; ++j) {
        const Row* r = &rows[static_cast<std::size_t>(j) * 3];
        EXPECT_EQ(day + j * 1800, r[0].dt) << j;
        // The index is the half hour of the day counted from 1, so 00:00 gives 1 and 23:30 gives
        // 48.
        EXPECT_EQ(j + 1, r[0].ind) << j;
        EXPECT_EQ(1, r[0].dr);
        EXPECT_FLOAT_EQ(static_cast<float>((40000 + j) * 2.5e-05), r[0].val) << j;
        EXPECT_EQ(2, r[1].dr);
        EXPECT_EQ(0.0f, r[1].val) << "a raw 0 is a value";
        EXPECT_EQ(4, r[2].dr) << "a raw 0xFFFF is none";
    }
    EXPECT_FLOAT_EQ(1.0f, rows[0].val);
}

TEST_F(A1800ProfileWalk, TheLastIntervalOfTheDayAndAnEndBetweenBoundaries) {
    // 21:00 to 24:00 in a block whose last five intervals hold data.
    now = day + 2 * 86400;
    // The end is written as 00:00 of the next date, yet the last interval has to count as this
    // day's 48th. Now was moved two days on, since with the fixture's 20:00 these intervals would
    // still lie in the future.
    std::vector<Row> late = read({profileBlock(day + 86400, 0x1F, std::vector<std::array<std::uint16_t, 4>>(5, {1, 1, 1, 1}))}, day);
    ASSERT_EQ(5u * 4, late.size());
    EXPECT_EQ(day + 86400 - 1800, late.back().dt);
    EXPECT_EQ(48, late.back().ind);
    // A block ending at 12:40 counts as ending at 13:00.
    std::vector<Row> rows = read({profileBlock(day + 12 * 3600 + 40 * 60, 0x03, {{7, 7, 7, 7}, {8, 8, 8, 8}})}, day);
    ASSERT_EQ(8u, rows.size());
    EXPECT_EQ(day + 12 * 3600, rows[0].dt);
    EXPECT_EQ(25, rows[0].ind);
    EXPECT_EQ(day + 12 * 3600 + 1800, rows[4].dt);
}

TEST_F(A1800ProfileWalk, FromAndTheMetersPresentTimeBoundTheIntervals) {
    const Bytes block = profileBlock(day + 4 * 3600, 0xFF, std::vector<std::array<std::uint16_t, 4>>(8, {1, 1, 1, 1}));
    // The interval starting at from is left out, one starting a second later is not.
    EXPECT_EQ(day + 1800, read({block}, day).front().dt);
    // The comparison is strict, so a caller that passes the start of the last slot it has stored
    // does not get that slot again.
    EXPECT_EQ(day, read({block}, day - 1).front().dt);
    // With the meter at 02:10 only the intervals that ended by then are reported.
    now = day + 2 * 3600 + 600;
    // The fourth interval ends at 02:00 and is reported; the fifth ends at 02:30, after the
    // meter's 02:10, and is not.
    std::vector<Row> rows = read({block}, day - 1);
    ASSERT_EQ(4u * 4, rows.size());
    EXPECT_EQ(day + 3 * 1800, rows.back().dt);
    // Blocks are walked from the last: the later block's rows come first; an
    // empty block (no end time) is skipped.
    now = day + 20 * 3600;
    // The last block holds one interval, 07:30 to 08:00, giving the first 4 rows. The 32 rows of
    // the first block follow, from 00:00 upwards: blocks run backwards, but the intervals inside a
    // block run forwards.
    rows = read({block, Bytes(94, 0), profileBlock(day + 8 * 3600, 0x01, {{2, 2, 2, 2}})}, day - 1);
    ASSERT_EQ(4u + 8 * 4, rows.size());
    EXPECT_EQ(day + 7 * 3600 + 1800, rows.front().dt);
    EXPECT_EQ(day, rows[4].dt);
}

TEST_F(A1800ProfileWalk, ScalarsDivisorsAndTheThreeChannelMeter) {
    scalars = {10, 1, 4, 1};
    divisors = {1, 2, 1, 1};
    // A value is raw x 2.5e-05 x divisor / scalar. Raw 40000 is 1.0, so the first channel gives 1
    // / 10, the second 1 x 2 and the third 1 / 4.
    std::vector<Row> rows = read({profileBlock(day + 1800, 0x01, {{40000, 40000, 40000, 40000}})}, day - 1);
    ASSERT_EQ(4u, rows.size());
    EXPECT_FLOAT_EQ(0.1f, rows[0].val);
    EXPECT_FLOAT_EQ(2.0f, rows[1].val);
    EXPECT_FLOAT_EQ(0.25f, rows[2].val);
    // The meter "1247809" keeps A+, R+ and R- in its first three channels.
    scalars.clear();
    divisors.clear();
    // This layout is chosen by the serial number alone. The fourth channel's value 4 gives no row,
    // and channels two and three are reported as 3 and 4.
    rows = read({profileBlock(day + 1800, 0x01, {{1, 2, 3, 4}})}, day - 1, "1247809");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((std::vector<int>{1, 3, 4}), (std::vector<int>{rows[0].dr, rows[1].dr, rows[2].dr}));
}

TEST(A1800Profile, LayoutsItCannotReadEndInNull) {
    struct Case {
        const char* what;
        std::function<void(ScriptedA1800&)> script;
    };
    const long now = localTime(2024, 7, 10, 12, 40, 0);
    const Case cases[] = {
        {"table 61 refused", [](ScriptedA1800& m) { m.refused(); }},
        {"table 62 refused",
         [](ScriptedA1800& m) {
             m.table(metersim::c1219ProfileLimits(m.data));
             m.refused();
         }},
        {"table 64 refused",
         [](ScriptedA1800& m) {
             m.table(metersim::c1219ProfileLimits(m.data));
             m.table(metersim::c1219ProfileSelection(m.data));
             m.refused();
         }},
        {"a 20-minute interval", [](ScriptedA1800& m) {
             // This still takes effect because the script runs after configure but before table 61
             // is encoded.
             m.data.interval = 20;
             scriptProfile(m, Bytes(94, 0));
         }},
        {"a scalar of 0", [now](ScriptedA1800& m) {
             m.data.scalars = {0, 1, 1, 1};
             m.data.divisors = {1, 1, 1, 1};
             scriptProfile(m, metersim::c1219ProfileData(m.data, now));
         }},
        {"a first block cut short", [](ScriptedA1800& m) { scriptProfile(m, Bytes(93, 0)); }},
    };
    for (const Case& c : cases) {
        ScriptedA1800 m(now);
        m.configure();
        // The configuration must be answered first, so that the failure met by getDGr is the one
        // scripted here.
        c.script(m);
        EXPECT_EQ(nullptr, m.driver.getDGr(now - 86400)) << c.what;
        EXPECT_TRUE(m.log.has("Error reading d_GR", tools::MSG_ERROR)) << c.what;
    }
}

// Billing ------------------------------------------------------------------

std::vector<std::vector<double>> readingsOf(const std::list<DAutoread>& list) {
    // The columns are time, tp, Dr and then Zn1 to Zn4, so zone z of a row is at index 3 + z.
    // Times in seconds fit a double exactly and can be compared for equality.
    std::vector<std::vector<double>> rows;
    for (const DAutoread& r : list) {
        EXPECT_EQ(A1800Line::kFeeder, r.idFiders);
        rows.push_back({static_cast<double>(r.DT), static_cast<double>(r.tp), static_cast<double>(r.Dr), r.Zn1, r.Zn2,
                        r.Zn3, r.Zn4});
    }
    return rows;
}

TEST(A1800Billing, CurrentRegistersAloneWhenFromIsToday) {
    ScriptedA1800 m;
    m.data.niFormat1 = 0;  // doubles, so that a negative summation can be sent
    // The indices are zone, then quantity. The reader drops the sign and multiplies by 0.01, so
    // this value must come out as 123.456 in Zn1 of the third row.
    m.data.current[0][2] = -12345.6;
    m.configure();
    m.table(metersim::c1219RegisterData(m.data, m.data.current));
    const long start = tools::now();
    // From is today's midnight, so no date has begun since and no self-read is due. The four
    // requests counted below are the three of configure and one for the current registers.
    auto rows = ownedRows(m.driver.getDAutoread(tools::Converter::EmptyTime(start)));
    ASSERT_TRUE(rows);
    std::vector<std::vector<double>> got = readingsOf(*rows);
    ASSERT_EQ(4u, got.size());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<double>(start), got[i][0]) << "the time the read began";
        EXPECT_EQ(1, got[i][1]);
        EXPECT_EQ(static_cast<double>(i + 1), got[i][2]);
        for (std::size_t zone = 0; zone < 4; ++zone) {
            EXPECT_FLOAT_EQ(static_cast<float>(std::fabs(m.data.current[zone][i]) * 0.01), static_cast<float>(got[i][3 + zone]));
        }
    }
    EXPECT_FLOAT_EQ(123.456f, static_cast<float>(got[2][3]));
    EXPECT_EQ(4u, m.requests().size()) << "table 26 not read";
    EXPECT_TRUE(m.log.has("Запрос текущиx показаний", tools::MSG_INFO));
    EXPECT_EQ(4, static_cast<int>(m.log.starting("d_Autoread. Inserting. IDFiders : 7 tp : 1 Dr : ").size()));
}

TEST(A1800Billing, SelfReadsSinceFromAsDayBeginReadings) {
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    const long now = localTime(2024, 3, 17, 5, 30, 0);
    ScriptedA1800 m(now);
    const long from = now - 3 * 86400 - 5 * 3600;  // 14 March 00:30
    m.data.selfReadsKept = 4;
    // Each entry tests one rule: the first ended a second before from, the second is good, the
    // third has the sequence number 0xFFFF of an unused entry, and the fourth lies beyond the
    // three entries asked for.
    m.data.selfReads = {{localTime(2024, 3, 14, 0, 29, 59), 1, m.data.current},
                        {localTime(2024, 3, 15, 0, 5, 0), 2, m.data.current},
                        {from, 0xFFFF, m.data.current},
                        {from, 3, m.data.current}};
    // Second zone, first quantity: it must appear as 0.99 in Zn2 of the first self-read row, which
    // shows that the rows come from the entry and not from the current registers.
    m.data.selfReads[1].registers[1][0] = 99.0;
    Bytes table21 = metersim::c1219RegisterLimits(m.data);
    m.configure();
    m.table(metersim::c1219RegisterData(m.data, m.data.current));
    m.table(metersim::c1219SelfReads(m.data));
    auto rows = ownedRows(m.driver.getDAutoread(from));
    ASSERT_TRUE(rows);
    std::vector<std::vector<double>> got = readingsOf(*rows);
    // days is 3: the first three entries, of which one is too old and one
    // unused; 500 bytes each, cut to the four entries the meter keeps.
    EXPECT_EQ(offsetRead(26, 0, 6 + 4 * 144), m.requests().back());
    // Four rows of current registers come first, then four for the one self-read accepted. Its
    // 00:05 is cut back to midnight and its tp is 0.
    ASSERT_EQ(8u, got.size());
    EXPECT_EQ(static_cast<double>(localTime(2024, 3, 15)), got[4][0]);
    EXPECT_EQ(0, got[4][1]);
    EXPECT_FLOAT_EQ(0.99f, static_cast<float>(got[4][4]));
    EXPECT_TRUE(m.log.has("Прочитано [3] записей", tools::MSG_DEBUG));
    EXPECT_TRUE(m.log.has("Добавлено [1] записей", tools::MSG_DEBUG));

    // With four days asked the entry ending exactly at from comes too.
    ScriptedA1800 later(now + 86400);
    later.data = m.data;
    later.configure();
    later.table(metersim::c1219RegisterData(later.data, later.data.current));
    later.table(metersim::c1219SelfReads(later.data));
    auto more = ownedRows(later.driver.getDAutoread(from));
    ASSERT_TRUE(more);
    ASSERT_EQ(12u, more->size());
    // Unlike the profile, an entry that ended exactly at from is kept. The check uses the entry's
    // own end, 00:30, while the row carries that day's midnight, which is earlier than from.
    EXPECT_EQ(static_cast<double>(localTime(2024, 3, 14)), readingsOf(*more)[8][0]);
}

// The meter takes one self-read a day at its midnight: the entries asked for
// are the dates since from's, not whole 24 hours (one taken since yesterday
// afternoon; two across the 23 hours of a spring change).
TEST(A1800Billing, SelfReadsSinceFromAreCountedByTheCalendar) {
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    struct Case {
        const char* what;
        long now;
        long from;
        std::vector<long> taken;  // the self-reads the meter holds, oldest first
    };
    // The first case spans 17.5 hours and the second 47 hours 40 minutes, as 31 March has only 23.
    // Dividing by 86400 would give 0 and 1 self-reads where 1 and 2 are due.
    const Case cases[] = {
        {"since yesterday afternoon", localTime(2024, 3, 17, 5, 30), localTime(2024, 3, 16, 12, 0),
         {localTime(2024, 3, 17, 0, 5)}},
        {"across a spring change", localTime(2024, 4, 1, 0, 40), localTime(2024, 3, 30),
         {localTime(2024, 3, 31, 0, 5), localTime(2024, 4, 1, 0, 5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedA1800 m(c.now);
        m.data.selfReadsKept = 4;
        m.data.selfReads.clear();
        std::vector<double> dayBegins;
        for (long taken : c.taken) {
            m.data.selfReads.push_back({taken, static_cast<std::uint16_t>(m.data.selfReads.size() + 1), m.data.current});
            dayBegins.push_back(static_cast<double>(tools::Converter::EmptyTime(taken)));
        }
        m.configure();
        m.table(metersim::c1219RegisterData(m.data, m.data.current));
        m.table(metersim::c1219SelfReads(m.data));
        auto rows = ownedRows(m.driver.getDAutoread(c.from));
        ASSERT_TRUE(rows);
        std::vector<double> read;
        for (const std::vector<double>& r : readingsOf(*rows)) {
            // A self-read gives four rows with tp 0; keeping Dr 1 leaves one time per self-read.
            if (r[1] == 0 && r[2] == 1) read.push_back(r[0]);
        }
        EXPECT_EQ(dayBegins, read);
    }
}

TEST(A1800Billing, TheCountOfSelfReadsIsBoundedByTheMeterAndTheReplyBuffer) {
    const long now = localTime(2024, 3, 17, 5, 30, 0);
    ScriptedA1800 m(now);
    m.data.selfReadsKept = 2;
    m.data.occurrences = 12;  // entries of 584 bytes
    m.configure();
    m.table(metersim::c1219RegisterData(m.data, m.data.current));
    m.refused();
    EXPECT_EQ(nullptr, m.driver.getDAutoread(now - 3 * 86400 - 5 * 3600));
    // Three days are asked but two entries are kept, so the count is 2 x 500 = 1000 bytes, less
    // than the 6 + 2 x 584 = 1174 of the table. The refusal does no harm here, as the request was
    // sent before it.
    EXPECT_EQ(offsetRead(26, 0, 1000), m.requests().back());

    // No further than the table's end...
    ScriptedA1800 small(now);
    small.data.selfReadsKept = 2;
    small.configure();
    small.table(metersim::c1219RegisterData(small.data, small.data.current));
    small.refused();
    EXPECT_EQ(nullptr, small.driver.getDAutoread(now - 3 * 86400 - 5 * 3600));
    // With entries of 144 bytes the table ends at 294, so the 1000 bytes are cut to that.
    EXPECT_EQ(offsetRead(26, 0, 6 + 2 * 144), small.requests().back());

    // ...and in pieces of at most 256 packets.
    ScriptedA1800 big(now);
    big.data.selfReadsKept = 200;
    big.data.occurrences = 12;
    big.configure();
    big.table(metersim::c1219RegisterData(big.data, big.data.current));
    big.refused();
    EXPECT_EQ(nullptr, big.driver.getDAutoread(now - 150 * 86400));
    // Some 150 entries of 500 bytes come to about 75000, more than a 16-bit count can hold. The
    // first piece is refused, so it is also the last request.
    EXPECT_EQ(offsetRead(26, 0, 30716), big.requests().back());
}

TEST(A1800Billing, AFailedTableGivesNullAndQuietLogsNoRows) {
    const long now = localTime(2024, 3, 17, 5, 30, 0);
    ScriptedA1800 m(now);
    m.configure();
    m.refused();
    EXPECT_EQ(nullptr, m.driver.getDAutoread(now - 3 * 86400));
    EXPECT_TRUE(m.log.has("Ошибка чтения архивных данных", tools::MSG_ERROR));

    ScriptedA1800 quiet(now);
    quiet.log.setLogLevel(tools::LEVEL_NORMAL);
    quiet.configure();
    quiet.table(metersim::c1219RegisterData(quiet.data, quiet.data.current));
    // The quiet level drops the line logged for each row, not the rows themselves.
    auto rows = ownedRows(quiet.driver.getDAutoread(now));
    ASSERT_TRUE(rows);
    EXPECT_EQ(4u, rows->size());
    EXPECT_TRUE(quiet.log.starting("d_Autoread").empty());
}

// Instantaneous values --------------------------------------------------------

TEST(A1800Multim, SelectedValuesAndPhasePowers) {
    struct Case {
        const char* what;
        std::vector<std::pair<unsigned char, double>> values;
        float wa, vaa, freq;
    };
    const double nan = std::nan("");
    // Power is current x voltage x cosine / 1000: 5 x 230 gives 1.15, halved at 60 degrees. An
    // angle that is absent or not a number counts as 0, an infinite frequency is reported as 0,
    // and the unknown selector 99 is passed over.
    const Case cases[] = {
        {"in phase", {{51, 5.0}, {54, 230.0}, {171, 0.0}, {50, 49.9}}, 1.15f, 1.15f, 49.9f},
        {"60 degrees", {{51, 5.0}, {54, 230.0}, {171, 60.0}, {99, 7.0}}, 0.575f, 1.15f, 0.0f},
        {"a later selector wins", {{51, 1.0}, {54, 230.0}, {51, 5.0}}, 1.15f, 1.15f, 0.0f},
        {"no number", {{51, 5.0}, {54, 230.0}, {171, nan}, {50, std::numeric_limits<double>::infinity()}}, 1.15f,
         1.15f, 0.0f},
    };
    for (const Case& c : cases) {
        ScriptedA1800 m;
        m.data.niFormat1 = 0;
        m.data.presentValues = c.values;
        // getDMultim logs on by itself when there is no session, which would use up the scripted
        // tables, so the session has to be open first.
        m.logOn();
        m.table(metersim::c1219PresentSelect(m.data));
        m.table(metersim::c1219PresentData(m.data));
        const long start = tools::now();
        auto rows = ownedRows(m.driver.getDMultim(0));
        ASSERT_TRUE(rows) << c.what;
        ASSERT_EQ(1u, rows->size());
        const DMultim& r = rows->front();
        EXPECT_NEAR(c.wa, r.WA, 1e-5) << c.what;
        EXPECT_NEAR(c.vaa, r.VAA, 1e-5) << c.what;
        EXPECT_FLOAT_EQ(c.freq, r.FREQ) << c.what;
        EXPECT_FALSE(std::isnan(r.PFANGA) || std::isnan(r.WA)) << c.what;
        EXPECT_EQ(start, r.dt);
        EXPECT_EQ(A1800Line::kFeeder, r.idFiders);
    }
}

TEST(A1800Multim, NullWhenTheLogonFailsOrATableCannotBeRead) {
    ScriptedA1800 silent;
    EXPECT_EQ(nullptr, silent.driver.getDMultim(0));
    // The new logon gives up after its first step: no later logon request and no table request is
    // sent.
    EXPECT_EQ(3u, silent.requests().size()) << "one more logon: the identification three times";
    EXPECT_TRUE(silent.log.has("Handshake error 1", tools::MSG_ERROR));

    for (int refusedTable : {27, 28}) {
        ScriptedA1800 m;
        m.logOn();
        // The selection in table 27 is read before the values in table 28, so a refusal of 28
        // needs 27 answered first.
        if (refusedTable == 28) m.table(metersim::c1219PresentSelect(m.data));
        m.refused();
        EXPECT_EQ(nullptr, m.driver.getDMultim(0)) << refusedTable;
        EXPECT_TRUE(m.log.has("Ошибка чтения параметров электросети", tools::MSG_ERROR));
    }
}

// Event journal ---------------------------------------------------------------

TEST(A1800Journal, EventsAfterFromLastFirstInTheCommonNumbering) {
    ScriptedA1800 m;
    const long t = localTime(2024, 7, 10, 9, 15, 30);
    const long from = t - 100;
    // The event at from is dropped, as the comparison is strict. The last entry in the log comes
    // first in the result even though its time is the earliest, since the order is that of the log
    // and not of the clock. 0x0800 | 24 is not taken as 24 and becomes 255.
    m.data.events = {{from, 1}, {t, 24}, {t, 7}, {t, 0x0800 | 24}, {t + 60, 3}, {from + 1, 42}};
    m.table(metersim::c1219EventLog(m.data));
    auto rows = ownedRows(m.driver.getDJournal(from));
    ASSERT_TRUE(rows);
    std::vector<std::pair<long, int>> got;
    for (const DJournal& r : *rows) {
        EXPECT_EQ(A1800Line::kFeeder, r.idFiders);
        got.emplace_back(r.dt, r.IDSOB);
    }
    // Three events of one second: t, then t + 1 for both later ones.
    const std::vector<std::pair<long, int>> expected = {{from + 1, 103}, {t + 60, 19}, {t, 255}, {t + 1, 255}, {t + 1, 100}};
    EXPECT_EQ(expected, got);
    // The journal is the first request: unlike the profile and billing tests, this one runs
    // without a configuration read.
    EXPECT_EQ(Bytes({0x30, 0, 76}), m.requests().at(0));
    EXPECT_TRUE(m.log.has("d_jurnal. Requesting data", tools::MSG_DEBUG));

    ScriptedA1800 none;
    none.data.events.clear();
    none.table(metersim::c1219EventLog(none.data));
    auto empty = ownedRows(none.driver.getDJournal(0));
    ASSERT_TRUE(empty);
    // An empty log is a good answer and gives an empty list; null is kept for a failed read.
    EXPECT_TRUE(empty->empty());
}

TEST(A1800Journal, ARefusedOrShortLogGivesNull) {
    ScriptedA1800 m;
    Bytes log = metersim::c1219EventLog(m.data);
    // An empty table marks the refusal. One byte less makes the header's count promise more than
    // the entries present, and 10 bytes end inside the header.
    const std::pair<const char*, Bytes> cases[] = {
        {"refused", {}},
        {"count beyond the entries", Bytes(log.begin(), log.end() - 1)},
        {"no header", Bytes(log.begin(), log.begin() + 10)},
    };
    for (const auto& [what, table] : cases) {
        ScriptedA1800 s;
        if (table.empty()) s.refused();
        else s.table(table);
        EXPECT_EQ(nullptr, s.driver.getDJournal(0)) << what;
        EXPECT_TRUE(s.log.has("Ошибка при чтении журнала событий", tools::MSG_ERROR)) << what;
    }
}

TEST(A1800Journal, TheEventMap) {
    const std::vector<std::pair<std::vector<int>, int>> map = {
        {{1}, 1},   {{2}, 2},    {{3, 5}, 19}, {{4, 6}, 20}, {{11}, 30}, {{13}, 101}, {{18}, 3},
        {{20, 24}, 100}, {{22}, 22}, {{23}, 23}, {{32}, 50}, {{33}, 51}, {{36}, 122},
        {{37, 38, 39, 40, 41, 43, 44, 45, 46, 47, 48}, 116}, {{42}, 103},
        {{0, 7, 12, 49, 0x0800 | 1, 65535}, 255}};
    // Codes without an entry of their own fall to 255, and so does 0x0800 | 1: the whole 16-bit
    // code is compared, with no bits masked off.
    for (const auto& [codes, common] : map) {
        for (int code : codes) EXPECT_EQ(common, protocol::A1800::ConvertJournalCodeToUniversalCode(code)) << code;
    }
}

}  // namespace

// The billing objects of the emulated meter: stored periods, their number,
// the current totals and tariff zones, read from a real SQLite file.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "billingservices.h"
#include "cosem_datetime.h"
#include "service_requests.h"
#include "summer_time_rows.h"

namespace {

using emulation_test::AxdrNode;
using emulation_test::Bytes;
using emulation_test::kMeter17;
using emulation_test::k250;
using emulation_test::kWrongType;
using emulation_test::Request;

// The sixth byte carries the number of periods asked for plus 100, so 101 asks for the newest one
// alone.
const char* const kPeriods101 = "0.1.98.1.0.101";
// A request is the class, the logical name and the attribute. The tests change the class alone to
// reach another form of the answer or the refusal.
const Request kCount{3, "0.0.0.1.1.255", 2};
const Request kCurrent{7, "255.255.98.133.2.255", 2};
const Request kZones{7, "255.255.98.133.1.255", 2};

Request billing(const char* obis) { return {7, obis, 2}; }

// The instant a date-time names, as a standard client reads it.
std::optional<long> instant(const AxdrNode& dateTime) { return emulation_test::cosemInstant(dateTime.octets); }

// Names and values of a list of registers.
std::vector<std::pair<std::string, long long>> registers(const AxdrNode& list) {
    // Scaler, unit and any later fields are dropped. The pairs keep the order of the list, so
    // comparing them checks the order of the registers as well as their values.
    std::vector<std::pair<std::string, long long>> found;
    for (const AxdrNode& entry : list.children) found.emplace_back(entry[0].obis(), entry[1].number);
    return found;
}

class BillingServices : public emulation_test::EmulationServices {
protected:
    // The values follow the column order of d_AUTOREAD: feeder, DT, Dr, Zn1 to Zn4, tp. Zn1 goes
    // out as the total of the direction and Zn2 to Zn4 as its zones 1 to 3; tp is 0 for a stored
    // period and 1 for a current reading.
    static std::string insertion(long t, int dr, double zn1, double zn2, double zn3, double zn4, int tp) {
        return "INSERT INTO d_AUTOREAD VALUES (901, " + std::to_string(t) + ", " + std::to_string(dr) + ", " +
               std::to_string(zn1) + ", " + std::to_string(zn2) + ", " + std::to_string(zn3) + ", " +
               std::to_string(zn4) + ", " + std::to_string(tp) + ");";
    }
    void store(long t, int dr, double zn1, double zn2, double zn3, double zn4, int tp = 0) {
        db.sql(insertion(t, dr, zn1, zn2, zn3, zn4, tp));
    }
    // Periods at the midnights before the 14th, newest first, each with these
    // directions; in one transaction of one shell.
    void storePeriods(int count, const std::vector<int>& directions) {
        // Zn1 is 1000 + day, so a period can be told by its total: day 0 gives 1000 kWh, day 2
        // gives 1002. The zones depend on the direction only.
        std::string statements = "BEGIN;";
        for (int day = 0; day < count; ++day) {
            for (int dr : directions)
                statements += insertion(periodStart(day), dr, 1000 + day, 100 + dr, 200 + dr, 300 + dr, 0);
        }
        db.sql(statements + "COMMIT;");
    }
    // Day 0 is the midnight that begins 14 June 2023. Going back in steps of 86400 s stays on
    // local midnights only while no clock change lies between; 25 periods reach back to 21 May.
    static long periodStart(int daysBack) { return testing_support::localTime(2023, 6, 14) - 86400L * daysBack; }
};

// 12.3456 kWh are 12345.6 Wh and go out as 12346, which is 0x303A; cutting the fraction off would
// give 0x3039. The value is a long64 (tag 0x14), followed by scaler 0 and unit 30, Wh.
TEST_F(BillingServices, AStoredValueGoesOutInWattHoursRoundedByteForByte) {
    BillingDataService service(9, db.location(), db.meter(kMeter17), nullptr);
    // The record is returned as a raw pointer and the caller deletes it, here through the
    // unique_ptr.
    std::unique_ptr<dlms_Struct> record(service.getNextRecord(1, 1, 12.3456f));
    EXPECT_EQ((Bytes{0x02, 0x03, 0x09, 0x06, 0x01, 0x01, 0x01, 0x08, 0x00, 0xFF, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x30, 0x3A, 0x02, 0x02, 0x0F, 0x00, 0x16, 0x1E}),
              emulation_test::encoding(*record));
}

TEST_F(BillingServices, TheSixthByteMinus100ChoosesThePeriodsAndAnythingOutside1To18Gives18) {
    // More periods than the cap of 18, so that a result of 18 comes from the cap and not from the
    // data running out.
    storePeriods(25, {1, 2, 3, 4});
    struct Case {
        // 101, 110 and 118 give 1, 10 and 18. The others give 0, 155, -99 and -1, all outside 1 to
        // 18, and fall back to 18.
        const char* obis;
        std::size_t periods;
    } cases[] = {{"0.1.98.1.0.101", 1},  {"0.1.98.1.0.110", 10}, {"0.1.98.1.0.118", 18},
                 {"0.1.98.1.0.100", 18}, {"0.1.98.1.0.255", 18}, {"0.1.98.1.0.1", 18},
                 {"0.1.98.1.0.99", 18}};
    for (const Case& c : cases) {
        AxdrNode periods = data(billing(c.obis));
        ASSERT_EQ(c.periods, periods.size()) << c.obis;
        // Newest first.
        EXPECT_EQ(periodStart(0), instant(periods[0][0][4])) << c.obis;
        // The last entry is the oldest one asked for: with 18 periods it is 17 days before 14
        // June, 28 May. Together with the check of the first entry this shows that the newest
        // periods were chosen.
        EXPECT_EQ(periodStart(static_cast<int>(c.periods) - 1), instant(periods[c.periods - 1][0][4]));
    }
}

TEST_F(BillingServices, APeriodEntryCarriesHeaderRegistersAndCaptureTimesADayBefore) {
    const long t = periodStart(0);
    // The numbers differ enough between total and zones to show a swap. Direction 1 goes out as
    // zones 500, 250, 750 and then its total 1500, although the total is stored first.
    store(t, 1, 1.5, 0.5, 0.25, 0.75);
    store(t, 2, 2.5, 1, 1, 0.5);
    store(t, 3, 3.5, 1, 2, 0.5);
    store(t, 4, 4.5, 2, 2, 0.5);
    AxdrNode periods = data(billing(kPeriods101));
    ASSERT_EQ(1u, periods.size());
    const AxdrNode& entry = periods[0];
    // The positions in an entry are fixed: 0 is the header, 1 the energy registers, 2 the rates,
    // and the checks below address the rest by index. An element added or left out would shift all
    // that follow it.
    ASSERT_EQ(64u, entry.size());

    EXPECT_EQ("1.0.98.134.1.255", entry[0][0].obis());
    EXPECT_EQ(1, entry[0][1].number);
    EXPECT_EQ(4, entry[0][2][1].number);
    EXPECT_EQ(93, entry[0][3][0].number);
    EXPECT_EQ(20, entry[0][3][1].number);
    EXPECT_EQ(t, instant(entry[0][4]));

    // The first 16 registers are four directions of four. Index 15 is therefore the last of
    // direction 4, its total of 4.5 kWh, while index 39 lies past the stored directions and is 0.
    auto energy = registers(entry[1][0]);
    ASSERT_EQ(52u, energy.size());
    EXPECT_EQ((std::vector<std::pair<std::string, long long>>{{"1.1.21.8.0.255", 500},
                                                              {"1.1.41.8.0.255", 250},
                                                              {"1.1.61.8.0.255", 750},
                                                              {"1.1.1.8.0.255", 1500}}),
              decltype(energy)(energy.begin(), energy.begin() + 4));
    EXPECT_EQ((std::pair<std::string, long long>{"1.1.4.8.0.255", 4500}), energy[15]);
    EXPECT_EQ((std::pair<std::string, long long>{"1.1.10.8.0.255", 0}), energy[39]);
    EXPECT_EQ("255.2.255.8.0.255", energy[40].first);
    EXPECT_EQ("255.9.255.8.0.255", energy[51].first);

    // Three zones for each of four directions make 12. Index 6 is direction 3, zone 1, from Zn2 =
    // 1 kWh; index 8 is its zone 3, from Zn4 = 0.5 kWh.
    auto rates = registers(entry[2][0]);
    ASSERT_EQ(12u, rates.size());
    EXPECT_EQ((std::pair<std::string, long long>{"1.1.3.8.1.255", 1000}), rates[6]);
    EXPECT_EQ((std::pair<std::string, long long>{"1.1.3.8.3.255", 500}), rates[8]);

    EXPECT_EQ("0.0.98.133.61.255", entry[3].obis());
    EXPECT_EQ(5u, entry[4].size());
    EXPECT_EQ("0.0.98.133.84.255", entry[49].obis());
    EXPECT_EQ(8u, entry[51][0].size());

    // Plain subtraction is enough here, as no clock change lies next to 14 June; the next test
    // covers the days where it is not.
    const long dayBefore = t - 86400;
    for (std::size_t item : {52u, 54u, 55u, 57u, 58u}) EXPECT_EQ(dayBefore, instant(entry[item][4])) << item;
    ASSERT_EQ(6u, entry[56][0].size());
    for (const AxdrNode& maximum : entry[56][0].children) EXPECT_EQ(dayBefore, instant(maximum[4]));
    EXPECT_EQ("1.1.13.4.0.255", entry[53][0].obis());
    EXPECT_EQ("1.1.4.7.0.255", entry[62][0].obis());
    ASSERT_EQ(16u, entry[63][0].size());
    EXPECT_EQ("1.1.4.38.0.255", entry[63][0][15][0].obis());
}

// The capture times a day before a period were 86400 s before it: next to a
// 23- or 25-hour day that is 23:00 or 01:00 of another date than the day
// before.
TEST_F(BillingServices, CaptureTimesADayBeforeAreTheSameClockTimeOfThePreviousDate) {
    const struct {
        const char* what;
        int period[4];  // year, month, day, hour
        // No hour is given, because the expected time takes the hour of the period itself.
        int before[3];
    } cases[] = {
        {"after the spring change", {2025, 3, 31, 0}, {2025, 3, 30}},
        {"after the autumn change", {2025, 10, 27, 0}, {2025, 10, 26}},
        {"the day after the spring change", {2025, 3, 30, 12}, {2025, 3, 29}},
    };
    // Has to be in force before the first localTime() call and until the last comparison, since
    // the expected instants depend on the zone's clock changes.
    testing_support::PinnedTimeZone zone(testing_support::kEasternEurope);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves the period of this case as the only one, so that periods[0] cannot be one of an
        // earlier case.
        db.sql("DELETE FROM d_AUTOREAD;");
        const int (&p)[4] = c.period;
        // For 31 March 2025, 00:00, the expected capture time is 82800 s earlier, as 30 March had
        // 23 hours; for 27 October it is 90000 s earlier. A fixed 86400 s would miss both by an
        // hour.
        const long t = testing_support::localTime(p[0], p[1], p[2], p[3]);
        store(t, 1, 1.5, 0.5, 0.25, 0.75);
        // A server run in which the box's clock has come to the period: a
        // period ahead of the date is not served as the newest.
        clock.stepWall(t - clock.now());
        // The order matters: the clock is stepped first and the location taken anew after it, so
        // the request below runs with one made at the new time.
        location = db.location();
        AxdrNode periods = data(billing(kPeriods101));
        ASSERT_EQ(1u, periods.size());
        const long dayBefore = testing_support::localTime(c.before[0], c.before[1], c.before[2], p[3]);
        for (std::size_t item : {52u, 54u, 55u, 57u, 58u}) EXPECT_EQ(dayBefore, instant(periods[0][item][4])) << item;
        for (const AxdrNode& maximum : periods[0][56][0].children) EXPECT_EQ(dayBefore, instant(maximum[4]));
    }
}

TEST_F(BillingServices, MissingDirectionsGoOutAsZerosInTheirOwnZoneOrder) {
    const long t = periodStart(0);
    store(t, 1, 1, 2, 3, 4);
    store(t, 3, 5, 6, 7, 8);
    AxdrNode entry = data(billing(kPeriods101))[0];
    auto energy = registers(entry[1][0]);
    ASSERT_EQ(52u, energy.size());
    // A stored direction sends its three zones and then the total. The zeros for the missing
    // direction 2 keep that order, but those for direction 4 go 44, 64, 4, 24, where a stored
    // direction 4 ends with its total. The expected list is spelled out to hold this difference.
    const std::vector<std::pair<std::string, long long>> directions1To4{
        {"1.1.21.8.0.255", 2000}, {"1.1.41.8.0.255", 3000}, {"1.1.61.8.0.255", 4000}, {"1.1.1.8.0.255", 1000},
        {"1.1.22.8.0.255", 0},    {"1.1.42.8.0.255", 0},    {"1.1.62.8.0.255", 0},    {"1.1.2.8.0.255", 0},
        {"1.1.23.8.0.255", 6000}, {"1.1.43.8.0.255", 7000}, {"1.1.63.8.0.255", 8000}, {"1.1.3.8.0.255", 5000},
        {"1.1.44.8.0.255", 0},    {"1.1.64.8.0.255", 0},    {"1.1.4.8.0.255", 0},     {"1.1.24.8.0.255", 0}};
    EXPECT_EQ(directions1To4, decltype(energy)(energy.begin(), energy.begin() + 16));
    // The group after the four directions still begins at index 16, and the rate list still has 12
    // entries: a missing direction is filled up and does not shorten a list.
    EXPECT_EQ("1.1.25.8.0.255", energy[16].first);
    EXPECT_EQ(12u, entry[2][0].size());
}

// The newest 4 * N rows may end inside a period of fewer directions: that
// period is not sent with zeros in place of its stored registers.
TEST_F(BillingServices, OnlyThePeriodsAskedForGoOutAndEachWhole) {
    // Three periods of three directions are 9 rows. For N = 2 the newest 8 rows hold two whole
    // periods and two rows of the third, which must not appear as a third entry.
    storePeriods(3, {1, 2, 3});
    AxdrNode periods = data(billing("0.1.98.1.0.102"));
    ASSERT_EQ(2u, periods.size());
    for (std::size_t p = 0; p < periods.size(); ++p) {
        auto energy = registers(periods[p][1][0]);
        // Index 11 is the total of direction 3, the last one stored. It is 1000 + p kWh, so
        // 1000000 Wh for the newest period and 1001000 for the one before; a zero here would mean
        // a period was cut short.
        EXPECT_EQ((std::pair<std::string, long long>{"1.1.3.8.0.255", 1000000 + 1000 * static_cast<long long>(p)}),
                  energy[11])
            << p;
    }
}

// Registers go out in long64 watt-hours: past the 4.3 GWh of 32 bits (a
// concentrator's registers reach 10^9 kWh) and below 0 as stored; only what
// a long64 cannot hold is held, once per reply.
TEST_F(BillingServices, ReadingsPastThirtyTwoBitsGoOutAsStoredAndOnlyBeyondALong64AreHeld) {
    const long t = periodStart(0);
    // In watt-hours the four values become -2000, 5 * 10^9, 10^12 and 10^33. Only the last exceeds
    // a long64, whose maximum is 0x7FFFFFFFFFFFFFFF.
    store(t, 1, -2, 5e6, 1e9, 1e30);
    AxdrNode entry = data(billing(kPeriods101))[0];
    auto energy = registers(entry[1][0]);
    EXPECT_EQ((std::vector<std::pair<std::string, long long>>{{"1.1.21.8.0.255", 5000000000LL},
                                                              {"1.1.41.8.0.255", 1000000000000LL},
                                                              {"1.1.61.8.0.255", 0x7FFFFFFFFFFFFFFFLL},
                                                              {"1.1.1.8.0.255", -2000}}),
              decltype(energy)(energy.begin(), energy.begin() + 4));
    // Zone 4 appears in the energy and the rate list: two values, one line.
    EXPECT_EQ(1u, testing_support::countOf(logText(), "Значения вне диапазона типа переданы предельными: 2"))
        << logText();
}

TEST_F(BillingServices, TheNumberOfPeriodsIsCappedAt18AndNoneIsZeroButAFailedReadIs250) {
    // An empty table is a valid answer of 0, an unsigned (tag 0x11), and not an error. With 25
    // periods stored the same request gives 18, the most a period request can return.
    EXPECT_EQ(std::vector<Bytes>{(Bytes{0x11, 0x00})}, answer(kCount));
    storePeriods(25, {1, 2});
    EXPECT_EQ(std::vector<Bytes>{(Bytes{0x11, 18})}, answer(kCount));
    // Asked as class 1, the object answers with a structure of name, count, scaler and unit
    // instead of the bare number that class 3 gets. Class 7, which the other billing objects take,
    // is refused here.
    EXPECT_EQ(std::vector<Bytes>{(Bytes{0x02, 0x03, 0x09, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0xFF, 0x11, 18, 0x02,
                                        0x02, 0x0F, 0x00, 0x16, 0xFF})},
              answer({1, "0.0.0.1.1.255", 2}));
    EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({7, "0.0.0.1.1.255", 2}));
    EXPECT_NE(std::string::npos, logText().find("CountBillingDataRecService.   Неверный индекс класса и индекс "
                                                "артибута в запросе"))
        << logText();

    // The file stays but the query now fails, which has to be told from the count of 0 above. This
    // comes last because nothing can be stored afterwards.
    db.sql("DROP TABLE d_AUTOREAD;");
    EXPECT_EQ(std::vector<Bytes>{k250}, answer(kCount));
    EXPECT_NE(std::string::npos, logText().find("Ошибка чтения базы данных"));
}

// A meter set right after its clock ran ahead: the period it dated ahead is
// no newest period, nor counted, while one dated within a meter clock's
// drift past the date is, to the second.
TEST_F(BillingServices, APeriodDatedPastTheBoundIsNeitherServedAsTheNewestNorCounted) {
    // Two periods are in the table throughout and the request allows three, so the row of each
    // moment decides between 2 and 3.
    storePeriods(2, {1, 2});
    const long bound = db.servedBound();
    for (const emulation_test::MomentByTheBound& c : emulation_test::momentsByTheBound(bound)) {
        SCOPED_TRACE(c.what);
        // Removes the row of the previous moment and keeps the two base periods, the later of
        // which lies exactly at periodStart(0).
        db.sql("DELETE FROM d_AUTOREAD WHERE DT > " + std::to_string(periodStart(0)) + ";");
        for (int dr : {1, 2}) store(c.at, dr, 1, 2, 3, 4);
        AxdrNode periods = data(billing("0.1.98.1.0.103"));
        ASSERT_EQ(c.served ? 3u : 2u, periods.size());
        EXPECT_EQ(c.served ? c.at : periodStart(0), instant(periods[0][0][4]));
        // The count and the list must agree on the bound, otherwise a client would be told of a
        // period it cannot read.
        EXPECT_EQ(std::vector<Bytes>{(Bytes{0x11, static_cast<unsigned char>(c.served ? 3 : 2)})}, answer(kCount));
    }
}

TEST_F(BillingServices, CurrentTotalsSendZn1PerDirectionWithZeroZonesAndTheUnitOfTheDirection) {
    const long t = testing_support::localTime(2023, 6, 14, 10, 0, 0);
    // The stored zones 1, 2 and 3 are there to show that they are not sent: the zone registers
    // must be 0, while the totals are 10500 Wh for direction 1 up to 42000 for direction 4.
    for (int dr = 1; dr <= 4; ++dr) store(t, dr, 10.5 * dr, 1, 2, 3, 1);
    AxdrNode totals = data(kCurrent);
    ASSERT_EQ(1u, totals.size());
    const AxdrNode& list = totals[0];
    ASSERT_EQ(52u, list.size());
    auto values = registers(list);
    EXPECT_EQ((std::vector<std::pair<std::string, long long>>{
                  {"1.1.21.8.0.255", 0}, {"1.1.41.8.0.255", 0}, {"1.1.61.8.0.255", 0}, {"1.1.1.8.0.255", 10500}}),
              decltype(values)(values.begin(), values.begin() + 4));
    EXPECT_EQ((std::pair<std::string, long long>{"1.1.4.8.0.255", 42000}), values[15]);
    struct Unit {
        std::size_t entry;
        long long unit;
    } units[] = {{3, 30}, {7, 30}, {11, 32}, {15, 32}, {31, 32}, {35, 31}, {39, 31}, {40, 255}};
    for (const Unit& u : units) EXPECT_EQ(u.unit, list[u.entry][2][1].number) << u.entry;
    EXPECT_EQ("1.1.10.8.0.255", values[39].first);
    EXPECT_EQ("255.9.255.8.0.255", values[51].first);
}

// Current readings stamped a year ahead by a clock set ahead during a
// session (the old polling code stamped them with the box's clock, and they
// replaced the readings before them) are served as no current readings,
// whatever the box's clock reads: the profile stored at 10:00 shows the
// date. Once they were served as the meter's current registers for a year.
TEST_F(BillingServices, CurrentReadingsStampedAYearAheadAreNotServedAsTheNewest) {
    const long t = testing_support::localTime(2023, 6, 14, 10, 0, 0);
    for (int dr = 1; dr <= 4; ++dr) store(t + 366 * 86400L, dr, 10.5 * dr, 1, 2, 3, 1);
    db.sql("INSERT INTO d_GR (idFiders, DT, Ind, VAL, Dr) VALUES (" + std::to_string(meter.idFiders) + ", " +
           std::to_string(t) + ", 21, 1, 1);");
    // The second step moves the wall clock forward by the same 366 days as the stamps. A check
    // against the box's clock alone would then let the readings through.
    for (const long step : {0L, 366 * 86400L}) {
        SCOPED_TRACE(step);
        clock.stepWall(step);
        EXPECT_EQ(std::vector<Bytes>{k250}, answer(kCurrent));
        // Steps are relative, so this one has to be undone before the next.
        clock.stepWall(-step);
    }
    // One message for each of the two requests shows that the readings were treated as missing and
    // not as a failed read.
    EXPECT_EQ(2u, testing_support::countOf(logText(), "Нет данных о текущих показаниях")) << logText();
}

TEST_F(BillingServices, CurrentZonesSendThreeStatusRegistersPerDirectionOfTheFirstTime) {
    const long t = testing_support::localTime(2023, 6, 14, 10, 0, 0);
    // Zn1 is 9 in all three rows and must not appear in the answer; Zn2 to Zn4 become zones 1 to
    // 3. Direction 4 is stamped a minute later, so only directions 1 and 3 go out, six registers
    // in all.
    store(t, 1, 9, 1.25, 2.5, 3.75, 1);
    store(t, 3, 9, 4, 5, 6, 1);
    store(t + 60, 4, 9, 7, 8, 9, 1);
    AxdrNode zones = data(kZones);
    ASSERT_EQ(6u, zones[0].size());
    EXPECT_EQ((std::vector<std::pair<std::string, long long>>{{"1.1.1.8.1.255", 1250},
                                                              {"1.1.1.8.2.255", 2500},
                                                              {"1.1.1.8.3.255", 3750},
                                                              {"1.1.3.8.1.255", 4000},
                                                              {"1.1.3.8.2.255", 5000},
                                                              {"1.1.3.8.3.255", 6000}}),
              registers(zones[0]));
    // Each row read is logged, the one of a later time too.
    EXPECT_EQ(1u, testing_support::countOf(logText(), "CurrentZoneBillingDataService   d_Autoread. Inserting. "
                                                      "IDFiders : 901 tp : 1 Dr : 4 Zn1 : 9 Zn2 : 7 Zn3 : 8 "
                                                      "Zn4 : 9 DT: 14_06_2023 10:01:00"))
        << logText();
    // Index 3 is the first register of direction 3, where the unit changes to 32, varh.
    EXPECT_EQ(32, zones[0][3][2][1].number);
    // The decoded tree shows neither the tags' widths nor the empty capture time, so the first
    // register is compared as bytes. It begins after the 4 bytes of the two enclosing lists, a tag
    // and a length each, and is 31 bytes long, up to byte 35.
    const std::vector<Bytes> first = answer(kZones);
    // 1.1.1.8.1.255: Wh, status 5330718, no capture time.
    EXPECT_EQ((Bytes{0x02, 0x05, 0x09, 0x06, 0x01, 0x01, 0x01, 0x08, 0x01, 0xFF, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x04, 0xE2, 0x02, 0x02, 0x0F, 0x00, 0x16, 0x1E, 0x06, 0x00, 0x51, 0x57, 0x1E, 0x00}),
              Bytes(first[0].begin() + 4, first[0].begin() + 35));
}

TEST_F(BillingServices, EachAnswers250WithoutItsDataBaseOrReadingsAndRefusesAnotherType) {
    // The count is left out of this list because it answers 0 without readings and accepts class
    // 3; it joins the requests once the file is gone.
    const Request requests[] = {billing(kPeriods101), kCurrent, kZones};
    for (const Request& r : requests) {
        EXPECT_EQ(std::vector<Bytes>{k250}, answer(r)) << r.obis << " without readings";
        EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({3, r.obis, 2})) << r.obis;
    }
    std::string log = logText();
    for (const char* text : {"BillingDataService.   Нет данных показаний потребления",
                             "CurrentBillingDataService.   Нет данных о текущих показаниях",
                             "CurrentZoneBillingDataService.   Нет данных о текущем потреблении"}) {
        EXPECT_NE(std::string::npos, log.find(text)) << text;
    }

    std::filesystem::remove(db.dbPath);
    for (const Request& r : {billing(kPeriods101), kCount, kCurrent, kZones}) {
        EXPECT_EQ(std::vector<Bytes>{k250}, answer(r)) << r.obis << " without its data base";
    }
    // Read again, since the copy taken above ends before these requests. Four requests give four
    // messages in two wordings, two of each, and the texts are matched to the letter.
    log = logText();
    EXPECT_EQ(2u, testing_support::countOf(log, "Невозможно открыть файл базы данных"));
    EXPECT_EQ(2u, testing_support::countOf(log, "Не возможно открыть файл базы данных"));
}

TEST_F(BillingServices, AFailedReadIsLoggedApartFromMissingReadings) {
    db.sql("DROP TABLE d_AUTOREAD;");
    for (const Request& r : {billing(kPeriods101), kCurrent, kZones}) {
        EXPECT_EQ(std::vector<Bytes>{k250}, answer(r)) << r.obis;
    }
    EXPECT_EQ(3u, testing_support::countOf(logText(), "Ошибка чтения базы данных"));
    // The messages for missing readings all contain these words, so their absence shows that a
    // failed read was not also reported as an empty table.
    EXPECT_EQ(std::string::npos, logText().find("Нет данных"));
}

}  // namespace

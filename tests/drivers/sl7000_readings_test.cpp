// How the SL7000 driver reads decoded replies: billing periods and current
// registers, instantaneous values, the event log with its code table, and
// the load profile. Each case starts from the Data bytes a meter sends.

#include <gtest/gtest.h>

#include "dlmsencode.h"
#include "profile.h"
#include "readings.h"
#include "sl.h"
#include "temp_root.h"

namespace {

using namespace metersim::encode;
using protocol::Bytes;
using protocol::DlmsData;
using testing_support::localTime;

// The feeder number handed to each walk below. The tests look for it in idFiders of the records
// that come back, so a record with any other number did not take it from the caller.
constexpr int kSl7000Feeder = 7;

// The decoding is checked here as well, so a case that expects a refusal cannot pass just because
// its bytes failed to decode. It has to be EXPECT: gtest's ASSERT macros return without a value
// and do not compile in a function that returns one. After a failure the test goes on with an
// empty DlmsData.
DlmsData decoded(const Bytes& data) {
    std::optional<DlmsData> d = protocol::CreateHT(data, true);
    EXPECT_TRUE(d);
    return d ? std::move(*d) : DlmsData{};
}

// One register as the meter sends it: name, value, scaler, unit. The tariff form adds two more
// values, which makes six. That count must agree with the 4 or 6 given to applyCurrentEntries.
Bytes entry(const std::string& name, const Bytes& value, std::int8_t scaler, bool tariffForm = false) {
    std::vector<Bytes> members{octets(obis(name)), value, i8(scaler), enumeration(30)};
    if (tariffForm) {
        members.push_back(u32(0));
        members.push_back(u8(0));
    }
    return structure(members);
}

// A stored billing period: its mark, five members passed over, its date, entries.
std::vector<Bytes> period(long date, const std::vector<Bytes>& entries) {
    std::vector<Bytes> members{octets(obis("1.0.98.134.1.255")), u32(1), u8(0), u8(0), u8(0), u8(0),
                               octets(dateTime(date))};
    // The entries follow the date as further members of the same structure, not in a list of their
    // own, so the walk can tell where they begin only by passing over the seven members before
    // them.
    members.insert(members.end(), entries.begin(), entries.end());
    return members;
}

class Readings : public ::testing::Test {
protected:
    // Must stay the first member. Members are initialised in the order of their declaration, and
    // the times below have to be worked out with the zone already pinned. In POSIX notation MSK-3
    // is three hours ahead of UTC.
    testing_support::PinnedTimeZone zone{"MSK-3"};
    long now = localTime(2024, 3, 10, 10, 20, 0);
    long march = localTime(2024, 3, 1);
    long february = localTime(2024, 2, 1);
};

// ---- billing ---------------------------------------------------------------------

TEST_F(Readings, BillingPeriodRegistersByScaler) {
    struct Case {
        std::uint32_t value;
        std::int8_t scaler;
        float zn1;
    };
    // Zn1 is value * 10^scaler / 1000: 123456 with scaler -1 gives 12345.6 and then 12.3456, and 7
    // with scaler 3 gives 7000 and then 7. 0xFFFFFFFF must come out as a large positive number;
    // read as signed it would be -0.001.
    for (const Case& c : {Case{123456, 0, 123.456f}, Case{123456, -1, 12.3456f}, Case{0xFFFFFFFF, 0, 4294967.295f},
                          Case{7, 3, 7.0f}}) {
        DlmsData data = decoded(array({structure(period(march, {entry("1.1.1.8.0.255", u32(c.value), c.scaler)}))}));
        std::optional<std::list<DAutoread>> records = protocol::walkBillingPeriods(data, 1, now, kSl7000Feeder);
        ASSERT_TRUE(records);
        // A period yields four records, Dr 1 to 4 in that order, even when the meter sent a single
        // register as here.
        ASSERT_EQ(4u, records->size());
        EXPECT_FLOAT_EQ(c.zn1, records->front().Zn1) << c.value << " " << int(c.scaler);
        int dr = 1;
        for (const DAutoread& r : *records) {
            EXPECT_EQ(kSl7000Feeder, r.idFiders);
            EXPECT_EQ(march, r.DT);
            EXPECT_EQ(dr++, r.Dr);
            // The period is dated 1 March and not now, so it counts as stored: tp is 0.
            EXPECT_EQ(0, r.tp);
        }
    }
}

TEST_F(Readings, BillingTariffEntriesAreSixValuesApartAndForeignEntriesChangeNothing) {
    // Totals first (4 values each), then tariffs (6 each); C = 5 and E = 4 are passed over,
    // and a register other than D = 8 (here 9 and 6) is read past but stored nowhere.
    std::vector<Bytes> entries{
        entry("1.1.1.8.0.255", u32(1000), 0),       entry("1.1.5.8.0.255", u32(9999), 0),
        entry("1.1.1.9.0.255", u32(9999), 0),       entry("1.1.2.6.0.255", u32(9999), 0),
        entry("1.1.2.8.0.255", u32(2000), 0),       entry("1.1.1.8.1.255", u32(100), 0, true),
        entry("1.1.1.8.4.255", u32(9999), 0, true), entry("1.1.3.8.2.255", u32(300), 0, true),
        entry("1.1.4.8.3.255", u32(400), 0, true),
    };
    DlmsData data = decoded(array({structure(period(february, entries))}));
    std::optional<std::list<DAutoread>> records = protocol::walkBillingPeriods(data, 1, now, kSl7000Feeder);
    ASSERT_TRUE(records);
    std::vector<DAutoread> r(records->begin(), records->end());
    // Row c is the register with C = c + 1. The columns are E = 0 to 3, stored in Zn1 to Zn4: 300
    // under 1.1.3.8.2 becomes 0.3 in Zn3 of the third record. The entries to be ignored carry
    // 9999, so one that slipped through would show up as 9.999.
    const float zones[4][4] = {{1.0f, 0.1f, 0, 0}, {2.0f, 0, 0, 0}, {0, 0, 0.3f, 0}, {0, 0, 0, 0.4f}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(zones[c][0], r[c].Zn1) << c;
        EXPECT_FLOAT_EQ(zones[c][1], r[c].Zn2) << c;
        EXPECT_FLOAT_EQ(zones[c][2], r[c].Zn3) << c;
        EXPECT_FLOAT_EQ(zones[c][3], r[c].Zn4) << c;
    }
}

TEST_F(Readings, BillingPeriodsInOrderEndAtTheirMarkAndTheCurrentSecondIsCurrent) {
    // The 0.0.98 name in the middle closes this period. The 5555 behind it belongs to a register
    // that would otherwise be stored, so r[1].Zn1 staying 0 shows that the walk stopped reading
    // there.
    std::vector<Bytes> first = period(february, {entry("1.1.1.8.0.255", u32(1000), 0),
                                                 entry("0.0.98.1.0.255", u32(5555), 0),
                                                 entry("1.1.2.8.0.255", u32(5555), 0)});
    // Dated exactly at the now passed to the walk, which is what turns tp to 1. Its first register
    // comes twice, and the one after it must still be found.
    std::vector<Bytes> second = period(now, {entry("1.1.1.8.0.255", u32(2000), 0),
                                             entry("1.1.1.8.0.255", u32(2000), 0),
                                             entry("1.1.2.8.0.255", u32(3000), 0)});
    DlmsData data = decoded(array({structure(first), structure(second)}));
    std::optional<std::list<DAutoread>> records = protocol::walkBillingPeriods(data, 2, now, kSl7000Feeder);
    ASSERT_TRUE(records);
    ASSERT_EQ(8u, records->size());
    std::vector<DAutoread> r(records->begin(), records->end());
    EXPECT_EQ(february, r[0].DT);
    EXPECT_FLOAT_EQ(1.0f, r[0].Zn1);
    EXPECT_FLOAT_EQ(0.0f, r[1].Zn1);  // after 0.0.98 the period is over
    EXPECT_EQ(0, r[0].tp);
    // Four records to a period, so index 4 is the first record of the second one.
    EXPECT_EQ(now, r[4].DT);
    EXPECT_EQ(1, r[4].tp);
    EXPECT_FLOAT_EQ(3.0f, r[5].Zn1);

    // Asked for three, the reply holds two: only those two.
    EXPECT_EQ(8u, protocol::walkBillingPeriods(data, 3, now, kSl7000Feeder).value_or(std::list<DAutoread>{}).size());
}

TEST_F(Readings, BillingReplyCutShortOrOfOtherKindsIsNoReading) {
    // In order: a register that ends after its name, a number where the date belongs, a text where
    // the value belongs, and a number where the register's name belongs. The five members after
    // the mark are well formed in each, so the walk gets past them before it has to refuse.
    const std::vector<Bytes> bad[] = {
        {octets(obis("1.0.98.134.1.255")), u32(1), u8(0), u8(0), u8(0), u8(0), octets(dateTime(march)),
         octets(obis("1.1.1.8.0.255"))},
        {octets(obis("1.0.98.134.1.255")), u32(1), u8(0), u8(0), u8(0), u8(0), u32(5)},
        period(march, {entry("1.1.1.8.0.255", visible("12"), 0)}),
        period(march, {structure({u32(1), u32(2), i8(0), enumeration(30)})}),
    };
    for (const std::vector<Bytes>& members : bad) {
        DlmsData data = decoded(array({structure(members)}));
        // The result must hold no value at all. An empty list would also fail this check, because
        // it would pass for a completed reading.
        EXPECT_FALSE(protocol::walkBillingPeriods(data, 1, now, kSl7000Feeder));
    }
}

TEST_F(Readings, CurrentRegistersTotalsBackwardThenTariffsWin) {
    // The last argument becomes tp of the four records, which the loop further down checks after
    // both calls. The same set goes through both calls, totals first, so that the second can
    // overwrite the first.
    protocol::ReadingSet set = protocol::newReadingSet(kSl7000Feeder, now, 1);
    // D is not looked at; walked from the last entry, the first one of a register counts.
    DlmsData totals = decoded(array({entry("1.1.1.6.0.255", u32(1500), 0), entry("1.1.2.8.0.255", u32(2000), 0),
                                     entry("1.1.2.8.0.255", u32(2500), 0), entry("1.1.9.8.0.255", u32(9), 0)}));
    ASSERT_TRUE(protocol::applyCurrentEntries(totals, 4, true, set));
    EXPECT_FLOAT_EQ(1.5f, set[0].Zn1);
    EXPECT_FLOAT_EQ(2.0f, set[1].Zn1);

    // The E = 0 entry replaces the 1.5 left by the totals with 1.1. The other goes by E = 3 to Zn4
    // of the fourth record: 4300 * 10^-1 / 1000 = 0.43.
    DlmsData tariffs = decoded(array({entry("1.1.1.8.0.255", u32(1100), 0, true),
                                      entry("1.1.4.8.3.255", u32(4300), -1, true)}));
    ASSERT_TRUE(protocol::applyCurrentEntries(tariffs, 6, false, set));
    EXPECT_FLOAT_EQ(1.1f, set[0].Zn1);
    EXPECT_FLOAT_EQ(0.43f, set[3].Zn4);
    for (const DAutoread& r : set) EXPECT_EQ(1, r.tp);

    // One complete entry of four values and a single value over: the reply does not divide into
    // entries, so the call fails.
    DlmsData uneven = decoded(array({entry("1.1.1.8.0.255", u32(1000), 0), u8(1)}));
    EXPECT_FALSE(protocol::applyCurrentEntries(uneven, 4, true, set));
}

// ---- instantaneous values ------------------------------------------------------------

Bytes value(const std::string& name, const Bytes& v, std::int8_t scaler) {
    // The unit is 27 for currents, voltages and angles alike, so the results expected below rest
    // on the name and the scaler, not on the unit.
    return structure({octets(obis(name)), v, i8(scaler), enumeration(27)});
}

TEST_F(Readings, FrequencyIsTheLastEntryOfTheRegister) {
    DMultim r;
    // Unlike the other reads, this reply is a single register whose scaler and unit sit in a
    // structure of their own. 5002 * 10^-2 = 50.02, with no division by 1000.
    DlmsData data = decoded(structure({octets(obis("1.1.14.7.0.255")), u16(5002), structure({i8(-2), enumeration(44)})}));
    ASSERT_TRUE(protocol::applyMultim(protocol::MultimRead::Frequency, data, r));
    EXPECT_FLOAT_EQ(50.02f, r.FREQ);
}

TEST_F(Readings, PowersWalkedBackwardSoOnlyAnEarlierAdjustmentCounts) {
    struct Case {
        const char* first;
        std::uint16_t firstValue;
        const char* second;
        std::uint16_t secondValue;
        float wa;
    };
    // Walked from the end, 21 sets WA and 22 takes its value off. With 22 sent last it is met
    // first, and 21 then overwrites it: 1.5. With 22 sent first it is met after 21: 1.5 - 0.2 =
    // 1.3.
    for (const Case& c : {Case{"1.1.21.7.0.255", 1500, "1.1.22.7.0.255", 200, 1.5f},
                          Case{"1.1.22.7.0.255", 200, "1.1.21.7.0.255", 1500, 1.3f}}) {
        DMultim r;
        DlmsData data = decoded(array({value(c.first, u16(c.firstValue), 0), value(c.second, u16(c.secondValue), 0)}));
        ASSERT_TRUE(protocol::applyMultim(protocol::MultimRead::Powers, data, r));
        EXPECT_FLOAT_EQ(c.wa, r.WA) << c.first;
    }
    DMultim r;
    // 30 stands before 29 and so is met after it, and it adds where 22 subtracts: 1.0 + 0.1 = 1.1
    // in VAA. The scaler comes before the division by 1000: 3000 * 10^-1 / 1000 = 0.3 in WC.
    DlmsData all = decoded(array({value("1.1.30.7.0.255", u16(100), 0), value("1.1.69.7.0.255", u16(2500), 0),
                                  value("1.1.49.7.0.255", u16(1200), 0), value("1.1.29.7.0.255", u16(1000), 0),
                                  value("1.1.61.7.0.255", u16(3000), -1)}));
    ASSERT_TRUE(protocol::applyMultim(protocol::MultimRead::Powers, all, r));
    EXPECT_FLOAT_EQ(1.1f, r.VAA);
    EXPECT_FLOAT_EQ(1.2f, r.VAB);
    EXPECT_FLOAT_EQ(2.5f, r.VAC);
    EXPECT_FLOAT_EQ(0.3f, r.WC);
}

TEST_F(Readings, PhaseValuesAndAnglesByTheirCodesOthersChangeNothing) {
    DMultim r;
    // Here the scaler alone gives the result, without the division by 1000 that powers get: 5000 *
    // 10^-3 = 5.0. Code 33 belongs to no field, and its 77 must not appear anywhere.
    DlmsData phases = decoded(array({value("1.1.31.7.0.255", u16(5000), -3), value("1.1.52.7.0.255", u16(2302), -1),
                                     value("1.1.33.7.0.255", u16(77), 0), value("1.1.71.7.0.255", u16(5200), -3)}));
    ASSERT_TRUE(protocol::applyMultim(protocol::MultimRead::PhaseValues, phases, r));
    EXPECT_FLOAT_EQ(5.0f, r.IA);
    EXPECT_FLOAT_EQ(230.2f, r.UB);
    EXPECT_FLOAT_EQ(5.2f, r.IC);
    // Angles share C = 81 and are told apart by E: 40 goes to PFANGA, 62 to PFANGC and 20 to
    // PHANGC, while 11 is passed over. The same record is used again, as a host filling one row
    // from several reads would do.
    DlmsData angles = decoded(array({value("1.1.81.7.40.255", u16(100), -1), value("1.1.81.7.11.255", u16(77), 0),
                                     value("1.1.81.7.62.255", u16(120), -1), value("1.1.81.7.20.255", u16(2400), -1)}));
    ASSERT_TRUE(protocol::applyMultim(protocol::MultimRead::Angles, angles, r));
    EXPECT_FLOAT_EQ(10.0f, r.PFANGA);
    EXPECT_FLOAT_EQ(12.0f, r.PFANGC);
    EXPECT_FLOAT_EQ(240.0f, r.PHANGC);
    for (float untouched : {r.UA, r.UC, r.IB, r.PFANGB, r.PHANGB, r.WA, r.FREQ}) EXPECT_FLOAT_EQ(0.0f, untouched);
}

TEST_F(Readings, InstantValuesAreReadByTheirKind) {
    struct Case {
        Bytes v;
        float ia;
    };
    // 40000 sent as long-unsigned stays 40000; the same two bytes as a long are negative.
    for (const Case& c : {Case{u16(40000), 40000.0f}, Case{i16(-25536), -25536.0f}, Case{u32(70000), 70000.0f},
                          Case{f32(2.5f), 2.5f}}) {
        DMultim r;
        DlmsData data = decoded(array({value("1.1.31.7.0.255", c.v, 0)}));
        ASSERT_TRUE(protocol::applyMultim(protocol::MultimRead::PhaseValues, data, r));
        EXPECT_FLOAT_EQ(c.ia, r.IA);
    }
    DMultim r;
    // A text is refused even though its single character is a digit: the kind of the value
    // decides, not what it looks like.
    EXPECT_FALSE(protocol::applyMultim(protocol::MultimRead::PhaseValues,
                                       decoded(array({value("1.1.31.7.0.255", visible("5"), 0)})), r));
    // An empty reply is a failed read, not a frequency of zero.
    EXPECT_FALSE(protocol::applyMultim(protocol::MultimRead::Frequency, decoded(array({})), r));
    // Three values are fewer than one entry needs, so the length is refused before any of them
    // could be taken for a name.
    EXPECT_FALSE(protocol::applyMultim(protocol::MultimRead::Angles, decoded(array({u8(1), u8(2), u8(3)})), r));
}

// ---- events -----------------------------------------------------------------------

Bytes event(int code, int subCode, const Bytes& date) {
    // Both codes are narrowed to a byte, so they must lie within 0 to 255. A wider sub-code has to
    // be built by hand, as the test below does.
    return structure({u8(static_cast<std::uint8_t>(code)), u8(static_cast<std::uint8_t>(subCode)), u16(0), octets(date)});
}

TEST_F(Readings, JournalNewestFirstWithCombinedAndPassedOverCodes) {
    long t = localTime(2024, 3, 9, 12, 0, 0);
    DlmsData data = decoded(array({
        event(37, 0, dateTime(t)),      event(23, 10, dateTime(t + 60)), event(23, 20, dateTime(t + 120)),
        event(23, 39, dateTime(t + 180)), event(24, 0, dateTime(t + 240)), event(29, 0, dateTime(t + 300)),
        event(46, 0, dateTime(t + 360)), event(26, 0, dateTime(t + 420)),
    }));
    // The events are sent oldest first and must come back newest first.
    std::optional<std::list<DJournal>> events = protocol::walkJournal(data, t, now, kSl7000Feeder);
    ASSERT_TRUE(events);
    std::vector<std::pair<long, int>> got;
    // Two outcomes must be kept apart. 26 and 23 with sub-code 39 have no universal code but are
    // still reported, with IDSOB 0. 23 with 20, 24, 29 and 46 leave no event at all, although the
    // table further down maps 24 and 29. Sub-code 10 with 23 gives 117, the table's result for
    // 11023, that is (10 + 1) * 1000 + 23.
    for (const DJournal& e : *events) {
        EXPECT_EQ(kSl7000Feeder, e.idFiders);
        got.emplace_back(e.dt, e.IDSOB);
    }
    EXPECT_EQ((std::vector<std::pair<long, int>>{{t + 420, 0}, {t + 180, 0}, {t + 60, 117}, {t, 2}}), got);

    // Events before the start are left out.
    EXPECT_EQ(2u, protocol::walkJournal(data, t + 150, now, kSl7000Feeder)->size());

    // A sub-code wider than a byte has no mapping; it must not wrap onto 23.
    DlmsData wide = decoded(array({structure({u8(23), u32(0xFFFFFFFF), u16(0), octets(dateTime(t))})}));
    // Adding one to 0xFFFFFFFF in 32 bits would give 0 and leave plain 23, which the table maps to
    // 116. The event is expected to stay in the list with 0 instead.
    std::optional<std::list<DJournal>> odd = protocol::walkJournal(wide, t, now, kSl7000Feeder);
    ASSERT_TRUE(odd);
    ASSERT_EQ(1u, odd->size());
    EXPECT_EQ(0, odd->front().IDSOB);
}

TEST_F(Readings, JournalDateWithoutYearTakesTheYearOfTheNextNewerEvent) {
    Bytes noYear = dateTime(localTime(2023, 12, 31, 23, 0, 0));
    // The first two bytes of a DLMS date-time are the year, and 0xFFFF there means that it is not
    // specified.
    noYear[0] = noYear[1] = 0xFF;
    DlmsData data = decoded(array({event(36, 0, noYear), event(37, 0, dateTime(localTime(2023, 12, 31, 23, 30, 0)))}));
    std::optional<std::list<DJournal>> events = protocol::walkJournal(data, 0, now, kSl7000Feeder);
    ASSERT_TRUE(events);
    ASSERT_EQ(2u, events->size());
    // The newer event, dated in 2023, is walked first and lends its year. Taking it from now would
    // put this event in December 2024, months after the reading.
    EXPECT_EQ(localTime(2023, 12, 31, 23, 0, 0), events->back().dt);

    // A whole event followed by a stray value fails the walk, and so does the next reply, whose
    // date is a number. The event that could be read is not returned by itself.
    EXPECT_FALSE(protocol::walkJournal(decoded(array({event(36, 0, dateTime(now)), u8(1)})), 0, now, kSl7000Feeder));
    EXPECT_FALSE(protocol::walkJournal(decoded(array({structure({u8(36), u8(0), u16(0), u32(5)})})), 0, now, kSl7000Feeder));
}

TEST(EventCodes, MeterCodesToUniversalCodes) {
    // Pairs of meter code and expected universal code, with 0 for a code that has no counterpart,
    // negative ones included. The endings 23 and 24 are not interchangeable: 19023 gives 116 but
    // 19024 gives 0, and 20023 gives 0 but 20024 gives 102.
    const std::pair<int, int> table[] = {
        {14, 22},     {23, 116},    {24, 116},    {25, 116},    {29, 20},     {30, 20},     {31, 20},
        {33, 22},     {34, 119},    {35, 119},    {36, 1},      {37, 2},      {44, 50},     {45, 51},
        {1023, 116},  {1024, 116},  {5023, 116},  {10024, 116}, {11023, 117}, {11024, 117}, {18023, 101},
        {18024, 101}, {19023, 116}, {19024, 0},   {20023, 0},   {20024, 102}, {25023, 103}, {26024, 104},
        {27023, 105}, {28024, 106}, {29023, 107}, {30024, 108}, {31023, 16},  {32024, 15},  {33023, 13},
        {34024, 109}, {35023, 110}, {36024, 111}, {37023, 112}, {38024, 113}, {39023, 114}, {40023, 0},
        {40024, 0},   {41023, 115}, {41024, 115}, {12023, 0},   {17024, 0},   {21023, 0},   {24024, 0},
        {42023, 0},   {26, 0},      {0, 0},       {46, 0},      {1025, 0},    {-5, 0},      {99023, 0},
    };
    for (const auto& [meter, universal] : table) {
        EXPECT_EQ(universal, protocol::SL::ConvertJournalCodeToUniversalCode(meter)) << meter;
    }
}

// ---- load profile -----------------------------------------------------------------

Bytes dated(long t, const std::vector<Bytes>& channels) {
    // Five members stand before the channels here but four in an undated record, so the walk has
    // to look at the first member before it knows where the channels begin.
    std::vector<Bytes> members{octets(dateTime(t)), u8(8), nullData(), nullData(), nullData()};
    members.insert(members.end(), channels.begin(), channels.end());
    return structure(members);
}

Bytes undated(const std::vector<Bytes>& channels) {
    std::vector<Bytes> members{nullData(), nullData(), nullData(), nullData()};
    members.insert(members.end(), channels.begin(), channels.end());
    return structure(members);
}

std::vector<long> times(const protocol::sLoadProfile& p) {
    std::vector<long> t;
    for (const protocol::interval& i : p.intervals) t.push_back(i.time);
    return t;
}

TEST_F(Readings, ProfileRecordTimesFollowTheirStampsOrThePeriod) {
    long ten = localTime(2024, 3, 10, 10, 0, 0);
    DlmsData data = decoded(array({
        dated(ten + 17 * 60, {u32(1)}),  // 10:17 moves on to 10:30
        undated({u32(2)}),               // 11:00
        dated(ten + 90 * 60, {u32(3)}),  // 11:30 kept
        undated({u32(4)}),               // 12:00
        dated(ten + 150 * 60 + 15, {u32(5)}),  // 12:30:15 is past the boundary: 13:00
    }));
    std::optional<protocol::sLoadProfile> p = protocol::sLoadProfile::walk(data, 30, 1, now);
    ASSERT_TRUE(p);
    // 12:30 is missing on purpose: the last stamp lies 15 seconds past that boundary and moves on
    // to 13:00, which leaves a gap after 12:00.
    EXPECT_EQ((std::vector<long>{ten + 1800, ten + 3600, ten + 5400, ten + 7200, ten + 10800}), times(*p));

    // Undated records before any dated one have no time to follow: skipped,
    // never stamped from the time of the read.
    std::optional<protocol::sLoadProfile> first = protocol::sLoadProfile::walk(
        decoded(array({undated({u32(1)}), dated(ten, {u32(2)}), undated({u32(3)})})), 30, 1, now);
    ASSERT_TRUE(first);
    EXPECT_EQ((std::vector<long>{ten, ten + 1800}), times(*first));
    // The record left out is counted, so the caller can tell a short profile from a complete one.
    EXPECT_EQ(1, first->skippedUntimed);
}

TEST_F(Readings, ProfileRecordsCutShortOrWithForeignDatesAreNoProfile) {
    // Two channels are asked for. In the first reply the dated record is whole and the undated one
    // is a channel short, and that one record is enough to refuse the whole profile.
    const Bytes bad[] = {
        array({dated(now, {u32(1), u32(2)}), undated({u32(3)})}),
        array({structure({octets({1, 2, 3}), u8(8), nullData(), nullData(), nullData(), u32(1)})}),
        array({dated(now, {visible("x")})}),
    };
    for (const Bytes& b : bad) EXPECT_FALSE(protocol::sLoadProfile::walk(decoded(b), 30, 2, now));
}

TEST_F(Readings, ProfileRecordsCountIntervalsFromMidnightAndScaleEachChannel) {
    long midnight = localTime(2024, 3, 10);
    // The first row sends a different kind in each channel: -1 must stay negative and 0xFFFF must
    // stay 65535. The second sends the same number four times, so its results differ by the scaler
    // alone.
    DlmsData data = decoded(array({
        dated(midnight, {i16(-1), u16(0xFFFF), u32(70000), nullData()}),
        dated(midnight + 23 * 3600 + 1800, {u16(1234), u16(1234), u16(1234), u16(1234)}),
    }));
    std::optional<protocol::sLoadProfile> p = protocol::sLoadProfile::walk(data, 30, 4, now);
    ASSERT_TRUE(p);
    protocol::ProfileParameters parameters;
    parameters.scalers = {-2, 0, 0, 1};
    parameters.channels = 4;
    std::list<DGR> records = protocol::profileRecords(*p, parameters, 30, kSl7000Feeder);
    ASSERT_EQ(7u, records.size());  // the null channel gives no record
    std::vector<DGR> r(records.begin(), records.end());
    // Ind counts from 1 at midnight: a record at 00:00 is 1, and one at 23:30 is 47 half hours
    // later, 48.
    EXPECT_EQ(1, r[0].Ind);
    // VAL is value * 10^scaler / 1000, so -1 with scaler -2 gives -0.00001. In the last channel
    // 1234 with scaler 1 gives 12.34.
    EXPECT_FLOAT_EQ(-0.00001f, r[0].VAL);
    EXPECT_FLOAT_EQ(65.535f, r[1].VAL);
    EXPECT_FLOAT_EQ(70.0f, r[2].VAL);
    EXPECT_EQ(48, r[3].Ind);
    EXPECT_FLOAT_EQ(0.01234f, r[3].VAL);
    EXPECT_FLOAT_EQ(12.34f, r[6].VAL);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(kSl7000Feeder, r[i].idFiders);
        EXPECT_EQ(100, r[i].rcode);
        EXPECT_FLOAT_EQ(0.0f, r[i].VAL_POKAZ);
        // The records run time by time, with the channels in order within each. The first time has
        // three of them, so index 3 starts again at Dr 1.
        EXPECT_EQ(i < 3 ? i + 1 : i - 2, r[i].Dr);
    }

    // Ind counts the configured interval, not the meter's period.
    std::list<DGR> hourly = protocol::profileRecords(*p, parameters, 60, kSl7000Feeder);
    // 23:30 falls into the hour that begins at 23:00, the 24th of the day, although the walk was
    // made with a period of 30.
    EXPECT_EQ(24, hourly.back().Ind);
}

TEST_F(Readings, ProfileParametersPerChannelThenOldestAndNewest) {
    long first = localTime(2024, 1, 10, 0, 30);
    // Three values to a channel (name, scaler, unit) and two dates at the end. The number of
    // channels is not sent but follows from the length: (8 - 2) / 3 = 2.
    DlmsData data = decoded(structure({octets(obis("1.0.1.29.0.255")), i8(-2), enumeration(30),
                                       octets(obis("1.0.3.29.0.255")), i8(0), enumeration(32),
                                       octets(dateTime(first)), octets(dateTime(now))}));
    std::optional<protocol::ProfileParameters> p = protocol::ProfileParameters::from(data, now);
    ASSERT_TRUE(p);
    EXPECT_EQ(2, p->channels);
    // Names are joined by commas without their fifth group: 1.0.1.29.0.255 becomes 1,0,1,29,255.
    EXPECT_EQ((std::vector<std::string>{"1,0,1,29,255", "1,0,3,29,255"}), p->names);
    EXPECT_EQ((std::vector<int>{-2, 0}), p->scalers);
    EXPECT_EQ((std::vector<int>{30, 32}), p->units);
    EXPECT_EQ(first, p->first);
    EXPECT_EQ(now, p->last);

    EXPECT_FALSE(protocol::ProfileParameters::from(decoded(structure({u8(1), u8(2)})), now));
    // The channel is complete here, but numbers stand where the two dates belong, and nothing is
    // returned, not even the channel.
    EXPECT_FALSE(protocol::ProfileParameters::from(
        decoded(structure({octets(obis("1.0.1.29.0.255")), i8(0), enumeration(30), u8(1), u8(2)})), now));
}

}  // namespace

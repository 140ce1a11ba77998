// The ZMD driver's requests, firmware tables and reply walks, byte for byte.

#include <gtest/gtest.h>

#include <map>

#include "dlmsencode.h"
#include "requests.h"
#include "tables.h"
#include "temp_root.h"
#include "walkers.h"
#include "zmdevents.h"

namespace {

using protocol::Bytes;
using protocol::DlmsData;
using namespace protocol::zmd;
using namespace metersim::encode;
using testing_support::localTime;
using testing_support::PinnedTimeZone;

class ZmdFrames : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the zone is in place before a test
    // body calls localTime and is released after it. The expected wall-clock bytes and the
    // half-hour grid times below are written for this zone.
    PinnedTimeZone zone{"Europe/Moscow"};
};

// A reply that fails to decode marks the test as failed but does not stop it: the caller gets an
// empty DlmsData, so the walker under test still runs and its own checks may fail as well.
DlmsData decodedReply(const Bytes& data, bool profileMode) {
    std::optional<DlmsData> d = protocol::CreateHT(data, profileMode);
    EXPECT_TRUE(d.has_value());
    return d ? std::move(*d) : DlmsData{};
}

TEST_F(ZmdFrames, AssociationRequestIsThirtySevenBytesWithoutAuthentication) {
    // The lengths nest, so a changed field means changing the lengths around it. After the three
    // LLC bytes E6 E6 00 come the tag 60 and the length 0x20: 3 + 2 + 32 = 37 bytes. The last
    // block is 04 0D with 13 bytes, inside BE 0F with 15.
    const Bytes expected{0xE6, 0xE6, 0x00, 0x60, 0x20, 0x80, 0x02, 0x07, 0x80, 0xA1, 0x09, 0x06, 0x07,
                         0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x02, 0xBE, 0x0F, 0x04, 0x0D, 0x01, 0x00,
                         0x00, 0x00, 0x06, 0x5F, 0x04, 0x00, 0x18, 0x02, 0x20, 0x00, 0x00};
    EXPECT_EQ(expected, associationRequest());
}

TEST_F(ZmdFrames, ReadAndRangeRequests) {
    // The short name goes out high byte first, 0x2BC8 as 2B C8, whatever the byte order of the
    // host.
    EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0x05, 0x01, 0x02, 0x2B, 0xC8}), readRequest(0x2BC8));
    // Friday 15 March 2013 10:30 to Saturday 16 March 10:30, the deviation
    // not specified as the standard writes it: 80 00.
    Bytes range = rangeRequest(0x6278, localTime(2013, 3, 15, 10, 30, 12), localTime(2013, 3, 16, 10, 30));
    // Each bound is a 12-byte date and time after 09 0C: 07 DD is 2013, 03 0F is 15 March, 05 is
    // Friday, 0A 1E is 10:30. The seconds are sent as FF, not specified, so the 12 seconds of the
    // first argument leave no trace. The weekday of the first bound sits at index 35, which the
    // Sunday check below relies on.
    const Bytes expected{0xE6, 0xE6, 0x00, 0x05, 0x01, 0x04, 0x62, 0x78, 0x01, 0x02, 0x04, 0x02, 0x04, 0x12, 0x00,
                         0x08, 0x09, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F, 0x02, 0x12, 0x00, 0x00, 0x09,
                         0x0C, 0x07, 0xDD, 0x03, 0x0F, 0x05, 0x0A, 0x1E, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0x09, 0x0C,
                         0x07, 0xDD, 0x03, 0x10, 0x06, 0x0A, 0x1E, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0x01, 0x00};
    ASSERT_EQ(59u, range.size());
    EXPECT_EQ(expected, range);
    // Sunday is day 0 of the week in the range.
    EXPECT_EQ(0x00, rangeRequest(0x60E8, localTime(2013, 3, 17, 8, 5, 9), localTime(2013, 3, 17, 9))[35]);
}

TEST_F(ZmdFrames, ServerAddressesOfTheMeter) {
    struct Case {
        unsigned short meter;
        protocol::AddressField field;
    };
    // Address parts are split into groups of seven bits, each shifted left by one, and the low bit
    // is set on the last byte of the server address. Meter 17 gives 00 and 17 * 2 + 1 = 0x23.
    // Meter 300 is 2 * 128 + 44, so it needs both bytes: 04 and 44 * 2 + 1 = 0x59.
    for (const Case& c : {Case{17, {0x00, 0x02, 0x00, 0x23, 0x21}}, Case{300, {0x00, 0x02, 0x04, 0x59, 0x21}}}) {
        EXPECT_EQ(c.field, protocol::toServer({1, c.meter, 0x21})) << c.meter;
    }
}

TEST_F(ZmdFrames, VariantsByTheWholeIdentifier) {
    EXPECT_EQ(Variant::P06, variantOf("P06"));
    // The trailing blank matters: the identifier is compared in full, so a padded "P06 " falls to
    // the default tables instead of those of P06.
    EXPECT_EQ(Variant::Default, variantOf("P06 "));
    EXPECT_EQ(Variant::P04, variantOf("P04"));
    // P03 has no variant of its own and shares everything chosen by Variant::P04.
    EXPECT_EQ(Variant::P04, variantOf("P03"));
    EXPECT_EQ(Variant::B23, variantOf("B23"));
    EXPECT_EQ(Variant::Default, variantOf(""));
    // Firmware B23 reads the default registers.
    EXPECT_EQ(&billingRegisters(Variant::Default), &billingRegisters(Variant::B23));
    // Addresses are compared, not contents: both variants must hand out a reference to one shared
    // table, and an equal copy would fail here.
    EXPECT_EQ(&instantRegisters(Variant::Default), &instantRegisters(Variant::B23));
}

TEST_F(ZmdFrames, RegisterTablesOfEveryVariant) {
    struct Case {
        Variant variant;
        std::array<std::uint16_t, 4> dr1;
        std::array<std::uint16_t, 4> dr4;
        std::uint16_t freq, angle5;
    };
    const Case cases[] = {
        {Variant::P06, {0x3B40, 0x16E0, 0x1778, 0x1810}, {0x2228, 0x1CD0, 0x2060, 0x0BD8}, 0x6F10, 0x72A0},
        {Variant::P04, {0x1098, 0x0550, 0x05E8, 0x0680}, {0x1260, 0x0AA8, 0x0B40, 0x0BD8}, 0x35C0, 0x3AA0},
        {Variant::Default, {0x1778, 0x03F0, 0x04B8, 0x0580}, {0x19D0, 0x0AF8, 0x0BC0, 0x0C88}, 0x9DD8, 0x9798},
    };
    for (const Case& c : cases) {
        // Rows are indexed from 0 while the zones count from 1, so row 0 is the first zone and row
        // 3 the fourth.
        EXPECT_EQ(c.dr1, billingRegisters(c.variant)[0]);
        EXPECT_EQ(c.dr4, billingRegisters(c.variant)[3]);
        EXPECT_EQ(c.freq, instantRegisters(c.variant)[FREQ]);
        EXPECT_EQ(c.angle5, instantRegisters(c.variant)[ANGLE5]);
        // The scaler is read from the short name 8 above that of the value, one attribute further
        // on in short-name addressing: for P06 0x6F10 gives 0x6F18.
        EXPECT_EQ(c.freq + 8, scalerOf(instantRegisters(c.variant)[FREQ]));
    }
    // Addresses have to come from the table. The last three entries of the first P06 row are 0x98
    // apart, and this one fits that step, but the fourth row does not keep it.
    EXPECT_EQ(0x1940, billingRegisters(Variant::P06)[1][2]);
    EXPECT_EQ(0x3880, instantRegisters(Variant::P04)[ANGLE3]);
    EXPECT_EQ(0x9AB8, instantRegisters(Variant::Default)[IA]);
}

TEST_F(ZmdFrames, ArchiveColumnsByValuesPerRecord) {
    struct Case {
        int values;
        ArchiveLayout columns;
    };
    // The key counts all members of a record, the time stamp at index 0 included, so the highest
    // usable column is one less than the key. Each inner row is one zone, its columns feeding Zn1
    // to Zn4 in order. A 0 means that the zone has no such value; it cannot be a real column,
    // because index 0 holds the date.
    const Case cases[] = {
        {6, {{{2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {5, 0, 0, 0}}}},
        {15, {{{2, 3, 4, 5}, {6, 0, 0, 0}, {7, 8, 9, 10}, {11, 12, 13, 14}}}},
        {18, {{{14, 2, 3, 4}, {15, 5, 6, 7}, {16, 8, 9, 10}, {17, 11, 12, 13}}}},
        {32, {{{24, 2, 3, 4}, {25, 5, 6, 7}, {26, 0, 0, 0}, {27, 0, 0, 0}}}},
        {34, {{{30, 2, 3, 4}, {31, 5, 6, 7}, {32, 8, 9, 10}, {33, 11, 12, 13}}}},
        {42, {{{38, 2, 3, 4}, {39, 5, 6, 7}, {40, 8, 9, 10}, {41, 11, 12, 13}}}},
    };
    for (const Case& c : cases) {
        // This has to be a fatal check, since the next line dereferences the pointer.
        ASSERT_NE(nullptr, archiveLayout(c.values)) << c.values;
        EXPECT_EQ(c.columns, *archiveLayout(c.values)) << c.values;
    }
    for (int unknown : {0, 5, 20, 43}) EXPECT_EQ(nullptr, archiveLayout(unknown)) << unknown;
}

TEST_F(ZmdFrames, EventCodesInTheCommonNumbering) {
    // The mapping follows no fixed offset: 22 becomes 114 but 23 becomes 1, and 46, 80 and 96
    // share 116. Codes without an entry give 255, whether below the known ones (0), in a gap (12,
    // 77) or just past the end (97).
    const std::pair<int, int> cases[] = {{9, 22},   {10, 19},  {11, 20},  {17, 109}, {22, 114}, {23, 1},
                                         {24, 2},   {26, 115}, {46, 116}, {80, 116}, {96, 116}, {12, 255},
                                         {97, 255}, {0, 255},  {77, 255}};
    for (const auto& [code, common] : cases) EXPECT_EQ(common, ConvertJournalCodeToUniversalCode(code)) << code;
}

// ---- the load profile ------------------------------------------------------------

Bytes record(long t, std::uint32_t status, std::vector<std::uint32_t> columns) {
    // A time of 0 is the mark for a record without a time stamp and is encoded as null-data, so
    // this helper cannot build a record dated at the epoch itself.
    std::vector<Bytes> members{t == 0 ? nullData() : octets(dateTime(t)), u32(status)};
    for (std::uint32_t v : columns) members.push_back(u32(v));
    return structure(members);
}

TEST_F(ZmdFrames, ProfileRecordsOnThePeriodGridWithoutRepeatsOrInvalidStatus) {
    const long day = localTime(2013, 3, 15);
    auto at = [&](int h, int m) { return day + h * 3600 + m * 60; };
    // With a 30-minute period 10:17 lands on 10:30, so the record really stamped 10:30 is a repeat
    // and its nines are dropped. The undated record follows 11:00 and gets 11:30. Status 0x80000,
    // bit 19, removes the 12:00 record, which leaves four.
    DlmsData data = decodedReply(array({record(at(10, 17), 0, {1, 2, 3, 4}), record(at(10, 30), 0, {9, 9, 9, 9}),
                                   record(at(11, 0), 0, {5, 6, 7, 8}), record(0, 0, {1, 1, 1, 1}),
                                   record(at(12, 0), 0x80000, {2, 2, 2, 2}), record(at(12, 30), 0x40000, {3, 3, 3, 3})}),
                            true);
    std::optional<std::vector<interval>> records = LoadProfile(data, 30, at(9, 0));
    ASSERT_TRUE(records);
    ASSERT_EQ(4u, records->size());
    EXPECT_EQ(at(10, 30), (*records)[0].time);
    // The 1 shows that the earlier of two records on the same grid time wins. The first column
    // after the status is values[1], not values[0].
    EXPECT_EQ(1, *(*records)[0].values[1]);
    EXPECT_EQ(at(11, 0), (*records)[1].time);
    EXPECT_EQ(at(11, 30), (*records)[2].time);  // no time stamp: one period on
    EXPECT_EQ(at(12, 30), (*records)[3].time);  // bit 18 alone keeps it
    EXPECT_EQ(100, (*records)[0].status);

    // A first record without a time stamp has none to follow: never a time taken from the read's clock.
    records = LoadProfile(decodedReply(array({record(0, 0, {1, 2, 3, 4})}), true), 30, at(9, 7));
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
}

TEST_F(ZmdFrames, ARecordPassedOverStillTakesItsIntervalFromTheUndatedOnesAfterIt) {
    const long day = localTime(2013, 3, 15);
    auto at = [&](int h, int m) { return day + h * 3600 + m * 60; };
    // 31 November 2013, 12:00.
    const Bytes impossible = structure({octets({0x07, 0xDD, 0x0B, 0x1F, 0xFF, 0x0C, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}),
                                        u32(0), u32(2), u32(2), u32(2), u32(2)});
    struct Case {
        const char* name;
        Bytes buffer;
        std::vector<long> times;
    };
    // A passed-over record yields no interval but still moves the time on. After 11:30 the skipped
    // one uses up 12:00, so the undated one gets 12:30; without that step its values would be
    // stored half an hour early. In the last case no valid time comes before the undated record,
    // so it is dropped too and only the dated 12:30 remains.
    const Case cases[] = {
        {"impossible date", array({record(at(11, 30), 0, {1, 1, 1, 1}), impossible, record(0, 0, {3, 3, 3, 3})}),
         {at(11, 30), at(12, 30)}},
        {"invalid status", array({record(at(11, 30), 0, {1, 1, 1, 1}), record(at(12, 0), 0x80000, {2, 2, 2, 2}),
                                  record(0, 0, {3, 3, 3, 3})}),
         {at(11, 30), at(12, 30)}},
        {"impossible date first", array({impossible, record(0, 0, {3, 3, 3, 3}), record(at(12, 30), 0, {4, 4, 4, 4})}),
         {at(12, 30)}},
    };
    for (const Case& c : cases) {
        std::optional<std::vector<interval>> records = LoadProfile(decodedReply(c.buffer, true), 30, at(13, 7));
        ASSERT_TRUE(records) << c.name;
        std::vector<long> times;
        for (const interval& r : *records) times.push_back(r.time);
        EXPECT_EQ(c.times, times) << c.name;
    }
}

TEST_F(ZmdFrames, ProfileRowsChannelByChannelFromTheIntervalBeginning) {
    const long day = localTime(2013, 3, 15);
    std::vector<interval> records(2);
    records[0].time = day + 11 * 3600;
    records[1].time = day + 11 * 3600 + 1800;
    for (interval& r : records) {
        // Each value is its own index times 100000, so a row's VAL tells which column it was taken
        // from.
        for (long long v : {0LL, 100000LL, 200000LL, 300000LL, 400000LL, 500000LL, 600000LL, 700000LL, 800000LL})
            r.values.push_back(v);
    }
    records[1].values[2].reset();  // null-data stores no row
    std::list<DGR> rows = profileRows(records, day + 10 * 3600, Variant::Default, 30, 7);
    // Two records of four channels make eight values, less the one reset above. The rows run
    // through both records for Dr 1 before Dr 2 starts, and DT is the record time less one period:
    // 11:00 becomes 10:30.
    ASSERT_EQ(7u, rows.size());
    const DGR& first = rows.front();
    EXPECT_EQ(7, first.idFiders);
    EXPECT_EQ(day + 10 * 3600 + 1800, first.DT);
    EXPECT_EQ(22, first.Ind);
    EXPECT_EQ(1, first.Dr);
    EXPECT_FLOAT_EQ(5.0f, first.VAL);  // 100000 / 10000 / 2 per hour
    EXPECT_EQ(100, first.rcode);
    EXPECT_EQ(0.0f, first.VAL_POKAZ);
    EXPECT_EQ(1, std::next(rows.begin())->Dr);
    EXPECT_EQ(2, std::next(rows.begin(), 2)->Dr);

    // "P06": Dr 5 to 8 from columns 5 to 8; a record not after the window's begin is left out.
    rows = profileRows(records, records[0].time, Variant::P06, 30, 7);
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ(5, rows.front().Dr);
    EXPECT_FLOAT_EQ(25.0f, rows.front().VAL);
    EXPECT_EQ(8, rows.back().Dr);

    // 15 minutes: four per hour; 45 minutes and longer: one.
    records.resize(1);
    // 500000 / 10000 is 50, which is then divided by the whole periods in an hour: 50 / 4 = 12.5
    // for 15 minutes. For 120 minutes the integer quotient 60 / 120 is 0, so the divisor has to be
    // held at 1 or more.
    records[0].values[1] = 500000;
    EXPECT_FLOAT_EQ(12.5f, profileRows(records, 0, Variant::Default, 15, 7).front().VAL);
    EXPECT_FLOAT_EQ(50.0f, profileRows(records, 0, Variant::Default, 45, 7).front().VAL);
    EXPECT_FLOAT_EQ(50.0f, profileRows(records, 0, Variant::Default, 120, 7).front().VAL);
}

TEST_F(ZmdFrames, ProfileRepliesThatAreNoWholeRecordsAreRefused) {
    const long now = localTime(2013, 3, 15, 9);
    // An empty array is a window without records.
    std::optional<std::vector<interval>> empty = LoadProfile(decodedReply({0x01, 0x00}, true), 30, now);
    // An engaged but empty result means the meter had nothing to report, while nullopt means the
    // reply could not be used. Callers need the two kept apart.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Values without structures, a record cut short, a column of another kind.
    EXPECT_FALSE(LoadProfile(decodedReply(u32(5), true), 30, now));
    // The second record has three members against four in the first. One bad record refuses the
    // whole reply, so the sound first record is not returned either.
    EXPECT_FALSE(LoadProfile(decodedReply(array({record(now, 0, {1, 2}), record(now + 1800, 0, {1})}), true), 30, now));
    EXPECT_FALSE(LoadProfile(decodedReply(array({structure({octets(dateTime(now)), u32(0), visible("x")})}), true), 30, now));
    // The record is well formed here; the period of 0 alone causes the refusal, as it gives no
    // grid to place times on.
    EXPECT_FALSE(LoadProfile(decodedReply(array({record(now, 0, {1})}), true), 0, now));
}

// ---- billing archive and events ------------------------------------------------------

Bytes archiveRecord(long t, int values, std::map<int, std::uint32_t> set) {
    // The date is member 0 and counts towards values, so the loop starts at 1 and the record ends
    // up with exactly that many members, the number by which the layout is chosen. Columns not
    // named in the map are sent as 0.
    std::vector<Bytes> members{octets(dateTime(t))};
    for (int c = 1; c < values; ++c) members.push_back(u32(set.count(c) ? set[c] : 0));
    return structure(members);
}

TEST_F(ZmdFrames, ArchiveZonesFromTheColumnsOfItsLayout) {
    const long t = localTime(2013, 3, 15);
    std::optional<Archive> archive =
        walkArchive(decodedReply(array({archiveRecord(t, 18, {{14, 1000000}, {2, 250000}})}), false), t, 7);
    ASSERT_TRUE(archive);
    // Only the first zone was given values, yet all four zones get a row. In the layout of 18,
    // column 14 feeds Zn1 and column 2 feeds Zn2, both divided by 10000: 1000000 becomes 100 and
    // 250000 becomes 25.
    ASSERT_EQ(4u, archive->rows.size());
    const DAutoread& dr1 = archive->rows.front();
    EXPECT_EQ(t, dr1.DT);
    EXPECT_EQ(1, dr1.Dr);
    EXPECT_EQ(0, dr1.tp);
    EXPECT_FLOAT_EQ(100.0f, dr1.Zn1);
    EXPECT_FLOAT_EQ(25.0f, dr1.Zn2);

    archive = walkArchive(decodedReply(array({archiveRecord(t, 6, {{2, 10000}, {3, 20000}, {4, 30000}, {5, 40000}})}), false),
                          t, 7);
    ASSERT_TRUE(archive);
    int dr = 1;
    for (const DAutoread& r : archive->rows) {
        EXPECT_FLOAT_EQ(static_cast<float>(dr), r.Zn1);
        // The layout of 6 has 0 for these three columns, so they must stay zero and not be filled
        // from member 0, the date.
        EXPECT_EQ(0.0f, r.Zn2 + r.Zn3 + r.Zn4);
        EXPECT_EQ(dr++, r.Dr);
    }

    // A record size without a layout is not a failed read: the archive comes back without rows and
    // reports the size in unknownFormat. A reply that is no array of records gives nullopt
    // instead.
    archive = walkArchive(decodedReply(array({archiveRecord(t, 20, {})}), false), t, 7);
    ASSERT_TRUE(archive);
    EXPECT_EQ(20, archive->unknownFormat);
    EXPECT_TRUE(archive->rows.empty());
    EXPECT_FALSE(walkArchive(decodedReply(u32(1), false), t, 7));
}

TEST_F(ZmdFrames, EventRecordsOfEachLayout) {
    const long t = localTime(2013, 3, 15, 10, 30);
    struct Case {
        Variant variant;
        Bytes record;
    };
    // Every case carries code 10, which the common numbering turns into 19. The 99 fills the byte
    // that is not the code: it comes before the code for B23 and after it for P04.
    const Case cases[] = {
        {Variant::Default, structure({octets(dateTime(t)), u8(10), u16(3)})},
        {Variant::P06, structure({octets(dateTime(t)), u16(0x010A), u16(3)})},  // the low byte is the code
        {Variant::B23, structure({octets(dateTime(t)), u8(99), u8(10), u16(3)})},
        {Variant::P04, structure({octets(dateTime(t)), u8(10), u8(99), u16(3)})},
    };
    for (const Case& c : cases) {
        std::optional<std::list<DJournal>> events = walkJournal(decodedReply(array({c.record}), false), t, c.variant, 7);
        ASSERT_TRUE(events);
        ASSERT_EQ(1u, events->size());
        EXPECT_EQ(t, events->front().dt);
        EXPECT_EQ(19, events->front().IDSOB);
        EXPECT_EQ(7, events->front().idFiders);
        // The same record read with another variant's layout is refused.
        Variant other = c.variant == Variant::B23 ? Variant::Default : Variant::B23;
        // P04 is left out because its record has the same members in the same order as that of
        // B23: date, two single bytes, one 16-bit value. Its shape cannot give it away, whereas
        // the other pairs differ in the number of members, three against four.
        if (c.variant != Variant::P04) {
            EXPECT_FALSE(walkJournal(decodedReply(array({c.record}), false), t, other, 7));
        }
    }
    // As with the load profile, an empty array is a valid reply without events, not a refusal.
    std::optional<std::list<DJournal>> none = walkJournal(decodedReply({0x01, 0x00}, false), t, Variant::B23, 7);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace

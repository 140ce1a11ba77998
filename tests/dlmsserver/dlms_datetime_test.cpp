// Date-time octet strings of the emulated meter in two time zones: one
// without daylight saving and one with it, read back by a decoder written
// from the standard.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cosem_datetime.h"
#include "dlms_octetstring.h"
#include "dlmsdecoder.h"
#include "summer_time_rows.h"
#include "temp_root.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using testing_support::utcTime;

Bytes bytesOf(const dlms_Octet_String& s) {
    dlms_bytes b = s.toArray();
    return b.getSize() ? Bytes(b.getValue(), b.getValue() + b.getSize()) : Bytes();
}

const char* const zones[] = {"MSK-3", "EET-2EEST,M3.5.0/3,M10.5.0/4"};

// The twelve content bytes of a date-time string.
Bytes contentOf(const dlms_Octet_String& s) {
    Bytes all = bytesOf(s);
    return all.size() == 14 ? Bytes(all.begin() + 2, all.end()) : Bytes();
}

// Moscow has no daylight saving; Kyiv's normal time is UTC+2, summer time +3.
// 15 March 2009 is a Sunday, 15 July 2024 a Monday.
TEST(DlmsDateTime, ADateTimeCarriesItsSecondTheZonesDeviationAndTheDaylightSavingStatus) {
    struct Case {
        const char* zone;
        int year, month, day, hour, minute, second;
        Bytes expected;
    };
    const Case cases[] = {
        {zones[0], 2009, 3, 15, 14, 30, 45,
         {0x09, 0x0C, 0x07, 0xD9, 0x03, 0x0F, 0x07, 0x0E, 0x1E, 0x2D, 0xFF, 0xFF, 0x4C, 0x00}},
        {zones[1], 2009, 3, 15, 14, 30, 45,
         {0x09, 0x0C, 0x07, 0xD9, 0x03, 0x0F, 0x07, 0x0E, 0x1E, 0x2D, 0xFF, 0xFF, 0x88, 0x00}},
        {zones[1], 2024, 7, 15, 23, 59, 58,
         {0x09, 0x0C, 0x07, 0xE8, 0x07, 0x0F, 0x01, 0x17, 0x3B, 0x3A, 0xFF, 0xFF, 0x4C, 0x80}},
        // Irish summer time (UTC+1) is summer time though tzdata marks it as
        // standard, and GMT not; Sydney's summer is in March, its winter in July.
        {"Europe/Dublin", 2024, 7, 15, 23, 59, 58,
         {0x09, 0x0C, 0x07, 0xE8, 0x07, 0x0F, 0x01, 0x17, 0x3B, 0x3A, 0xFF, 0xFF, 0xC4, 0x80}},
        {"Europe/Dublin", 2009, 3, 15, 14, 30, 45,
         {0x09, 0x0C, 0x07, 0xD9, 0x03, 0x0F, 0x07, 0x0E, 0x1E, 0x2D, 0xFF, 0x00, 0x00, 0x00}},
        {"Australia/Sydney", 2009, 3, 15, 14, 30, 45,
         {0x09, 0x0C, 0x07, 0xD9, 0x03, 0x0F, 0x07, 0x0E, 0x1E, 0x2D, 0xFF, 0xFD, 0x6C, 0x80}},
        {"Australia/Sydney", 2024, 7, 15, 23, 59, 58,
         {0x09, 0x0C, 0x07, 0xE8, 0x07, 0x0F, 0x01, 0x17, 0x3B, 0x3A, 0xFF, 0xFD, 0xA8, 0x00}},
    };
    for (const Case& c : cases) {
        PinnedTimeZone pinned(c.zone);
        const long t = localTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
        dlms_Octet_String stamp(t);
        EXPECT_EQ(c.expected, bytesOf(stamp)) << c.zone;
        EXPECT_EQ(stamp.getSize(), dlms_Octet_String::dateTimeSize);
        EXPECT_EQ(t, emulation_test::cosemInstant(contentOf(stamp))) << c.zone;
    }
    // Monday is 1, Saturday 6.
    PinnedTimeZone pinned(zones[0]);
    EXPECT_EQ(bytesOf(dlms_Octet_String(localTime(2009, 3, 16, 0, 0)))[6], 1);
    EXPECT_EQ(bytesOf(dlms_Octet_String(localTime(2009, 3, 21, 23, 59)))[6], 6);
}

// Where the zone's deviation cannot be carried (beyond 12 hours, or not whole
// minutes) it is sent as not specified.
TEST(DlmsDateTime, ADeviationTheFormCannotCarryIsSentAsNotSpecified) {
    for (const char* zone : {"<+14>-14", "<+0530>-5:30", "LMT-0:30:17"}) {
        PinnedTimeZone pinned(zone);
        Bytes content = contentOf(dlms_Octet_String(localTime(2024, 2, 1, 12, 0, 0)));
        ASSERT_EQ(12u, content.size()) << zone;
        const Bytes expected = std::string(zone) == "<+0530>-5:30" ? Bytes{0xFE, 0xB6} : Bytes{0x80, 0x00};
        EXPECT_EQ(expected, Bytes(content.begin() + 9, content.begin() + 11)) << zone;
    }
}

TEST(DlmsDateTime, TimeZeroIsAllUnspecifiedAndReadsAsTheBaseTime) {
    PinnedTimeZone pinned(zones[1]);
    dlms_Octet_String unspecified(0L);
    Bytes expected{0x09, 0x0C};
    expected.insert(expected.end(), 9, 0xFF);
    expected.insert(expected.end(), {0x80, 0x00, 0xFF});
    EXPECT_EQ(bytesOf(unspecified), expected);
    long base = localTime(2024, 7, 1, 10, 11, 12);
    EXPECT_EQ(unspecified.toDateTime(base), base);
}

// A standard client reads every time back to the second, in both zones and
// seasons and on both sides of the autumn change; so does the emulation's own
// reader, and the drivers' decoder takes the string.
TEST(DlmsDateTime, RoundTripKeepsTheSecondInBothZonesAndSeasons) {
    for (const char* zone : zones) {
        PinnedTimeZone pinned(zone);
        const long autumn = localTime(2024, 10, 27, 2, 30, 0);
        for (long t : {localTime(2024, 1, 15, 3, 4, 5), localTime(2024, 7, 15, 23, 59, 59),
                       localTime(2024, 12, 31, 0, 0, 0), autumn, autumn + 3600}) {
            dlms_Octet_String stamp(t);
            EXPECT_EQ(t, emulation_test::cosemInstant(contentOf(stamp))) << zone << " " << t;
            EXPECT_EQ(stamp.toDateTime(t), t) << zone;

            std::optional<protocol::DlmsData> decoded = protocol::CreateHT(bytesOf(stamp), false);
            ASSERT_TRUE(decoded);
            ASSERT_EQ(decoded->size(), 1u);
            EXPECT_EQ(decoded->values[0].bytes().size(), 12u);
        }
    }
}

TEST(DlmsDateTime, UnspecifiedYearAndMonthComeFromTheBase) {
    PinnedTimeZone pinned(zones[0]);
    const Bytes wire{0x09, 0x0C, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x08, 0x09, 0x0A, 0xFF, 0xFF, 0xFF, 0x80};
    dlms_Octet_String stamp(wire.data(), static_cast<int>(wire.size()), 0);
    long base = localTime(2021, 11, 20, 1, 2, 3);
    EXPECT_EQ(stamp.toDateTime(base), localTime(2021, 11, 5, 8, 9, 10));
}

TEST(DlmsDateTime, TimeOfDayFormLeavesTheDateUnspecified) {
    PinnedTimeZone pinned(zones[1]);
    dlms_Octet_String timeOfDay;
    timeOfDay.fromDateTimeOnlTime(localTime(2024, 7, 15, 13, 14, 15));
    EXPECT_EQ(bytesOf(timeOfDay), (Bytes{0x09, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x0E, 0x0F, 0xFF, 0xFF,
                                         0x4C, 0x80}));
    long base = localTime(2024, 8, 2, 1, 1, 1);
    EXPECT_EQ(timeOfDay.toDateTime(base), localTime(2024, 8, 2, 13, 14, 15));
}

TEST(DlmsDateTime, WithoutABaseTheClockGivesIt) {
    PinnedTimeZone pinned(zones[0]);
    testing_support::FakeClock clock(localTime(2030, 2, 3, 4, 5, 6));
    dlms_Octet_String stamp(localTime(2025, 6, 7, 8, 9, 10));
    EXPECT_EQ(stamp.toDateTime(), localTime(2025, 6, 7, 8, 9, 10));
}

TEST(DlmsDateTime, StringsThatAreNotDateTimesReadAsZero) {
    PinnedTimeZone pinned(zones[0]);
    long base = localTime(2024, 1, 1);
    EXPECT_EQ(dlms_Octet_String().toDateTime(base), 0);
    EXPECT_EQ(dlms_Octet_String("0.0.1.0.0.255", ".").toDateTime(base), 0);
}

}  // namespace

// A received date-time as a client in another zone writes it: its fields
// with the deviation (the offset in force, UTC = local + deviation) and
// status of that zone.
dlms_Octet_String received(int year, int month, int day, int hour, int minute, int deviation, unsigned char status) {
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(deviation));
    const Bytes wire{0x09, 0x0C, static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year & 0xFF),
                     static_cast<unsigned char>(month), static_cast<unsigned char>(day), 0xFF,
                     static_cast<unsigned char>(hour), static_cast<unsigned char>(minute), 0x00, 0x00,
                     static_cast<unsigned char>(raw >> 8), static_cast<unsigned char>(raw & 0xFF), status};
    return dlms_Octet_String(wire.data(), static_cast<int>(wire.size()), 0);
}

// A date-time that states its deviation is read at that offset, whatever the
// concentrator's zone and season; its daylight-saving bit moves nothing.
TEST(DlmsDateTime, AStatedDeviationAndStatusPlaceTheFieldsInTheClientsZone) {
    constexpr unsigned char summer = 0x80;
    struct Case {
        const char* zone;
        dlms_Octet_String stamp;
        long instant;
    };
    const Case cases[] = {
        {zones[0], received(2023, 6, 14, 0, 0, 0, 0x00), utcTime(2023, 6, 14, 0, 0)},
        {zones[1], received(2023, 6, 14, 0, 0, 0, 0x00), utcTime(2023, 6, 14, 0, 0)},
        {zones[1], received(2024, 1, 15, 0, 0, 0, 0x00), utcTime(2024, 1, 15, 0, 0)},
        // Central Europe in summer: UTC+2 in force.
        {zones[0], received(2023, 7, 13, 12, 30, -120, summer), utcTime(2023, 7, 13, 10, 30)},
        {zones[1], received(2023, 7, 13, 12, 30, -120, summer), utcTime(2023, 7, 13, 10, 30)},
        // A summer-time status beside UTC+1 adds no hour.
        {zones[0], received(2023, 7, 13, 12, 30, -60, summer), utcTime(2023, 7, 13, 11, 30)},
        // New York in winter.
        {zones[1], received(2024, 1, 15, 8, 0, 300, 0x00), utcTime(2024, 1, 15, 13, 0)},
        // Moscow's own deviation read on a concentrator in Kyiv.
        {zones[1], received(2023, 6, 14, 3, 0, -180, 0x00), utcTime(2023, 6, 14, 0, 0)},
    };
    for (const Case& c : cases) {
        PinnedTimeZone pinned(c.zone);
        for (long base : {localTime(2024, 1, 10, 12, 0, 0), localTime(2023, 7, 1, 12, 0, 0)}) {
            EXPECT_EQ(c.stamp.toDateTime(base), c.instant) << c.zone << " " << base;
            // The decoder written from the standard reads the same instant.
            EXPECT_EQ(emulation_test::cosemInstant(contentOf(c.stamp)), c.instant) << c.zone;
        }
    }
}

// Date-times as standard clients in zones with summer time write them read
// as their instants on a concentrator in their zone or in Moscow, and the
// emulation in that zone writes the same bytes (hundredths not specified).
TEST(DlmsDateTime, ZonesWithSummerTimeAreReadAndWrittenWithTheOffsetInForce) {
    for (const testing_support::ZonedDateTime& c : testing_support::summerTimeRows()) {
        Bytes wire{0x09, 0x0C};
        wire.insert(wire.end(), c.bytes.begin(), c.bytes.end());
        const dlms_Octet_String stamp(wire.data(), static_cast<int>(wire.size()), 0);
        for (const char* concentrator : {c.zone, zones[0]}) {
            PinnedTimeZone pinned(concentrator);
            EXPECT_EQ(c.instant, stamp.toDateTime(c.instant - 5 * 86400)) << c.what << " in " << concentrator;
        }
        PinnedTimeZone pinned(c.zone);
        Bytes sent = c.bytes;
        sent[8] = 0xFF;
        EXPECT_EQ(sent, contentOf(dlms_Octet_String(c.instant))) << c.what;
        EXPECT_EQ(c.instant, emulation_test::cosemInstant(c.bytes)) << c.what;
    }
}

// Without a deviation the fields are local time in the concentrator's zone:
// a summer time read in winter keeps its summer offset, and the status's
// daylight-saving bit tells the two 03:30 of the autumn change apart.
TEST(DlmsDateTime, WithoutADeviationTheFieldsAreLocalTimeOfTheirOwnSeason) {
    PinnedTimeZone pinned(zones[1]);
    const long winter = localTime(2024, 1, 15, 12, 0, 0);
    const long summer = localTime(2023, 7, 13, 12, 0, 0);
    for (long base : {winter, summer}) {
        for (unsigned char status : {0x80, 0xFF, 0x00}) {
            EXPECT_EQ(received(2023, 7, 13, 0, 0, 0x8000, status).toDateTime(base), utcTime(2023, 7, 12, 21, 0))
                << base << " status " << int(status);
            EXPECT_EQ(received(2024, 1, 15, 0, 0, 0x8000, status).toDateTime(base), utcTime(2024, 1, 14, 22, 0))
                << base << " status " << int(status);
        }
        // FF FF, as older clients write "not specified", is no deviation either.
        EXPECT_EQ(received(2023, 7, 13, 0, 0, -1, 0xFF).toDateTime(base), utcTime(2023, 7, 12, 21, 0));
    }
    // 27 October 2024, 03:30 in Kyiv: first in summer time, then again in winter time.
    EXPECT_EQ(received(2024, 10, 27, 3, 30, 0x8000, 0x80).toDateTime(winter), utcTime(2024, 10, 27, 0, 30));
    EXPECT_EQ(received(2024, 10, 27, 3, 30, 0x8000, 0x00).toDateTime(summer), utcTime(2024, 10, 27, 1, 30));
}

// The start of a range is 00:00 of its day in the zone it states.
TEST(DlmsDateTime, TheDayStartIsMidnightInTheZoneTheDateTimeStates) {
    PinnedTimeZone pinned(zones[0]);
    const long base = localTime(2024, 1, 10, 12, 0, 0);
    EXPECT_EQ(received(2023, 6, 14, 17, 45, 0, 0x00).toDayStart(base), utcTime(2023, 6, 14, 0, 0));
    EXPECT_EQ(received(2023, 6, 14, 17, 45, 0x8000, 0xFF).toDayStart(base), localTime(2023, 6, 14));
    EXPECT_EQ(dlms_Octet_String("1.2.3", ".").toDayStart(base), 0);
}

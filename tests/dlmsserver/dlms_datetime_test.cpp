// Date-time octet strings of the emulated meter in two time zones: one
// without daylight saving and one with it.

#include <gtest/gtest.h>

#include <vector>

#include "dlms_octetstring.h"
#include "dlmsdecoder.h"
#include "temp_root.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testing_support::localTime;
using testing_support::PinnedTimeZone;

Bytes bytesOf(const dlms_Octet_String& s) {
    dlms_bytes b = s.toArray();
    return b.getSize() ? Bytes(b.getValue(), b.getValue() + b.getSize()) : Bytes();
}

const char* const zones[] = {"MSK-3", "EET-2EEST,M3.5.0/3,M10.5.0/4"};

TEST(DlmsDateTime, SundayAfternoonIsWrittenWithWeekdayZeroAndNoSecond) {
    for (const char* zone : zones) {
        PinnedTimeZone pinned(zone);
        dlms_Octet_String stamp(localTime(2009, 3, 15, 14, 30, 45));
        EXPECT_EQ(bytesOf(stamp), (Bytes{0x09, 0x0C, 0x07, 0xD9, 0x03, 0x0F, 0x00, 0x0E, 0x1E, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0x80}))
            << zone;
        EXPECT_EQ(stamp.getSize(), dlms_Octet_String::dateTimeSize);
    }
    // Monday is 1, Saturday 6.
    PinnedTimeZone pinned(zones[0]);
    EXPECT_EQ(bytesOf(dlms_Octet_String(localTime(2009, 3, 16, 0, 0)))[6], 1);
    EXPECT_EQ(bytesOf(dlms_Octet_String(localTime(2009, 3, 21, 23, 59)))[6], 6);
}

TEST(DlmsDateTime, TimeZeroIsAllUnspecifiedAndReadsAsTheBaseTime) {
    PinnedTimeZone pinned(zones[1]);
    dlms_Octet_String unspecified(0L);
    Bytes expected{0x09, 0x0C};
    expected.insert(expected.end(), 11, 0xFF);
    expected.push_back(0x80);
    EXPECT_EQ(bytesOf(unspecified), expected);
    long base = localTime(2024, 7, 1, 10, 11, 12);
    EXPECT_EQ(unspecified.toDateTime(base), base);
}

// The date-time keeps minutes; the second comes back from the base time, and
// so does the daylight-saving flag.
TEST(DlmsDateTime, RoundTripKeepsTheMinuteInBothZonesAndSeasons) {
    for (const char* zone : zones) {
        PinnedTimeZone pinned(zone);
        for (long t : {localTime(2024, 1, 15, 3, 4, 5), localTime(2024, 7, 15, 23, 59, 59),
                       localTime(2024, 12, 31, 0, 0, 0)}) {
            dlms_Octet_String stamp(t);
            EXPECT_EQ(stamp.toDateTime(t), t) << zone;
            long base = t - (t % 60) + 17 - 3 * 86400;  // another day, second 17
            EXPECT_EQ(stamp.toDateTime(base), t - (t % 60) + 17) << zone;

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
                                         0xFF, 0x80}));
    long base = localTime(2024, 8, 2, 1, 1, 1);
    EXPECT_EQ(timeOfDay.toDateTime(base), localTime(2024, 8, 2, 13, 14, 15));
}

TEST(DlmsDateTime, WithoutABaseTheClockGivesIt) {
    PinnedTimeZone pinned(zones[0]);
    testing_support::FakeClock clock(localTime(2030, 2, 3, 4, 5, 6));
    dlms_Octet_String stamp(localTime(2025, 6, 7, 8, 9, 10));
    EXPECT_EQ(stamp.toDateTime(), localTime(2025, 6, 7, 8, 9, 6));
}

TEST(DlmsDateTime, StringsThatAreNotDateTimesReadAsZero) {
    PinnedTimeZone pinned(zones[0]);
    long base = localTime(2024, 1, 1);
    EXPECT_EQ(dlms_Octet_String().toDateTime(base), 0);
    EXPECT_EQ(dlms_Octet_String("0.0.1.0.0.255", ".").toDateTime(base), 0);
}

}  // namespace

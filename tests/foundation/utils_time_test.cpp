/*
 * Checks Converter's time handling in both directions: moments turned into text and seven-byte
 * stamps, and stamps, packed dates and form text turned back into moments. Expected moments come
 * mostly from utc(), which no time zone affects, so a wrong local offset cannot cancel itself out
 * on both sides of a comparison. Each test pins a zone before it converts, because the same moment
 * has different clock fields in each. The zones cover a fixed offset, changes in both hemispheres,
 * a change at midnight and a zone whose daylight flag is reversed in tzdata.
 */
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_root.h"
#include "utils.h"

using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using tools::Converter;
using Bytes = std::vector<unsigned char>;

namespace {

// POSIX zone strings count the offset westwards, so MSK-3 is three hours ahead of UTC. There is no
// second name, hence no summer time at all.
const char* const kMoscow = "MSK-3";
// The rule is written out in full: UTC+2 in winter and UTC+3 in summer, from the last Sunday of
// March at 03:00 until the last Sunday of October at 04:00 local time.
const char* const kEastEurope = "EET-2EEST,M3.5.0/3,M10.5.0/4";
// This and the names below are looked up in the system's tz database, so the expected values that
// use them depend on its rules.
const char* const kHavana = "America/Havana";
const char* const kDublin = "Europe/Dublin";
const char* const kLondon = "Europe/London";
const char* const kHelsinki = "Europe/Helsinki";
const char* const kSydney = "Australia/Sydney";

// A moment given as UTC fields, independent of the zone under test.
long utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    // Value-initialising clears the fields not set below. The tm structure counts years from 1900
    // and months from 0, hence the two subtractions.
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return static_cast<long>(timegm(&parts));
}

// Builds the packed form from the low end: 5 bits of seconds halved, 6 of minutes, 5 of hours, 5
// of day, 4 of month, then the years since 2000. An odd second is rounded down to the even one
// before it. Years must lie in 2000 to 2063, since 64 << 25 no longer fits a positive int.
int packed(int year, int month, int day, int hour, int minute, int second) {
    return ((year - 2000) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second / 2);
}

TEST(ConverterDateTexts, LocalTimeIsWrittenInEveryForm) {
    for (const char* zone : {kMoscow, kEastEurope}) {
        SCOPED_TRACE(zone);
        PinnedTimeZone pinned(zone);
        // Month, day, hour, minute and second all have one digit, so a form that forgets a leading
        // zero fails.
        long t = localTime(2013, 3, 5, 7, 8, 9);
        EXPECT_EQ(Converter::getDateTimeShortStr(t), "05_03_2013 07:08:09");
        EXPECT_EQ(Converter::getDateShortStr(t), "2013_03_05");
        EXPECT_EQ(Converter::getDateShortStr(t, "."), "2013.03.05");
        EXPECT_EQ(Converter::getDateShortStr(t, " - "), "2013 - 03 - 05");
        EXPECT_EQ(Converter::getDateStr(t), "201303050708");
    }
    PinnedTimeZone pinned(kMoscow);
    // At UTC+3, 21:00 UTC on 31 December is already midnight on 1 January, so day, month and year
    // must all roll over together.
    EXPECT_EQ(Converter::getDateTimeShortStr(utc(2013, 12, 31, 21, 0, 0)), "01_01_2014 00:00:00");
}

// The ctime text, laid out without the C library's formatted print, is the
// C library's own: every month and day of the week, days of one digit
// padded with a blank, the first and last second of a year, years before
// 1970 and past 2038; nothing where the C library gives nothing (a year of
// five digits, or of four with a minus sign).
TEST(ConverterDateTexts, CtimeTextIsTheCLibrarysWithoutItsLineEnd) {
    // The large values straddle the end of year 9999 in both zones: 253402289999 is its last
    // second at UTC+3, while 253402300800 starts year 10000 in UTC but is still 31 December 9999
    // in Havana. 2147483648 is the first second that a signed 32-bit count cannot hold.
    std::vector<long> moments{0,           -1,           -86400L * 365 * 80, 2147483648L, 253402289999L,
                              253402300799L, 253402300800L, -62167219200L,     -62198755200L, -93724128000L};
    for (int month = 1; month <= 12; ++month) {
        for (int day : {1, 5, 9, 10, 28}) moments.push_back(utc(2023, month, day, month, 2 * day, day + 30));
    }
    moments.push_back(utc(2023, 12, 31, 23, 59, 59));
    moments.push_back(utc(2024, 1, 1, 0, 0, 0));
    for (const char* zone : {kMoscow, kHavana}) {
        PinnedTimeZone pinned(zone);
        for (long t : moments) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(t));
            const std::time_t seconds = t;
            char text[64] = {};
            // On success ctime_r ends its text with a newline, which the length minus one drops. A
            // null result becomes the empty string, which getCtimeStr must then return too.
            std::string expected = ctime_r(&seconds, text) ? std::string(text, std::strlen(text) - 1) : "";
            EXPECT_EQ(Converter::getCtimeStr(t), expected);
        }
    }
}

// Bytes 0 and 1 hold the milliseconds of the minute, low byte first, followed by minute, hour,
// day, month and year since 2000. For 9 seconds, 9000 is 0x2328, written 0x28 0x23; for 59
// seconds, 59000 is 0xE678. The hour byte carries summer time in its top bit: 14:00 is 0x0E in
// winter and 0x8E in summer. The weekday bits above the day stay zero.
TEST(ConverterCp56Time2a, TimeStampsAreWrittenWithTheSummerTimeBit) {
    const struct {
        const char* zone;
        long t;
        // Without the time, the milliseconds, minute and hour are zero but the summer bit stays,
        // so a summer date has 0x80 in its hour byte.
        bool withTime;
        Bytes bytes;
    } cases[] = {
        {kMoscow, utc(2013, 10, 22, 11, 5, 9), true, {0x28, 0x23, 0x05, 0x0E, 0x16, 0x0A, 0x0D}},
        {kMoscow, utc(2013, 10, 22, 11, 5, 9), false, {0x00, 0x00, 0x00, 0x00, 0x16, 0x0A, 0x0D}},
        // 22 October 2013 is still summer time in Eastern Europe, 28 October no longer.
        {kEastEurope, utc(2013, 10, 22, 11, 5, 9), true, {0x28, 0x23, 0x05, 0x8E, 0x16, 0x0A, 0x0D}},
        {kEastEurope, utc(2013, 10, 22, 11, 5, 9), false, {0x00, 0x00, 0x00, 0x80, 0x16, 0x0A, 0x0D}},
        {kEastEurope, utc(2013, 10, 28, 10, 5, 59), true, {0x78, 0xE6, 0x05, 0x0C, 0x1C, 0x0A, 0x0D}},
        // Irish summer time (UTC+1) carries the bit and winter time (GMT) not,
        // though tzdata marks GMT as the daylight-saving one.
        {kDublin, utc(2024, 7, 15, 12, 5, 9), true, {0x28, 0x23, 0x05, 0x8D, 0x0F, 0x07, 0x18}},
        {kDublin, utc(2024, 7, 15, 12, 5, 9), false, {0x00, 0x00, 0x00, 0x80, 0x0F, 0x07, 0x18}},
        {kDublin, utc(2024, 1, 15, 12, 5, 9), true, {0x28, 0x23, 0x05, 0x0C, 0x0F, 0x01, 0x18}},
        {kDublin, utc(2024, 1, 15, 12, 5, 9), false, {0x00, 0x00, 0x00, 0x00, 0x0F, 0x01, 0x18}},
        // The two 01:30 of its autumn change, and the first moment after its spring gap.
        {kDublin, utc(2024, 10, 27, 0, 30, 0), true, {0x00, 0x00, 0x1E, 0x81, 0x1B, 0x0A, 0x18}},
        {kDublin, utc(2024, 10, 27, 1, 30, 0), true, {0x00, 0x00, 0x1E, 0x01, 0x1B, 0x0A, 0x18}},
        {kDublin, utc(2024, 3, 31, 1, 0, 0), true, {0x00, 0x00, 0x00, 0x82, 0x1F, 0x03, 0x18}},
        {kLondon, utc(2024, 7, 15, 12, 5, 9), true, {0x28, 0x23, 0x05, 0x8D, 0x0F, 0x07, 0x18}},
        {kHelsinki, utc(2024, 7, 15, 12, 5, 9), true, {0x28, 0x23, 0x05, 0x8F, 0x0F, 0x07, 0x18}},
        {kHelsinki, utc(2024, 1, 15, 12, 5, 9), true, {0x28, 0x23, 0x05, 0x0E, 0x0F, 0x01, 0x18}},
        // Sydney keeps summer time from October to April.
        {kSydney, utc(2024, 1, 15, 1, 5, 9), true, {0x28, 0x23, 0x05, 0x8C, 0x0F, 0x01, 0x18}},
        {kSydney, utc(2024, 7, 15, 2, 5, 9), true, {0x28, 0x23, 0x05, 0x0C, 0x0F, 0x07, 0x18}},
        {"Europe/Moscow", utc(2024, 7, 15, 9, 5, 9), true, {0x28, 0x23, 0x05, 0x0C, 0x0F, 0x07, 0x18}},
        {"UTC", utc(2024, 7, 15, 12, 5, 9), true, {0x28, 0x23, 0x05, 0x0C, 0x0F, 0x07, 0x18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + (c.withTime ? " with time" : " date only"));
        PinnedTimeZone pinned(c.zone);
        // The seven stamp bytes go to indexes 1 to 7. The 0xEE at either end shows whether the
        // writer strays outside them.
        Bytes buf(9, 0xEE);
        Converter::DateTimeToByteArr(c.t, buf.data(), 1, c.withTime);
        EXPECT_EQ(Bytes(buf.begin() + 1, buf.end() - 1), c.bytes);
        EXPECT_EQ(buf.front(), 0xEE);
        EXPECT_EQ(buf.back(), 0xEE);
    }
}

// The reader starts one byte after the position it is given, whereas the writer starts exactly at
// its own, so a stamp at the start of a buffer is read with position -1. Milliseconds are cut off,
// not rounded: 0xEA5F is 59999, which reads as 59 seconds. The summer bit is ignored here because
// none of these clock times occurs twice.
TEST(ConverterCp56Time2a, TimeStampsAreReadFromTheByteAfterThePosition) {
    const struct {
        const char* zone;
        Bytes stamp;
        long t;
    } cases[] = {
        {kMoscow, {0x28, 0x23, 0x05, 0x0E, 0x16, 0x0A, 0x0D}, utc(2013, 10, 22, 11, 5, 9)},
        {kMoscow, {0xC8, 0xAF, 0x05, 0x0E, 0x16, 0x0A, 0x0D}, utc(2013, 10, 22, 11, 5, 45)},
        {kMoscow, {0x5F, 0xEA, 0x05, 0x0E, 0x16, 0x0A, 0x0D}, utc(2013, 10, 22, 11, 5, 59)},
        // Flags (invalid, summer time, day of week) are ignored.
        {kMoscow, {0x28, 0x23, 0xC5, 0x8E, 0xF6, 0xFA, 0x8D}, utc(2013, 10, 22, 11, 5, 9)},
        // Around the autumn change the date itself decides summer or winter time.
        {kEastEurope, {0x00, 0x00, 0x1E, 0x02, 0x1B, 0x0A, 0x0D}, utc(2013, 10, 26, 23, 30)},
        {kEastEurope, {0x00, 0x00, 0x00, 0x05, 0x1B, 0x0A, 0x0D}, utc(2013, 10, 27, 3, 0)},
        // And around the spring change.
        {kEastEurope, {0x00, 0x00, 0x1E, 0x02, 0x1F, 0x03, 0x0D}, utc(2013, 3, 31, 0, 30)},
        {kEastEurope, {0x00, 0x00, 0x1E, 0x04, 0x1F, 0x03, 0x0D}, utc(2013, 3, 31, 1, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        PinnedTimeZone pinned(c.zone);
        // The leading filler byte would be taken as milliseconds if the reader began at the
        // position itself.
        Bytes buf{0xAA};
        buf.insert(buf.end(), c.stamp.begin(), c.stamp.end());
        EXPECT_EQ(Converter::decodeIntToDateTime(buf.data(), 0), c.t);
        // Both checked reads fit exactly: position 0 needs eight bytes and position -1 needs
        // seven. An off-by-one in the bounds check would turn either into 0.
        EXPECT_EQ(Converter::decodeIntToDateTimeChecked(buf.data(), buf.size(), 0), c.t);
        EXPECT_EQ(Converter::decodeIntToDateTimeChecked(c.stamp.data(), c.stamp.size(), -1), c.t);
    }
}

TEST(ConverterCp56Time2a, WrittenStampsReadBackAcrossTheYear) {
    PinnedTimeZone pinned(kEastEurope);
    Bytes buf(7);
    // Each step is a week plus 1 hour, 1 minute and 1 second, so hour, minute and second change as
    // well as the date, and the walk passes through both winter and summer time.
    for (long t = localTime(2013, 1, 1, 0, 0, 0); t < localTime(2014, 1, 1); t += 86400 * 7 + 3661) {
        SCOPED_TRACE(Converter::getDateTimeShortStr(t));
        Converter::DateTimeToByteArr(t, buf.data(), 0, true);
        // Written at 0 and read at -1, these are the same seven bytes. Moments are whole seconds,
        // so nothing is lost on the way back.
        EXPECT_EQ(Converter::decodeIntToDateTime(buf.data(), -1), t);
    }
}

// Zero is the failure result. In turn: position 0 would need an eighth byte, six bytes are one too
// few, position -2 would begin before the buffer, and the last call has no buffer at all.
TEST(ConverterCp56Time2a, CheckedReadGivesZeroForAShortBuffer) {
    PinnedTimeZone pinned(kMoscow);
    Bytes stamp{0x28, 0x23, 0x05, 0x0E, 0x16, 0x0A, 0x0D};
    EXPECT_EQ(Converter::decodeIntToDateTimeChecked(stamp.data(), stamp.size(), 0), 0);
    EXPECT_EQ(Converter::decodeIntToDateTimeChecked(stamp.data(), 6, -1), 0);
    EXPECT_EQ(Converter::decodeIntToDateTimeChecked(stamp.data(), stamp.size(), -2), 0);
    EXPECT_EQ(Converter::decodeIntToDateTimeChecked(nullptr, 7, -1), 0);
}

TEST(ConverterPackedDate, PackedDatesAreLocalTimes) {
    const struct {
        const char* zone;
        // Zero and negative values hold no date and give 0.
        int value;
        long t;
    } cases[] = {
        {kMoscow, 458649769, utc(2013, 10, 22, 11, 5, 18)},
        {kMoscow, 0, 0},
        {kMoscow, -1, 0},
        {kMoscow, -458649769, 0},
        // Summer and winter dates each keep their own offset, whatever today is.
        {kEastEurope, packed(2013, 7, 1, 12, 0, 0), utc(2013, 7, 1, 9, 0)},
        {kEastEurope, packed(2013, 12, 1, 12, 0, 0), utc(2013, 12, 1, 10, 0)},
        {kEastEurope, packed(2013, 10, 27, 5, 0, 0), utc(2013, 10, 27, 3, 0)},
        {kEastEurope, packed(2013, 3, 31, 4, 30, 58), utc(2013, 3, 31, 1, 30, 58)},
    };
    // Ties the helper to a literal before the table relies on it: 13 << 25, 10 << 21, 22 << 16, 14
    // << 11, 5 << 5 and 18 / 2 = 9 add up to 458649769.
    EXPECT_EQ(packed(2013, 10, 22, 14, 5, 18), 458649769);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        PinnedTimeZone pinned(c.zone);
        EXPECT_EQ(Converter::decodeIntToDateTime(c.value), c.t);
    }
}

// Local clock times of an hour the autumn change repeats, whatever the C
// library converted last: a time stamp's summer-time bit chooses, a packed
// date the evidence given, the rest the earlier moment (a date's first 00:00
// where Havana repeats midnight).
TEST(ConverterRepeatedHour, EachStampIsTheMomentItsEvidenceTellsWhateverWasConvertedBefore) {
    struct RepeatedCase {
        const char* what;
        const char* zone;
        // A plain function pointer, so the lambdas below cannot capture anything. The conversion
        // is put off until the loop has pinned the zone and set the last conversion; a value
        // computed in the table would use whatever zone was set then.
        long (*convert)();
        long expected;
    };
    const RepeatedCase cases[] = {
        {"time stamp 03:30 with the summer bit", kEastEurope,
         [] {
             // On this date 04:00 summer time goes back to 03:00, so 03:30 occurs at 00:30 UTC and
             // again at 01:30 UTC. The set bit selects the first.
             const Bytes stamp{0x00, 0x00, 30, 0x80 | 3, 27, 10, 24};
             return Converter::decodeIntToDateTime(stamp.data(), -1);
         },
         utc(2024, 10, 27, 0, 30)},
        {"time stamp 03:30 without it", kEastEurope,
         [] {
             const Bytes stamp{0x00, 0x00, 30, 3, 27, 10, 24};
             return Converter::decodeIntToDateTime(stamp.data(), -1);
         },
         utc(2024, 10, 27, 1, 30)},
        {"packed 03:30, nothing told", kEastEurope,
         [] { return Converter::decodeIntToDateTime(packed(2024, 10, 27, 3, 30, 0)); }, utc(2024, 10, 27, 0, 30)},
        {"packed 03:30 after the first 03:30", kEastEurope,
         [] {
             // The bound of 00:31 UTC rules out the first 03:30, at 00:30 UTC, and leaves only the
             // one at 01:30 UTC.
             return Converter::decodeIntToDateTime(packed(2024, 10, 27, 3, 30, 0),
                                                   tools::ClockTimeEvidence::notBefore(utc(2024, 10, 27, 0, 31)));
         },
         utc(2024, 10, 27, 1, 30)},
        {"local time 03:00", kEastEurope, [] { return Converter::localTime(2024, 10, 27, 3, 0, 0); },
         utc(2024, 10, 27, 0, 0)},
        {"Havana's 1 November midnight", kHavana, [] { return Converter::localTime(2026, 11, 1, 0, 0, 0); },
         utc(2026, 11, 1, 4, 0)},
        {"Dublin's time stamp 01:30 with the summer bit", kDublin,
         [] {
             // Passing the bit straight on as tm_isdst would swap Dublin's two moments wherever
             // tzdata marks winter as the daylight-saving time. Summer time has to mean the larger
             // offset from UTC.
             const Bytes stamp{0x00, 0x00, 30, 0x80 | 1, 27, 10, 24};
             return Converter::decodeIntToDateTime(stamp.data(), -1);
         },
         utc(2024, 10, 27, 0, 30)},
        {"Dublin's time stamp 01:30 without it", kDublin,
         [] {
             const Bytes stamp{0x00, 0x00, 30, 1, 27, 10, 24};
             return Converter::decodeIntToDateTime(stamp.data(), -1);
         },
         utc(2024, 10, 27, 1, 30)},
        {"Sydney's time stamp 02:30 with the summer bit", kSydney,
         [] {
             // Sydney is 11 hours ahead in summer and 10 in winter, so 02:30 on 7 April falls on 6
             // April in UTC, at 15:30 or 16:30.
             const Bytes stamp{0x00, 0x00, 30, 0x80 | 2, 7, 4, 24};
             return Converter::decodeIntToDateTime(stamp.data(), -1);
         },
         utc(2024, 4, 6, 15, 30)},
        {"Sydney's time stamp 02:30 without it", kSydney,
         [] {
             const Bytes stamp{0x00, 0x00, 30, 2, 7, 4, 24};
             return Converter::decodeIntToDateTime(stamp.data(), -1);
         },
         utc(2024, 4, 6, 16, 30)},
        {"Havana's midnight typed into a form", kHavana,
         [] { return Converter::dateStrToInt("03.11.2024 00:00:00", true); }, utc(2024, 11, 3, 4, 0)},
    };
    for (const RepeatedCase& c : cases) {
        PinnedTimeZone pinned(c.zone);
        for (long last : {utc(2024, 7, 1, 12, 0), utc(2024, 12, 1, 12, 0)}) {
            // The labels go by the northern seasons: "summer" stands for the July moment, which is
            // winter in Sydney.
            SCOPED_TRACE(std::string(c.what) + (last < utc(2024, 10, 1, 0) ? ", summer" : ", winter") +
                         " converted last");
            // Must come after the zone is pinned and directly before the conversion, because
            // another local conversion in between would replace the state being tested.
            testing_support::mktimeConverts(last);
            EXPECT_EQ(c.expected, c.convert());
        }
    }
}

// A day on means the same clock time on the next date, not 86400 seconds. Noon on 26 October is
// 09:00 UTC and noon on the 27th is 10:00 UTC, 25 hours later; across the spring change the gap is
// 23 hours. A moment that is already midnight is its own midnight.
TEST(ConverterDayArithmetic, MidnightAndNextDayFollowTheLocalClock) {
    const struct {
        const char* zone;
        long t, midnight, nextDay;
    } cases[] = {
        {kMoscow, utc(2013, 3, 5, 4, 8, 9), utc(2013, 3, 4, 21, 0), utc(2013, 3, 6, 4, 8, 9)},
        {kMoscow, utc(2013, 3, 4, 21, 0), utc(2013, 3, 4, 21, 0), utc(2013, 3, 5, 21, 0)},
        // Autumn change (27 Oct 2013): the day has 25 hours.
        {kEastEurope, utc(2013, 10, 27, 10, 0), utc(2013, 10, 26, 21, 0), utc(2013, 10, 28, 10, 0)},
        {kEastEurope, utc(2013, 10, 26, 9, 0), utc(2013, 10, 25, 21, 0), utc(2013, 10, 27, 10, 0)},
        // Spring change (31 Mar 2013): the day has 23 hours.
        {kEastEurope, utc(2013, 3, 31, 9, 0), utc(2013, 3, 30, 22, 0), utc(2013, 4, 1, 9, 0)},
        {kEastEurope, utc(2013, 3, 30, 10, 0), utc(2013, 3, 29, 22, 0), utc(2013, 3, 31, 9, 0)},
        // Havana repeats 00:00 (3 Nov 2024): a winter moment first, as mktime
        // picks the 00:00 that follows the last moment it composed; then both
        // 00:30, each with the date's first 00:00 and the next day's 00:30.
        {kHavana, utc(2024, 1, 15, 17, 0), utc(2024, 1, 15, 5, 0), utc(2024, 1, 16, 17, 0)},
        {kHavana, utc(2024, 11, 3, 4, 30), utc(2024, 11, 3, 4, 0), utc(2024, 11, 4, 5, 30)},
        {kHavana, utc(2024, 11, 3, 5, 30), utc(2024, 11, 3, 4, 0), utc(2024, 11, 4, 5, 30)},
        // A day on to the repeated hour: its first 00:30.
        {kHavana, utc(2024, 11, 2, 4, 30), utc(2024, 11, 2, 4, 0), utc(2024, 11, 3, 4, 30)},
        // Havana skips 00:00 (10 Mar 2024): the date begins at 01:00.
        {kHavana, utc(2024, 3, 10, 17, 0), utc(2024, 3, 10, 5, 0), utc(2024, 3, 11, 17, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.t));
        PinnedTimeZone pinned(c.zone);
        EXPECT_EQ(Converter::EmptyTime(c.t), c.midnight);
        EXPECT_EQ(Converter::AddDay(c.t), c.nextDay);
    }
}

// Fields are taken by their place in the text, so any separator will do and a blank may stand for
// a leading zero, but "5.03.2013" is one character short. Text that cannot be read gives 0.
TEST(ConverterDateText, WebFormDatesAreRead) {
    PinnedTimeZone pinned(kMoscow);
    // Without a time in the text, the current local time of day is joined to the date: 05.03.2013
    // becomes 14:05:09 that day, or 11:05:09 UTC.
    FakeClock clock(utc(2013, 10, 22, 11, 5, 9));  // 14:05:09 local
    const struct {
        std::string text;
        bool withTime;
        long t;
    } cases[] = {
        {"05.03.2013", false, utc(2013, 3, 5, 11, 5, 9)},
        {"05_03_2013", false, utc(2013, 3, 5, 11, 5, 9)},
        {"05.03.2013 10%3A20%3A30", true, utc(2013, 3, 5, 7, 20, 30)},
        {"05.03.2013 10:20:30", true, utc(2013, 3, 5, 7, 20, 30)},
        {"05.03.2013 10:20:30 and more", true, utc(2013, 3, 5, 7, 20, 30)},
        {" 5/ 3/2013", false, utc(2013, 3, 5, 11, 5, 9)},
        // Too short, or fields that are not numbers.
        {"5.03.2013", false, 0},
        {"", false, 0},
        {"05.03.2013", true, 0},
        {"05.03.2013 10%3A20", true, 0},
        {"xx.03.2013", false, 0},
        {"05.03.yyyy", false, 0},
        {"05.03.2013 10:20:ss", true, 0},
        {"%3A5.03.2013", false, 0},  // "%3A" at the start is not a colon
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Converter::dateStrToInt(c.text, c.withTime), c.t);
    }
}

// Taking today's offset would put each result an hour out. In winter, 10:00 on 5 July must still
// use UTC+3 and give 07:00 UTC.
TEST(ConverterDateText, DaylightSavingComesFromTheDateNotFromToday) {
    PinnedTimeZone pinned(kEastEurope);
    FakeClock clock(utc(2013, 12, 20, 12, 0));  // winter, 14:00 local
    EXPECT_EQ(Converter::dateStrToInt("05.07.2013 10:00:00", true), utc(2013, 7, 5, 7, 0));
    // The clock's 14:00 is carried over as a local time, not as 12:00 UTC, so in July it means
    // 11:00 UTC.
    EXPECT_EQ(Converter::dateStrToInt("05.07.2013", false), utc(2013, 7, 5, 11, 0));
    // The opposite case with the same 14:00 on the wall: a December date entered in summer must
    // use UTC+2, giving 12:00 UTC.
    clock.set(utc(2013, 7, 20, 11, 0));  // summer, 14:00 local
    EXPECT_EQ(Converter::dateStrToInt("05.12.2013 10:00:00", true), utc(2013, 12, 5, 8, 0));
    EXPECT_EQ(Converter::dateStrToInt("05.12.2013", false), utc(2013, 12, 5, 12, 0));
}

}  // namespace

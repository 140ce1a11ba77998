// The one way the box's clock is set, whoever asks (the web page, the IEC 104
// station): a local date and time is composed into the moment it names, the
// moment checked against the years the box can hold, and date is given that
// moment's UTC fields, so no zone rule of its own picks another hour.
#include <gtest/gtest.h>

#include "argv_recorder.h"
#include "clock/boxclock.h"
#include "summer_time_rows.h"
#include "temp_root.h"

namespace {

using testing_support::kCentralEurope;
using testing_support::kEasternEurope;
using testing_support::PinnedTimeZone;
using testing_support::utcTime;
using tools::CalendarTime;
using tools::ClockTimeEvidence;

std::string text(const CalendarTime& t) {
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
           std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second);
}

TEST(BoxClockTime, OnlyMomentsInTheYearsTheBoxCanHoldByTheirUtcDate) {
    const struct {
        long moment;
        bool settable;
    } rows[] = {
        {utcTime(1970, 1, 1), true},
        {utcTime(1970, 1, 1) - 1, false},
        {utcTime(2099, 12, 31, 23, 59, 59), true},
        {utcTime(2100, 1, 1), false},
        {utcTime(1900, 1, 1), false},
        {utcTime(2024, 2, 29, 12), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        EXPECT_EQ(row.settable, tools::isBoxClockTime(row.moment));
    }
}

// Fields are never carried over: 31 February is no date, not 3 March.
TEST(ClockTimeMoments, FieldsThatAreNoDateAndTimeNameNoMoment) {
    PinnedTimeZone zone("MSK-3");
    const struct {
        CalendarTime time;
        bool names;
    } rows[] = {
        {{1970, 1, 1, 3, 0, 0}, true},
        {{2099, 12, 31, 23, 59, 59}, true},
        {{1900, 1, 1, 0, 0, 0}, true},
        {{2024, 2, 29, 12, 0, 0}, true},
        {{2000, 2, 29, 12, 0, 0}, true},
        {{2100, 2, 29, 12, 0, 0}, false},
        {{2023, 2, 29, 12, 0, 0}, false},
        {{2024, 4, 31, 12, 0, 0}, false},
        {{2024, 0, 1, 12, 0, 0}, false},
        {{2024, 13, 1, 12, 0, 0}, false},
        {{2024, 1, 0, 12, 0, 0}, false},
        {{2024, 1, 1, 24, 0, 0}, false},
        {{2024, 1, 1, 23, 60, 0}, false},
        {{2024, 1, 1, 23, 59, 60}, false},
        {{2024, 1, 1, -1, 0, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(text(row.time));
        for (const ClockTimeEvidence& evidence : {ClockTimeEvidence::season(false), ClockTimeEvidence::nearest(0)})
            EXPECT_EQ(row.names, tools::momentOfClockTime(row.time, evidence).has_value());
    }
}

// The moment a local time names in zones with and without summer time: the
// summer-time flag a controlling station sends tells the two showings of the
// hour an autumn change repeats apart, the box's clock those of a time
// typed; a time the spring change skips names a moment only with the flag,
// under that season's offset. Outside those hours the flag changes nothing:
// a station that never sets it sends the local time.
TEST(ClockTimeMoments, TheEvidenceTellsTheShowingsOfARepeatedHourAndASkippedTimeNeedsItsSeason) {
    const long firstShowing = utcTime(2024, 10, 27, 0, 30);
    const long secondShowing = utcTime(2024, 10, 27, 1, 30);
    const struct {
        const char* what;
        const char* zone;
        CalendarTime time;
        ClockTimeEvidence evidence;
        std::optional<long> moment;
    } rows[] = {
        {"EET autumn, SU=1", kEasternEurope, {2024, 10, 27, 3, 30, 0}, ClockTimeEvidence::season(true), firstShowing},
        {"EET autumn, SU=0", kEasternEurope, {2024, 10, 27, 3, 30, 0}, ClockTimeEvidence::season(false),
         secondShowing},
        {"EET autumn, typed while the box shows the first", kEasternEurope, {2024, 10, 27, 3, 30, 0},
         ClockTimeEvidence::nearest(firstShowing + 600), firstShowing},
        {"EET autumn, typed while the box shows the second", kEasternEurope, {2024, 10, 27, 3, 30, 0},
         ClockTimeEvidence::nearest(secondShowing - 600), secondShowing},
        {"EET autumn, typed on a box a day behind", kEasternEurope, {2024, 10, 27, 3, 30, 0},
         ClockTimeEvidence::nearest(firstShowing - 86400), firstShowing},
        {"EET autumn, typed on a box a day ahead", kEasternEurope, {2024, 10, 27, 3, 30, 0},
         ClockTimeEvidence::nearest(secondShowing + 86400), secondShowing},
        {"CET autumn, SU=1", kCentralEurope, {2024, 10, 27, 2, 30, 0}, ClockTimeEvidence::season(true), firstShowing},
        {"CET autumn, SU=0", kCentralEurope, {2024, 10, 27, 2, 30, 0}, ClockTimeEvidence::season(false),
         secondShowing},
        {"EET spring gap, SU=0", kEasternEurope, {2024, 3, 31, 3, 30, 0}, ClockTimeEvidence::season(false),
         utcTime(2024, 3, 31, 1, 30)},
        {"EET spring gap, SU=1", kEasternEurope, {2024, 3, 31, 3, 30, 0}, ClockTimeEvidence::season(true),
         utcTime(2024, 3, 31, 0, 30)},
        {"EET spring gap, typed", kEasternEurope, {2024, 3, 31, 3, 30, 0},
         ClockTimeEvidence::nearest(utcTime(2024, 3, 31, 1)), std::nullopt},
        {"EET, just before the gap, typed", kEasternEurope, {2024, 3, 31, 2, 59, 0},
         ClockTimeEvidence::nearest(utcTime(2024, 3, 31, 1)), utcTime(2024, 3, 31, 0, 59)},
        {"EET, just after the gap, typed", kEasternEurope, {2024, 3, 31, 4, 0, 0},
         ClockTimeEvidence::nearest(utcTime(2024, 3, 31, 1)), utcTime(2024, 3, 31, 1)},
        {"EEST summer, SU=1", kEasternEurope, {2024, 7, 15, 12, 0, 0}, ClockTimeEvidence::season(true),
         utcTime(2024, 7, 15, 9)},
        {"EEST summer, SU=0 from a station that never sets it", kEasternEurope, {2024, 7, 15, 12, 0, 0},
         ClockTimeEvidence::season(false), utcTime(2024, 7, 15, 9)},
        {"EET winter, SU=0", kEasternEurope, {2024, 1, 15, 12, 0, 0}, ClockTimeEvidence::season(false),
         utcTime(2024, 1, 15, 10)},
        // Irish summer time is the larger offset (IST, UTC+1), though tzdata marks GMT as daylight saving.
        {"Dublin autumn, SU=1", "Europe/Dublin", {2024, 10, 27, 1, 30, 0}, ClockTimeEvidence::season(true),
         firstShowing},
        {"Dublin autumn, SU=0", "Europe/Dublin", {2024, 10, 27, 1, 30, 0}, ClockTimeEvidence::season(false),
         secondShowing},
        {"Dublin spring gap, SU=1", "Europe/Dublin", {2024, 3, 31, 1, 30, 0}, ClockTimeEvidence::season(true),
         utcTime(2024, 3, 31, 0, 30)},
        {"Dublin spring gap, SU=0", "Europe/Dublin", {2024, 3, 31, 1, 30, 0}, ClockTimeEvidence::season(false),
         utcTime(2024, 3, 31, 1, 30)},
        {"Dublin summer, SU=1", "Europe/Dublin", {2024, 7, 15, 12, 0, 0}, ClockTimeEvidence::season(true),
         utcTime(2024, 7, 15, 11)},
        {"Dublin winter, SU=0", "Europe/Dublin", {2024, 1, 15, 12, 0, 0}, ClockTimeEvidence::season(false),
         utcTime(2024, 1, 15, 12)},
        {"Sydney autumn, SU=1", "Australia/Sydney", {2024, 4, 7, 2, 30, 0}, ClockTimeEvidence::season(true),
         utcTime(2024, 4, 6, 15, 30)},
        {"Sydney autumn, SU=0", "Australia/Sydney", {2024, 4, 7, 2, 30, 0}, ClockTimeEvidence::season(false),
         utcTime(2024, 4, 6, 16, 30)},
        {"Moscow, SU=1", "MSK-3", {2024, 10, 27, 3, 30, 0}, ClockTimeEvidence::season(true),
         utcTime(2024, 10, 27, 0, 30)},
        {"Moscow, typed", "MSK-3", {2024, 10, 27, 3, 30, 0}, ClockTimeEvidence::nearest(0),
         utcTime(2024, 10, 27, 0, 30)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PinnedTimeZone zone(row.zone);
        EXPECT_EQ(row.moment, tools::momentOfClockTime(row.time, row.evidence));
    }
}

// date gets the moment's UTC fields after -u, whatever the box's zone; a
// moment outside the years the box can hold runs nothing.
TEST(SetBoxClock, RunsDateWithTheUtcFieldsOfTheMomentAndThenHwclock) {
    testing_support::ArgvRecorder recorder;
    recorder.installFirstInPath("date");
    recorder.installFirstInPath("hwclock");
    const struct {
        const char* zone;
        long moment;
        bool withSeconds;
        const char* ran;
    } rows[] = {
        {kEasternEurope, utcTime(2024, 10, 27, 0, 30, 7), true, "date -u 102700302024.07\nhwclock -wu\n"},
        {kEasternEurope, utcTime(2024, 10, 27, 1, 30, 7), true, "date -u 102701302024.07\nhwclock -wu\n"},
        {"MSK-3", utcTime(2013, 12, 31, 20, 59), false, "date -u 123120592013\nhwclock -wu\n"},
        {"MSK-3", utcTime(1970, 1, 1), false, "date -u 010100001970\nhwclock -wu\n"},
        {"MSK-3", utcTime(1970, 1, 1) - 1, true, ""},
        {"MSK-3", utcTime(2100, 1, 1), true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        PinnedTimeZone zone(row.zone);
        recorder.forget();
        const tools::ClockSetOutcome set = tools::setBoxClock(row.moment, row.withSeconds);
        EXPECT_EQ(row.ran, recorder.starts());
        EXPECT_EQ(*row.ran ? tools::ClockSetResult::Set : tools::ClockSetResult::Refused, set.result) << set.error;
    }
}

}  // namespace

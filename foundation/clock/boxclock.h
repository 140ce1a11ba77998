#pragma once

#include <functional>
#include <optional>
#include <string>

#include "calendardays.h"

namespace tools {

// A local date and time by its fields, as a person or a controlling station
// gives them, before anything normalises them (the C library would take
// 31 February for 3 March).
struct CalendarTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..the days of the month
    int hour = 0;
    int minute = 0;
    int second = 0;
};

int daysInMonth(int month, int year);

// True when the fields name a moment that exists, from the year 1900 on (no
// leap second): the check of a date a form reads.
bool isCalendarTime(const CalendarTime& time);

// The years the box's clock is set within: its system clock counts from
// 1970, and its hardware clock keeps two digits of the year.
constexpr int kFirstClockYear = 1970;
constexpr int kLastClockYear = 2099;

// The moment a local date and time names, as a person or a controlling
// station gives it (of an hour an autumn change repeats, the showing the
// evidence tells): none for fields that are no date and time, nor for a
// clock time a spring change skips unless the giver said its season, which
// names the offset it is under.
std::optional<long> momentOfClockTime(const CalendarTime& local, const ClockTimeEvidence& evidence);

// The one check of a moment the box's clock may be set to, whoever asks: a
// year the box can hold, by the UTC date its hardware clock keeps.
bool isBoxClockTime(long moment);

// How long date and hwclock may each run. hwclock waits for the hardware
// clock's next second and is normally done within two; one that hangs on a
// clock chip that does not answer must not hold its caller for good.
constexpr long kClockCommandLimitMs = 30000;

enum class ClockSetResult {
    Set,
    Refused,                  // not a time the box can hold: nothing ran
    Failed,                   // date failed, so the clock was not set and hwclock not run
    HardwareClockNotWritten,  // date set the clock, hwclock failed
};

struct ClockSetOutcome {
    ClockSetResult result = ClockSetResult::Refused;
    // What happened, for an error line, when Failed or HardwareClockNotWritten.
    std::string error;
};

// The one way the box's clock is set: "date -u" with the moment's UTC
// MMDDhhmmYYYY (".ss" appended when withSeconds), so that no zone rule of
// date's own picks another hour, then "hwclock -wu", each given at most
// limitMs and ended when it overruns. A moment isBoxClockTime refuses runs
// nothing. While the programs run, meanwhile (when given) is called every
// few milliseconds, so a caller serving a link goes on serving it.
ClockSetOutcome setBoxClock(long moment, bool withSeconds, const std::function<void()>& meanwhile = {},
                            long limitMs = kClockCommandLimitMs);

}  // namespace tools

#pragma once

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

// The one calendar check: true when the fields name a moment that exists,
// from the year 1900 on (no leap second).
bool isCalendarTime(const CalendarTime& time);

enum class ClockSetResult { Set, Refused, Failed };

// The one way the box's clock is set: "date" with MMDDhhmmYYYY (".ss"
// appended when withSeconds), then "hwclock -wu". A time that does not
// exist is refused and nothing runs. Failed when either program failed.
ClockSetResult setBoxClock(const CalendarTime& local, bool withSeconds);

}  // namespace tools

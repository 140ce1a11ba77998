#pragma once

#include <string>

// Date and time fields of the edit forms, which the data base keeps as Unix
// seconds in decimal text.
enum class TimeField { None, Date, DateTime, Time };

// The form of column's field: dt_start and dt_end dates (DD.MM.YYYY),
// LastConn and modify_date dates with time, StartTime and EndTime times of
// today (HH:MM:SS); None for any other column.
TimeField timeFieldOf(const std::string& column);

// text as the data base keeps it: the empty text for an empty field, Unix
// seconds otherwise. False for a non-empty text that is not a real date or
// time (31.02.2013 included), which must not be stored as "no date".
bool storedTime(TimeField field, const std::string& text, std::string& stored);

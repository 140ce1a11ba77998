#pragma once

#include <string>

// Date and time texts of the web forms, in local time:
// date DD.MM.YYYY, date and time DD.MM.YYYY HH:MM:SS, time HH:MM:SS,
// ISO date YYYY-MM-DD. Readers take fields by position only.

// The Unix time of a date at 00:00:00, or of a date and time; "%3A" is read
// as ":". A text whose fields are not numbers gives 0.
long dateStrToInt(const std::string& text, bool withTime);
std::string dateIntToStr(long time, bool withTime);
// The Unix time of that time of day today; "%3A" is read as ":".
long getTimeStrToInt(const std::string& text);
std::string getTimeIntToStr(long time);

bool testDate(const std::string& text, bool withTime);
bool testTime(const std::string& text);
// ISO date to date when toDotted, else date to ISO date; empty text for a
// text that is not 10 characters long.
std::string convertDate(const std::string& text, bool toDotted);

std::string getCurentStringTime();
// Today's date moved by a whole number of days (a decimal text), as an ISO date.
std::string getCurentStrTimeISO8601(const std::string& days);
std::string getCurentIntTime();

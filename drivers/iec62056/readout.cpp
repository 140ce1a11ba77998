/*
 * Turns meter text into lines, values and local times, and times back into request text. Values
 * are found by register name or by bracket number, and dates by fixed positions. The date readers
 * all end in localTime, which rejects what the field readers could not parse, so they pass most
 * fields on unchecked. A missing value comes back as an empty string, 0 or nullopt, depending on
 * the function.
 */
#include "readout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "clock/calendardays.h"
#include "utils.h"

namespace protocol {

namespace {

// The two-digit decimal field at pos, -1 when it is not two digits.
int twoDigits(const std::string& text, std::size_t pos) {
    if (pos + 2 > text.size()) return -1;
    char hi = text[pos];
    char lo = text[pos + 1];
    // The cast is needed because isdigit is undefined for negative values, which a char above 0x7F
    // can be.
    if (!std::isdigit(static_cast<unsigned char>(hi)) || !std::isdigit(static_cast<unsigned char>(lo))) return -1;
    return (hi - '0') * 10 + (lo - '0');
}

int fourDigits(const std::string& text, std::size_t pos) {
    int hi = twoDigits(text, pos);
    int lo = twoDigits(text, pos + 2);
    return hi < 0 || lo < 0 ? -1 : hi * 100 + lo;
}

std::tm localFields(long t) {
    std::time_t when = t;
    std::tm fields{};
    localtime_r(&when, &fields);
    return fields;
}

// Local time of the fields, by the calendar: of an hour the autumn change
// repeats, the showing the meter's season digit tells, the earlier without
// one; 0 when a field is out of range, so a garbled date never becomes a
// plausible time.
long localTime(int year, int month, int day, int hour, int minute, int second, std::optional<bool> summer) {
    // The -1 of an unreadable field fails these ranges, so callers need not test month, day, hour
    // or minute. Second 60 is let through as a leap second.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60) {
        return 0;
    }
    const long t = tools::Converter::localTime(year, month, day, hour, minute, second,
                                               tools::ClockTimeEvidence::season(summer));
    // A day past the month's end rolls over; such a date is not a date.
    return localFields(t).tm_mday == day ? t : 0;
}

// The date and time of YYMMDDhhmm[ss] at pos, the season given.
long readDateTime(const std::string& text, std::size_t pos, std::optional<bool> summer) {
    int year = twoDigits(text, pos);
    // Profile headers may stop at the minute.
    int second = std::max(twoDigits(text, pos + 10), 0);
    // The year needs its own test: -1 would become 1999, which localTime accepts.
    if (year < 0) return 0;
    return localTime(2000 + year, twoDigits(text, pos + 2), twoDigits(text, pos + 4), twoDigits(text, pos + 6),
                     twoDigits(text, pos + 8), second, summer);
}

// The text from start up to the first of the stop characters, "" when the text
// ends before one.
std::string upTo(const std::string& text, std::size_t start, const char* stops) {
    // A value without its closing character is dropped whole, since the reply may have been cut in
    // the middle of a number.
    std::size_t end = text.find_first_of(stops, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

// The position after the n-th '(' from index from, npos when fewer.
std::size_t afterBracket(const std::string& text, int n, std::size_t from) {
    if (n < 1) return std::string::npos;
    std::size_t at = from;
    for (int found = 0; found < n; ++found) {
        at = text.find('(', at);
        if (at == std::string::npos) return at;
        // Stepping past the bracket lets the next search find the following one; after the last it
        // is the start of the text inside.
        ++at;
    }
    return at;
}

std::string twoDigitText(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

// Index 0 is skipped as the frame's leading character, and text after the last CR LF is not a
// line: "xA\r\nB\r\nC" gives "A" and "B". The lines are views, so the caller's text must outlive
// this object.
ReadoutLines::ReadoutLines(std::string_view text) {
    std::size_t start = 1;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            lines_.push_back(text.substr(start, i - start));
            start = i + 2;
            // Together with the loop's own step this passes the LF, so the scan resumes at the new
            // start.
            ++i;
        }
    }
}

std::string ReadoutLines::line(std::size_t n) const {
    if (n == 0 || n > lines_.size()) return "";
    return std::string(lines_[n - 1]);
}

std::string GetLineByNum(const unsigned char* buf, std::size_t len, std::size_t n) {
    return ReadoutLines(std::string_view(reinterpret_cast<const char*>(buf), len)).line(n);
}

std::string GetValByNameS(const std::string& text, const std::string& name) {
    if (name.empty()) return "";
    const std::string key = name + "(";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        // Only a name at a line's start counts, so "1.8.0" does not match inside "11.8.0("; the
        // search then moves on to the next occurrence.
        if (at == 0 || text[at - 1] == '\n') return upTo(text, at + key.size(), ")*");
    }
    return "";
}

std::string GetValByNameN(const unsigned char* buf, std::size_t len, const std::string& name) {
    if (name.empty()) return "";
    std::string text(reinterpret_cast<const char*>(buf), len);
    // The line feed in the key ties the name to a line's start, which also means that a name at
    // the very start of the buffer is not found.
    std::string key = "\n" + name + "(";
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    // The value as the meter wrote it, not upper-cased.
    std::string original(reinterpret_cast<const char*>(buf), len);
    // Upper-casing keeps the length, so a position found in the converted text fits the original.
    return upTo(original, at + key.size(), ")*");
}

// Keeps a missing bracket (nullopt) apart from an empty one (""): parseProfile ends the line at
// the first and skips just that channel at the second.
std::optional<std::string> bracketText(const std::string& line, int n) {
    std::size_t start = afterBracket(line, n, 0);
    if (start == std::string::npos) return std::nullopt;
    std::size_t end = line.find(')', start);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(start, end - start);
}

double GetVal(const std::string& line, int n) {
    std::optional<std::string> value = bracketText(line, n);
    // Conversion stops at the first character that is no part of a number, so "12.5*kWh" gives
    // 12.5. Use bracketText where a missing value must differ from 0.
    return value && !value->empty() ? std::atof(value->c_str()) : 0.0;
}

std::string BufToStr(const std::string& text, int n) {
    // The search starts at index 1, so a bracket in the first character is not counted, unlike in
    // bracketText.
    std::size_t start = afterBracket(text, n, 1);
    if (start == std::string::npos) return "";
    std::size_t end = text.find(')', start);
    // An unclosed bracket gives the rest of the text here, where bracketText gives nothing.
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int BufToInt(const std::string& text, int n) { return std::atoi(BufToStr(text, n).c_str()); }

// Returns 1 when done, 2 for more than eight digits and 4 for a character that is not hexadecimal.
// Empty text also returns 1 and, like 2, leaves value untouched.
int xtoi(const char* text, int* value) {
    std::string digits = text ? text : "";
    if (digits.empty()) return 1;
    if (digits.size() > 8) return 2;
    unsigned int result = 0;
    unsigned int weight = 1;
    *value = 0;
    // Digits are added from the right: "1F" gives 15, then 15 + 1 * 16 = 31. With "1G2F" the
    // result is 4 and value keeps 47, from the "2F" already read.
    for (std::size_t i = digits.size(); i-- > 0; weight <<= 4) {
        char c = digits[i];
        unsigned int digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned int>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned int>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned int>(c - 'A' + 10);
        } else {
            return 4;
        }
        result += digit * weight;
        *value = static_cast<int>(result);
    }
    return 1;
}

int BufHexToInt(const std::string& text, std::size_t pos, std::size_t len) {
    int value = 0;
    // The return code is not passed on, so a text too short to reach pos gives 0, the same as a
    // field of zeros.
    if (pos < text.size()) xtoi(text.substr(pos, len).c_str(), &value);
    return value;
}

std::optional<bool> seasonDigit(char digit) {
    if (digit == '1') return true;
    if (digit == '0') return false;
    return std::nullopt;
}

long BufToDateTime(const std::string& text, std::size_t pos, char* season) {
    std::optional<bool> summer;
    // Here the season digit follows the date, at pos + 15, and is looked at only when the caller
    // passes season. Otherwise a repeated hour is read as its earlier showing.
    if (season && pos + 15 < text.size()) {
        summer = seasonDigit(text[pos + 15]);
        if (summer) *season = text[pos + 15];
    }
    return readDateTime(text, pos, summer);
}

long SeasonedDateTime(const std::string& text, std::size_t pos) {
    // The season digit stands just before the date, so pos must be at least 1: "0240315101500" is
    // read with pos 1.
    if (pos == 0 || pos > text.size()) return 0;
    return readDateTime(text, pos, seasonDigit(text[pos - 1]));
}

long BufToDateTimeAR(const std::string& text, std::size_t pos) {
    // A dash anywhere in the text selects the year-first layout with a two-digit year; otherwise
    // day, month and a four-digit year are expected. The separators themselves are not checked.
    if (text.find('-') != std::string::npos) {
        int year = twoDigits(text, pos);
        int second = text.size() > pos + 14 ? twoDigits(text, pos + 15) : 0;
        if (year < 0) return 0;
        return localTime(2000 + year, twoDigits(text, pos + 3), twoDigits(text, pos + 6), twoDigits(text, pos + 9),
                         twoDigits(text, pos + 12), second, std::nullopt);
    }
    int second = text.size() > pos + 16 ? twoDigits(text, pos + 17) : 0;
    // No separate year test is needed here: -1 from fourDigits is below 1970 and localTime rejects
    // it.
    return localTime(fourDigits(text, pos + 6), twoDigits(text, pos + 3), twoDigits(text, pos),
                     twoDigits(text, pos + 11), twoDigits(text, pos + 14), second, std::nullopt);
}

// Builds season, YYMMDD and hhmm, eleven characters: 15 March 2024 10:15 with season '0' gives
// "02403151015". Seconds are dropped, and without time the hour and minute are "0000".
std::string DateTimeToHexStr(long t, bool withTime, char season) {
    const std::tm fields = localFields(t);
    // The clock time the text stands for, to the minute; without time, the
    // date's first moment.
    std::tm meant = fields;
    meant.tm_sec = 0;
    if (!withTime) meant.tm_hour = meant.tm_min = 0;
    // More than one moment means that the clock shows this time twice that day. The caller's
    // season is then replaced by the one in force at t; at other times it is sent as given.
    if (tools::localMomentsOfClockTime(meant).size() > 1) {
        // Only the digit tells the meter which showing of a repeated hour is meant.
        const long shown = withTime ? t - fields.tm_sec : tools::localMidnightAfter(t, 0);
        season = tools::inSummerTime(shown) ? '1' : '0';
    }
    std::string text(1, season);
    text += twoDigitText(fields.tm_year + 1900 - 2000);
    text += twoDigitText(fields.tm_mon + 1);
    text += twoDigitText(fields.tm_mday);
    text += withTime ? twoDigitText(fields.tm_hour) + twoDigitText(fields.tm_min) : "0000";
    return text;
}

// There is always at least one piece, and a text ending in the separator gives a last empty one.
// The separator must not be empty, because the search advances by its length.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (true) {
        std::size_t found = text.find(separator, at);
        if (found == std::string::npos) found = text.size();
        pieces.push_back(text.substr(at, found - at));
        if (found == text.size()) return pieces;
        at = found + separator.size();
    }
}

std::string GetName(const std::string& line) { return line.substr(0, line.find_first_of("(*")); }

// Replaces what stands between '*' and '(' with a running number, so "1.8.0*12(5)" and
// "1.8.0*11(4)" become "1.8.0*01(5)" and "1.8.0*02(4)".
std::string PrepareBufToAutoread(const std::string& readout) {
    std::string result;
    result.reserve(readout.size() + readout.size() / 8);
    int counter = 1;
    std::string previous;
    for (const std::string& line : Split(readout, "\r\n")) {
        std::size_t star = line.find('*');
        std::size_t bracket = line.find('(');
        // A star after the bracket belongs to a unit, as in "1.8.0(12.5*kWh)", so such a line is
        // copied unchanged. It does not restart the count either.
        if (star == std::string::npos || star == 0 || bracket == std::string::npos || bracket < star) {
            result += line;
        } else {
            std::string name = GetName(line);
            if (name != previous) counter = 1;
            result += line.substr(0, star + 1);
            result += twoDigitText(counter);
            result += line.substr(bracket);
            ++counter;
            previous = name;
        }
        // Split also returns the empty piece after a final CR LF, so a readout ending in one comes
        // out with one more.
        result += "\r\n";
    }
    return result;
}

}  // namespace protocol

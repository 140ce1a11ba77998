#pragma once

// Parsers for the texts IEC 62056-21 meters send: readout lines, value
// brackets, date texts, hexadecimal numbers, and the date text the drivers
// send. They work on the 7-bit text of a reply and never fail: a missing
// line, name, bracket or digit gives empty text, 0 or 0.0.
//
// Usage:
//   protocol::ReadoutLines lines(reply);           // reply[0] is the STX
//   for (std::size_t n = 1; n <= lines.count(); ++n) use(lines.line(n));
//   double value = protocol::GetVal("(1.5)(2.25)", 2);          // 2.25
//   long t = protocol::BufToDateTime("P.98(0130305070900)", 6);  // 5 March 2013 07:09

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// The lines of a data message, found once: line 1 starts after the first byte
// (the STX) and every line ends at a CR LF; text after the last CR LF is no line.
class ReadoutLines {
public:
    explicit ReadoutLines(std::string_view text);
    std::size_t count() const { return lines_.size(); }
    // Line n from 1; empty for 0 or past the last.
    std::string line(std::size_t n) const;

private:
    std::vector<std::string_view> lines_;
};

// Line n of buf[0..len) as ReadoutLines numbers it.
std::string GetLineByNum(const unsigned char* buf, std::size_t len, std::size_t n);

// The value after name + "(" up to the first ')' or '*'; the name must begin
// a line (the text's start or just after a LF). Empty when not found or when
// the text ends first.
std::string GetValByNameS(const std::string& text, const std::string& name);
// The same in any letter case, the name found only just after a LF (never on
// the first line).
std::string GetValByNameN(const unsigned char* buf, std::size_t len, const std::string& name);

// The n-th bracket (from 1, counting every '('), nothing when there are fewer
// or it is not closed.
std::optional<std::string> bracketText(const std::string& line, int n);
// That bracket read as a decimal number; 0.0 when missing, empty or not closed.
double GetVal(const std::string& line, int n);
// The n-th bracket, a '(' at index 0 not counted, up to ')' or the end.
int BufToInt(const std::string& text, int n);
std::string BufToStr(const std::string& text, int n);

// Hexadecimal text, both letter cases: 1 read whole (or empty, value
// untouched), 2 longer than 8 characters (value untouched), 4 stopped at a
// character that is no digit (value holds the digits to its right).
int xtoi(const char* text, int* value);
int BufHexToInt(const std::string& text, std::size_t pos, std::size_t len);

// A meter's season digit: '1' summer time, '0' winter time; nothing for any
// other character.
std::optional<bool> seasonDigit(char digit);
// YYMMDDhhmmss at pos (year 2000 + YY) as local time; 0 when the text is too
// short or a field is out of range. With season given, it becomes the
// character at pos + 15 when that is '0' or '1' (the meter's summer-time
// flag), which then tells which showing of an hour the autumn change repeats
// the time is; else the earlier.
long BufToDateTime(const std::string& text, std::size_t pos, char* season = nullptr);
// sYYMMDDhhmm[ss] whose season digit s stands just before pos, the date and
// time at pos read as BufToDateTime does; the digit tells which showing of an
// hour the autumn change repeats the time is. 0 for pos 0.
long SeasonedDateTime(const std::string& text, std::size_t pos);
// YY-MM-DD hh:mm[:ss] when the text holds a '-', else DD.MM.YYYY hh:mm[:ss],
// from pos, as local time; 0 when a field is out of range.
long BufToDateTimeAR(const std::string& text, std::size_t pos);
// season, then YYMMDD and hhmm (or "0000" without time): 11 characters. The
// season given (the meter's clock's) is replaced, for a clock time the autumn
// change repeats, by the digit of t's own showing (without time, of the
// date's first moment): only it tells the meter which is meant.
std::string DateTimeToHexStr(long t, bool withTime, char season);

// The pieces between the separators, empty pieces kept; separator not empty.
std::vector<std::string> Split(const std::string& text, const std::string& separator);
// The characters before the first '(' or '*'.
std::string GetName(const std::string& line);
// The readout with each historical value's billing-period number replaced by
// its place in the run of lines of the same code: 01, 02, ...
std::string PrepareBufToAutoread(const std::string& readout);

}  // namespace protocol

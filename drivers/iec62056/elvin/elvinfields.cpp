/*
 * Turns the digits of an Elvin reply into numbers and moments, and a moment back into digits for a
 * write. The ElvinFields constructor converts the digits to bytes once; each getter then checks
 * its field with holds before reading the bytes. Date-time fields go on as a time word and a date
 * word to elvinDateTimes, which checks their ranges. A missing field and a real zero both come out
 * as 0, so callers that must tell them apart ask holds first.
 */
#include "elvinfields.h"

#include <cstdio>
#include <ctime>

#include "clock/calendardays.h"
#include "iecframe.h"
#include "readout.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr int kBaseYear = 1996;
constexpr int kCumulativeDays[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

// The meter counts every fourth year as a leap year.
bool leapYear(int year) { return year % 4 == 0; }

struct MeterDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// false when the day lies past the end of its year.
bool decodeDate(std::uint16_t word, MeterDate& date) {
    date.year = (word >> 9) + kBaseYear;
    const int dayOfYear = (word & 0x1FF) + 1;
    const bool leap = leapYear(date.year);
    if (dayOfYear > (leap ? 366 : 365)) return false;
    // The strict comparison keeps a month's last day in that month. Word 0x383B gives 2024 and day
    // 60: March's 60 is not below 60, February's 31 is, so the date is 29 February.
    for (int m = 11; m >= 0; --m) {
        if (kCumulativeDays[leap][m] < dayOfYear) {
            date.month = m + 1;
            date.day = dayOfYear - kCumulativeDays[leap][m];
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<long> elvinDateTimes(std::uint16_t timeWord, std::uint16_t dateWord) {
    MeterDate date;
    // An hour is 1800 units: 22648 gives hour 12, then 1048 / 30 = 34 minutes and 28 units, or 56
    // seconds. A 16-bit word can reach hour 36, hence the range test below.
    int hour = timeWord / 1800;
    if (hour == 24) hour = 0;
    if (hour > 24 || !decodeDate(dateWord, date)) return {};
    std::tm wall{};
    wall.tm_year = date.year - 1900;
    wall.tm_mon = date.month - 1;
    wall.tm_mday = date.day;
    wall.tm_hour = hour;
    wall.tm_min = (timeWord % 1800) / 30;
    wall.tm_sec = (timeWord % 30) * 2;
    return tools::localMomentsOfClockTime(wall);
}

long elvinDateTime(std::uint16_t timeWord, std::uint16_t dateWord) {
    const std::vector<long> instants = elvinDateTimes(timeWord, dateWord);
    return instants.empty() ? 0 : instants.front();
}

long elvinDate(std::uint16_t dateWord) {
    MeterDate date;
    if (!decodeDate(dateWord, date)) return 0;
    return tools::Converter::localTime(date.year, date.month, date.day, 0, 0, 0);
}

std::string hexWord(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", value & 0xFF, (value >> 8) & 0xFF);
    return text;
}

// 12:34:56 on 29 February 2024 gives the words 0x5878 and 0x383B, sent as 78583B38. An odd second
// is rounded down to the even one before it.
std::string DateTimeToHexStr(long t) {
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    const unsigned timeWord = static_cast<unsigned>(f.tm_hour * 1800 + f.tm_min * 30 + f.tm_sec / 2);
    const unsigned dateWord = static_cast<unsigned>((f.tm_year + 1900 - kBaseYear) * 512 + f.tm_yday);
    return hexWord(timeWord) + hexWord(dateWord);
}

ElvinFields::ElvinFields(const unsigned char* reply, std::size_t len) {
    // The digits end at the ')' (or the ETX); the last byte is the BCC.
    const std::size_t end = len > 0 ? len - 1 : 0;
    auto digit = [&](std::size_t i) { return reply[i] != ')' && reply[i] != ETX; };
    // Taking digits in whole pairs drops a last odd one, and stopping before end keeps a BCC that
    // looks like a digit out of the values.
    for (std::size_t i = kFirstDigit; i + 1 < end && digit(i) && digit(i + 1); i += 2) {
        const char pair[3] = {static_cast<char>(reply[i]), static_cast<char>(reply[i + 1]), '\0'};
        int value = 0;
        xtoi(pair, &value);
        bytes_.push_back(static_cast<unsigned char>(value));
    }
}

// An odd offset would join halves of two bytes and is refused. 24 digits at offset 10 need bytes 4
// to 15, so at least 16 decoded bytes.
bool ElvinFields::holds(int offset, int digits) const {
    return offset >= kFirstDigit && (offset - kFirstDigit) % 2 == 0 && digits >= 0 &&
           static_cast<std::size_t>(byteAt(offset) + digits / 2) <= bytes_.size();
}

std::uint16_t ElvinFields::BufHexToInt(int offset) const {
    return holds(offset, 4) ? tools::Converter::GetUShortChecked(bytes_.data(), bytes_.size(), byteAt(offset)) : 0;
}

std::uint32_t ElvinFields::BufHexToInt32(int offset) const {
    return holds(offset, 8) ? tools::Converter::GetUInt32Checked(bytes_.data(), bytes_.size(), byteAt(offset)) : 0;
}

float ElvinFields::BufHexToFloat(int offset) const {
    return holds(offset, 8) ? tools::Converter::getShortFloatChecked(bytes_.data(), bytes_.size(), byteAt(offset))
                            : 0.0f;
}

long ElvinFields::BufToDateTime(int offset) const {
    return holds(offset, 8) ? elvinDateTime(BufHexToInt(offset), BufHexToInt(offset + 4)) : 0;
}

std::vector<long> ElvinFields::BufToDateTimes(int offset) const {
    return holds(offset, 8) ? elvinDateTimes(BufHexToInt(offset), BufHexToInt(offset + 4)) : std::vector<long>{};
}

long ElvinFields::DecodeStrToDate(int offset) const {
    return holds(offset, 4) ? elvinDate(BufHexToInt(offset)) : 0;
}

}  // namespace protocol

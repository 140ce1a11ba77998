#pragma once

// The values of an Elvin reply, STX "(" digits ")" ETX BCC: every byte is two
// hexadecimal digits, and 16- and 32-bit integers and IEEE 754 singles are
// sent least significant byte first. A field is addressed by the offset of
// its first digit in the reply (the first digit is at 2); a field that does
// not lie wholly inside the digits is not read, and the caller fails the read.
//
// The meter's clock words: a time word counts 2-second units since local
// midnight; a date word holds the year minus 1996 in bits 15..9 and the day
// of the year from 0 in bits 8..0. A date-time is a time word, then a date word.
//
// Usage:
//   ElvinFields fields(reply.data(), reply.size());
//   if (!fields.holds(10, 8)) return nullptr;
//   long t = fields.BufToDateTime(2);
//   std::uint32_t tariff1 = fields.BufHexToInt32(10);

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

// The instants the local clock shows a time word and a date word at: one,
// or two in the hour a clock change repeats (the earlier first); none when
// they are no time (an hour past 24, a day past the year's end). An hour of
// 24 is 00 of the same date, as the meter counts it.
std::vector<long> elvinDateTimes(std::uint16_t timeWord, std::uint16_t dateWord);
// The first of them; 0 when they are no time.
long elvinDateTime(std::uint16_t timeWord, std::uint16_t dateWord);
// Local midnight of a date word; 0 when it is no date.
long elvinDate(std::uint16_t dateWord);
// The 8-digit date-time field of a local time: the time word's digit pairs
// swapped, then the date word's.
std::string DateTimeToHexStr(long t);
// A 16-bit number as the meter sends it: four digits, low byte first.
std::string hexWord(unsigned value);

class ElvinFields {
public:
    ElvinFields(const unsigned char* reply, std::size_t len);

    // digits digits from offset lie inside the reply's digits.
    bool holds(int offset, int digits) const;
    // The fields; 0 when not held.
    std::uint16_t BufHexToInt(int offset) const;
    std::uint32_t BufHexToInt32(int offset) const;
    float BufHexToFloat(int offset) const;
    long BufToDateTime(int offset) const;
    std::vector<long> BufToDateTimes(int offset) const;
    long DecodeStrToDate(int offset) const;

private:
    int byteAt(int offset) const { return (offset - kFirstDigit) / 2; }

    static constexpr int kFirstDigit = 2;
    std::vector<unsigned char> bytes_;
};

}  // namespace protocol

#pragma once

// The Alpha class data as records, and the number and date conversions both
// Alpha class drivers share. Class bytes come as the meter sent them; a field
// lying past the end of the bytes received reads as 0.

#include <array>
#include <cstdint>
#include <vector>

#include "alphaframes.h"
#include "records.h"

namespace protocol {

int BCDtoInt(unsigned char value);
int ByteToBCD(int value);
// The byte at offset, 0 past the end.
unsigned char byteAt(const AlphaBytes& data, int offset);
// n (at most 4) bytes at offset, most significant first; 0 past the end.
unsigned long BinaryToInt(const AlphaBytes& data, int offset, int n);
// count BCD bytes at offset as 2·count digits, over 10^decimals.
double BCDtoFloat(int decimals, int offset, int count, const AlphaBytes& data);
// A 32-bit integer part and a 16-bit fraction of 65535ths, 6 bytes.
double arByteToNumber(const unsigned char* six);
// BCD YY MM DD [hh mm [ss]] at offset as local Unix time; 0 for an all-zero
// or unconvertible date, a length other than 3, 5 or 6, or bytes past the end.
long DCBToDateTime(const AlphaBytes& data, int offset, int length);
long AddMonths(long t, int months);
double pow(int base, int exponent);
// Load-profile channel type to channel number (0: not stored).
int Get_C_Parameter(int type);
// TOU block quantity code to channel number (0: not stored).
int Get_C_ParameterTOU(int code);

// The SL7000 driver has a protocol::interval of its own; this one lives in an
// inline namespace so that programs linking both drivers' classes (the tests)
// keep the two apart.
inline namespace alpha {
struct interval {
    long time = 0;  // end of the interval
    std::vector<std::uint16_t> values;
    std::uint8_t status = 100;
};
}  // namespace alpha

// EA load profile: day records of size bytes, n intervals of channels values.
class Class17 {
public:
    Class17(const AlphaBytes& data, int minutes, int size, int channels);
    static std::vector<interval> DayRec(const unsigned char* record, int minutes, int size, int channels);
    std::vector<interval> records;
};

// Alpha load profile: intervals, then an 8-byte trailer with the last time.
class AlphaClass17 {
public:
    AlphaClass17(const AlphaBytes& data, int minutes, int channels);
    std::vector<interval> records;
};

// Where the energy registers of rates A, B and C lie in a billing class.
struct TouLayout {
    int blockCount;
    int blockSize;
    std::array<int, 3> rateOffsets;
    int registerSize;
    int recordSize;  // one record of a class holding several
};

extern const TouLayout kEaTouLayout;
extern const TouLayout kAlphaTouLayout;

// The three energy registers of one TOU block.
struct TOU_Block {
    TOU_Block(const AlphaBytes& data, int offset, const TouLayout& layout);
    std::array<AlphaBytes, 3> energy;
};

// One billing record: every TOU block of the layout.
class Class11 {
public:
    Class11(const AlphaBytes& data, int offset, const TouLayout& layout);
    std::vector<TOU_Block> blocks;
};

// EA previous billing periods: a 2-byte head, then whole 366-byte records.
class Class12 {
public:
    explicit Class12(const AlphaBytes& data);
    int dayIdx = 0;    // high nibble of byte 0
    int recCount = 0;  // high nibble of byte 1
    std::vector<Class11> records;
};

// One billing reading of a block: Zn1 the sum of rates A, B and C kept below
// the register's roll-over maxValue, Zn2..Zn4 the rates.
DAutoread billingRow(int feeder, long dt, int dr, const TOU_Block& block, int decimals, double maxValue, int tp);

struct eventrec {
    long time = 0;
    std::uint8_t code = 0;
};

// EA event log: whole 7-byte records of a code and a BCD time.
class Class16 {
public:
    explicit Class16(const AlphaBytes& data);
    std::vector<eventrec> records;
};

}  // namespace protocol

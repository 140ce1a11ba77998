/*
 * Converts between raw bytes, clock moments, numbers and texts, and removes expired day
 * directories. The number readers and writers come down to a few helpers that shift one byte at a
 * time, so the host's byte order does not matter; the Checked forms test the range first and give
 * 0 when it does not fit. Moments are split into local parts by breakDown and put together again
 * by localMomentOf. clearOldDir joins these pieces: it reads directory names as dates and deletes
 * whole trees through directory descriptors. Nothing is remembered between calls.
 */
#include "utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "clock/trusteddate.h"

namespace tools {

namespace {

// ---- bytes ------------------------------------------------------------------

std::uint64_t readBigEndian(const unsigned char* bytes, int width) {
    // Each new byte pushes the earlier ones up by eight bits, so the first ends highest: 12 34
    // gives 0x1234. Widths up to 8 fit the result.
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Walks from the last byte down, so that the first ends lowest: 34 12 gives 0x1234.
std::uint64_t readLittleEndian(const unsigned char* bytes, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void writeLittleEndian(std::uint64_t value, unsigned char* bytes, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// Tells whether width bytes can be read at pos. The sign is tested before the cast, and pos
// against len before the subtraction, which therefore cannot wrap: with len 6 and pos 4, two bytes
// remain and a width of 4 is refused.
bool fits(const unsigned char* buf, std::size_t len, long pos, std::size_t width) {
    return buf != nullptr && pos >= 0 && static_cast<std::size_t>(pos) <= len &&
           len - static_cast<std::size_t>(pos) >= width;
}

// Copies the bit pattern, not the number: 1.0f becomes 0x3F800000. memcpy does this without
// breaking the aliasing rules, as a pointer cast would.
template <typename To, typename From>
To bitCast(From from) {
    static_assert(sizeof(To) == sizeof(From), "sizes differ");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// ---- local time ---------------------------------------------------------------

std::tm breakDown(long t) {
    std::time_t seconds = static_cast<std::time_t>(t);
    // Zeroed first, so that the fields hold defined values whatever localtime_r fills in; that
    // call uses the caller's buffer and not one shared between threads.
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

// A local clock time as a moment, by the calendar: of two an autumn change
// repeats, the one the evidence tells.
long composeLocal(int year, int month, int day, int hour, int minute, int second,
                  const ClockTimeEvidence& evidence = ClockTimeEvidence::none()) {
    // A tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return localMomentOf(parts, evidence);
}

// Pads to at least two digits but cuts nothing off: 5 gives "05", 123 stays "123".
std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string fourDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", value);
    return text;
}

// ---- texts --------------------------------------------------------------------

// Reads the number at the start of a text as a stream does; false when there is none.
template <typename Number>
bool readLeading(const std::string& text, Number& value) {
    // Leading blanks are skipped and reading stops at the first character that cannot belong to
    // the number. The classic locale keeps the point as decimal sign whatever the program's locale
    // is.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    value = 0;
    in >> value;
    return !in.fail();
}

// A stream's text, as the classic locale writes it (a real with six
// significant digits, as %g), without a stream: the station logs several
// values per request, and a stream's formatting costs more than the answer.
template <typename Number>
std::string streamText(Number value) {
    // Room for the longest results: 20 characters for a 64-bit integer, fewer for a real with six
    // digits. 1234567.0 becomes "1.23457e+06".
    char text[32];
    std::to_chars_result written{};
    if constexpr (std::is_floating_point_v<Number>) {
        written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    } else {
        written = std::to_chars(text, text + sizeof text, value);
    }
    // to_chars writes no terminating zero, so the end it returns sets the length.
    return std::string(text, written.ptr);
}

int hexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'E') return c - 'A' + 10;
    return 15;
}

// ---- day directories ------------------------------------------------------------

bool isDayDirectoryName(const char* name) {
    // The length is settled first, so the loop stays inside the name. Only the shape yyyy_mm_dd is
    // checked, not the calendar: "2024_99_99" passes.
    if (std::strlen(name) != 10) return false;
    for (int i = 0; i < 10; ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if ((i == 4 || i == 7) ? name[i] != '_' : !digit) return false;
    }
    return true;
}

// Declared ahead because removeEntry and removeTree call each other, one level of the tree at a
// time.
void removeTree(int parentFd, const char* name);

void removeEntry(int parentFd, const char* name) {
    struct stat info;
    // Looks at the entry itself and not at what a link points to, so a link to a directory is
    // unlinked below and its target stays untouched.
    if (fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(info.st_mode)) removeTree(parentFd, name);
    else unlinkat(parentFd, name, 0);
}

// O_NOFOLLOW keeps a directory swapped for a link meanwhile from being entered.
void removeTree(int parentFd, const char* name) {
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* entries = fdopendir(fd);
    // From a successful fdopendir on, the descriptor belongs to the stream and closedir closes it;
    // only on failure must it be closed here.
    if (!entries) {
        close(fd);
        return;
    }
    while (dirent* entry = readdir(entries)) {
        // Following these two would lead back into the same directory or up out of the tree.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        removeEntry(dirfd(entries), entry->d_name);
    }
    closedir(entries);
    // Removes the directory only when it is empty: if something below could not be deleted, this
    // fails and the directory stays.
    unlinkat(parentFd, name, AT_REMOVEDIR);
}

}  // namespace

// ---- byte copies ----------------------------------------------------------------

void Converter::blockCopy(const unsigned char* src, unsigned char* dst, int pos, int n) {
    // pos applies to the source only; the bytes land at the start of dst.
    blockCopy(src, dst, pos, 0, n);
}

void Converter::blockCopy(const unsigned char* src, unsigned char* dst, int srcPos, int dstPos, int n) {
    // memmove allows the two ranges to overlap, as when bytes are shifted within one buffer. A
    // count of zero or less copies nothing.
    if (n > 0) std::memmove(dst + dstPos, src + srcPos, static_cast<std::size_t>(n));
}

// ---- numbers from bytes ------------------------------------------------------------

std::int16_t Converter::GetInt16(const unsigned char* buf) { return GetInt16(buf, 0); }
// The unsigned value is reinterpreted as two's complement: bytes FE FF read as 0xFFFE, which gives
// -2. GetInt32 and GetInt64 work the same way.
std::int16_t Converter::GetInt16(const unsigned char* buf, int pos) {
    return static_cast<std::int16_t>(GetUShort(buf, pos));
}

std::uint16_t Converter::GetUShort(const unsigned char* buf) { return GetUShort(buf, 0); }
// Reads without any range check, like the other forms that take no length: the caller must know
// that the bytes are there.
std::uint16_t Converter::GetUShort(const unsigned char* buf, int pos) {
    return static_cast<std::uint16_t>(readLittleEndian(buf + pos, 2));
}

std::int32_t Converter::GetInt32(const unsigned char* buf) { return GetInt32(buf, 0); }
std::int32_t Converter::GetInt32(const unsigned char* buf, int pos) {
    return static_cast<std::int32_t>(GetUInt32(buf, pos));
}

std::uint32_t Converter::GetUInt32(const unsigned char* buf) { return GetUInt32(buf, 0); }
std::uint32_t Converter::GetUInt32(const unsigned char* buf, int pos) {
    return static_cast<std::uint32_t>(readLittleEndian(buf + pos, 4));
}

std::int64_t Converter::GetInt64(const unsigned char* buf) {
    return static_cast<std::int64_t>(readLittleEndian(buf, 8));
}

float Converter::getShortFloat(const unsigned char* buf, int pos) {
    return bitCast<float>(GetUInt32(buf, pos));
}

double Converter::getDouble(const unsigned char* buf, int pos) {
    // The word with the sign and exponent comes first, yet each word is little-endian in itself:
    // 1.0 is read from 00 00 F0 3F 00 00 00 00.
    std::uint64_t upper = GetUInt32(buf, pos);
    std::uint64_t lower = GetUInt32(buf, pos + 4);
    return bitCast<double>((upper << 32) | lower);
}

// A range that does not fit gives 0, which the caller cannot tell from a stored 0. The other
// Checked readers do the same.
std::int16_t Converter::GetInt16Checked(const unsigned char* buf, std::size_t len, int pos) {
    return fits(buf, len, pos, 2) ? GetInt16(buf, pos) : 0;
}

std::uint16_t Converter::GetUShortChecked(const unsigned char* buf, std::size_t len, int pos) {
    return fits(buf, len, pos, 2) ? GetUShort(buf, pos) : 0;
}

std::int32_t Converter::GetInt32Checked(const unsigned char* buf, std::size_t len, int pos) {
    return fits(buf, len, pos, 4) ? GetInt32(buf, pos) : 0;
}

std::uint32_t Converter::GetUInt32Checked(const unsigned char* buf, std::size_t len, int pos) {
    return fits(buf, len, pos, 4) ? GetUInt32(buf, pos) : 0;
}

std::int64_t Converter::GetInt64Checked(const unsigned char* buf, std::size_t len, int pos) {
    return fits(buf, len, pos, 8) ? GetInt64(buf + pos) : 0;
}

float Converter::getShortFloatChecked(const unsigned char* buf, std::size_t len, int pos) {
    return fits(buf, len, pos, 4) ? getShortFloat(buf, pos) : 0.0f;
}

double Converter::getDoubleChecked(const unsigned char* buf, std::size_t len, int pos) {
    return fits(buf, len, pos, 8) ? getDouble(buf, pos) : 0.0;
}

std::uint16_t Converter::GetUShortBigEndianChecked(const unsigned char* buf, std::size_t len, int pos) {
    return static_cast<std::uint16_t>(GetUIntBigEndianChecked(buf, len, pos, 2));
}

std::int16_t Converter::GetInt16BigEndianChecked(const unsigned char* buf, std::size_t len, int pos) {
    return static_cast<std::int16_t>(GetUShortBigEndianChecked(buf, len, pos));
}

std::uint32_t Converter::GetUInt32BigEndianChecked(const unsigned char* buf, std::size_t len, int pos) {
    return static_cast<std::uint32_t>(GetUIntBigEndianChecked(buf, len, pos, 4));
}

std::int32_t Converter::GetInt32BigEndianChecked(const unsigned char* buf, std::size_t len, int pos) {
    return static_cast<std::int32_t>(GetUInt32BigEndianChecked(buf, len, pos));
}

std::uint64_t Converter::GetUInt64BigEndianChecked(const unsigned char* buf, std::size_t len, int pos) {
    return GetUIntBigEndianChecked(buf, len, pos, 8);
}

float Converter::getFloatBigEndianChecked(const unsigned char* buf, std::size_t len, int pos) {
    return bitCast<float>(GetUInt32BigEndianChecked(buf, len, pos));
}

std::uint64_t Converter::GetUIntBigEndianChecked(const unsigned char* buf, std::size_t len, int pos, int width) {
    // The width is checked before its cast, since a negative one would turn into a huge size.
    // Above 8 bytes the value would no longer fit 64 bits.
    if (width < 0 || width > 8 || !fits(buf, len, pos, static_cast<std::size_t>(width))) return 0;
    return readBigEndian(buf + pos, width);
}

// ---- numbers to bytes ---------------------------------------------------------------

void Converter::Int32ToUInt8Arr(std::int32_t value, unsigned char* buf, int pos) {
    UInt32ToUInt8Arr(static_cast<std::uint32_t>(value), buf, pos);
}

void Converter::UInt32ToUInt8Arr(std::uint32_t value, unsigned char* buf, int pos) {
    writeLittleEndian(value, buf + pos, 4);
}

void Converter::UShortToUInt8Arr(std::uint16_t value, unsigned char* buf, int pos) {
    writeLittleEndian(value, buf + pos, 2);
}

void Converter::FloatToUInt8Arr(float value, unsigned char* buf, int pos) {
    UInt32ToUInt8Arr(bitCast<std::uint32_t>(value), buf, pos);
}

void Converter::DoubleToUInt8Arr(double value, unsigned char* buf, int pos) {
    writeLittleEndian(bitCast<std::uint64_t>(value), buf + pos, 8);
}

// ---- CP56Time2a and packed dates ------------------------------------------------------

void Converter::DateTimeToByteArr(long t, unsigned char* buf, int pos, bool withTime) {
    // Writes seven bytes from pos, in local time, with the year in the last one. Seven bits hold
    // the years 2000 to 2127, so 2024 is stored as 24.
    std::tm parts = breakDown(t);
    unsigned char* stamp = buf + pos;
    stamp[6] = static_cast<unsigned char>((parts.tm_year + 1900 - 2000) & 0x7F);
    stamp[5] = static_cast<unsigned char>((parts.tm_mon + 1) & 0x0F);
    stamp[4] = static_cast<unsigned char>(parts.tm_mday & 0x1F);
    if (withTime) {
        stamp[3] = static_cast<unsigned char>(parts.tm_hour & 0x1F);
        stamp[2] = static_cast<unsigned char>(parts.tm_min & 0x3F);
        // Seconds are stored as milliseconds in two bytes: 59 s is 59000, or 0xE678, written as 78
        // E6. Even a leap second's 60000 fits.
        writeLittleEndian(static_cast<std::uint64_t>(parts.tm_sec) * 1000, stamp, 2);
    } else {
        std::memset(stamp, 0, 4);
    }
    // Set last, because both branches above write the whole hour byte. At 14 o'clock in summer
    // time it becomes 0x8E; a stamp without time carries the bit too.
    if (inSummerTime(t, parts.tm_gmtoff)) stamp[3] |= 0x80;
}

long Converter::decodeIntToDateTime(const unsigned char* buf, int pos) {
    // The stamp begins one byte after pos, whereas DateTimeToByteArr writes it at pos itself.
    const unsigned char* stamp = buf + pos + 1;
    // Whole seconds only: 59999 ms gives 59. The masks below strip the bits that share a byte with
    // each field.
    int seconds = GetUShort(stamp, 0) / 1000;
    // The summer-time bit tells which of an hour the autumn change repeats.
    return composeLocal(2000 + (stamp[6] & 0x7F), stamp[5] & 0x0F, stamp[4] & 0x1F, stamp[3] & 0x1F,
                        stamp[2] & 0x3F, seconds, ClockTimeEvidence::season((stamp[3] & 0x80) != 0));
}

// The byte at pos is skipped by the decoder, so the seven needed ones are counted from pos + 1.
long Converter::decodeIntToDateTimeChecked(const unsigned char* buf, std::size_t len, int pos) {
    return fits(buf, len, static_cast<long>(pos) + 1, 7) ? decodeIntToDateTime(buf, pos) : 0;
}

long Converter::decodeIntToDateTime(int packed, const ClockTimeEvidence& evidence) {
    // From the top bit down: 7 bits of year since 2000, 4 of month, 5 of day, 5 of hour, 6 of
    // minute, 5 of seconds halved. 811955141 is 2024-03-05 14:30:10. Refusing negative values
    // keeps the top bit clear, so the years end at 2063.
    if (packed <= 0) return 0;
    std::uint32_t bits = static_cast<std::uint32_t>(packed);
    return composeLocal(2000 + static_cast<int>((bits >> 25) & 0x7F), (bits >> 21) & 0x0F,
                        (bits >> 16) & 0x1F, (bits >> 11) & 0x1F, (bits >> 5) & 0x3F,
                        static_cast<int>(bits & 0x1F) * 2, evidence);
}

long Converter::localTime(int year, int month, int day, int hour, int minute, int second,
                          const ClockTimeEvidence& evidence) {
    return composeLocal(year, month, day, hour, minute, second, evidence);
}

// ---- time arithmetic --------------------------------------------------------------------

int Converter::compareTime(long a, long b, int lo, int hi) {
    // The order of the two moments does not matter. lo is tested before hi: with lo 10 and hi 20,
    // a gap of 15 gives -1 and one of 5 gives 1.
    long difference = a > b ? a - b : b - a;
    if (difference >= lo) return -1;
    return difference < hi ? 1 : 0;
}

// The date's first moment, wherever a change repeats or skips its 00:00.
long Converter::EmptyTime(long t) { return localMidnightAfter(t, 0); }

// Not done by adding 86400 seconds, since a local day with a clock change lasts longer or shorter.
long Converter::AddDay(long t) { return localTimeDaysAfter(t, 1); }

// ---- date texts ---------------------------------------------------------------------------

// Every log line starts with it: formatted at once.
std::string Converter::getDateTimeShortStr(long t) {
    std::tm p = breakDown(t);
    char text[64];
    std::snprintf(text, sizeof text, "%02d_%02d_%04d %02d:%02d:%02d", p.tm_mday, p.tm_mon + 1, p.tm_year + 1900,
                  p.tm_hour, p.tm_min, p.tm_sec);
    return text;
}

// With "_" this gives the form isDayDirectoryName accepts, such as "2024_03_05"; clearOldDir
// compares names with it, so both must change together.
std::string Converter::getDateShortStr(long t) { return getDateShortStr(t, "_"); }

std::string Converter::getDateShortStr(long t, const std::string& sep) {
    std::tm p = breakDown(t);
    return fourDigits(p.tm_year + 1900) + sep + twoDigits(p.tm_mon + 1) + sep + twoDigits(p.tm_mday);
}

std::string Converter::getDateStr(long t) {
    // Runs together as "202403051430", without seconds, so moments within the same minute give the
    // same text.
    std::tm p = breakDown(t);
    return fourDigits(p.tm_year + 1900) + twoDigits(p.tm_mon + 1) + twoDigits(p.tm_mday) +
           twoDigits(p.tm_hour) + twoDigits(p.tm_min);
}

// Laid out by hand as ctime lays it out ("%.3s %.3s%3d %.2d:%.2d:%.2d %d"):
// the IEC 104 station logs one with every value it sends.
std::string Converter::getCtimeStr(long t) {
    // Three letters per name, so the name with index i starts at 3 * i.
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm p{};
    if (!localtime_r(&seconds, &p)) return "";
    // ctime's 26 bytes hold a year of four characters at most; the C
    // library gives nothing for a longer one.
    const std::string year = std::to_string(p.tm_year + 1900L);
    if (year.size() > 4) return "";
    char text[] = "Www Mmm dd hh:mm:ss ";
    // Writes exactly two digits over the template, enough for the day and time fields, which stay
    // below 100.
    const auto put = [&text](int at, int value) {
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    std::memcpy(text, kDays + 3 * p.tm_wday, 3);
    std::memcpy(text + 4, kMonths + 3 * p.tm_mon, 3);
    put(8, p.tm_mday);
    // The day is padded with a blank, not a zero, as in "Tue Mar  5 14:30:10 2024". Unlike ctime's
    // text, this one has no newline at the end.
    if (p.tm_mday < 10) text[8] = ' ';
    put(11, p.tm_hour);
    put(14, p.tm_min);
    put(17, p.tm_sec);
    return text + year;
}

long Converter::dateStrToInt(std::string text, bool withTime) {
    // Turns URL-encoded colons back first, because the length check and the field positions below
    // count decoded characters: "05_03_2024 14%3A30%3A10" shrinks to the 19 expected.
    for (std::size_t at = text.find("%3A", 1); at != std::string::npos; at = text.find("%3A", at + 1))
        text.replace(at, 3, ":");
    if (text.size() < (withTime ? 19u : 10u)) return 0;

    // Field start positions: day, month, year, hour, minute, second.
    static const struct { std::size_t start, width; } fields[] = {
        {0, 2}, {3, 2}, {6, 4}, {11, 2}, {14, 2}, {17, 2}};
    int values[6] = {};
    int count = withTime ? 6 : 3;
    // One field without a leading number makes the whole result 0. The characters between the
    // fields are not looked at, so any separator will do.
    for (int i = 0; i < count; ++i)
        if (!readLeading(text.substr(fields[i].start, fields[i].width), values[i])) return 0;

    // Starts from the present moment: without a time in the text, hour, minute and second stay
    // those of now, so "05_03_2024" means that day at the current time of day.
    std::tm parts = breakDown(tools::now());
    parts.tm_mday = values[0];
    parts.tm_mon = values[1] - 1;
    parts.tm_year = values[2] - 1900;
    if (withTime) {
        parts.tm_hour = values[3];
        parts.tm_min = values[4];
        parts.tm_sec = values[5];
    }
    return localMomentOf(parts);
}

// ---- numbers and texts ------------------------------------------------------------------------

int Converter::GetInt32s(const std::string& text) {
    // The result of readLeading is not needed: a text without a number leaves 0, "12abc" gives 12,
    // and a number beyond the range of int leaves the nearest limit, which the stream stores.
    int value = 0;
    readLeading(text, value);
    return value;
}

float Converter::StrToFloat(const std::string& text) {
    // A comma ends the number, so "3,5" gives 3.
    float value = 0;
    readLeading(text, value);
    return value;
}

std::string Converter::ToString(int value) { return streamText(value); }
std::string Converter::ToString(unsigned int value) { return streamText(value); }
std::string Converter::ToString(short value) { return streamText(value); }
std::string Converter::ToString(unsigned short value) { return streamText(value); }
std::string Converter::ToString(long value) { return streamText(value); }
std::string Converter::ToString(long long value) { return streamText(value); }
std::string Converter::ToString(float value) { return streamText(value); }
std::string Converter::ToString(double value) { return streamText(value); }

long long Converter::FloatToInt(float value) {
    // Halves are added in double: in float, the value just below 0.5 plus 0.5 would already round
    // up to 1.
    double wide = value;
    if (std::isnan(wide)) return 0;
    // Rounds halves away from zero, as the cast below cuts toward zero: 2.5 gives 3 and -2.5 gives
    // -3.
    wide += wide < 0 ? -0.5 : 0.5;
    // A cast beyond the range is undefined, so such values and the infinities end at the limits.
    // 2^63 is exact as a double, while the largest long long is not.
    const double limit = 9223372036854775808.0;  // 2^63
    if (wide >= limit) return std::numeric_limits<long long>::max();
    if (wide <= -limit) return std::numeric_limits<long long>::min();
    return static_cast<long long>(wide);
}

// Every stored real is rounded: the usual powers come from a table.
double Converter::round(double value, int decimals) {
    static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
    const bool tabled = decimals >= 0 && decimals < static_cast<int>(sizeof kPowers / sizeof kPowers[0]);
    // Outside the table, negative counts included, the power is computed: -2 rounds to hundreds,
    // so 1234 becomes about 1200.
    double factor = tabled ? kPowers[decimals] : std::pow(10.0, decimals);
    double scaled = value * factor;
    // When scaling overflows, or the value is NaN or infinite, it is returned unchanged; so it is
    // when the power has shrunk to 0, which would otherwise be the divisor.
    if (!std::isfinite(scaled) || factor == 0.0) return value;
    return std::round(scaled) / factor;
}

void Converter::splitstring(const std::string& text, const std::string& sep,
                            std::string& left, std::string& right) {
    // An empty text leaves left and right as they were.
    if (text.empty()) return;
    std::size_t at = sep.empty() ? std::string::npos : text.find(sep);
    if (at == std::string::npos) {
        left = text;
        right.clear();
        return;
    }
    // Appends to both, whereas without a separator left is overwritten; pass two empty strings to
    // get just the parts, as the list form below does.
    left.append(text, 0, at);
    right.append(text, at + sep.size(), std::string::npos);
}

std::unique_ptr<std::list<std::string>> Converter::splitstring(const std::string& text,
                                                               const std::string& sep) {
    // Null means an empty text; a text made of separators alone gives an empty list instead.
    if (text.empty()) return nullptr;
    auto pieces = std::make_unique<std::list<std::string>>();
    std::string rest = text;
    while (!rest.empty()) {
        std::string left, right;
        splitstring(rest, sep, left, right);
        // Empty pieces are dropped: ",a,,b," yields a and b. Each round shortens the rest by at
        // least one separator or ends it, so the loop stops even for an empty sep.
        if (!left.empty()) pieces->push_back(left);
        rest = right;
    }
    return pieces;
}

std::vector<unsigned char> Converter::parseHexStr(const std::string& hex, int n) {
    if (n <= 0) return {};
    std::size_t width = 2 * static_cast<std::size_t>(n);
    // Exactly two digits per byte, aligned to the right: for n = 2, "1A2" is padded to "01A2", and
    // of "12345" only "2345" is used.
    std::string digits = hex.size() >= width ? hex.substr(hex.size() - width)
                                             : std::string(width - hex.size(), '0') + hex;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((hexNibble(digits[2 * i]) << 4) | hexNibble(digits[2 * i + 1]));
    return bytes;
}

// ---- expired day directories ----------------------------------------------------------------------

void Converter::clearOldDir(const std::string& dir, int days, const TrustedDate& date) {
    // Nothing is deleted for a depth of one day or less, nor until the date reports itself
    // reached.
    if (dir.empty() || days <= 1 || !date.reached()) return;
    DIR* root = opendir(dir.c_str());
    if (!root) return;
    // The loggers write into the directory of the clock's date, right or wrong.
    const std::string writtenNow = getDateShortStr(now());
    while (dirent* entry = readdir(root)) {
        const char* name = entry->d_name;
        // The shape is checked before the name is cut up, so the fixed positions below exist.
        if (!isDayDirectoryName(name) || name == writtenNow) continue;
        std::string day(name);
        // Reorders the name into the day-first form dateStrToInt reads: "2024_03_05" becomes
        // "05_03_2024".
        std::string dayText = day.substr(8, 2) + "_" + day.substr(5, 2) + "_" + day.substr(0, 4);
        if (!date.pastDepth(dateStrToInt(dayText, false), days)) continue;

        // A day directory goes with everything below it; a link in its place
        // goes as a link; anything else is not ours to remove.
        struct stat info;
        if (fstatat(dirfd(root), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Removal goes by the open directory's descriptor, so it stays in the directory being
        // listed even if its path is renamed meanwhile.
        if (S_ISDIR(info.st_mode)) removeTree(dirfd(root), name);
        else if (S_ISLNK(info.st_mode)) unlinkat(dirfd(root), name, 0);
    }
    closedir(root);
}

}  // namespace tools

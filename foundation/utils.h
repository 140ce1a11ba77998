#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "clock/calendardays.h"

namespace tools {

class TrustedDate;

// Conversions shared by every program and plug-in. All times are Unix seconds;
// every breakdown into date fields uses the local time zone.
//
// The (buf, pos) getters trust the caller that the bytes exist. Bytes that come
// from outside (a meter, a peer, a file) are read with the ...Checked forms,
// which take the buffer length and give 0 rather than read past the end.
class Converter {
public:
    Converter() = delete;

    // ---- byte copies -------------------------------------------------------
    // dst[i] = src[pos + i] for i in 0..n-1
    static void blockCopy(const unsigned char* src, unsigned char* dst, int pos, int n);
    // dst[dstPos + i] = src[srcPos + i] for i in 0..n-1
    static void blockCopy(const unsigned char* src, unsigned char* dst, int srcPos, int dstPos, int n);

    // ---- numbers from bytes, least significant byte first -------------------
    static std::int16_t GetInt16(const unsigned char* buf);
    static std::int16_t GetInt16(const unsigned char* buf, int pos);
    static std::uint16_t GetUShort(const unsigned char* buf);
    static std::uint16_t GetUShort(const unsigned char* buf, int pos);
    static std::int32_t GetInt32(const unsigned char* buf);
    static std::int32_t GetInt32(const unsigned char* buf, int pos);
    static std::uint32_t GetUInt32(const unsigned char* buf);
    static std::uint32_t GetUInt32(const unsigned char* buf, int pos);
    static std::int64_t GetInt64(const unsigned char* buf);
    static float getShortFloat(const unsigned char* buf, int pos);
    // Upper 32-bit half of the double first, each half least significant byte first.
    static double getDouble(const unsigned char* buf, int pos);

    // Checked forms: 0 when the value would not lie wholly inside buf[0..len).
    static std::int16_t GetInt16Checked(const unsigned char* buf, std::size_t len, int pos);
    static std::uint16_t GetUShortChecked(const unsigned char* buf, std::size_t len, int pos);
    static std::int32_t GetInt32Checked(const unsigned char* buf, std::size_t len, int pos);
    static std::uint32_t GetUInt32Checked(const unsigned char* buf, std::size_t len, int pos);
    static std::int64_t GetInt64Checked(const unsigned char* buf, std::size_t len, int pos);
    static float getShortFloatChecked(const unsigned char* buf, std::size_t len, int pos);
    static double getDoubleChecked(const unsigned char* buf, std::size_t len, int pos);

    // ---- numbers from bytes, most significant byte first, checked ------------
    // 0 when the value would not lie wholly inside buf[0..len).
    static std::uint16_t GetUShortBigEndianChecked(const unsigned char* buf, std::size_t len, int pos);
    static std::int16_t GetInt16BigEndianChecked(const unsigned char* buf, std::size_t len, int pos);
    static std::uint32_t GetUInt32BigEndianChecked(const unsigned char* buf, std::size_t len, int pos);
    static std::int32_t GetInt32BigEndianChecked(const unsigned char* buf, std::size_t len, int pos);
    static std::uint64_t GetUInt64BigEndianChecked(const unsigned char* buf, std::size_t len, int pos);
    // IEEE 754 single precision sent most significant byte first.
    static float getFloatBigEndianChecked(const unsigned char* buf, std::size_t len, int pos);
    // An unsigned number of width bytes (0..8; 0 for any other width).
    static std::uint64_t GetUIntBigEndianChecked(const unsigned char* buf, std::size_t len, int pos, int width);

    // ---- numbers to bytes, least significant byte first ---------------------
    static void Int32ToUInt8Arr(std::int32_t value, unsigned char* buf, int pos);
    static void UInt32ToUInt8Arr(std::uint32_t value, unsigned char* buf, int pos);
    static void UShortToUInt8Arr(std::uint16_t value, unsigned char* buf, int pos);
    static void FloatToUInt8Arr(float value, unsigned char* buf, int pos);
    // A plain little-endian double (halves not swapped, unlike getDouble).
    static void DoubleToUInt8Arr(double value, unsigned char* buf, int pos);

    // ---- CP56Time2a and packed dates ----------------------------------------
    // Seven bytes at buf+pos; without time the ms, minute and hour bytes are 0
    // (the summer-time bit is still set in summer time, see inSummerTime).
    static void DateTimeToByteArr(long t, unsigned char* buf, int pos, bool withTime);
    // Reads the seven bytes buf[pos+1..pos+7] (pos is the byte just before the
    // stamp); its summer-time bit tells which of an hour that repeats is meant.
    static long decodeIntToDateTime(const unsigned char* buf, int pos);
    // The same, 0 when buf[pos+1..pos+7] is not wholly inside buf[0..len).
    static long decodeIntToDateTimeChecked(const unsigned char* buf, std::size_t len, int pos);
    // Packed year-2000/month/day/hour/minute/seconds-by-2; 0 or less gives 0.
    // Of the two moments of an hour an autumn change repeats, the one the
    // evidence tells (calendardays.h), the earlier without.
    static long decodeIntToDateTime(int packed, const ClockTimeEvidence& evidence = ClockTimeEvidence::none());
    // Local time from its fields by the calendar, a repeated hour as above.
    static long localTime(int year, int month, int day, int hour, int minute, int second,
                          const ClockTimeEvidence& evidence = ClockTimeEvidence::none());

    // ---- time arithmetic ----------------------------------------------------
    // d = |a - b|: -1 when d >= lo, otherwise 1 when d < hi, otherwise 0.
    static int compareTime(long a, long b, int lo, int hi);
    // Local midnight that begins the day of t.
    static long EmptyTime(long t);
    // The same local clock time one calendar day later.
    static long AddDay(long t);

    // ---- date texts (local time) --------------------------------------------
    static std::string getDateTimeShortStr(long t);               // DD_MM_YYYY HH:MM:SS
    static std::string getDateShortStr(long t);                   // YYYY_MM_DD
    static std::string getDateShortStr(long t, const std::string& sep);  // YYYY sep MM sep DD
    static std::string getDateStr(long t);                        // YYYYMMDDHHMM
    // The C library's ctime text without its line end: Www Mmm dd hh:mm:ss yyyy,
    // the day padded with a blank; "" where ctime gives none (a time without a
    // local date, a year of more than four characters).
    static std::string getCtimeStr(long t);

    // DD?MM?YYYY[?HH?MM?SS] at fixed positions ("%3A" read as ":"). Without time
    // the result carries the current clock time. 0 for a text that is too short
    // or whose fields are not numbers.
    static long dateStrToInt(std::string text, bool withTime);

    // ---- numbers and texts --------------------------------------------------
    // The number at the start of the text as a stream reads it; 0 when there is none.
    static int GetInt32s(const std::string& text);
    static float StrToFloat(const std::string& text);

    // The text a stream writes with its default settings.
    static std::string ToString(int value);
    static std::string ToString(unsigned int value);
    static std::string ToString(short value);
    static std::string ToString(unsigned short value);
    static std::string ToString(long value);
    static std::string ToString(long long value);
    static std::string ToString(float value);
    static std::string ToString(double value);

    // Nearest integer, halves away from zero; NaN gives 0 and values beyond the
    // range of the result are held at its ends. Callers take the width they need.
    static long long FloatToInt(float value);
    // value rounded to the given number of decimals, halves away from zero.
    static double round(double value, int decimals);

    // Appends the bytes before the first sep to left and those after it to right;
    // without sep (or with an empty sep) left becomes text and right "".
    static void splitstring(const std::string& text, const std::string& sep,
                            std::string& left, std::string& right);
    // The non-empty pieces between the separators; null for an empty text.
    static std::unique_ptr<std::list<std::string>> splitstring(const std::string& text,
                                                               const std::string& sep);

    // n bytes from hexadecimal text, filled from the end; the text is padded on
    // the left with "0" and only its last 2n characters are used. 0-9 and A-E
    // have their value, any other character counts as F.
    static std::vector<unsigned char> parseHexStr(const std::string& hex, int n);

    // Removes the day directories (YYYY_MM_DD) below dir that lie more than
    // days dates before the trusted date; nothing when days <= 1 or the date
    // is unknown, so the clock alone removes nothing, and never the one of
    // the clock's own date, which the loggers write into. Symbolic links are
    // never followed.
    static void clearOldDir(const std::string& dir, int days, const TrustedDate& date);
};

}  // namespace tools

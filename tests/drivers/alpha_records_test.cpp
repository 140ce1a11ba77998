// The Alpha class frames, the password scramble, the record layouts and the
// conversions, held against worked examples.

#include <gtest/gtest.h>

#include <cmath>

#include "alphaframes.h"
#include "alpharecords.h"
#include "a.h"
#include "ea.h"
#include "temp_root.h"

namespace {

using namespace protocol;
using testing_support::localTime;

// Two ways to the same CRC are compared: AbbCrcBuf over the whole buffer, and Crc fed one byte at
// a time with its previous result, starting from 0. Both must end at 0x31C3, so a frame can be
// checked whole or while it arrives.
TEST(AlphaFrames, CrcIsXmodemHighByteFirst) {
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(0x31C3, AbbCrcBuf(check, 9));
    unsigned short running = 0;
    for (unsigned char b : check) running = Crc(running, b);
    EXPECT_EQ(0x31C3, running);
    // The length given to CheckCRCABB counts the two CRC bytes, which follow the data high byte
    // first: nine data bytes plus 0x31, 0xC3 make 11.
    unsigned char framed[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x31, 0xC3};
    EXPECT_TRUE(CheckCRCABB(framed, 11));
    framed[10] = 0x31;
    EXPECT_FALSE(CheckCRCABB(framed, 11));
    // A length of 2 leaves no byte in front of the CRC pair, and the check has to fail.
    EXPECT_FALSE(CheckCRCABB(framed, 2));
}

TEST(AlphaFrames, LayoutsOfEveryRequest) {
    // A function frame is five header bytes, the data and two CRC bytes. Byte 4 counts the data,
    // so one data byte gives 5 + 1 + 2 = 8 bytes in all.
    AlphaBytes ident = functionFrame(6, {23});
    ASSERT_EQ(8u, ident.size());
    EXPECT_EQ((AlphaBytes{0x02, 0x18, 0x06, 0x00, 0x01, 23}), AlphaBytes(ident.begin(), ident.begin() + 6));
    EXPECT_TRUE(CheckCRCABB(ident.data(), 8));
    unsigned char out[16];
    const unsigned char hms[] = {0x10, 0x20, 0x30};
    // The same layout written into the caller's buffer; the result is the number of bytes written,
    // 5 + 3 + 2 = 10. The buffer must have room for that many, and out[5] to out[7] hold the data
    // in the order given.
    EXPECT_EQ(10, FunctionWithData(out, 2, hms, 3));
    EXPECT_EQ(0x03, out[4]);
    EXPECT_EQ(0x30, out[7]);

    // Both 16-bit arguments go out high byte first, 0x0102 as 01 02 and 0x0304 as 03 04. The class
    // number follows them as the last byte before the CRC.
    AlphaBytes read = classReadRequest(0x0102, 0x0304, 17);
    ASSERT_EQ(10u, read.size());
    EXPECT_EQ((AlphaBytes{0x02, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 17}), AlphaBytes(read.begin(), read.begin() + 8));
    EXPECT_TRUE(CheckCRCABB(read.data(), 10));
    // The shortest frame here: two bytes and their CRC, with no length byte and no data.
    AlphaBytes more = continueRequest();
    ASSERT_EQ(4u, more.size());
    EXPECT_EQ(0x81, more[1]);
    EXPECT_TRUE(CheckCRCABB(more.data(), 4));
    // The length byte 3 covers the two arguments and a closing zero, so the CRC pair starts at
    // index 8 and the whole frame is 10 bytes.
    AlphaBytes inst = instrumentationRequest(5, 2);
    EXPECT_EQ((AlphaBytes{0x02, 0x1C, 0x01, 0x00, 0x03, 5, 2, 0x00}), AlphaBytes(inst.begin(), inst.begin() + 8));
    EXPECT_TRUE(CheckCRCABB(inst.data(), 10));
}

// Digits are packed two to a byte as BCD and the last pair comes first: "5173" gives 0x73, then
// 0x51, and unused bytes stay 0. Text longer than eight digits is cut before the pairing, so
// "1234567899" gives the same bytes as "12345678".
TEST(AlphaPassword, DigitPairsLeastSignificantFirst) {
    struct Case {
        const char* text;
        std::array<unsigned char, 4> bytes;
    } cases[] = {
        {"5173", {0x73, 0x51, 0x00, 0x00}},
        {"12345678", {0x78, 0x56, 0x34, 0x12}},
        {"1234567899", {0x78, 0x56, 0x34, 0x12}},  // only the first eight
        {"", {0, 0, 0, 0}},
        {"12ab", {0x00, 0x12, 0x00, 0x00}},  // a non-digit counts 0
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, Password(c.text)) << c.text;
}

// The first four key bytes, high byte first, are the starting value p. The last four plus 0xAB41,
// modulo 2^32, are the rotating word k. The three step counts here fit the byte sum of k modulo
// 16, plus one: 0xEC gives 13, 0x11 gives 2 and 0x10 gives 1.
TEST(AlphaPassword, ScrambleRotatesTheKeyThroughACarry) {
    // k = 0x0000AB41 + 0: byte sum 0xEC, 13 steps.
    const unsigned char zeroKey[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::uint32_t k = 0xAB41, carry = 0, p = 0;
    for (int i = 0; i < 13; ++i) {
        // The top bit has to be saved before the shift. It enters at the bottom one step later,
        // through carry, so this is a 33-bit rotation and not a plain 32-bit one.
        std::uint32_t top = k >> 31;
        k = (k << 1) | carry;
        carry = top;
        // k is shifted before it is mixed in, so the unshifted sum itself does not enter p.
        p ^= k;
    }
    auto out = EncryptedPassword(zeroKey);
    // The four result bytes are joined high byte first, the same order in which the key's halves
    // are read.
    EXPECT_EQ(p, (std::uint32_t(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3]));
    // 0xFFFF55CF + 0xAB41 wraps to 0x110: byte sum 0x11, two steps.
    const unsigned char twoSteps[8] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0x55, 0xCF};
    auto two = EncryptedPassword(twoSteps);
    std::uint32_t k2 = 0x110, p2 = 0x12345678;
    // The two steps written out: k becomes 0x220 and then 0x440, so p2 is 0x12345678 ^ 0x220 ^
    // 0x440 = 0x12345018.
    k2 <<= 1; p2 ^= k2; k2 <<= 1; p2 ^= k2;
    EXPECT_EQ(p2, (std::uint32_t(two[0]) << 24 | two[1] << 16 | two[2] << 8 | two[3]));
    const unsigned char sixteen[8] = {0, 0, 0, 1, 0xFF, 0xFF, 0x54, 0xCF};
    // 0xFFFF54CF + 0xAB41 wraps to 0x10: a byte sum of 16 makes one step.
    auto one = EncryptedPassword(sixteen);
    // One step turns 0x10 into 0x20, and the starting value 1 becomes 0x21. Had a byte sum of 16
    // meant no steps, or 16 of them, the result would differ.
    EXPECT_EQ(0x00000001u ^ 0x20u, (std::uint32_t(one[0]) << 24 | one[1] << 16 | one[2] << 8 | one[3]));
}

TEST(AlphaConversions, BcdNumbersAndDates) {
    testing_support::PinnedTimeZone zone("MSK-3");
    // The five bytes read as the decimal digits 0000012345, and the first argument moves the point
    // six places: 12345 / 1000000 = 0.012345.
    EXPECT_NEAR(0.012345, BCDtoFloat(6, 0, 5, {0x00, 0x00, 0x01, 0x23, 0x45}), 1e-12);
    EXPECT_EQ(20, BCDtoInt(0x1A));  // a nibble above 9 converts arithmetically
    EXPECT_EQ(0x59, ByteToBCD(59));
    // The first four bytes are the whole part, 2, and the last two the fraction, 0x8000 = 32768.
    // The divisor is 65535 and not 65536, so the result lies slightly above 2.5.
    const unsigned char six[] = {0, 0, 0, 2, 0x80, 0x00};
    EXPECT_DOUBLE_EQ(2 + 32768 / 65535.0, arByteToNumber(six));
    EXPECT_EQ(0x0102u, BinaryToInt({0x01, 0x02}, 0, 2));
    EXPECT_EQ(0u, BinaryToInt({0x01}, 0, 2));  // not past the end
    // The start index 10 lies beyond the single byte given, and the answer is 0 rather than a read
    // outside the buffer.
    EXPECT_EQ(0.0, BCDtoFloat(0, 10, 3, {0x12}));

    // Stamps are BCD in the order year, month, day, hour, minute, second, with 0x24 meaning 2024.
    // Lengths 6, 5 and 3 are understood; what a shorter stamp leaves out counts as zero.
    EXPECT_EQ(localTime(2024, 3, 10, 12, 30, 15), DCBToDateTime({0x24, 0x03, 0x10, 0x12, 0x30, 0x15}, 0, 6));
    EXPECT_EQ(localTime(2024, 3, 10, 12, 30), DCBToDateTime({0x24, 0x03, 0x10, 0x12, 0x30}, 0, 5));
    EXPECT_EQ(localTime(2024, 3, 10), DCBToDateTime({0x24, 0x03, 0x10}, 0, 3));
    EXPECT_EQ(0, DCBToDateTime({0, 0, 0, 0, 0, 0}, 0, 6));
    // A time of day without a date is no stamp: 12:30 after a zero date still gives 0. Callers can
    // therefore take 0 to mean that no time was recorded.
    EXPECT_EQ(0, DCBToDateTime({0, 0, 0, 0x12, 0x30, 0}, 0, 6));
    // Four bytes would be a date with an hour alone, a length the decoder does not know, so it
    // gives 0.
    EXPECT_EQ(0, DCBToDateTime({0x24, 0x03, 0x10, 0x12}, 0, 4));
    EXPECT_EQ(0, DCBToDateTime({0x24, 0x03}, 0, 3));  // short copy
    // The step crosses the year end and keeps the 31st, a day that January has too.
    EXPECT_EQ(localTime(2024, 1, 31), AddMonths(localTime(2023, 12, 31), 1));
    // The qualifier picks the project's own pow; the using directive above and <cmath> otherwise
    // leave both in the overload set. A negative exponent has to give a fraction, not 0.
    EXPECT_DOUBLE_EQ(0.001, protocol::pow(10, -3));
}

TEST(AlphaConversions, ChannelAndEventMaps) {
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Types 0 to 4 keep their number, 5 to 8 come out in reverse order as 8 to 5, and the unknown
    // type 9 gives 0.
    const int drs[] = {0, 1, 2, 3, 4, 8, 7, 6, 5, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(drs[i], Get_C_Parameter(types[i])) << types[i];
    // The code is matched as a whole value and not bit by bit: 3 shares its result with 32 and 12
    // with 16, while 5, also a sum of two bits, is unknown and gives 0.
    const int codes[] = {128, 64, 3, 32, 12, 16, 1, 2, 4, 8, 0, 5};
    const int tou[] = {1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tou[i], Get_C_ParameterTOU(codes[i])) << codes[i];
    const int events[] = {1, 2, 19, 20, 50, 51, 100, 255, 255};
    // The ninth pass swaps index 8 for the code -1, so a negative code is tried as well. It gives
    // 255, as code 7 does.
    for (int code = 0; code < 9; ++code) EXPECT_EQ(events[code], ConvertJournalCodeToUniversalCode(code == 8 ? -1 : code));
}

// Builds one day record of zeros: a six-byte header, with the BCD date in bytes 0 to 2 and the
// summer time flag in byte 3, then two bytes per channel for each interval. Two intervals of one
// channel make 6 + 2 * 2 = 10 bytes, and the first value starts at index 6.
AlphaBytes dayRecord(unsigned char yy, unsigned char mm, unsigned char dd, bool dst, int intervals, int channels) {
    AlphaBytes r(6 + intervals * channels * 2, 0);
    r[0] = yy;
    r[1] = mm;
    r[2] = dd;
    r[3] = dst ? 1 : 0;
    return r;
}

// An interval is stamped with its end. Standard midnight shows as 01:00 on the summer clock, so
// the first half hour ends at 01:30. The winter record, flagged standard time, ends its first one
// at 00:30.
TEST(AlphaRecords, DaylightSavingDayStartsAnHourLaterOnTheClock) {
    testing_support::PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    AlphaBytes summer = dayRecord(0x24, 0x07, 0x01, true, 2, 1);
    summer[6] = 0x80;  // first interval flagged
    summer[7] = 0x05;
    summer[8] = 0x41;  // bit 6 is not a flag here
    summer[9] = 0x02;
    std::vector<interval> day = Class17::DayRec(summer.data(), 30, static_cast<int>(summer.size()), 1);
    ASSERT_EQ(2u, day.size());
    EXPECT_EQ(localTime(2024, 7, 1, 1, 30), day[0].time);
    // The status is 100 plus the flag, which is bit 7 of the value's high byte. That bit is taken
    // out of the value, so 0x8005 reads as 5.
    EXPECT_EQ(101, day[0].status);
    EXPECT_EQ(5, day[0].values[0]);
    EXPECT_EQ(100, day[1].status);
    // Bit 6 is dropped from the value although it leaves the status at 100: 0x4102 reads as
    // 0x0102.
    EXPECT_EQ(0x0102, day[1].values[0]);
    AlphaBytes winter = dayRecord(0x24, 0x01, 0x15, false, 1, 1);
    EXPECT_EQ(localTime(2024, 1, 15, 0, 30), Class17::DayRec(winter.data(), 30, 8, 1)[0].time);
}

// A day record flagged summer time begins at 00:00 standard time, 01:00 on
// the clock, wherever summer time is the larger offset: in Dublin, whose
// summer time tzdata marks as standard, and in Sydney, whose summer is in
// January; one flagged standard time at 00:00.
TEST(AlphaRecords, ADayFlaggedSummerTimeStartsAtOneOnTheClockInEveryZone) {
    struct Day {
        const char* zone;
        unsigned char month, day;  // BCD
        bool summer;
        // The end of the first half hour, written in UTC, so that the expected value does not
        // depend on how the pinned zone's offset is worked out.
        long firstEnds;
    };
    // In Sydney standard time is UTC+10, so midnight of 15 January falls at 14:00 UTC on the 14th
    // and the first interval ends at 14:30. Dublin and London have their standard midnight at
    // 00:00 UTC in July and in January alike.
    const Day days[] = {
        {"Europe/Dublin", 0x07, 0x01, true, testing_support::utcTime(2024, 7, 1, 0, 30)},
        {"Europe/Dublin", 0x01, 0x15, false, testing_support::utcTime(2024, 1, 15, 0, 30)},
        {"Europe/London", 0x07, 0x01, true, testing_support::utcTime(2024, 7, 1, 0, 30)},
        {"Australia/Sydney", 0x01, 0x15, true, testing_support::utcTime(2024, 1, 14, 14, 30)},
        {"Australia/Sydney", 0x07, 0x01, false, testing_support::utcTime(2024, 6, 30, 14, 30)},
    };
    for (const Day& d : days) {
        SCOPED_TRACE(std::string(d.zone) + (d.summer ? ", summer" : ", winter"));
        // The zone has to be pinned before DayRec runs, as the decoder turns the record's date
        // into a time in the local zone.
        testing_support::PinnedTimeZone zone(d.zone);
        const AlphaBytes record = dayRecord(0x24, d.month, d.day, d.summer, 1, 1);
        EXPECT_EQ(d.firstEnds, Class17::DayRec(record.data(), 30, static_cast<int>(record.size()), 1)[0].time);
    }
}

// 03:30 on 27.10.2024 shows twice in Eastern Europe and the meter's record
// stamps carry no season: the earlier showing, whatever the C library
// converted before. A day record flagged summer time on that date begins at
// its standard midnight all the same.
TEST(AlphaRecords, AStampOfTheRepeatedHourIsItsFirstShowingWhateverWasConvertedBefore) {
    testing_support::PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    const AlphaBytes autumn = dayRecord(0x24, 0x10, 0x27, true, 2, 1);
    // One lead-in date lies in summer time and one in standard time, because a C library may
    // settle an ambiguous hour by the offset it used last.
    for (long last : {testing_support::utcTime(2024, 7, 1), testing_support::utcTime(2024, 12, 1)}) {
        testing_support::mktimeConverts(last);
        // The first showing of 03:30 is still at UTC+3, which is 00:30 UTC; the second, at UTC+2,
        // would be 01:30 UTC.
        EXPECT_EQ(testing_support::utcTime(2024, 10, 27, 0, 30),
                  DCBToDateTime({0x24, 0x10, 0x27, 0x03, 0x30, 0x00}, 0, 6));
        // The lead-in is repeated, since the stamp conversion just above may itself have changed
        // what the C library remembers.
        testing_support::mktimeConverts(last);
        // Standard midnight of the 27th at UTC+2 is 22:00 UTC on the 26th, so the first half hour
        // ends at 22:30.
        EXPECT_EQ(testing_support::utcTime(2024, 10, 26, 22, 30),
                  Class17::DayRec(autumn.data(), 30, static_cast<int>(autumn.size()), 1)[0].time);
    }
}

TEST(AlphaRecords, ProfileClassesTakeWholeRecordsOnly) {
    testing_support::PinnedTimeZone zone("MSK-3");
    // One day of four intervals and two channels: 6 + 4 * 2 * 2 = 22 bytes.
    AlphaBytes two = dayRecord(0x24, 0x03, 0x01, false, 4, 2);
    AlphaBytes c17 = two;
    c17.insert(c17.end(), two.begin(), two.end());
    c17.insert(c17.end(), two.begin(), two.begin() + two.size() / 2);  // 2.5 days
    // The class holds 22 + 22 + 11 = 55 bytes, which is two whole records of four intervals. The
    // last 11 bytes are dropped, not decoded as a shorter day.
    EXPECT_EQ(8u, Class17(c17, 30, static_cast<int>(two.size()), 2).records.size());
    // Sizes 0, 5 and 6 leave no room for an interval behind the six-byte header, so they must give
    // no records instead of a division by zero or an endless walk.
    for (int size : {0, 6, 5}) EXPECT_TRUE(Class17(c17, 30, size, 2).records.empty()) << size;
    EXPECT_TRUE(Class17(c17, 30, 22, 0).records.empty());
}

// This profile has no header per day. The time comes from a BCD stamp in the eight-byte trailer,
// is rounded down to the interval, and the records are then dated backwards from it: 10:47 puts
// the last of three at 10:30 and the first at 9:30.
TEST(AlphaRecords, AlphaProfileEndsAtTheHalfHourOfItsTrailer) {
    testing_support::PinnedTimeZone zone("MSK-3");
    struct Case {
        unsigned char minute;
        int lastMinute;
    } cases[] = {{0x47, 30}, {0x29, 0}, {0x30, 30}};
    for (const Case& c : cases) {
        // Three intervals of two channels take 12 bytes and the trailer 8.
        AlphaBytes data(3 * 2 * 2 + 8, 0);
        data[1] = 1;
        data[4] = 0x40;  // third interval's first channel flagged
        data[10] = 0x40;
        const unsigned char trailer[] = {0x24, 0x03, 0x10, 0x10, c.minute};
        // The stamp starts six bytes before the end, at index 14, and the trailer's other bytes
        // stay zero.
        std::copy(trailer, trailer + 5, data.end() - 6);
        AlphaClass17 profile(data, 30, 2);
        ASSERT_EQ(3u, profile.records.size());
        EXPECT_EQ(localTime(2024, 3, 10, 10, c.lastMinute), profile.records[2].time);
        EXPECT_EQ(localTime(2024, 3, 10, 9, c.lastMinute), profile.records[0].time);
        EXPECT_EQ(1, profile.records[0].values[0]);
        // The flag bit here is 0x40, whereas the day records of Class17 use 0x80 and ignore 0x40.
        EXPECT_EQ(101, profile.records[2].status);  // the last channel decides
        EXPECT_EQ(100, profile.records[1].status);
    }
    // Seven bytes are fewer than the trailer alone. On the next line the 20 bytes would be enough,
    // and the zero channel count is what leaves the profile empty.
    EXPECT_TRUE(AlphaClass17(AlphaBytes(7, 0x24), 30, 2).records.empty());
    EXPECT_TRUE(AlphaClass17(AlphaBytes(20, 0x24), 30, 0).records.empty());
}

TEST(AlphaRecords, BillingAndEventLayouts) {
    testing_support::PinnedTimeZone zone("MSK-3");
    // A two-byte header, two records of 366 bytes, and 100 bytes that do not fill a third.
    AlphaBytes c12(2 + 366 * 2 + 100, 0);
    c12[0] = 0x5F;
    c12[1] = 0xA0;
    // The offset adds up as header 2, one record of 366, one block of 84 and one rate of 21, which
    // lands on the first energy byte.
    c12[2 + 366 + 84 + 21] = 0x42;  // record 1, block 2, rate B
    Class12 previous(c12);
    // Both numbers sit in high nibbles: 0x5F gives 5 and 0xA0 gives 10, and the low nibble F has
    // no effect.
    EXPECT_EQ(5, previous.dayIdx);
    EXPECT_EQ(10, previous.recCount);
    // recCount says 10, but the bytes present decide how many records are built.
    ASSERT_EQ(2u, previous.records.size());
    EXPECT_EQ(0x42, previous.records[1].blocks[1].energy[1][0]);
    EXPECT_EQ(7u, previous.records[1].blocks[1].energy[1].size());

    // Ten bytes cover the first three-byte energies and nothing later, yet all six blocks of the
    // layout are built, so callers can index them without asking how long the class was.
    Class11 alpha(AlphaBytes(10, 0x11), 0, kAlphaTouLayout);  // short class reads as zeros
    ASSERT_EQ(6u, alpha.blocks.size());
    EXPECT_EQ((AlphaBytes{0x11, 0x11, 0x11}), alpha.blocks[0].energy[0]);
    EXPECT_EQ((AlphaBytes{0, 0, 0}), alpha.blocks[0].energy[2]);

    // One leading byte, then records of seven bytes: a six-byte BCD stamp and a code. The leading
    // 3 does not set the count, as 14 bytes give two records. The second has a zero date and so
    // the time 0.
    AlphaBytes c16{3, 0x24, 0x03, 0x10, 0x12, 0x00, 0x00, 1, 0, 0, 0, 0, 0, 0, 9};
    Class16 events(c16);
    ASSERT_EQ(2u, events.records.size());
    EXPECT_EQ(localTime(2024, 3, 10, 12), events.records[0].time);
    EXPECT_EQ(0, events.records[1].time);
}

// The length is whole intervals since from, times channels, times two bytes: 3 * 2 * 2 = 12. A
// result of 0 asks for the whole class and -1 means there is nothing to ask for, so callers must
// keep the two apart. The 100-day case needs 100 * 96 * 4 * 2 = 76800 bytes, above 65535 although
// below the limit.
TEST(AlphaProfileLength, BytesWantedSinceFrom) {
    const long now = 1700000000;
    struct Case {
        long from;
        int minutes, channels, limit, bytes;
    } cases[] = {
        {now - 3 * 1800, 30, 2, 1000, 12},
        {now - 3 * 1800, 30, 2, 5, 0},          // over the limit: whole class
        {now + 600, 30, 2, 1000, -1},          // not one interval
        {now - 100L * 86400, 15, 4, 1000000, 0},  // more than the 16-bit field holds
        {now - 3600, 0, 2, 1000, -1},           // no interval length
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bytes, GetLengthLoadProfile(now, c.from, c.minutes, c.channels, c.limit)) << c.from;
    }
}

}  // namespace

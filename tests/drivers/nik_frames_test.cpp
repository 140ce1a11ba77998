// The NIK driver's own frames and register layouts, byte for byte.

#include <gtest/gtest.h>

#include "nik.h"
#include "temp_root.h"

namespace {

using protocol::Bytes;
using protocol::NIK;
using testing_support::localTime;

// Builds the expected information field around a password: 34 bytes before it, 18 after. The
// length bytes are literals (3F counts the 63 bytes after it, 12 and 11 enclose the password), so
// they hold only for a password already brought to 16 bytes: 34 + 16 + 18 = 68.
Bytes withPassword(const Bytes& password) {
    Bytes info{0xE6, 0xE6, 0x00, 0x60, 0x3F, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01, 0x8A,
               0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAC, 0x12, 0x80, 0x11, 0x01};
    info.insert(info.end(), password.begin(), password.end());
    info.insert(info.end(), {0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, 0x00,
                             0x08, 0x1D, 0x00, 0x00});
    return info;
}

TEST(NikAssociationRequest, SixtyEightBytesWithThePasswordPaddedToSixteen) {
    const std::string full = "6085137490316857";
    Bytes request = NIK::associationRequest(full);
    // Stops the test on a short request, before the password slice below could run past its end.
    ASSERT_EQ(68u, request.size());
    EXPECT_EQ(withPassword(Bytes(full.begin(), full.end())), request);
    EXPECT_EQ(Bytes(full.begin(), full.end()),
              Bytes(request.begin() + NIK::kPasswordAt, request.begin() + NIK::kPasswordAt + NIK::kPasswordSize));

    Bytes shortOne{'a', 'b', 'c'};
    // Padding is with zero bytes, not spaces or the character '0'.
    shortOne.resize(16, 0);
    EXPECT_EQ(withPassword(shortOne), NIK::associationRequest("abc"));
    // Only the first sixteen characters count.
    EXPECT_EQ(request, NIK::associationRequest(full + "99"));
}

TEST(NikAssociationReply, OnlyALongAcceptingAareCounts) {
    // Every byte starts nonzero, so each case below differs from the accepted reply in one respect
    // only. 47 bytes is the shortest length accepted here.
    Bytes reply(47, 0x01);
    reply[20] = 0;
    EXPECT_TRUE(NIK::accepted(reply));
    // Byte 20 is still 0, so the length alone refuses this one.
    Bytes exactly46(reply.begin(), reply.begin() + 46);
    EXPECT_FALSE(NIK::accepted(exactly46));
    Bytes refused = reply;
    refused[20] = 1;
    EXPECT_FALSE(NIK::accepted(refused));
    // Byte 20 still says accepted; a zero at byte 40 is enough to refuse.
    Bytes zeroAt40 = reply;
    zeroAt40[40] = 0;
    EXPECT_FALSE(NIK::accepted(zeroAt40));
    EXPECT_FALSE(NIK::accepted({}));
}

TEST(NikRegisterLayouts, DayStartOfTheDateBytes) {
    // The expected midnight and the driver's must be worked out in the same zone.
    testing_support::PinnedTimeZone zone{"MSK-3"};
    struct Case {
        Bytes record;
        std::optional<long> start;
    };
    const Case cases[] = {
        {{0x0D, 0x05, 0x01, 0x10, 0x27, 0x00, 0x00}, localTime(2013, 5, 1)},
        {{0x00, 0x05, 0x01}, std::nullopt},  // empty record
        {{0x18, 0x00, 0x01}, std::nullopt},
        {{0x18, 0x0D, 0x01}, std::nullopt},  // month 13
        {{0x18, 0x04, 0x1F}, std::nullopt},  // 31 April
        {{0x18}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.start, NIK::dayStart(c.record, false));
}

TEST(NikEventLogs, SimpleLogsSkipEmptyRecordsAndReadSixOrSevenByteRecords) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    // Sixteen six-byte records, of which the first, second and last are filled in. The last, at
    // offset 90, is found only if the walk carries on past the empty ones.
    Bytes six(96, 0);
    const Bytes first{0x18, 0x03, 0x0A, 0x0A, 0x14, 0x1E};
    std::copy(first.begin(), first.end(), six.begin());
    // Month, day and hour are set, yet the zero year alone makes the record empty.
    const Bytes empty{0x00, 0x05, 0x01, 0x10, 0x00, 0x00};
    std::copy(empty.begin(), empty.end(), six.begin() + 6);
    const Bytes last{0x18, 0x03, 0x0B, 0x00, 0x00, 0x01};
    std::copy(last.begin(), last.end(), six.begin() + 90);
    EXPECT_EQ((std::vector<long>{localTime(2024, 3, 10, 10, 20, 30), localTime(2024, 3, 11, 0, 0, 1)}),
              NIK::ParseLogIvent(six, false));

    // Fourteen seven-byte records, with only the last, at offset 91, in use.
    Bytes seven(98, 0);
    std::copy(first.begin(), first.end(), seven.begin() + 91);
    seven[97] = 0x55;  // the seventh byte is not part of the time
    EXPECT_EQ(std::vector<long>{localTime(2024, 3, 10, 10, 20, 30)}, NIK::ParseLogIvent(seven, true));
    // Read as six-byte records the same bytes would stop at 96.
    EXPECT_TRUE(NIK::ParseLogIvent(seven, false).empty());
}

TEST(NikEventLogs, ExtendedRecordFlagsGiveUpToThreeEvents) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    Bytes log(98, 0);
    // The last byte holds the flags: 2A has bits 1, 3 and 5 set and gives three events with one
    // time. Bit 3 alone, the 08 below, gives the base code plus one, 110.
    const Bytes record{0x18, 0x03, 0x0A, 0x0A, 0x14, 0x1E, 0x2A};
    std::copy(record.begin(), record.end(), log.begin());
    const Bytes onlyEight{0x18, 0x03, 0x0A, 0x0B, 0x00, 0x00, 0x08};
    std::copy(onlyEight.begin(), onlyEight.end(), log.begin() + 7);
    long t = localTime(2024, 3, 10, 10, 20, 30);
    std::vector<protocol::EventStruct> events = NIK::ParseLogIventExt(log, 109);
    ASSERT_EQ(4u, events.size());
    const int codes[] = {109, 110, 111, 110};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(codes[i], events[i].code);
        EXPECT_EQ(i < 3 ? t : localTime(2024, 3, 10, 11, 0, 0), events[i].time);
    }
}

}  // namespace

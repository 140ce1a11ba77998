// The ASDU codec of the IEC 104 station: addressing, the layouts upper
// systems decode, and the decoder's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "iec10x.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using namespace iec10x;
using Bytes = std::vector<unsigned char>;

// The buffer is prefilled with 0xEE so that an octet makePack forgets to write does not pass for a
// zero. The result is cut to the length makePack returns, so a type it cannot pack comes back
// empty.
Bytes pack(const IEC10x& codec, RequestType type, const ObjectList& objects, RequestCause cause = REQUESTED,
           DataClass qcc = USER_CLASS1) {
    Bytes buf(300, 0xEE);
    int length = codec.makePack(buf.data(), 0, type, cause, qcc, objects);
    buf.resize(length);
    return buf;
}

// Reads four octets low first: 00 00 20 40 become 0x40200000, which is 2.5. The top octet is
// widened to unsigned before the shift, since shifting it as an int could reach the sign bit.
float floatAt(const Bytes& b, int at) {
    std::uint32_t bits = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

IEC10xObject withIoa(std::array<unsigned char, 3> ioa, std::vector<double> values = {}, long time = 0) {
    IEC10xObject object;
    object.ioa = ioa;
    object.values = std::move(values);
    object.time = time;
    return object;
}

TEST(Iec10xAddressing, CommonAddressIsHexSentLowFirstAndCheckedOnReceipt) {
    IEC10x codec("12AB");
    Bytes frame = pack(codec, C_CI_NA_1, {});
    EXPECT_EQ(0xAB, frame[4]);
    EXPECT_EQ(0x12, frame[5]);
    unsigned char own[] = {0xAB, 0x12};
    unsigned char swapped[] = {0x12, 0xAB};
    // checkASDU is given the two address octets alone, not a whole ASDU as addressedHere is below.
    EXPECT_TRUE(codec.checkASDU(own, 0));
    EXPECT_FALSE(codec.checkASDU(swapped, 0));
}

// Masters broadcast clock synchronisation and counter interrogation to the
// global address; any other request must name this station.
TEST(Iec10xAddressing, GlobalAddressReachesTheStationOnlyWithTheTwoBroadcastRequests) {
    IEC10x codec("12AB");
    // The global address needs both octets FF. One FF beside an octet of the station's own
    // address, the neighbouring FFFE and zero are all refused, even for the two broadcast types.
    const struct {
        unsigned char type, low, high;
        bool here;
    } cases[] = {
        {C_CI_NA_1, 0xAB, 0x12, true},  {C_CS_NA_1, 0xAB, 0x12, true},  {P_ME_NA_1, 0xAB, 0x12, true},
        {C_CI_NA_1, 0xFF, 0xFF, true},  {C_CS_NA_1, 0xFF, 0xFF, true},  {P_ME_NA_1, 0xFF, 0xFF, false},
        {SYNC_REQUEST, 0xFF, 0xFF, false}, {100, 0xFF, 0xFF, false},    {C_CI_NA_1, 0xFF, 0x12, false},
        {C_CS_NA_1, 0xAB, 0xFF, false}, {C_CI_NA_1, 0x00, 0x00, false}, {C_CS_NA_1, 0xFE, 0xFF, false},
    };
    for (const auto& c : cases) {
        const unsigned char asdu[] = {c.type, 0x01, 0x06, 0x00, c.low, c.high};
        EXPECT_EQ(c.here, codec.addressedHere(asdu)) << int(c.type) << " " << int(c.low) << " " << int(c.high);
    }
}

TEST(Iec10xAddressing, IoaIsTheDecimalNumberOfAsduTextMeterAndChannel) {
    IEC10x codec("1234");
    // Low octet first this is 0x12D499, or 1234073: the station's "1234" followed by "073". Read
    // back in decimal, the last digit is the channel and the two before it the meter, hence "07"
    // and 3.
    std::array<unsigned char, 3> expected{0x99, 0xD4, 0x12};
    EXPECT_EQ(expected, codec.getIOA("073"));
    struct Case {
        std::array<unsigned char, 3> ioa;
        std::string np;
        int channel;
    } cases[] = {
        {codec.getIOA("070"), "07", 0},
        {codec.getIOA("073"), "07", 3},
        {codec.getIOA("124"), "12", 4},
        {{0x99, 0x00, 0x00}, "", 0},  // 153: names no meter
    };
    for (const Case& c : cases) {
        IEC10xObject object = withIoa(c.ioa);
        EXPECT_EQ(c.np, IEC10x::getIOANP(object));
        EXPECT_EQ(c.channel, IEC10x::getIOADr(object));
    }
}

TEST(Iec10xReadings, QualityMarksMissingValuesPerType) {
    IEC10x codec("1234");
    // Zero means different things by type: for M_IT_TB_1 it is a missing value and gets 0xC9, for
    // M_ME_TF_1 it is a reading and gets 0x6C. Negative values are missing for both and are sent
    // as zero octets. M_IT_TB_1 carries a whole number with the fraction cut off, 1234.9 becoming
    // 1234, while M_ME_TF_1 carries the bits of a float.
    struct Case {
        RequestType type;
        double value;
        unsigned char quality;
        std::uint32_t raw;  // the four value octets as sent
    } cases[] = {
        {M_IT_TB_1, 0.0, 0xC9, 0},
        {M_IT_TB_1, 1234.9, 0x6C, 1234},
        {M_IT_TB_1, -5.0, 0xC9, 0},
        {M_ME_TF_1, 0.0, 0x6C, 0},
        {M_ME_TF_1, -1.0, 0xC9, 0},
        {M_ME_TF_1, 2.5, 0x6C, 0x40200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The same value goes out twice to show that the second object is laid out like the first.
        // Each takes 15 octets, so they start at 6 and 21, with the value 3 octets in and the
        // quality 7 octets in.
        Bytes asdu = pack(codec, c.type, {withIoa(codec.getIOA("011"), {c.value}), withIoa(codec.getIOA("012"), {c.value})});
        ASSERT_EQ(6u + 30u, asdu.size());
        EXPECT_EQ(2, asdu[1]);  // two objects
        for (int at : {6, 21}) {
            std::uint32_t raw = asdu[at + 3] | asdu[at + 4] << 8 | asdu[at + 5] << 16 | std::uint32_t(asdu[at + 6]) << 24;
            EXPECT_EQ(c.raw, raw);
            EXPECT_EQ(c.quality, asdu[at + 7]);
        }
    }
}

TEST(Iec10xProfile, RisingDayDecodesThroughScaleAndMinimum) {
    IEC10x codec("1234");
    std::vector<double> day;
    for (int i = 0; i < 48; ++i) day.push_back(10.0 + 2.5 * i);
    Bytes asdu = pack(codec, PROFILE_48, {withIoa(codec.getIOA("011"), day)});
    // Six octets of header, three of IOA, one count, two floats, 50 slots of three octets and
    // seven more at the end make 175.
    ASSERT_EQ(175u, asdu.size());
    EXPECT_EQ(48, asdu[9]);
    float maximum = floatAt(asdu, 10), minimum = floatAt(asdu, 14);
    EXPECT_FLOAT_EQ(10.0f + 2.5f * 47, maximum);
    EXPECT_FLOAT_EQ(10.0f, minimum);
    // The receiver's side of the scaling: the range from minimum to maximum is spread over 0 to
    // 65535. Here it is 10 to 127.5, so one raw step is about 0.0018 and the tolerance of 0.01
    // leaves room for rounding.
    float scale = 65535.0f / (maximum - minimum);
    for (int i = 0; i < 48; ++i) {
        int at = 18 + 3 * i;
        double raw = asdu[at] | asdu[at + 1] << 8;
        EXPECT_NEAR(day[i], raw / scale + minimum, 0.01) << i;
        EXPECT_EQ(0x6C, asdu[at + 2]);
    }
    // The layout has two slots more than the day has values. A raw zero alone would decode to the
    // minimum, so only the quality octet tells these slots from real readings.
    for (int at : {18 + 3 * 48, 18 + 3 * 49}) {
        EXPECT_EQ(0, asdu[at] | asdu[at + 1]);
        EXPECT_EQ(0xC9, asdu[at + 2]);
    }
}

TEST(Iec10xProfile, DayWithoutValuesCarriesEmptyExtremesAndMissingSlots) {
    IEC10x codec("1234");
    // A negative value stands for a missing one. With nothing to compare, the maximum is sent as 0
    // and the minimum as 65535, so the extremes are the wrong way round and a receiver must go by
    // the quality octets.
    Bytes asdu = pack(codec, PROFILE_48, {withIoa(codec.getIOA("011"), std::vector<double>(48, -1.0))});
    EXPECT_FLOAT_EQ(0.0f, floatAt(asdu, 10));
    EXPECT_FLOAT_EQ(65535.0f, floatAt(asdu, 14));
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(0, asdu[18 + 3 * i] | asdu[19 + 3 * i]);
        EXPECT_EQ(0xC9, asdu[20 + 3 * i]);
    }
}

TEST(Iec10xEvents, ShortListIsPaddedWithFillerSlots) {
    testing_support::PinnedTimeZone zone("MSK-3");
    IEC10x codec("1234");
    IEC10xObject object = withIoa(codec.getIOA("071"));
    // The codes lie above 255 to show that only their low octet is sent: 0x105 arrives as 0x05.
    for (int i = 0; i < 3; ++i) object.events.push_back({0, 1380950000 + i, 0x105 + i});
    Bytes asdu = pack(codec, EVENTS_30, {object});
    // Six octets of header, three of IOA and 30 slots of eight, each a code and seven octets of
    // time; the length does not depend on how many events there are.
    ASSERT_EQ(249u, asdu.size());
    Bytes fillerTime(7);
    // The expected octets come from the converter, so this checks which instant fills an unused
    // slot and not how a time is laid out.
    tools::Converter::DateTimeToByteArr(tools::Converter::EmptyTime(946684800), fillerTime.data(), 0, true);
    for (int slot = 0; slot < 30; ++slot) {
        int at = 9 + 8 * slot;
        if (slot < 3) {
            EXPECT_EQ(0x05 + slot, asdu[at]);
        } else {
            EXPECT_EQ(0, asdu[at]) << slot;
            EXPECT_EQ(fillerTime, Bytes(asdu.begin() + at + 1, asdu.begin() + at + 8)) << slot;
        }
    }
}

TEST(Iec10xLayouts, EveryTypeHasItsLengthAndFitsItsBuffer) {
    IEC10x codec("1234");
    for (RequestType type : {M_ME_TF_1, M_IT_TB_1, C_CI_NA_1, C_CS_NA_1, P_ME_NA_1, PROFILE_48, MEASURE_12, TIME_ANSWER,
                             COUNTERS_5, EVENTS_30, SYNC_REQUEST}) {
        // One object with five values serves every type, so PROFILE_48 and EVENTS_30 must reach
        // their full length from a short or empty list.
        Bytes asdu = pack(codec, type, {withIoa(codec.getIOA("011"), {1, 2, 3, 4, 5})});
        // The buffer size counts six octets beyond the ASDU, the length of the APCI that goes
        // before it in an IEC 104 frame.
        EXPECT_EQ(IEC10x::getBufSizeByType(type), static_cast<int>(asdu.size()) + 6) << type;
        EXPECT_EQ(type, asdu[0]);
    }
    EXPECT_EQ(0, static_cast<int>(pack(codec, static_cast<RequestType>(100), {}).size()));
}

TEST(Iec10xDecoding, RequestsDecodeAndMalformedAsdusAreRefused) {
    IEC10x codec("1234");
    // The address 0x12D49E is 1234078, so the meter is "07"; the octet after it comes out as the
    // object's only checked value, 3.
    const Bytes interrogation = {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, 0x9E, 0xD4, 0x12, 0x03};
    ObjectList objects;
    ASSERT_EQ(NoErrors, codec.translate(interrogation.data(), 0, static_cast<int>(interrogation.size()), objects).getType());
    ASSERT_EQ(1u, objects.size());
    EXPECT_EQ("07", IEC10x::getIOANP(objects.front()));
    EXPECT_EQ(3.0, objects.front().values[0]);

    const Bytes parameter = {0x6E, 0x01, 0x06, 0x00, 0x34, 0x12, 0x99, 0xD4, 0x12, 0xFF, 0xFF, 0x01};
    // Without this, front() could still be the object of the interrogation above.
    objects.clear();
    ASSERT_EQ(NoErrors, codec.translate(parameter.data(), 0, static_cast<int>(parameter.size()), objects).getType());
    // FF FF is read as a signed 16-bit number, hence -1 and not 65535.
    EXPECT_EQ(-1.0, objects.front().values[0]);

    // BufferTooShort covers a header under six octets and an object cut off before its end;
    // SizeOutOfRange covers a wrong count or octets left over. The last case has the shape of a
    // valid interrogation, so its type alone is the reason for refusal.
    struct Case {
        Bytes asdu;
        IEC10xErrors code;
    } refused[] = {
        {{}, BufferTooShort},
        {{0x65, 0x01, 0x06, 0x00, 0x34}, BufferTooShort},
        // A request holds one object: a count of two or none is refused, as
        // is an ASDU longer than its object.
        {{0x65, 0x02, 0x06, 0x00, 0x34, 0x12, 0x9E, 0xD4, 0x12, 0x03}, SizeOutOfRange},
        {{0x65, 0x00, 0x06, 0x00, 0x34, 0x12, 0x9E, 0xD4, 0x12, 0x03}, SizeOutOfRange},
        {{0x67, 0x00, 0x06, 0x00, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 1, 1, 24}, SizeOutOfRange},
        {{0x65, 0x01, 0x06, 0x00, 0x34, 0x12, 0x9E, 0xD4, 0x12, 0x03, 0x00}, SizeOutOfRange},
        {{0x6E, 0x01, 0x06, 0x00, 0x34, 0x12, 0x99, 0xD4, 0x12, 0xFF, 0xFF}, BufferTooShort},
        {{0x24, 0x00, 0x05, 0x00, 0x34, 0x12}, SizeOutOfRange},
        {{0xA0, 0x01, 0x06, 0x00, 0x34, 0x12, 0x99, 0xD4, 0x12, 33, 0, 0}, BufferTooShort},
        {{0x64, 0x01, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x14}, UnknownType},
    };
    for (const Case& c : refused) {
        objects.clear();
        // The padding also gives the empty case a real pointer to pass, while the length handed
        // over stays that of the unpadded ASDU.
        Bytes padded = c.asdu;
        padded.resize(300, 0);  // the decoder must not read past the length it is given
        EXPECT_EQ(c.code, codec.translate(padded.data(), 0, static_cast<int>(c.asdu.size()), objects).getType());
        // A refusal must leave no partly decoded object behind for the caller to act on.
        EXPECT_TRUE(objects.empty());
    }
}

TEST(Iec10xTexts, ResultCodesAndNamesReadAsUpperSystemsExpect) {
    EXPECT_EQ("Buffer too short", IEC10xException(BufferTooShort).getMessage());
    EXPECT_EQ("Unknown type", IEC10xException(UnknownType).getMessage());
    // NoData has no text of its own here and gets the general one.
    EXPECT_EQ("Not supported error", IEC10xException(NoData).getMessage());
    EXPECT_EQ("<Activation Request>", IEC10x::getRequestCauseStr(7));
    EXPECT_EQ("UNKNOWN", IEC10x::getRequestCauseStr(5));
    // These strings are compared letter for letter, "UKNOWN" included, so a change of spelling in
    // the codec shows up here.
    EXPECT_EQ("UKNOWN", IEC10x::getDataTypeStr(9));
    IEC10x codec("1234");
    EXPECT_EQ("UKNOWN", IEC10x::getSyncReqTypeStr(14, IEC10xObject{}));
    // Pinned before the object's time is made, so that the day built and the day printed are
    // reckoned in the same zone on any machine.
    testing_support::PinnedTimeZone zone("MSK-3");
    IEC10xObject object = withIoa(codec.getIOA("073"), {}, testing_support::localTime(2013, 10, 5));
    EXPECT_EQ("Billing data + profile data by day 2013_10_05. NP: 07. DR: 3", IEC10x::getSyncReqTypeStr(33, object));
}

}  // namespace

/*
 * Checks the HDLC framing code against fixed byte strings, from the check sequence upward. The
 * first tests pin the CRC and the two-byte address encoding that the frames are built from. The
 * frame tests then combine both: an address goes through toServer or toClient into buildFrame, and
 * the result is compared byte for byte, run through CheckCrc or read back through FrameView. The
 * last tests cover control bytes with their modulo-8 sequence numbers, and addresses derived from
 * a serial number.
 */
#include "hdlcframe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using protocol::Bytes;
using protocol::HdlcAddress;

// On the wire to the meter this becomes 00 22 00 03 03: 0x11 shifted left once, 1 shifted left
// with the end bit set, then the client byte as it stands.
const HdlcAddress sl7000{0x11, 1, 0x03};

TEST(HdlcFcs, RfcCheckValueAndGoodResidue) {
    const std::string digits = "123456789";
    auto data = reinterpret_cast<const unsigned char*>(digits.data());
    unsigned short fcs = protocol::Crc(protocol::initFCS, data, digits.size());
    // Crc returns the raw register; its complement is what a frame carries, low byte first, hence
    // 6E before 90 below.
    EXPECT_EQ(0x906E, static_cast<unsigned short>(~fcs));

    Bytes withCheck = protocol::DLMSCrcBuf(data, digits.size());
    ASSERT_EQ(11u, withCheck.size());
    EXPECT_EQ(0x6E, withCheck[9]);
    EXPECT_EQ(0x90, withCheck[10]);
    // Running the register over data and its appended check gives the same constant for any intact
    // data, so a receiver need not locate and compare the check bytes.
    EXPECT_EQ(protocol::goodFCS, protocol::Crc(protocol::initFCS, withCheck.data(), withCheck.size()));
}

TEST(HdlcFcs, TableIsTheReflectedPolynomialTable) {
    EXPECT_EQ(0x0000, protocol::fcstab[0]);
    EXPECT_EQ(0x1189, protocol::fcstab[1]);
    // Entry 128 is the polynomial itself: seven shifts bring the single set bit down to bit 0, and
    // the eighth shifts it out and XORs in 0x8408.
    EXPECT_EQ(0x8408, protocol::fcstab[128]);
    EXPECT_EQ(0x0F78, protocol::fcstab[255]);
}

TEST(HdlcFcs, CheckCrcAcceptsOnlyAnIntactFrame) {
    Bytes disc{0x7E, 0xA0, 0x0A, 0x00, 0x22, 0x00, 0x03, 0x03, 0x53, 0x3D, 0xC4, 0x7E};
    EXPECT_TRUE(protocol::CheckCrc(disc.data(), disc.size()));
    // Flips one bit in each byte between the two flags, so the length, address, control and check
    // bytes are all covered.
    for (std::size_t i = 1; i + 1 < disc.size(); ++i) {
        Bytes spoiled = disc;
        spoiled[i] ^= 0x01;
        EXPECT_FALSE(protocol::CheckCrc(spoiled.data(), spoiled.size())) << "byte " << i;
    }
    EXPECT_FALSE(protocol::CheckCrc(disc.data(), 3));
    EXPECT_FALSE(protocol::CheckCrc(nullptr, 12));
}

TEST(HdlcAddress, LowerAddressBytes) {
    struct Case {
        unsigned short value;
        unsigned char high, low;
    } cases[] = {{1, 0x00, 0x03}, {5, 0x00, 0x0B}, {0, 0x00, 0x01}, {17, 0x00, 0x23},
                 {200, 0x02, 0x91}, {300, 0x04, 0x59}, {0x3FFF, 0xFE, 0xFF}};
    for (const Case& c : cases) {
        // Each byte holds seven address bits above its lowest bit, and true sets that bit in the
        // second byte to end the address. For 200 the high part is 1, giving 02, and the low part
        // is 72, giving 90 and with the end bit 91. The largest value that fits is 0x3FFF.
        auto bytes = protocol::encodeAddress(c.value, true);
        EXPECT_EQ(c.high, bytes[0]) << c.value;
        EXPECT_EQ(c.low, bytes[1]) << c.value;
    }
    // The upper half is not the end of the address, so the lowest bit stays clear: 0x11 gives 22,
    // not 23.
    auto upper = protocol::encodeAddress(0x11, false);
    EXPECT_EQ(0x00, upper[0]);
    EXPECT_EQ(0x22, upper[1]);
}

TEST(HdlcAddress, ServerAndClientOrder) {
    HdlcAddress nik{753, 8526, 0x21};
    // The destination comes first, so the client byte 0x21 is last towards the meter and first
    // from it.
    protocol::AddressField toMeter{0x0A, 0xE2, 0x84, 0x9D, 0x21};
    protocol::AddressField fromMeter{0x21, 0x0A, 0xE2, 0x84, 0x9D};
    EXPECT_EQ(toMeter, protocol::toServer(nik));
    EXPECT_EQ(fromMeter, protocol::toClient(nik));
    protocol::AddressField smallUpper{0x80, 0x00, 0x12, 0xA5, 0x21};
    EXPECT_EQ(smallUpper, protocol::toServer({0x2000, 1234, 0x21}));
}

TEST(HdlcFrames, HeaderOnlyAndInformationFramesByteForByte) {
    // The length byte counts everything except the two flags: 0x0A for a 12-byte frame, 0x1B for
    // the 29-byte SNRM with 15 parameter bytes.
    struct Case {
        const char* what;
        HdlcAddress address;
        unsigned char control;
        Bytes info;
        Bytes frame;
    } cases[] = {
        {"SL7000 DISC", sl7000, protocol::DISC, {},
         {0x7E, 0xA0, 0x0A, 0x00, 0x22, 0x00, 0x03, 0x03, 0x53, 0x3D, 0xC4, 0x7E}},
        {"SL7000 SNRM with parameters", sl7000, protocol::SNRM,
         {0x81, 0x80, 0x0C, 0x05, 0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x01, 0x01, 0x08, 0x01, 0x01},
         {0x7E, 0xA0, 0x1B, 0x00, 0x22, 0x00, 0x03, 0x03, 0x93, 0x2D, 0x28, 0x81, 0x80, 0x0C, 0x05,
          0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x01, 0x01, 0x08, 0x01, 0x01, 0x05, 0x13, 0x7E}},
        {"SL7000 RR, N(R) 1", sl7000, 0x31, {},
         {0x7E, 0xA0, 0x0A, 0x00, 0x22, 0x00, 0x03, 0x03, 0x31, 0x29, 0x84, 0x7E}},
        {"SL7000 clock GET, N(R) 1 N(S) 1", sl7000, 0x32,
         {0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00},
         {0x7E, 0xA0, 0x1C, 0x00, 0x22, 0x00, 0x03, 0x03, 0x32, 0xB6, 0x5B, 0xE6, 0xE6, 0x00, 0xC0, 0x01,
          0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x65, 0xD7, 0x7E}},
        {"ZMD SNRM at address 17", {1, 17, 0x21}, protocol::SNRM, {},
         {0x7E, 0xA0, 0x0A, 0x00, 0x02, 0x00, 0x23, 0x21, 0x93, 0x18, 0x71, 0x7E}},
        {"ZMD DISC at address 17", {1, 17, 0x21}, protocol::DISC, {},
         {0x7E, 0xA0, 0x0A, 0x00, 0x02, 0x00, 0x23, 0x21, 0x53, 0x14, 0xB7, 0x7E}},
        {"NIK SNRM for meter 12345678", {753, 8526, 0x21}, protocol::SNRM, {},
         {0x7E, 0xA0, 0x0A, 0x0A, 0xE2, 0x84, 0x9D, 0x21, 0x93, 0x2B, 0xB6, 0x7E}},
    };
    for (const Case& c : cases) {
        Bytes frame = protocol::buildFrame(protocol::toServer(c.address), c.control, c.info);
        EXPECT_EQ(c.frame, frame) << c.what;
        EXPECT_TRUE(protocol::CheckCrc(frame.data(), frame.size())) << c.what;
        // The header check of an information frame covers the eight header bytes.
        if (!c.info.empty()) {
            // Starts after the flag and takes ten bytes, the header plus its own two check bytes,
            // which must leave the good residue without the information field.
            EXPECT_EQ(protocol::goodFCS, protocol::Crc(protocol::initFCS, frame.data() + 1, 10)) << c.what;
        }
    }
}

TEST(HdlcFrames, SegmentBitAndLongestInformation) {
    Bytes info(protocol::hdlcMaxInformation, 0x55);
    Bytes frame = protocol::buildFrame(protocol::toClient(sl7000), 0x10, info, true);
    // The segment bit adds 0x08 to the usual 0xA0.
    EXPECT_EQ(0xA8, frame[1]);
    // The length has reached the top of its byte. With 14 bytes of flags, header and checks, 257
    // leaves 243 for information; one byte more must throw instead of wrapping the length.
    EXPECT_EQ(255, frame[2]);
    EXPECT_EQ(257u, frame.size());
    protocol::FrameView view(frame);
    EXPECT_TRUE(view.moreSegments());
    EXPECT_EQ(info, view.informationFrom(0));

    Bytes tooLong(protocol::hdlcMaxInformation + 1, 0x55);
    EXPECT_THROW(protocol::buildFrame(protocol::toServer(sl7000), 0x10, tooLong), std::length_error);
}

TEST(HdlcFrames, ViewNeverReadsOutsideTheFrame) {
    Bytes disc{0x7E, 0xA0, 0x0A, 0x00, 0x22, 0x00, 0x03, 0x03, 0x53, 0x3D, 0xC4, 0x7E};
    protocol::FrameView view(disc);
    EXPECT_EQ(0u, view.informationSize());
    EXPECT_EQ(-1, view.info(0));
    EXPECT_TRUE(view.informationFrom(0).empty());
    // Index 12 is one past the closing flag; -1 cannot be confused with a real byte, which is 0 to
    // 255.
    EXPECT_EQ(-1, view.byteAt(12));

    Bytes stub{0x7E, 0xA0};
    protocol::FrameView cut(stub);
    EXPECT_EQ(0, cut.control());
    EXPECT_EQ(0u, cut.informationSize());
}

TEST(HdlcControl, SequenceNumbersWrapAndControlBytes) {
    protocol::HdlcSequence seq;
    // The returned byte carries the current numbers, and N(S) advances afterwards. Supervisory
    // frames leave N(S) alone, so the next I-frame is 0x32: N(R) 1 in the top three bits, the poll
    // bit 0x10, and N(S) 1 shifted left once.
    EXPECT_EQ(0x10, seq.IFrameToServer(true));
    EXPECT_EQ(1, seq.nS());
    EXPECT_EQ(0x11, seq.SFrame(0));
    seq.acceptIFrame();
    EXPECT_EQ(0x31, seq.SFrame(0));
    EXPECT_EQ(0x32, seq.IFrameToServer(true));
    EXPECT_EQ(0x24, seq.IFrameToServer(false));

    seq.set_nRClient(7);
    seq.acceptIFrame();
    EXPECT_EQ(0, seq.nR());
    seq.set_nSClient(8);
    EXPECT_EQ(0, seq.nS());
    seq.set_nSClient(7);
    seq.IFrameToServer(true);
    EXPECT_EQ(0, seq.nS());
}

TEST(HdlcControl, FrameTypesAndReceivedIFrame) {
    // The lowest bits decide: bit 0 clear is information, 01 is supervisory and 11 is unnumbered.
    EXPECT_EQ(protocol::FrameType::Information, protocol::frameType(0x32));
    EXPECT_EQ(protocol::FrameType::Information, protocol::frameType(0x10));
    EXPECT_EQ(protocol::FrameType::Supervisory, protocol::frameType(0x31));
    EXPECT_EQ(protocol::FrameType::Supervisory, protocol::frameType(0x35));
    EXPECT_EQ(protocol::FrameType::Unnumbered, protocol::frameType(protocol::UA));
    EXPECT_EQ(protocol::FrameType::Unnumbered, protocol::frameType(protocol::DM));

    protocol::IFrameFServer f = protocol::IFrameFServer::from(0xB4);  // 101 1 010 0
    EXPECT_EQ(5, f.nR);
    EXPECT_EQ(2, f.nS);
    EXPECT_EQ(1, f.pollFinal);
}

}  // namespace

// NIK meters take their address from the serial number.
TEST(HdlcAddressFromSerial, FourteenBitHalvesWithReservedAddressesReplaced) {
    struct Case {
        std::uint32_t serial;
        protocol::AddressField field;
    };
    // The lower 14 bits of the serial form one half and the bits above them the other: 12345678 is
    // 753 * 16384 + 8526.
    const Case cases[] = {
        {12345678, {0x0A, 0xE2, 0x84, 0x9D, 0x21}},  // upper 753, lower 8526
        {1234, {0x80, 0x00, 0x12, 0xA5, 0x21}},      // upper 0 becomes 0x2000
        {5, {0x80, 0x00, 0x80, 0x01, 0x21}},         // both halves become 0x2000
        {16 << 14 | 16, {0x00, 0x20, 0x00, 0x21, 0x21}},  // 16 is the first address kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.field, protocol::toServer(protocol::BarcodeToAddr(c.serial))) << c.serial;
    }
    Bytes snrm{0x7E, 0xA0, 0x0A, 0x0A, 0xE2, 0x84, 0x9D, 0x21, 0x93, 0x2B, 0xB6, 0x7E};
    EXPECT_EQ(snrm, protocol::buildFrame(protocol::toServer(protocol::BarcodeToAddr(12345678)), protocol::SNRM));
}

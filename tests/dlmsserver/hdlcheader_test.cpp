// The emulated meter's frame layer, against frames assembled here byte by
// byte with their own check sequences (RFC 1662 FCS from the foundation's
// checksum engine).

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crc.h"
#include "hdlcheader.h"

namespace {

using protocols::outprotocols::FrameBytes;
using protocols::outprotocols::HDLC;
using protocols::outprotocols::HDLCHeader;
using Bytes = std::vector<unsigned char>;

// Meter 17 (upper 1, lower 17) called by client 0x21: 00 02 00 23 21.
const Bytes meterAddress{0x00, 0x02, 0x00, 0x23};
// The set low bit ends the address field, so this single byte is the whole client address: 0x21 >>
// 1 = 16.
const unsigned char clientAddress = 0x21;

// The 21-byte UA parameter field of the emulated meter.
const Bytes uaParameters{0x81, 0x80, 0x12, 0x05, 0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x04,
                         0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x01};

// The sequence is computed over out[from..end) before either of its bytes is pushed, then stored
// low byte first. Callers pass from = 1 to keep the opening flag out of the sum.
void appendFcs(Bytes& out, std::size_t from) {
    std::uint16_t fcs = tools::Crc16X25::compute(out.data() + from, out.size() - from);
    out.push_back(static_cast<unsigned char>(fcs & 0xFF));
    out.push_back(static_cast<unsigned char>(fcs >> 8));
}

// A frame between flags with any address field: the HCS after the control
// byte when information follows, the FCS over everything between the flags.
Bytes anyFrame(const Bytes& addresses, unsigned char control, const Bytes& info = {}) {
    // Counts everything between the flags: format and length bytes, addresses, control, the HCS
    // with the information if there is any, and the FCS. Five address bytes and five of
    // information give 2 + 5 + 1 + 7 + 2 = 17. The format byte stays 0xA0, so the count must fit
    // in one byte: with five address bytes at most 243 bytes of information.
    const std::size_t length = 2 + addresses.size() + 1 + (info.empty() ? 0 : 2 + info.size()) + 2;
    Bytes out{0x7E, 0xA0, static_cast<unsigned char>(length)};
    out.insert(out.end(), addresses.begin(), addresses.end());
    out.push_back(control);
    if (!info.empty()) {
        // The HCS has to go in before the information, since it sums whatever out holds at that
        // moment. The FCS further down then covers the HCS bytes too.
        appendFcs(out, 1);
        out.insert(out.end(), info.begin(), info.end());
    }
    appendFcs(out, 1);
    out.push_back(0x7E);
    return out;
}

// A frame as the upper system sends it: server address first.
Bytes clientFrame(unsigned char control, const Bytes& info = {}) {
    // With this five-byte address field the offsets tests index by are fixed: server address at 3
    // to 6, client at 7, control at 8, HCS at 9 and 10, information from 11.
    Bytes addresses = meterAddress;
    addresses.push_back(clientAddress);
    return anyFrame(addresses, control, info);
}

FrameBytes frameBuffer(const Bytes& bytes) { return FrameBytes(bytes.data(), static_cast<int>(bytes.size())); }

// An empty buffer becomes an empty vector without its pointer being asked for.
Bytes bytesOfFrame(const FrameBytes& b) {
    return b.getSize() ? Bytes(b.getValue(), b.getValue() + b.getSize()) : Bytes();
}

// The sequence numbers do not affect the type: I-frames give 0x22 and RR gives 0xF1, the latter
// with P/F clear as well. SNRM, UA, DISC and DM are their own type, but only with the P/F bit 0x10
// set, so 0x93 is recognised and 0x83 is not. Type 0 stands for an unrecognised control byte.
TEST(HdlcFrameType, ControlBytesAreClassifiedByTheFrameTable) {
    struct Case {
        unsigned char control;
        int type;
        const char* what;
    } cases[] = {
        {0x10, 0x22, "I-frame N(S) 0"},       {0x32, 0x22, "I-frame N(S) 1"},
        {0xFE, 0x22, "I-frame N(R) 7 N(S) 7"}, {0x31, 0xF1, "RR N(R) 1"},
        {0x11, 0xF1, "RR N(R) 0"},            {0xE1, 0xF1, "RR N(R) 7 P/F clear"},
        {0x93, 0x93, "SNRM"},                 {0x83, 0, "SNRM without P/F"},
        {0x73, 0x73, "UA"},                   {0x63, 0, "UA without P/F"},
        {0x53, 0x53, "DISC"},                 {0x43, 0, "DISC without P/F"},
        {0x1F, 0x1F, "DM"},                   {0x0F, 0, "DM without P/F"},
        {0x35, 0, "RNR"},                     {0x39, 0, "REJ"},
        {0x97, 0, "FRMR"},                    {0x13, 0, "UI"},
    };
    for (const Case& c : cases) EXPECT_EQ(HDLCHeader::getFrameType(c.control), c.type) << c.what;
}

TEST(HdlcClientHeader, ParsesTheFieldsOfAClientFrame) {
    Bytes info{0xE6, 0xE6, 0x00, 0xC0, 0x01};
    // Control 0x54 is 010 1 010 0 in binary: N(R) 2, P/F set, N(S) 2, and a low bit of 0 for an
    // I-frame.
    HDLC header = HDLCHeader::getHeaderForClient(frameBuffer(clientFrame(0x54, info)));
    EXPECT_EQ(bytesOfFrame(header.format), Bytes{0xA0});
    EXPECT_EQ(header.length, 17);
    EXPECT_EQ(bytesOfFrame(header.destAddress), meterAddress);
    EXPECT_EQ(bytesOfFrame(header.srcAddress), Bytes{clientAddress});
    EXPECT_EQ(header.frameType, 0x22);
    EXPECT_EQ(header.nr, 2);
    EXPECT_EQ(header.ns, 2);
    Bytes frame = clientFrame(0x54, info);
    // The two bytes before the closing flag, in the order they were sent.
    EXPECT_EQ(bytesOfFrame(header.fcs), Bytes(frame.end() - 3, frame.end() - 1));
    EXPECT_TRUE(header.hcsGood);
    EXPECT_TRUE(header.fcsGood);
    EXPECT_EQ(HDLCHeader::sequenceFault(frameBuffer(frame)), "");
}

// Twelve bytes are the least a frame with a four-byte server address can have: two flags, format,
// length, five address bytes, control and the FCS. A refused parse shows as an empty source
// address.
TEST(HdlcClientHeader, TwelveByteFrameParsesAndElevenBytesDoNot) {
    Bytes snrm = clientFrame(0x93);
    ASSERT_EQ(snrm.size(), 12u);
    HDLC header = HDLCHeader::getHeaderForClient(frameBuffer(snrm));
    EXPECT_EQ(header.frameType, 0x93);
    EXPECT_EQ(header.srcAddress.getSize(), 1);
    EXPECT_EQ(header.hcs.getSize(), 0);
    // An empty address filter accepts a frame to any meter; the last argument is the frame type
    // asked for.
    EXPECT_TRUE(HDLCHeader::checkClientHDLC(frameBuffer(snrm), FrameBytes(), 0x93));

    // Drops the second FCS byte and closes the frame again, so both flags are in place and the
    // size is what is wrong.
    Bytes eleven(snrm.begin(), snrm.begin() + 10);
    eleven.push_back(0x7E);
    EXPECT_EQ(HDLCHeader::getHeaderForClient(frameBuffer(eleven)).srcAddress.getSize(), 0);
    EXPECT_FALSE(HDLCHeader::checkClientHDLC(frameBuffer(eleven), FrameBytes(), 0));
}

TEST(HdlcClientHeader, FramesWithoutFlagsOrLongerThanTheLengthByteAllowsAreRefused) {
    Bytes noOpening = clientFrame(0x93);
    noOpening[0] = 0x00;
    Bytes noClosing = clientFrame(0x93);
    noClosing.back() = 0x00;
    // 243 bytes of information fill the length byte: 2 + 5 + 1 + 2 + 243 + 2 = 255, or 257 bytes
    // with the flags. One byte more cannot be expressed in it.
    Bytes overlong = clientFrame(0x10, Bytes(243, 0x55));
    ASSERT_EQ(overlong.size(), 257u);
    overlong.insert(overlong.begin() + 11, 0x55);  // 258 bytes, flags intact
    for (const Bytes& frame : {noOpening, noClosing, overlong, Bytes{}}) {
        EXPECT_EQ(HDLCHeader::getHeaderForClient(frameBuffer(frame)).srcAddress.getSize(), 0);
        EXPECT_FALSE(HDLCHeader::checkClientHDLC(frameBuffer(frame), FrameBytes(), 0));
    }
    EXPECT_EQ(HDLCHeader::getDataFromClientHDLC(frameBuffer(overlong)).getSize(), 0);
    // The largest frame is still accepted, which pins the limit at 257 bytes exactly.
    EXPECT_TRUE(HDLCHeader::checkClientHDLC(frameBuffer(clientFrame(0x10, Bytes(243, 0x55))), FrameBytes(), 0));
}

TEST(HdlcClientCheck, ByteCountMustBeTheLengthBytePlusTwo) {
    Bytes frame = clientFrame(0x93);
    // The right value is 10 for these 12 bytes. Patching it spoils the FCS too, but the structure
    // check does not look at that, so the refusal comes from the count alone.
    frame[2] = 11;
    EXPECT_FALSE(HDLCHeader::checkClientHDLC(frameBuffer(frame), FrameBytes(), 0x93));
    frame[2] = 9;
    EXPECT_FALSE(HDLCHeader::checkClientHDLC(frameBuffer(frame), FrameBytes(), 0x93));
}

// The structure check leaves the check sequences to the frame reader, which
// discards a frame the sequence check reports; both sequences are found from
// the frame's own address lengths (one, two or four server address bytes).
TEST(HdlcClientCheck, WrongCheckSequencesAreReportedWhateverTheAddressLengths) {
    const Bytes info{0xE6, 0xE6, 0x00, 0xC0};
    for (const Bytes& addresses : {Bytes{0x23, 0x21}, Bytes{0x02, 0x23, 0x21}, Bytes{0x00, 0x02, 0x00, 0x23, 0x21}}) {
        // The second frame has no information and hence no HCS; its FCS alone must satisfy the
        // check.
        for (const Bytes& good : {anyFrame(addresses, 0x10, info), anyFrame(addresses, 0x93)}) {
            EXPECT_EQ(HDLCHeader::sequenceFault(frameBuffer(good)), "") << addresses.size();
            Bytes badFcs = good;
            // The high byte of the FCS, just before the closing flag.
            badFcs[badFcs.size() - 2] ^= 0xFF;
            EXPECT_EQ(HDLCHeader::sequenceFault(frameBuffer(badFcs)),
                      "Неверная контрольная сумма пакета (FCS) в принятом пакете")
                << addresses.size();
        }
        Bytes badHcs = anyFrame(addresses, 0x10, info);
        // The first HCS byte, after the flag, format, length, addresses and control. The FCS
        // covers this byte and no longer holds either, so the expected message also fixes the
        // order: a wrong HCS is reported ahead of a wrong FCS.
        badHcs[3 + addresses.size() + 1] ^= 0x01;
        EXPECT_EQ(HDLCHeader::sequenceFault(frameBuffer(badHcs)),
                  "Неверная контрольная сумма заголовка (HCS) в принятом пакете")
            << addresses.size();
    }
    Bytes badFcs = clientFrame(0x10, info);
    badFcs[badFcs.size() - 2] ^= 0xFF;
    Bytes badHcs = clientFrame(0x10, info);
    badHcs[9] ^= 0x01;
    // A wrong FCS does not make the structure check fail.
    EXPECT_TRUE(HDLCHeader::checkClientHDLC(frameBuffer(badFcs), FrameBytes(), 0x22));
    HDLC fcsOnly = HDLCHeader::getHeaderForClient(frameBuffer(badFcs));
    EXPECT_TRUE(fcsOnly.hcsGood);
    EXPECT_FALSE(fcsOnly.fcsGood);
    // The flipped bit lies under the FCS as well, so only the header flag is asserted here.
    HDLC hcsOnly = HDLCHeader::getHeaderForClient(frameBuffer(badHcs));
    EXPECT_FALSE(hcsOnly.hcsGood);
    // An address that never ends leaves no header to check.
    EXPECT_NE(HDLCHeader::sequenceFault(frameBuffer(anyFrame({0x00, 0x02, 0x00, 0x22, 0x20, 0x20}, 0x10, info))), "");
}

// Each frame goes to meterAddress; the address column is the filter. An empty one lets any address
// through, and type 0 any recognised type: 0x83 is refused even then. The three-byte filter is
// refused although the frame's address begins with those bytes.
TEST(HdlcClientCheck, FrameTypeAndAddressFilters) {
    Bytes other{0x00, 0x02, 0x00, 0x25};
    struct Case {
        unsigned char control;
        Bytes address;
        unsigned char asked;
        bool accepted;
        const char* what;
    } cases[] = {
        {0x93, {}, 0x93, true, "SNRM asked as SNRM"},
        {0x83, {}, 0x93, false, "SNRM without P/F asked as SNRM"},
        {0x83, {}, 0, false, "unrecognised control with any type"},
        {0x31, {}, 0xF1, true, "RR asked as RR"},
        {0x10, {}, 0xF1, false, "I-frame asked as RR"},
        {0x53, {}, 0, true, "DISC with any type"},
        {0x93, meterAddress, 0x93, true, "its own address"},
        {0x93, other, 0x93, false, "another meter's address"},
        {0x93, {0x00, 0x02, 0x00}, 0x93, false, "a three-byte address"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HDLCHeader::checkClientHDLC(frameBuffer(clientFrame(c.control)), frameBuffer(c.address), c.asked), c.accepted)
            << c.what;
    }
}

TEST(HdlcClientData, InformationFieldLiesBetweenHeaderCheckAndFrameCheck) {
    Bytes fifteen = clientFrame(0x10, {0x42});
    ASSERT_EQ(fifteen.size(), 15u);
    EXPECT_EQ(bytesOfFrame(HDLCHeader::getDataFromClientHDLC(frameBuffer(fifteen))), Bytes{0x42});
    Bytes fourteen(fifteen.begin(), fifteen.end());
    // Removes the only information byte, leaving flags, header, HCS and FCS: 14 bytes, with
    // nothing between the two check sequences.
    fourteen.erase(fourteen.begin() + 11);
    EXPECT_EQ(HDLCHeader::getDataFromClientHDLC(frameBuffer(fourteen)).getSize(), 0);
    Bytes info{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0xC1, 0x00, 0x08};
    EXPECT_EQ(bytesOfFrame(HDLCHeader::getDataFromClientHDLC(frameBuffer(clientFrame(0x32, info)))), info);
}

TEST(HdlcServerFrame, FrameWithoutInformationIsTwelveBytesWithoutHeaderCheck) {
    // The server address is passed before the client's, but on the wire the client's comes first,
    // as the destination.
    FrameBytes frame = HDLCHeader::packToServerHDLC(0xA0, FrameBytes(), frameBuffer(meterAddress),
                                                    frameBuffer({clientAddress}), 0x31);
    Bytes expected{0x7E, 0xA0, 0x0A, clientAddress, 0x00, 0x02, 0x00, 0x23, 0x31};
    appendFcs(expected, 1);
    expected.push_back(0x7E);
    EXPECT_EQ(bytesOfFrame(frame), expected);
}

TEST(HdlcServerFrame, FrameWithInformationCarriesHeaderCheckAndFrameCheck) {
    FrameBytes frame = HDLCHeader::packToServerHDLC(0xA8, frameBuffer(uaParameters), frameBuffer(meterAddress),
                                                    frameBuffer({clientAddress}), 0x73);
    Bytes out = bytesOfFrame(frame);
    // 21 bytes of parameters make a length of 2 + 5 + 1 + 2 + 21 + 2 = 33, the 0x21 in the head
    // below, and 35 bytes with the flags. The format byte 0xA8 must come through unchanged.
    ASSERT_EQ(out.size(), 35u);
    Bytes head{0x7E, 0xA8, 0x21, clientAddress, 0x00, 0x02, 0x00, 0x23, 0x73};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), head);
    Bytes withHcs = head;
    appendFcs(withHcs, 1);
    EXPECT_EQ(Bytes(out.begin() + 9, out.begin() + 11), Bytes(withHcs.end() - 2, withHcs.end()));
    EXPECT_EQ(Bytes(out.begin() + 11, out.begin() + 32), uaParameters);
    EXPECT_EQ(out.back(), 0x7E);
    // A good frame leaves the residue 0xF0B8 in the FCS register.
    EXPECT_EQ(tools::Crc16X25::update(0xFFFF, out.data() + 1, out.size() - 2), 0xF0B8);
}

// A frame that cannot be built comes back empty. With 244 bytes of information the length would be
// 256, past one byte; the server address must have four bytes, and the client address may not be
// missing.
TEST(HdlcServerFrame, InformationBeyondTheLengthByteOrWrongAddressSizesGiveNoFrame) {
    FrameBytes client = frameBuffer({clientAddress});
    FrameBytes largest = HDLCHeader::packToServerHDLC(0xA0, frameBuffer(Bytes(243, 1)), frameBuffer(meterAddress), client, 0x10);
    EXPECT_EQ(largest.getSize(), 257);
    EXPECT_EQ(largest[2], 0xFF);
    EXPECT_EQ(HDLCHeader::packToServerHDLC(0xA0, frameBuffer(Bytes(244, 1)), frameBuffer(meterAddress), client, 0x10).getSize(),
              0);
    EXPECT_EQ(HDLCHeader::packToServerHDLC(0xA0, FrameBytes(), frameBuffer({0x00, 0x23}), client, 0x73).getSize(), 0);
    EXPECT_EQ(HDLCHeader::packToServerHDLC(0xA0, FrameBytes(), frameBuffer(meterAddress), FrameBytes(), 0x73).getSize(), 0);
}

// The nine digits give 0x906E, sent as 6E 90. With no input the register keeps its initial 0xFFFF,
// whose complement is 0.
TEST(HdlcCheckSequence, IsTheRfc1662FcsLowByteFirst) {
    const Bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(bytesOfFrame(HDLCHeader::getCrc(frameBuffer(check))), (Bytes{0x6E, 0x90}));
    EXPECT_EQ(bytesOfFrame(HDLCHeader::getCrc(FrameBytes())), (Bytes{0x00, 0x00}));
}

}  // namespace

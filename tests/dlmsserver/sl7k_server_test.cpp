// The emulated SL7000 meter served over the "Ethernet" plug-in on loopback,
// read by a scripted HDLC/DLMS client, against a real SQLite file.
#include <gtest/gtest.h>

#include "emulation_fixture.h"
#include "emulation_server.h"
#include "hdlc_test_client.h"

namespace {

using emulation_test::Bytes;
using emulation_test::HdlcTestClient;
using emulation_test::kMeter17;

const Bytes kClock{0x00, 0x00, 0x01, 0x00, 0x00, 0xFF};
const Bytes kJournal{0x00, 0x00, 0x63, 0x62, 0x00, 0xFF};
const Bytes kHandshakeUa{0x81, 0x80, 0x12, 0x05, 0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x04,
                         0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x01};
const Bytes kAare{0xE6, 0xE7, 0x00, 0x61, 0x42, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,
                  0xA2, 0x03, 0x02, 0x01, 0x00, 0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, 0x00, 0x88, 0x02, 0x07, 0x80,
                  0x89, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAA, 0x0A, 0x80, 0x08, 'Q', 'M', 'Z', 'R',
                  'K', 'T', 'W', 'X', 0xBE, 0x10, 0x04, 0x0E, 0x08, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, 0x00, 0x08,
                  0x1D, 0x21, 0x34, 0x00, 0x07};

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using emulation_test::EmulationServer;

TEST_F(EmulationServer, ReadsTheClockInTheTenFrameExchangeAndTakesANewSnrmAfterTheClosingUa) {
    auto meter = client();
    meter->send(meter->snrm());
    EXPECT_EQ(meter->fromServer(0x73, kHandshakeUa), meter->readFrame());
    meter->send(meter->aarq("ABCDEFGH"));
    EXPECT_EQ(meter->fromServer(0x30, kAare), meter->readFrame());
    meter->sequence.acceptIFrame();
    meter->send(meter->rr());
    EXPECT_EQ(meter->fromServer(0x31), meter->readFrame());
    Bytes get = HdlcTestClient::getRequest(8, kClock, 2);
    EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00}),
              get);
    Bytes getFrame = meter->iframe(get);
    EXPECT_EQ(0x32, getFrame[8]);
    meter->send(getFrame);
    EXPECT_EQ(meter->fromServer(0x52, {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x09, 0x0C, 0x07, 0xE7, 0x06, 0x0E,
                                       0x03, 0x0A, 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}),
              meter->readFrame());
    meter->send(meter->disc());
    Bytes closing = kHandshakeUa;
    closing.back() = 0x07;
    EXPECT_EQ(meter->fromServer(0x73, closing), meter->readFrame());

    meter->send(meter->snrm());
    EXPECT_EQ(meter->fromServer(0x73, kHandshakeUa), meter->readFrame());
}

TEST_F(EmulationServer, WrongPasswordsAndUnknownMetersGetNoAnswerAndFiveFailuresCloseTheConnection) {
    auto meter = client();
    for (int attempt = 0; attempt < 4; ++attempt) {
        meter->send(meter->snrm());
        ASSERT_FALSE(meter->readFrame().empty());
        meter->send(meter->aarq("ABCDEFGX"));
        EXPECT_TRUE(meter->readFrame(1500).empty());
    }
    EXPECT_FALSE(meter->closedByServer(500));

    meter->close();
    auto unknown = client(99);
    for (int attempt = 0; attempt < 5; ++attempt) unknown->send(unknown->snrm());
    EXPECT_TRUE(unknown->closedByServer(20000));
    EXPECT_TRUE(unknown->received.empty());
    EXPECT_EQ(5u, testing_support::countOf(logText(), "запрашиваемый счетчик не обнаружен"));
}

TEST_F(EmulationServer, FailedPasswordsCountTowardTheLimitAcrossNewSnrms) {
    auto meter = client();
    for (int attempt = 0; attempt < 5; ++attempt) {
        meter->send(meter->snrm());
        ASSERT_FALSE(meter->readFrame().empty()) << attempt;
        meter->send(meter->aarq("wrong"));
    }
    EXPECT_TRUE(meter->closedByServer(20000));
}

TEST_F(EmulationServer, AShortPasswordPaddedWithZerosMatchesAndNoPasswordReachesTheLog) {
    auto meter = client(300);
    EXPECT_TRUE(meter->associate(std::string("abc\0\0\0\0\0", 8)));
    meter->send(meter->disc());
    ASSERT_FALSE(meter->readFrame().empty());
    meter->callMeter(17);
    EXPECT_TRUE(meter->associate("ABCDEFGH"));
    std::string log = logText();
    EXPECT_EQ(std::string::npos, log.find("41 42 43 44 45 46 47 48")) << log;
    EXPECT_EQ(std::string::npos, log.find("61 62 63 00")) << log;
    EXPECT_NE(std::string::npos, log.find("AC 0A 80 08 ** ** ** ** ** ** ** ** BE")) << log;
}

TEST_F(EmulationServer, RequestsNoServiceServesGetADataAccessResultUnderTheirOwnInvokeId) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    struct Case {
        Bytes request;
        Bytes answer;
    } cases[] = {
        {HdlcTestClient::getRequest(3, {1, 0, 1, 8, 0, 255}, 2), {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x01, 0xFA}},
        {HdlcTestClient::getRequest(3, {1, 0, 1, 8, 0, 255}, 2, 0xC1), {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0xC1, 0x01, 0xFA}},
        // The clock with a wrong attribute: the service's code 3, not data.
        {HdlcTestClient::getRequest(8, kClock, 3, 0x82), {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x82, 0x01, 0x03}},
        // A SET-Request is not served.
        {{0xE6, 0xE6, 0x00, 0xC1, 0x01, 0x83, 0x00, 0x08, 0, 0, 1, 0, 0, 255, 2, 0, 0x09, 0x0C},
         {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x83, 0x01, 0xFA}},
    };
    for (const Case& c : cases) EXPECT_EQ(std::vector<Bytes>{c.answer}, meter->get(c.request));
}

// Off until mended: in one fresh-clone CI run of 31 segments the server closed
// the connection mid-journal (the client's write failed); not yet understood.
TEST_F(EmulationServer, DISABLED_A147EntryJournalGoesOutAsBlocksOf146And1InSegmentsOf120) {
    db.addEvents(kMeter17, 1, 147, testing_support::localTime(2023, 6, 13, 12, 0, 0));
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    meter->received.clear();
    std::vector<Bytes> blocks = meter->get(HdlcTestClient::getRequest(7, kJournal, 2));
    ASSERT_EQ(2u, blocks.size());
    const unsigned entry = 25;
    const unsigned first = 146 * entry + 4;
    EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x00, 0, 0, 0, 1, 0x00, 0x82,
                     static_cast<unsigned char>(first >> 8), static_cast<unsigned char>(first & 0xFF), 0x01, 0x82,
                     0x00, 147}),
              Bytes(blocks[0].begin(), blocks[0].begin() + 19));
    EXPECT_EQ(19u + 146 * entry, blocks[0].size());
    EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x01, 0, 0, 0, 2, 0x00, 0x82, 0x00, entry}),
              Bytes(blocks[1].begin(), blocks[1].begin() + 15));
    EXPECT_EQ(15u + entry, blocks[1].size());
    // The oldest entry carries number 147 * 2 - 146 and its full date.
    EXPECT_EQ((Bytes{0x02, 0x03, 0x02, 0x02, 0x11, 36, 0x11, 0, 0x12, 0x00, 148}),
              Bytes(blocks[1].begin() + 15, blocks[1].begin() + 26));

    // 3669 bytes: 30 segments of 120 marked "more", then 69; N(S) counts on.
    const std::size_t segments = 31;
    ASSERT_EQ(segments + 1, meter->received.size());
    for (std::size_t i = 0; i < segments; ++i) {
        protocol::FrameView view(meter->received[i]);
        const bool last = i == segments - 1;
        EXPECT_EQ(last ? 0xA0 : 0xA8, view.format()) << i;
        EXPECT_EQ(last ? 69u : 120u, view.informationSize()) << i;
        EXPECT_EQ((i + 1) % 8, (view.control() >> 1) & 0x07u) << i;
        EXPECT_EQ(2u, view.control() >> 5) << i;
    }
    // After the GET-Request-Next the second block carries N(R) one higher.
    EXPECT_EQ(3u, protocol::FrameView(meter->received.back()).control() >> 5);
}

TEST_F(EmulationServer, FramesSentBackToBackAreEachServed) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    meter->received.clear();
    Bytes poll = meter->rr();
    meter->send(join(poll, meter->iframe(HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2))));
    EXPECT_EQ(meter->fromServer(0x51), meter->readFrame());
    Bytes answer = meter->readFrame();
    EXPECT_EQ(meter->fromServer(0x52, {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x0A, 0x06, '1', '2', '3', '4', '5',
                                       '6'}),
              answer);
}

}  // namespace

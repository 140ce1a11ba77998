#include "hdlclink.h"

#include <gtest/gtest.h>

#include <map>

#include "temp_root.h"

#include "helpers/link_driver.h"

namespace {

using protocol::Bytes;
using testing_support::ClockSetAtFirstPause;
using testing_support::LinkDriver;
using testing_support::ScriptedLine;

const protocol::AddressField toClient = protocol::toClient({0x11, 1, 0x03});
const Bytes rrWithNr1{0x7E, 0xA0, 0x0A, 0x00, 0x22, 0x00, 0x03, 0x03, 0x31, 0x29, 0x84, 0x7E};

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A meter I-frame; control 0x10 is N(R) 0, N(S) 0 with the final bit.
Bytes meterFrame(const Bytes& info, bool more = false, unsigned char control = 0x10) {
    return protocol::buildFrame(toClient, control, info, more);
}

const Bytes getNormal{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00};

struct LinkTest : ::testing::Test {
    ScriptedLine line;
    LinkDriver driver{&line};
    protocol::HdlcLink& link = driver.link;
};

TEST_F(LinkTest, UnnumberedReplyIsItsControlByteAlone) {
    line.meterSends(protocol::buildFrame(toClient, protocol::UA, {0x81, 0x80, 0x00}));
    EXPECT_EQ(Bytes{0x73}, link.GetBuffer());
    line.meterSends(protocol::buildFrame(toClient, protocol::DM));
    EXPECT_EQ(Bytes{0x1F}, link.GetBuffer());
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(0, link.sequence().nR());
}

TEST_F(LinkTest, GetResponseNormalYieldsItsDataAndCountsTheFrame) {
    line.meterSends(meterFrame(join(getNormal, {0x11, 0x05})));
    EXPECT_EQ((Bytes{0x11, 0x05}), link.GetBuffer());
    EXPECT_EQ(1, link.sequence().nR());
    EXPECT_TRUE(line.sent.empty());
}

TEST_F(LinkTest, OtherRepliesKeepTheirWholeInformationField) {
    Bytes setResponse{0xE6, 0xE7, 0x00, 0xC5, 0x01, 0x81, 0x00};
    line.meterSends(meterFrame(setResponse));
    EXPECT_EQ(setResponse, link.GetBuffer());
    // A GET-Response of another choice adds nothing: no reply.
    line.meterSends(meterFrame({0xE6, 0xE7, 0x00, 0xC4, 0x03, 0x81, 0x00, 0x11, 0x05}, false, 0x12));
    EXPECT_TRUE(link.GetBuffer().empty());
}

TEST_F(LinkTest, TwoSegmentsAreAcknowledgedWithTheNextNrAndJoined) {
    line.meterSends(meterFrame(join(getNormal, {0x01, 0x02, 0x06, 0x00, 0x00}), true));
    line.meterSends(meterFrame({0x00, 0x01, 0x06, 0x00, 0x00, 0x00, 0x02}, false, 0x12));
    Bytes data = link.GetBuffer();
    EXPECT_EQ((Bytes{0x01, 0x02, 0x06, 0x00, 0x00, 0x00, 0x01, 0x06, 0x00, 0x00, 0x00, 0x02}), data);
    ASSERT_EQ(1u, line.sent.size());
    EXPECT_EQ(rrWithNr1, line.sent[0]);
    EXPECT_EQ(2, link.sequence().nR());
}

TEST_F(LinkTest, AckLastAcknowledgesTheSingleFrameAndEndsOnTheMetersRr) {
    Bytes aare{0xE6, 0xE7, 0x00, 0x61, 0x03, 0xA2, 0x01, 0x00};
    line.meterSends(meterFrame(aare));
    line.meterSends(protocol::buildFrame(toClient, 0x31));
    EXPECT_EQ(aare, link.GetBuffer(true));
    ASSERT_EQ(1u, line.sent.size());
    EXPECT_EQ(rrWithNr1, line.sent[0]);
}

TEST_F(LinkTest, DatablocksAreAskedForOneByOneUntilTheLast) {
    // Block 1 (last-block 0) with the Data's array header 01 82 00 03 left out,
    // block 2 (last-block 0), block 3 (last-block 1).
    auto block = [](unsigned char last, unsigned char number, const Bytes& raw) {
        Bytes info{0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, last, 0x00, 0x00, 0x00, number, 0x00, 0x82, 0x00,
                   static_cast<unsigned char>(raw.size())};
        return join(info, raw);
    };
    line.meterSends(meterFrame(block(0, 1, {0x01, 0x82, 0x00, 0x03, 0x11, 0x01})));
    line.meterSends(meterFrame(block(0, 2, {0x11, 0x02}), false, 0x32));
    line.meterSends(meterFrame(block(1, 3, {0x11, 0x03}), false, 0x54));
    EXPECT_EQ((Bytes{0x11, 0x01, 0x11, 0x02, 0x11, 0x03}), link.GetBuffer());
    ASSERT_EQ(2u, line.sent.size());
    for (unsigned char n = 1; n <= 2; ++n) {
        protocol::FrameView request(line.sent[n - 1]);
        EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0xC0, 0x02, 0x81, 0x00, 0x00, 0x00, n}), request.informationFrom(0));
        EXPECT_EQ(protocol::FrameType::Information, protocol::frameType(request.control()));
    }
}

// I-frame control of the meter's frame n (N(S) = n, N(R) = requests answered).
unsigned char meterControl(int n, int requests) {
    return static_cast<unsigned char>((requests & 7) << 5 | 0x10 | (n & 7) << 1);
}

// A data-access-result in place of the Data, or of a block's raw data in
// the first or a later block, is the meter's refusal of the read: GetBuffer
// gives its one byte and refusal() the result, never the data of the blocks
// before it; the next reply with data is no refusal.
TEST_F(LinkTest, ADataAccessResultInPlaceOfTheDataIsTheMetersRefusal) {
    line.meterSends(meterFrame({0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x01, 0x04}));
    EXPECT_EQ(Bytes{0x04}, link.GetBuffer());
    EXPECT_EQ(std::optional<unsigned char>(0x04), link.refusal());

    line.meterSends(meterFrame({0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x0B},
                               false, meterControl(1, 0)));
    EXPECT_EQ(Bytes{0x0B}, link.GetBuffer());
    EXPECT_EQ(std::optional<unsigned char>(0x0B), link.refusal());

    line.meterSends(meterFrame({0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02,
                                0x11, 0x01},
                               false, meterControl(2, 0)));
    line.meterSends(meterFrame({0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x0F},
                               false, meterControl(3, 1)));
    EXPECT_EQ(Bytes{0x0F}, link.GetBuffer());
    EXPECT_EQ(std::optional<unsigned char>(0x0F), link.refusal());

    line.meterSends(meterFrame(join(getNormal, {0x11, 0x05}), false, meterControl(4, 1)));
    EXPECT_EQ((Bytes{0x11, 0x05}), link.GetBuffer());
    EXPECT_FALSE(link.refusal());
}

// A GET-Response-With-Datablock whose raw data has the given length bytes.
Bytes datablock(unsigned char last, unsigned char number, const Bytes& length, const Bytes& raw) {
    Bytes info{0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, last, 0x00, 0x00, 0x00, number, 0x00};
    return join(join(info, length), raw);
}

// The raw-data length of a block may come in any A-XDR form, in the first,
// a middle or the last block; the link takes exactly that many bytes.
TEST(Datablocks, EveryLengthFormInEveryBlockPosition) {
    const Bytes raw{0x11, 0x07, 0x12, 0x00, 0x2A};
    const std::vector<Bytes> forms{{0x05}, {0x81, 0x05}, {0x82, 0x00, 0x05}, {0x83, 0x00, 0x00, 0x05},
                                   {0x84, 0x00, 0x00, 0x00, 0x05}};
    for (std::size_t form = 0; form < forms.size(); ++form) {
        for (int position = 0; position < 3; ++position) {
            ScriptedLine line;
            LinkDriver driver(&line);
            Bytes expected;
            for (int block = 0; block < 3; ++block) {
                Bytes length = block == position ? forms[form] : Bytes{0x02};
                Bytes data = block == position ? raw : Bytes{0x11, static_cast<unsigned char>(block)};
                unsigned char last = block == 2 ? 1 : 0;
                line.meterSends(meterFrame(datablock(last, static_cast<unsigned char>(block + 1), length, data), false,
                                           meterControl(block, block)));
                expected = join(expected, data);
            }
            EXPECT_EQ(expected, driver.link.GetBuffer()) << "form " << form << " block " << position;
            EXPECT_EQ(2u, line.sent.size());
        }
    }
}

TEST(Datablocks, ABlockOverSeveralSegmentsAndBlocksOfTheWrongLength) {
    // A long last block (300 bytes, 82 01 2C) in three segments.
    Bytes raw(300, 0);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i);
    Bytes whole = datablock(1, 1, {0x82, 0x01, 0x2C}, raw);
    ScriptedLine line;
    LinkDriver driver(&line);
    line.meterSends(meterFrame(Bytes(whole.begin(), whole.begin() + 120), true, meterControl(0, 1)));
    line.meterSends(meterFrame(Bytes(whole.begin() + 120, whole.begin() + 240), true, meterControl(1, 1)));
    line.meterSends(meterFrame(Bytes(whole.begin() + 240, whole.end()), false, meterControl(2, 1)));
    EXPECT_EQ(raw, driver.link.GetBuffer());

    // A block that brings fewer or more bytes than its length says is no reply.
    for (const Bytes& length : {Bytes{0x06}, Bytes{0x04}, Bytes{0x81, 0x06}}) {
        ScriptedLine cut;
        LinkDriver reader(&cut);
        cut.meterSends(meterFrame(datablock(1, 1, length, {0x11, 0x07, 0x12, 0x00, 0x2A})));
        EXPECT_TRUE(reader.link.GetBuffer().empty());
        EXPECT_TRUE(reader.log.has("Error reading data!", tools::MSG_ERROR));
    }
}

// A frame of the meter's that comes twice is taken once; one that fails its
// check sequence inside a reply is asked for again with the same N(R).
TEST_F(LinkTest, RepeatedFrameIsDroppedAndABadFrameAskedForAgain) {
    Bytes first = meterFrame(join(getNormal, {0x01, 0x02, 0x11, 0x01}), true, meterControl(0, 0));
    Bytes second = meterFrame({0x11, 0x02}, false, meterControl(1, 0));
    Bytes badSecond = second;
    badSecond[badSecond.size() - 2] ^= 0x40;
    line.meterSends(join(join(first, first), join(badSecond, second)));
    EXPECT_EQ((Bytes{0x01, 0x02, 0x11, 0x01, 0x11, 0x02}), link.GetBuffer());
    ASSERT_EQ(2u, line.sent.size());
    EXPECT_EQ(rrWithNr1, line.sent[0]);
    EXPECT_EQ(rrWithNr1, line.sent[1]);
    EXPECT_EQ(1, driver.log.count("Repeated frame dropped."));
    EXPECT_EQ(1, driver.log.count("CRC error. Repeat."));

    // A frame that stays bad is asked for twice, then the read fails.
    ScriptedLine noisy;
    LinkDriver reader(&noisy);
    noisy.meterSends(join(first, join(badSecond, join(badSecond, badSecond))));
    EXPECT_TRUE(reader.link.GetBuffer().empty());
    EXPECT_EQ(3u, noisy.sent.size());
    EXPECT_TRUE(reader.log.has("Error reading data: CRC error!", tools::MSG_ERROR));
}

// A reply that arrives after its read timed out is never taken for the
// answer to the next request, and it is counted as the meter counted it:
// read off before the next request, or met before the next answer, its
// N(S) moves N(R) on, so the meter, which checks N(R), takes what follows.
TEST(LateReply, IsCountedAndTheNextRequestAnsweredRight) {
    const Bytes getRequest{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x03, 0x01, 0x01, 0x01, 0x08, 0x00, 0xFF, 0x02, 0x00};
    const Bytes setRequest{0xE6, 0xE6, 0x00, 0xC1, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02,
                           0x00, 0x11, 0x01};
    const Bytes lateGet = meterFrame(join(getNormal, {0x11, 0x05}), false, meterControl(0, 1));
    const Bytes setAnswer = meterFrame({0xE6, 0xE7, 0x00, 0xC5, 0x01, 0x81, 0x00}, false, meterControl(1, 2));
    const Bytes getAnswer = meterFrame(join(getNormal, {0x11, 0x09}), false, meterControl(2, 3));
    // The meter's bytes that show up when the driver has sent its n-th frame.
    class Line : public ScriptedLine {
    public:
        std::map<std::size_t, Bytes> onSend;
        int send(int pause, unsigned char* data, int length) override {
            ScriptedLine::send(pause, data, length);
            auto due = onSend.find(sent.size());
            if (due != onSend.end()) meterSends(due->second);
            return length;
        }
    };
    struct Case {
        const char* what;
        bool lateBeforeNextRequest;  // else it arrives just before the next answer
        unsigned char setControl;    // N(R) 1 once the late reply is counted, else 0
    };
    for (const Case& c : {Case{"late reply on the line before the SET", true, 0x32},
                          Case{"late reply just before the SET's answer", false, 0x12}}) {
        Line line;
        LinkDriver driver(&line);
        driver.link.sendInformation(getRequest);
        EXPECT_TRUE(driver.link.GetBuffer().empty()) << c.what;  // timed out
        if (c.lateBeforeNextRequest) {
            line.meterSends(lateGet);
            line.onSend[2] = setAnswer;
        } else {
            line.onSend[2] = join(lateGet, setAnswer);
        }
        driver.link.sendInformation(setRequest);
        ASSERT_EQ(2u, line.sent.size()) << c.what;
        EXPECT_EQ(c.setControl, line.sent[1][8]) << c.what;
        EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xC5, 0x01, 0x81, 0x00}), driver.link.GetBuffer()) << c.what;
        // The next request carries N(R) 2 and gets its own answer.
        line.onSend[3] = getAnswer;
        driver.link.sendInformation(getRequest);
        EXPECT_EQ(0x54, line.sent[2][8]) << c.what;
        EXPECT_EQ((Bytes{0x11, 0x09}), driver.link.GetBuffer()) << c.what;
    }
}

// After the driver's own DISC the meter is in disconnected mode: the
// segments of a late reply that come after it are read off before the next
// SNRM unacknowledged, however many; only the SNRM goes out.
TEST(LateReply, NothingOfTheOldLinkIsAcknowledgedAfterTheDriversDisc) {
    const Bytes getRequest{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x03, 0x01, 0x01, 0x01, 0x08, 0x00, 0xFF, 0x02, 0x00};
    const Bytes firstSegment = meterFrame(join(getNormal, {0x01, 0x02, 0x11, 0x05}), true, meterControl(0, 1));
    const Bytes secondSegment = meterFrame({0x11, 0x06}, true, meterControl(1, 1));
    for (const Bytes& late : {firstSegment, join(firstSegment, secondSegment)}) {
        ScriptedLine line;
        LinkDriver driver(&line);
        driver.link.sendInformation(getRequest);
        EXPECT_TRUE(driver.link.GetBuffer().empty());
        driver.link.sendCommand(protocol::DISC);
        EXPECT_TRUE(driver.link.GetBuffer().empty());
        const std::size_t sentBefore = line.sent.size();
        line.meterSends(late);
        driver.link.sendCommand(protocol::SNRM);
        ASSERT_EQ(sentBefore + 1, line.sent.size()) << late.size();
        EXPECT_EQ(protocol::SNRM, line.sent.back()[8]);
    }
}

// When the numbering cannot be known (nothing came after the failed read, a
// frame that has no place in sequence, a reply cut off before its last
// segment, an RR that does not acknowledge the request, or a live reply that
// skipped a frame), the driver's reopen runs before the next request, and
// only then; a late reply in segments is acknowledged segment by segment, as
// the meter sends the next only then. A reopen that fails leaves the request
// unsent and its read failed at once.
TEST(LateReply, ANumberingThatCannotBeKnownOpensTheAssociationAnew) {
    const Bytes getRequest{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x03, 0x01, 0x01, 0x01, 0x08, 0x00, 0xFF, 0x02, 0x00};
    const Bytes inSequence = meterFrame(join(getNormal, {0x11, 0x05}), false, meterControl(0, 1));
    const Bytes outOfSequence = meterFrame(join(getNormal, {0x11, 0x05}), false, meterControl(3, 1));
    const Bytes firstSegment = meterFrame(join(getNormal, {0x01, 0x02, 0x11, 0x05}), true, meterControl(0, 1));
    const Bytes secondSegment = meterFrame({0x11, 0x06}, false, meterControl(1, 1));
    const Bytes thirdSegment = meterFrame({0x11, 0x07}, false, meterControl(2, 1));
    const Bytes rrAcknowledging = protocol::buildFrame(toClient, 0x31);
    const Bytes rrNotAcknowledging = protocol::buildFrame(toClient, 0x11);
    struct Case {
        const char* what;
        Bytes live;  // the reply while its read runs; nothing: the read times out
        Bytes late;
        int reopens;
        unsigned char nextControl;  // of the next request
        std::size_t lateAcknowledged;  // RRs sent for late segments
    };
    for (const Case& c : {
             Case{"the late reply in sequence", {}, inSequence, 0, 0x32, 0},
             Case{"nothing late", {}, {}, 1, 0x10, 0},
             Case{"a late frame out of sequence", {}, outOfSequence, 1, 0x10, 0},
             Case{"a late reply in two segments", {}, join(firstSegment, secondSegment), 0, 0x52, 1},
             Case{"a late reply cut off after its first segment", {}, firstSegment, 1, 0x10, 1},
             Case{"a late RR acknowledging the request", {}, rrAcknowledging, 0, 0x12, 0},
             Case{"a late RR that does not acknowledge the request", {}, rrNotAcknowledging, 1, 0x10, 0},
             Case{"a live reply whose N(S) jumps, the skipped frame late", join(firstSegment, thirdSegment),
                  secondSegment, 1, 0x10, 0},
         }) {
        ScriptedLine line;
        LinkDriver driver(&line);
        int reopens = 0;
        driver.link.onSequenceLost([&] {
            ++reopens;
            driver.link.reset();
            return true;
        });
        driver.link.sendInformation(getRequest);
        line.meterSends(c.live);
        EXPECT_TRUE(driver.link.GetBuffer().empty()) << c.what;
        std::size_t sentByTheRead = line.sent.size();
        line.meterSends(c.late);
        EXPECT_TRUE(driver.link.sendInformation(getRequest)) << c.what;
        EXPECT_EQ(c.reopens, reopens) << c.what;
        // After a reopen the request goes out numbered from the new start.
        EXPECT_EQ(c.nextControl, line.sent.back()[8]) << c.what;
        // Each late segment but the last was acknowledged before the request.
        EXPECT_EQ(c.lateAcknowledged, line.sent.size() - sentByTheRead - 1) << c.what;
        if (c.lateAcknowledged) {
            EXPECT_EQ(rrWithNr1, line.sent[sentByTheRead]) << c.what;
        }
    }

    ScriptedLine line;
    LinkDriver driver(&line);
    driver.link.onSequenceLost([] { return false; });
    driver.link.sendInformation(getRequest);
    EXPECT_TRUE(driver.link.GetBuffer().empty());
    EXPECT_FALSE(driver.link.sendInformation(getRequest));
    EXPECT_EQ(1u, line.sent.size());
    EXPECT_TRUE(driver.link.GetBuffer().empty());
    EXPECT_TRUE(driver.log.has("Error reading data: request not sent!", tools::MSG_ERROR));
    EXPECT_TRUE(driver.log.has("Link out of step with the meter: the association is opened anew.", tools::MSG_ERROR));
}

// A line that sends endlessly without a flag, at 9600 Bd (about a
// millisecond a byte), ends the read within the read time-out (whole seconds).
TEST(LinkPolicy, AFloodingLineEndsTheReadWithinItsTimeBound) {
    testing_support::FakeClock clock(1700000000);
    class Flood : public ScriptedLine {
    public:
        int receive(int, unsigned char* buffer, int) override {
            tools::sleepMs(1);
            buffer[0] = 0x55;
            ++bytes;
            return 1;
        }
        long bytes = 0;
    } line;
    LinkDriver driver(&line);
    driver.readTimeout = 3000;
    EXPECT_TRUE(driver.link.GetBuffer().empty());
    EXPECT_LE(clock.totalSleptMs(), 5000);
    EXPECT_LE(line.bytes, 5000);  // the read time-out and the clock's second steps
}

TEST_F(LinkTest, ReadFailuresGiveNoReplyAndTheirMessage) {
    Bytes good = meterFrame(join(getNormal, {0x11, 0x05}));
    Bytes badCheck = good;
    badCheck[badCheck.size() - 2] ^= 0x01;
    Bytes shortLength = good;
    shortLength[2] = 9;
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"silence", {}, "Error reading data: no data!"},
        {"flag only", {0x7E}, "Error reading data: no data!"},
        {"frame cut short", Bytes(good.begin(), good.begin() + 8), "Error reading data: wrong length!"},
        {"length byte below 10", shortLength, "Error reading data: wrong length!"},
        {"bad check sequence", badCheck, "Error reading data: CRC error!"},
    };
    for (const Case& c : cases) {
        ScriptedLine line;
        LinkDriver driver(&line);
        line.meterSends(c.bytes);
        EXPECT_TRUE(driver.link.GetBuffer().empty()) << c.what;
        EXPECT_TRUE(driver.log.has(c.message, tools::MSG_ERROR)) << c.what;
        EXPECT_TRUE(line.sent.empty()) << c.what;  // nothing of this call to repeat
    }
}

TEST_F(LinkTest, BytesBeforeTheFlagAreSkipped) {
    line.meterSends(join({0x00, 0x55, 0xFF}, meterFrame(join(getNormal, {0x11, 0x05}))));
    EXPECT_EQ((Bytes{0x11, 0x05}), link.GetBuffer());
}

TEST_F(LinkTest, TimeoutAfterRrRepeatsItTwiceThenGivesUp) {
    line.meterSends(meterFrame(join(getNormal, {0x01, 0x02}), true));
    EXPECT_TRUE(link.GetBuffer().empty());
    ASSERT_EQ(3u, line.sent.size());
    for (const Bytes& frame : line.sent) EXPECT_EQ(rrWithNr1, frame);
    EXPECT_EQ(2, driver.log.count("Read timeout. Repeat."));
    EXPECT_TRUE(driver.log.has("Error reading data: no data!", tools::MSG_ERROR));
}

TEST_F(LinkTest, RepeatCountStartsAgainAfterEveryGoodFrame) {
    // Each of three segments arrives only after two repeats of the RR before it.
    class Delayed : public ScriptedLine {
    public:
        std::vector<Bytes> segments;
        int send(int pause, unsigned char* data, int length) override {
            ScriptedLine::send(pause, data, length);
            if (sent.size() % 3 == 0 && !segments.empty()) {
                meterSends(segments.front());
                segments.erase(segments.begin());
            }
            return length;
        }
    } delayed;
    delayed.meterSends(meterFrame(join(getNormal, {0x01, 0x03}), true));
    delayed.segments = {meterFrame({0x11, 0x01}, true, 0x12), meterFrame({0x11, 0x02, 0x11, 0x03}, false, 0x14)};
    LinkDriver patient(&delayed);
    EXPECT_EQ((Bytes{0x01, 0x03, 0x11, 0x01, 0x11, 0x02, 0x11, 0x03}), patient.link.GetBuffer());
    EXPECT_EQ(6u, delayed.sent.size());
    EXPECT_EQ(4, patient.log.count("Read timeout. Repeat."));
}

TEST(LinkPolicy, WithoutRepeatsTheFirstTimeoutIsFinal) {
    ScriptedLine line;
    LinkDriver driver(&line, protocol::LinkPolicy{0});
    line.meterSends(meterFrame(join(getNormal, {0x01, 0x02}), true));
    EXPECT_TRUE(driver.link.GetBuffer().empty());
    EXPECT_EQ(1u, line.sent.size());
    EXPECT_EQ(0, driver.log.count("Read timeout. Repeat."));
}

// The bound of a whole reply is time that passed: the box's clock set an hour
// ahead while a reply comes does not cut it, set an hour back it does not
// stretch the bound of a reply that never ends.
TEST(LinkPolicy, TheBoundOfAReplyIsTimeThatPassedWhateverTheClockIsSetTo) {
    {
        ClockSetAtFirstPause clock(1700000000, 3600);
        ScriptedLine line;
        LinkDriver driver(&line);
        line.meterSends(meterFrame(join(getNormal, {0x01, 0x03}), true, 0x10));
        line.meterSends(meterFrame({0x11, 0x01}, true, 0x12));
        line.meterSends(meterFrame({0x11, 0x02}, false, 0x14));
        EXPECT_EQ((Bytes{0x01, 0x03, 0x11, 0x01, 0x11, 0x02}), driver.link.GetBuffer());
    }
    ClockSetAtFirstPause clock(1700000000, -3600);
    protocol::LinkPolicy twoSeconds;
    twoSeconds.maxReplySeconds = 2;
    ScriptedLine endless;
    LinkDriver stopped(&endless, twoSeconds);
    stopped.sendPause = 5000;  // a millisecond's pause between frames
    for (int i = 0; i < 4000; ++i) endless.meterSends(meterFrame({}, true, static_cast<unsigned char>(0x10 | (i % 8) << 1)));
    EXPECT_TRUE(stopped.link.GetBuffer().empty());
    EXPECT_TRUE(stopped.log.has("Error reading data!", tools::MSG_ERROR));
    EXPECT_LE(clock.totalSleptMs(), 3000);
}

TEST(LinkPolicy, RepliesBeyondTheLimitsAreFailedReads) {
    protocol::LinkPolicy small;
    small.maxReplyBytes = 8;
    ScriptedLine line;
    LinkDriver driver(&line, small);
    line.meterSends(meterFrame(join(getNormal, {0x09, 0x07, 1, 2, 3, 4, 5, 6, 7})));
    EXPECT_TRUE(driver.link.GetBuffer().empty());
    EXPECT_TRUE(driver.log.has("Error reading data!", tools::MSG_ERROR));

    // A meter that keeps sending segments that add nothing.
    protocol::LinkPolicy fewFrames;
    fewFrames.maxFrames = 5;
    ScriptedLine endless;
    LinkDriver stopped(&endless, fewFrames);
    for (int i = 0; i < 10; ++i) endless.meterSends(meterFrame({}, true, static_cast<unsigned char>(0x10 | (i % 8) << 1)));
    EXPECT_TRUE(stopped.link.GetBuffer().empty());
    EXPECT_EQ(5u, endless.sent.size());
    EXPECT_TRUE(stopped.log.has("Error reading data!", tools::MSG_ERROR));

    // A meter that answers every next-block request with an RR.
    protocol::LinkPolicy fewBlocks;
    fewBlocks.maxBlocks = 3;
    ScriptedLine blocks;
    LinkDriver bounded(&blocks, fewBlocks);
    blocks.meterSends(meterFrame({0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x00, 0, 0, 0, 1, 0x00, 0x82, 0x00, 0x02,
                                  0x11, 0x01}));
    for (int i = 0; i < 10; ++i) blocks.meterSends(protocol::buildFrame(toClient, 0x31));
    EXPECT_TRUE(bounded.link.GetBuffer().empty());
    EXPECT_EQ(3u, blocks.sent.size());
}

TEST(LinkPolicy, ALineThatNeverSendsAFlagDoesNotHoldTheReader) {
    protocol::LinkPolicy small;
    small.maxReplyBytes = 100;
    ScriptedLine line;
    LinkDriver driver(&line, small);
    line.meterSends(Bytes(1000, 0x55));
    EXPECT_TRUE(driver.link.GetBuffer().empty());
    EXPECT_GT(line.incoming.size(), 800u);
}

TEST_F(LinkTest, ARequestLongerThanOneFrameIsRefusedUnsent) {
    EXPECT_FALSE(link.sendInformation(Bytes(protocol::hdlcMaxInformation + 1, 0x00)));
    EXPECT_FALSE(link.sendCommand(protocol::SNRM, Bytes(300, 0x00)));
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(0, link.sequence().nS());
    EXPECT_EQ(2, driver.log.count("Error sending data: request too long!"));
    EXPECT_TRUE(link.sendInformation(Bytes(protocol::hdlcMaxInformation, 0x00)));
    EXPECT_EQ(257u, line.sent.at(0).size());
}

TEST(LinkWithoutConnection, ReadsFailAndSendsAreDropped) {
    LinkDriver driver(nullptr);
    unsigned char buf[3];
    EXPECT_EQ(-1, driver.link.ReadComPort(100, buf, 3));
    EXPECT_EQ(-1, driver.link.ReadComPort(100, buf, 3, 0x7E));
    driver.link.sendCommand(protocol::DISC);
    EXPECT_TRUE(driver.link.GetBuffer().empty());
    EXPECT_TRUE(driver.log.has("Error reading data: no data!", tools::MSG_ERROR));
}

TEST_F(LinkTest, ReadComPortReturnsTheFailingReceiveNotThePartialCount) {
    unsigned char buf[4];
    line.meterSends({0x01, 0x02});
    EXPECT_EQ(0, link.ReadComPort(100, buf, 4));
    line.meterSends({0x55, 0x7E, 0xA0, 0x0A});
    EXPECT_EQ(3, link.ReadComPort(100, buf, 3, 0x7E));
    EXPECT_EQ(0x7E, buf[0]);
    EXPECT_EQ(0x0A, buf[2]);
}

TEST_F(LinkTest, DumpsShowFramesWithThePasswordMasked) {
    Bytes aarq{0xE6, 0xE6, 0x00, 0x60, 0x36, 0xAC, 0x0A, 0x80, 0x08, 0x31, 0x32, 0x33, 0x34};
    link.sendInformation(aarq, {9, 4});
    std::vector<std::string> sent = driver.log.starting("<< ");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("E6 E6 00 60 36 AC 0A 80 08 ** ** ** ** "));
    EXPECT_EQ(std::string::npos, sent[0].find("31 32"));
    EXPECT_EQ(0u, sent[0].rfind("<< 7E A0 ", 0));

    line.meterSends(protocol::buildFrame(toClient, protocol::UA));
    link.GetBuffer();
    std::vector<std::string> received = driver.log.starting(">> ");
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ(">> 7E A0 0A ", received[0]);
}

TEST(LinkDumps, OnlyAtDebugOrTraceAndNeverWhileSilent) {
    struct Case {
        tools::LogLevel level;
        bool silent;
        bool dumped;
    } cases[] = {{tools::LEVEL_NORMAL, false, false}, {tools::LEVEL_DEBUG, false, true},
                 {tools::LEVEL_TRACE, false, true}, {tools::LEVEL_TRACE, true, false}};
    for (const Case& c : cases) {
        ScriptedLine line;
        LinkDriver driver(&line);
        driver.log.setLogLevel(c.level);
        driver.silent = c.silent;
        driver.link.sendCommand(protocol::DISC);
        EXPECT_EQ(c.dumped, !driver.log.starting("<< ").empty()) << c.level << " " << c.silent;
    }
}

}  // namespace

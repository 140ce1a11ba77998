// The IEC 104 link layer against a peer on loopback that frames its APDUs by
// the standard itself: control fields, windows and timers as a standard
// client sees them.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "iec104apci.h"
#include "iec104link.h"
#include "iec10x.h"
#include "iec104_peer.h"
#include "logger.h"
#include "dbman_fixture.h"
#include "temp_root.h"

namespace {

using namespace iec10x;
using relay_test::Bytes;
using relay_test::Peer;

const Bytes interrogation = {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01};

// The standard's settings with reads short enough for a test.
LinkSettings quickReads() {
    LinkSettings settings;
    settings.pollMs = 20;
    return settings;
}

// The link's next frame, once what its peer wrote has reached its socket:
// NoData when attempts reads of the frames there hold none for the session.
IEC10xException nextFrameOf(Iec104Link& link, const Peer& peer, Frame& frame, FrameType104& type, int attempts = 5) {
    peer.delivered();
    IEC10xException got(NoData);
    for (int attempt = 0; attempt < attempts && got == NoData; ++attempt) got = link.nextFrame(frame, type, 0);
    return got;
}

// A link on a connection of its own, for one case of a table.
struct FreshLink {
    explicit FreshLink(tools::Logger& log, LinkSettings settings = quickReads())
        : link(*pair.station, &log, settings) {}
    relay_test::Iec104Pair pair;
    Iec104Link link;
    Peer& peer = pair.peer;
};

class Iec104LinkTest : public ::testing::Test {
protected:
    Iec104LinkTest() : clock(1380950000), log(dir.path() + "/", "link.log") {
        link = std::make_unique<Iec104Link>(*pair.station, &log, quickReads());
    }
    // The session's next frame, or NoData when what the peer sent holds none.
    IEC10xException next(Frame& frame, FrameType104& type) { return nextFrameOf(*link, peer, frame, type); }
    std::string logText() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
        return text;
    }

    testing_support::FakeClock clock;
    testing_support::TempDir dir;
    tools::Logger log;
    relay_test::Iec104Pair pair;
    Peer& peer = pair.peer;
    std::unique_ptr<Iec104Link> link;
};

TEST(Iec104Apci, UFramesAndSequenceFieldsAreEncodedAsTheStandardSays) {
    struct UCase {
        FrameType104 type;
        unsigned char control;
    } uframes[] = {{ft104StartDtActivation, 0x07}, {ft104StartDtConfirm, 0x0B}, {ft104StopDtActivation, 0x13},
                   {ft104StopDtConfirm, 0x23},     {ft104TestFrActivation, 0x43}, {ft104TestFrConfirm, 0x83}};
    for (const UCase& c : uframes) {
        unsigned char buf[6];
        ASSERT_EQ(6, MeakeShortPack(buf, c.type));
        EXPECT_EQ(Peer::u(c.control), Bytes(buf, buf + 6));
        FrameType104 type = ft104ASDU;
        EXPECT_EQ(NoErrors, getFrameType(buf, 6, type).getType());
        EXPECT_EQ(c.type, type);
    }
    struct SeqCase {
        int number;
        unsigned char low, high;
    } sequences[] = {{0, 0x00, 0x00}, {1, 0x02, 0x00}, {64, 0x80, 0x00}, {128, 0x00, 0x01},
                     {32767, 0xFE, 0xFF}, {32768, 0x00, 0x00}};
    for (const SeqCase& c : sequences) {
        unsigned char buf[6];
        writeIHeader(buf, 10, c.number, c.number);
        EXPECT_EQ((Bytes{0x68, 14, c.low, c.high, c.low, c.high}), Bytes(buf, buf + 6)) << c.number;
        EXPECT_EQ(c.number % 32768, sequenceAt(buf, 2));
    }
}

TEST(Iec104Apci, FramesAreClassifiedByTheirControlField) {
    struct Case {
        Bytes frame;
        IEC10xErrors code;
        FrameType104 type;
    } cases[] = {
        {{0x68, 0x04, 0x01, 0x00, 0x10, 0x00}, NoErrors, ft104Confirm},
        {{0x68, 0x0E, 0x02, 0x01, 0x00, 0x00}, NoErrors, ft104ASDU},
        {{0x68, 0x0E, 0x00, 0x00, 0x00, 0x00}, NoErrors, ft104ASDU},
        {{0x68, 0x04, 0x0F, 0x00, 0x00, 0x00}, UnknownType, ft104ASDU},
        {{0x68, 0x04, 0x07, 0x00, 0x00}, BufferTooShort, ft104ASDU},
    };
    for (const Case& c : cases) {
        FrameType104 type = ft104ASDU;
        EXPECT_EQ(c.code, getFrameType(c.frame.data(), static_cast<int>(c.frame.size()), type).getType());
        EXPECT_EQ(c.type, type);
    }
    EXPECT_EQ("ft104TestFrActivation", getFrameTypeStr(0x43));
    EXPECT_EQ("UKNOWN", getFrameTypeStr(0x0F));
}

TEST_F(Iec104LinkTest, InterrogationIsConfirmedWithTheReceiveCounterOfOne) {
    peer.write(peer.i(interrogation, 0));
    Frame frame;
    FrameType104 type;
    ASSERT_EQ(NoErrors, next(frame, type).getType());
    ASSERT_EQ(ft104ASDU, type);
    IEC10x codec("1234");
    ObjectList objects;
    ASSERT_EQ(NoErrors, codec.translate(frame.data(), 6, static_cast<int>(frame.size()) - 6, objects).getType());
    unsigned char asdu[16];
    int length = codec.makePack(asdu, 0, C_CI_NA_1, ACTIVATION_CON, USER_CLASS1, objects);
    ASSERT_EQ(NoErrors, link->sendAsdu(asdu, length).getType());
    EXPECT_EQ((Bytes{0x68, 0x0E, 0x00, 0x00, 0x02, 0x00, 0x65, 0x01, 0x07, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01}),
              peer.read());
}

TEST_F(Iec104LinkTest, TestFramesAreAnsweredByTheLinkAndConfirmationsStayInIt) {
    peer.write(Peer::u(0x43));
    peer.write(Peer::s(0));
    peer.write(Peer::u(0x83));
    peer.write(Peer::u(0x07));
    peer.write(Peer::u(0x13));
    Frame frame;
    FrameType104 type;
    ASSERT_EQ(NoErrors, next(frame, type).getType());
    EXPECT_EQ(ft104TestFrActivation, type);
    ASSERT_EQ(NoErrors, next(frame, type).getType());
    EXPECT_EQ(ft104StartDtActivation, type);
    ASSERT_EQ(NoErrors, next(frame, type).getType());
    EXPECT_EQ(ft104StopDtActivation, type);
    EXPECT_EQ(Peer::u(0x83), peer.read());
    EXPECT_EQ(NoData, next(frame, type).getType());
}

TEST_F(Iec104LinkTest, WindowOfTwelveWaitsForConfirmationAndKeepsRequestsArrivingMeanwhile) {
    for (int n = 0; n < 12; ++n) ASSERT_EQ(NoErrors, link->sendAsdu(interrogation.data(), 10).getType());
    EXPECT_EQ(12, link->unconfirmedSent());
    // While the window is full a TESTFR act is answered and a new request kept.
    peer.write(Peer::u(0x43));
    peer.write(peer.i(interrogation, 0));
    peer.write(Peer::s(12));
    ASSERT_EQ(NoErrors, link->sendAsdu(interrogation.data(), 10).getType());
    for (int n = 0; n < 12; ++n) EXPECT_EQ(n, Peer::ns_of(peer.read()));
    EXPECT_EQ(Peer::u(0x83), peer.read());
    Bytes thirteenth = peer.read();
    EXPECT_EQ(12, Peer::ns_of(thirteenth));
    EXPECT_EQ(1, Peer::nr_of(thirteenth));
    Frame frame;
    FrameType104 type;
    ASSERT_EQ(NoErrors, next(frame, type).getType());
    EXPECT_EQ(ft104TestFrActivation, type);
    ASSERT_EQ(NoErrors, next(frame, type).getType());
    EXPECT_EQ(ft104ASDU, type);
    EXPECT_EQ(interrogation, Bytes(frame.begin() + 6, frame.end()));
}

// Frames held for one answer go out in one write, with the counters each
// would have had alone; a full window, a frame to answer or a read sends them
// first, so the peer sees the same frames in the same order.
TEST_F(Iec104LinkTest, HeldFramesGoOutTogetherBeforeTheLinkWaitsReadsOrAnswers) {
    const struct {
        const char* what;
        int held;          // I-frames sent while holding
        bool testFrFirst;  // the peer sends a TESTFR act that the link reads before releasing
        int writes;        // the station's writes for it all
    } cases[] = {
        {"five frames", 5, false, 1},
        {"a window and one more", 13, false, 2},
        {"a test frame read while holding", 3, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshLink fresh(log);
        fresh.peer.write(fresh.peer.i(interrogation, 0));
        Frame frame;
        FrameType104 type;
        IEC10xException got = nextFrameOf(fresh.link, fresh.peer, frame, type);
        ASSERT_EQ(NoErrors, got.getType());
        fresh.link.holdFrames();
        // The confirmation of the first twelve is on its way before the thirteenth.
        if (c.held > 12) fresh.peer.write(Peer::s(12));
        for (int n = 0; n < c.held; ++n) ASSERT_EQ(NoErrors, fresh.link.sendAsdu(interrogation.data(), 10).getType());
        EXPECT_EQ(c.held > 12 ? 1 : 0, fresh.pair.station->writes);
        if (c.testFrFirst) {
            fresh.peer.write(Peer::u(0x43));
            got = nextFrameOf(fresh.link, fresh.peer, frame, type);
            EXPECT_EQ(ft104TestFrActivation, type);
        }
        ASSERT_EQ(NoErrors, fresh.link.releaseHeld().getType());
        EXPECT_EQ(c.writes, fresh.pair.station->writes);
        for (int n = 0; n < c.held; ++n) {
            Bytes sent = fresh.peer.read();
            ASSERT_EQ(16u, sent.size());
            EXPECT_EQ(n, Peer::ns_of(sent));
            EXPECT_EQ(1, Peer::nr_of(sent));
        }
        if (c.testFrFirst) {
            EXPECT_EQ(Peer::u(0x83), fresh.peer.read());
        }
        // Holding has ended: the next frame goes out on its own.
        ASSERT_EQ(NoErrors, fresh.link.sendAsdu(interrogation.data(), 10).getType());
        EXPECT_EQ(c.writes + 1, fresh.pair.station->writes);
        EXPECT_EQ(c.held, Peer::ns_of(fresh.peer.read()));
    }
}

// t1 of a held frame runs from the write that sends it, not from the call
// that made it.
TEST_F(Iec104LinkTest, T1OfAHeldFrameRunsFromItsWrite) {
    Frame frame;
    FrameType104 type;
    link->holdFrames();
    ASSERT_EQ(NoErrors, link->sendAsdu(interrogation.data(), 10).getType());
    clock.set(clock.now() + 10);
    ASSERT_EQ(NoErrors, link->releaseHeld().getType());
    clock.set(clock.now() + 14);
    EXPECT_EQ(NoData, next(frame, type).getType());
    EXPECT_FALSE(link->closed());
    clock.set(clock.now() + 1);
    EXPECT_EQ(BadNetworkConnection, next(frame, type).getType());
    EXPECT_EQ(0, Peer::ns_of(peer.read()));
}

TEST_F(Iec104LinkTest, UnconfirmedFrameClosesTheLinkAfterT1WithoutResending) {
    for (int n = 0; n < 12; ++n) ASSERT_EQ(NoErrors, link->sendAsdu(interrogation.data(), 10).getType());
    clock.set(clock.now() + 15);
    EXPECT_EQ(BadNetworkConnection, link->sendAsdu(interrogation.data(), 10).getType());
    for (int n = 0; n < 12; ++n) EXPECT_EQ(n, Peer::ns_of(peer.read()));
    EXPECT_TRUE(peer.readLeft().empty());
}

// A late confirmation does not bring a link closed by t1 back: nothing more
// is read or sent on it, and the log names the frames left unconfirmed.
TEST_F(Iec104LinkTest, LinkClosedAtT1StaysClosedAndTheLogNamesTheUnconfirmedFrames) {
    Frame frame;
    FrameType104 type;
    for (int n = 0; n < 3; ++n) ASSERT_EQ(NoErrors, link->sendAsdu(interrogation.data(), 10).getType());
    peer.write(Peer::s(1));
    EXPECT_EQ(NoData, next(frame, type).getType());
    clock.set(clock.now() + 14);
    EXPECT_EQ(NoData, next(frame, type).getType());
    EXPECT_FALSE(link->closed());
    clock.set(clock.now() + 1);
    EXPECT_EQ(BadNetworkConnection, next(frame, type).getType());
    EXPECT_TRUE(link->closed());
    EXPECT_NE(std::string::npos,
              logText().find("No confirmation within t1. Connection will be closed. Unconfirmed: I-frames N(S)=1..2"))
        << logText();

    peer.write(Peer::s(3));
    peer.write(peer.i(interrogation, 3));
    EXPECT_EQ(BadNetworkConnection, next(frame, type).getType());
    EXPECT_EQ(BadNetworkConnection, link->sendAsdu(interrogation.data(), 10).getType());
    EXPECT_EQ(BadNetworkConnection, link->sendU(ft104TestFrActivation).getType());
    EXPECT_EQ(3, link->sendCounter());
    for (int n = 0; n < 3; ++n) EXPECT_EQ(n, Peer::ns_of(peer.read()));
    EXPECT_TRUE(peer.readLeft().empty());
}

// t1 runs from the send time of the oldest frame still unconfirmed: a
// confirmation of some frames, by S-frame or in an I-frame's N(R), leaves
// the rest on their own send times.
TEST_F(Iec104LinkTest, T1RunsFromTheSendTimeOfTheOldestFrameStillUnconfirmed) {
    const struct {
        const char* what;
        std::vector<int> sentAt;                   // seconds from the start, one I-frame each
        std::vector<std::pair<int, int>> confirms;  // second and N(R)
        bool inIFrame;                              // N(R) carried by a request, else an S-frame
        int closesAt;
        const char* unconfirmed;
    } cases[] = {
        {"one of three confirmed after 10 s", {0, 0, 0}, {{10, 1}}, false, 15, "N(S)=1..2"},
        {"an S-frame every 10 s, one frame each", {0, 0, 0}, {{10, 1}, {14, 2}}, false, 15, "N(S)=2..2"},
        {"the first confirmed in a request", {0, 5}, {{10, 1}}, true, 20, "N(S)=1..1"},
        {"the two first confirmed of three", {0, 4, 8}, {{10, 2}}, false, 23, "N(S)=2..2"},
        {"all confirmed before the next one", {0, 12}, {{10, 1}}, false, 27, "N(S)=1..1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshLink fresh(log);
        Iec104Link& timed = fresh.link;
        const std::string line =
            std::string("No confirmation within t1. Connection will be closed. Unconfirmed: I-frames ") + c.unconfirmed;
        const size_t before = testing_support::countOf(logText(), line);
        const long start = clock.now();
        for (int second = 0; second <= c.closesAt; ++second) {
            clock.set(start + second);
            for (int at : c.sentAt) {
                if (at == second) {
                    ASSERT_EQ(NoErrors, timed.sendAsdu(interrogation.data(), 10).getType());
                }
            }
            bool confirmed = false;
            for (const auto& [at, nr] : c.confirms) {
                if (at != second) continue;
                fresh.peer.write(c.inIFrame ? fresh.peer.i(interrogation, nr) : Peer::s(nr));
                confirmed = true;
            }
            Frame frame;
            FrameType104 type;
            const IEC10xException got = nextFrameOf(timed, fresh.peer, frame, type, confirmed ? 5 : 1);
            if (second < c.closesAt) {
                ASSERT_FALSE(timed.closed()) << "closed after " << second << " s";
            } else {
                EXPECT_EQ(BadNetworkConnection, got.getType());
                EXPECT_TRUE(timed.closed());
            }
        }
        EXPECT_EQ(before + 1, testing_support::countOf(logText(), line)) << logText();
        clock.set(start);
    }
}

// A connection lost between frames and a frame that never completes are
// told apart in the log, with what was received of the frame.
TEST_F(Iec104LinkTest, LostConnectionAndAFrameCutShortAreLoggedAsWhatTheyWere) {
    const struct {
        Bytes sent;
        bool peerCloses;
        const char* line;
    } cases[] = {
        {{}, true, "Can not receive data from server: the peer closed the connection"},
        {{0x68}, true, "Can not receive data from server: frame cut short after its first octet, then the peer "
                       "closed the connection"},
        {{0x68, 0x0E, 0x00, 0x00}, true, "Can not receive data from server: frame cut short after 4 of 16 octets, "
                                         "then the peer closed the connection"},
        {{0x68, 0x0E, 0x00, 0x00, 0x02}, false, "Can not receive data from server: frame cut short after 5 of 16 "
                                                "octets, then nothing more within t1 (15 s)"},
        {{0x68}, false, "Can not receive data from server: frame cut short after its first octet, then nothing more "
                        "within t1 (15 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FreshLink fresh(log);
        Iec104Link& reading = fresh.link;
        if (!c.sent.empty()) fresh.peer.write(c.sent);
        if (c.peerCloses) fresh.peer.socket.reset();
        auto read = std::async(std::launch::async, [&] {
            Frame frame;
            FrameType104 type;
            return reading.nextFrame(frame, type, 60);
        });
        // The clock moves while the link waits, a second once the link has
        // seen the last, up to a minute of it.
        const long start = clock.now();
        const auto ended = [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        for (long moved = 1; !ended() && moved <= 60; ++moved) {
            clock.set(start + moved);
            if (!testing_support::timeSeen(clock, clock.looks(), ended)) {
                ADD_FAILURE() << "the link hung after " << moved << " s";
                break;
            }
        }
        ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(testing_support::kGuardSeconds)));
        EXPECT_EQ(BadNetworkConnection, read.get().getType());
        EXPECT_EQ(1u, testing_support::countOf(logText(), c.line)) << logText();
        if (!c.peerCloses) {
            EXPECT_GE(clock.now() - start, 15);
        }
    }
    EXPECT_EQ(std::string::npos, logText().find("Connection error: none"));
}

// Each malformed header closes the link with one line saying what was wrong.
TEST_F(Iec104LinkTest, MalformedApciClosesTheLinkAndSaysWhy) {
    const struct {
        Bytes header;
        const char* line;
    } cases[] = {
        {{0x68, 0x00}, "Malformed APCI: length 0 outside 4..253. Connection will be closed"},
        {{0x68, 0x03}, "Malformed APCI: length 3 outside 4..253. Connection will be closed"},
        {{0x68, 0xFE}, "Malformed APCI: length 254 outside 4..253. Connection will be closed"},
        {{0x67, 0x04}, "Malformed APCI: start octet 67 instead of 68. Connection will be closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FreshLink fresh(log);
        Iec104Link& malformed = fresh.link;
        fresh.peer.write(c.header);
        Frame frame;
        FrameType104 type;
        EXPECT_EQ(BadNetworkConnection, malformed.nextFrame(frame, type, 0).getType());
        EXPECT_TRUE(malformed.closed());
        EXPECT_EQ(1u, testing_support::countOf(logText(), c.line));
    }
}

TEST_F(Iec104LinkTest, ReceivedFramesAreConfirmedAfterWFramesOrT2) {
    for (int n = 0; n < 8; ++n) peer.write(peer.i(interrogation, 0));
    Frame frame;
    FrameType104 type;
    for (int n = 0; n < 8; ++n) ASSERT_EQ(NoErrors, next(frame, type).getType());
    EXPECT_EQ(Peer::s(8), peer.read());

    peer.write(peer.i(interrogation, 0));
    ASSERT_EQ(NoErrors, next(frame, type).getType());
    EXPECT_EQ(NoData, next(frame, type).getType());
    clock.set(clock.now() + 10);
    EXPECT_EQ(NoData, next(frame, type).getType());
    EXPECT_EQ(Peer::s(9), peer.read());
}

TEST_F(Iec104LinkTest, SilenceBringsTestFrameAndAnUnansweredOneClosesTheLink) {
    Frame frame;
    FrameType104 type;
    clock.set(clock.now() + 20);
    EXPECT_EQ(NoData, next(frame, type).getType());
    EXPECT_EQ(Peer::u(0x43), peer.read());
    clock.set(clock.now() + 15);
    EXPECT_EQ(BadNetworkConnection, next(frame, type).getType());
    EXPECT_NE(std::string::npos,
              logText().find("No confirmation within t1. Connection will be closed. Unconfirmed: ft104TestFrActivation"));
}

// Setting the box's clock, as a master's clock synchronisation does, moves
// none of the link's timers: each runs out after its own seconds of
// monotonic time, whether the clock went an hour ahead or back, or years
// ahead (a box whose clock battery was flat), while it ran.
TEST_F(Iec104LinkTest, ClockSetWhileATimerRunsMovesNoneOfTheTimers) {
    LinkSettings quickest = quickReads();
    quickest.pollMs = 2;
    // What a fresh link's peer got: a frame the station sent, without waiting.
    const auto arrived = [](Peer& peer) { return peer.readLeft(); };
    const struct {
        const char* timer;
        std::function<void(FreshLink&)> arm;  // starts the timer, the clock standing
        int runsOutAfter;                       // seconds
        std::function<bool(FreshLink&)> ranOut;
    } timers[] = {
        {"t1 of I-frames the peer does not confirm",
         [](FreshLink& fresh) {
             for (int n = 0; n < 3; ++n) fresh.link.sendAsdu(interrogation.data(), 10);
         },
         15, [](FreshLink& fresh) { return fresh.link.closed(); }},
        {"t1 of a TESTFR act the peer does not answer",
         [this](FreshLink& fresh) {
             clock.set(clock.now() + 20);
             Frame frame;
             FrameType104 type;
             fresh.link.nextFrame(frame, type, 0);
             ASSERT_EQ(Peer::u(0x43), fresh.peer.read());
         },
         15, [](FreshLink& fresh) { return fresh.link.closed(); }},
        {"t2 of a request received",
         [](FreshLink& fresh) {
             fresh.peer.write(fresh.peer.i(interrogation, 0));
             Frame frame;
             FrameType104 type;
             ASSERT_EQ(NoErrors, nextFrameOf(fresh.link, fresh.peer, frame, type, 50).getType());
         },
         10, [&arrived](FreshLink& fresh) { return arrived(fresh.peer) == Peer::s(1); }},
        {"t3 of a silent link", [](FreshLink&) {}, 20,
         [&arrived](FreshLink& fresh) { return arrived(fresh.peer) == Peer::u(0x43); }},
    };
    for (const long step : {3600L, -3600L, 12L * 365 * 86400}) {
        for (const auto& timer : timers) {
            SCOPED_TRACE(std::string(timer.timer) + ", clock set by " + std::to_string(step) + " s");
            FreshLink fresh(log, quickest);
            timer.arm(fresh);
            const long start = clock.now();
            clock.stepWall(step);
            for (int second = 0; second <= timer.runsOutAfter; ++second) {
                clock.set(start + step + second);
                Frame frame;
                FrameType104 type;
                fresh.link.nextFrame(frame, type, 0);
                const bool ranOut = timer.ranOut(fresh);
                EXPECT_EQ(second == timer.runsOutAfter, ranOut) << "after " << second << " s";
                if (ranOut) break;
            }
        }
    }
}

TEST_F(Iec104LinkTest, SequenceNumbersRunPast128AndWrapAt32768) {
    for (int n = 0; n <= 32769; ++n) {
        ASSERT_EQ(NoErrors, link->sendAsdu(interrogation.data(), 10).getType());
        Bytes sent = peer.read();
        ASSERT_EQ(n % 32768, Peer::ns_of(sent));
        if (n == 128 || n == 32768) {
            EXPECT_EQ(n == 128 ? 0x01 : 0x00, sent[3]);
            EXPECT_EQ(0x00, sent[2]);
        }
        if (n % 8 == 7) peer.write(Peer::s((n + 1) % 32768));
    }
}

}  // namespace

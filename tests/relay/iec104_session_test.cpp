// A session of the IEC 104 station on loopback: who starts the data
// transfer, how it ends, and what reaches the station services.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "clock_looks.h"
#include "iec104_peer.h"
#include "iec104session.h"
#include "temp_root.h"

namespace {

using namespace iec10x;
using relay_test::Bytes;
using relay_test::Peer;

const Bytes interrogationAsdu = {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01};

// A session running in a thread of its own. A test that stops early shuts
// the peer's end down, so the session ends at once instead of waiting out a
// read time-out on a clock that no longer moves.
class RunningSession {
public:
    RunningSession(std::future<IEC10xException> result, Peer& peer) : result(std::move(result)), peer(peer) {}
    RunningSession(RunningSession&&) = default;
    ~RunningSession() {
        if (!result.valid()) return;
        ::shutdown(peer.socket.get(), SHUT_RDWR);
        result.wait();
    }
    std::future_status wait_for(std::chrono::milliseconds time) const { return result.wait_for(time); }
    // How the session ended; a session still running after the guard fails the test.
    IEC10xException get() {
        if (result.wait_for(std::chrono::seconds(testing_support::kGuardSeconds)) != std::future_status::ready) {
            ADD_FAILURE() << "the session did not end";
            ::shutdown(peer.socket.get(), SHUT_RDWR);
        }
        return result.get();
    }

private:
    std::future<IEC10xException> result;
    Peer& peer;
};

class Iec104SessionTest : public ::testing::Test {
protected:
    Iec104SessionTest() : clock(1380950000), codec("1234") {
        LinkSettings settings;
        settings.pollMs = 20;
        link = std::make_unique<Iec104Link>(*pair.station, nullptr, settings);
        session = std::make_unique<Iec104Session>(*link, codec, nullptr,
                                                  [this](RequestType type, const IEC10xObject& request, bool test,
                                                         Iec104Link& l) {
                                                      served.push_back(type);
                                                      servedAsTest.push_back(test);
                                                      if (answer) return answer(request, l);
                                                      return IEC10xException(NoErrors);
                                                  });
    }
    // Each session on a link as new, as the station gives every connection one.
    RunningSession start() {
        link->reset();
        return RunningSession(std::async(std::launch::async, [this] { return session->run(); }), peer);
    }
    // Moves the test clock on a second at a time, each once the session has
    // seen the last, until it ends or limit seconds have passed; the seconds
    // moved.
    long advanceUntilEnded(RunningSession& result, long limit) {
        const auto ended = [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        long moved = 0;
        while (!ended() && moved < limit) {
            clock.set(clock.now() + 1);
            ++moved;
            if (!testing_support::timeSeen(clock, clock.looks(), ended)) {
                ADD_FAILURE() << "the session hung after " << moved << " s";
                break;
            }
        }
        return moved;
    }
    // Starts a session and completes the station's STARTDT exchange.
    RunningSession startTransfer() {
        auto result = start();
        EXPECT_EQ(Peer::u(0x07), peer.read());
        peer.write(Peer::u(0x0B));
        return result;
    }

    testing_support::FakeClock clock;
    IEC10x codec;
    relay_test::Iec104Pair pair;
    Peer& peer = pair.peer;
    std::unique_ptr<Iec104Link> link;
    std::unique_ptr<Iec104Session> session;
    std::vector<RequestType> served;
    std::vector<bool> servedAsTest;
    std::function<IEC10xException(const IEC10xObject&, Iec104Link&)> answer;
};

TEST_F(Iec104SessionTest, StationStartsTransferServesRequestsAndStopsOnStopdt) {
    answer = [this](const IEC10xObject& request, Iec104Link& l) {
        unsigned char asdu[16];
        int length = codec.makePack(asdu, 0, C_CI_NA_1, ACTIVATION_CON, USER_CLASS1, {request});
        return l.sendAsdu(asdu, length);
    };
    auto result = start();
    EXPECT_EQ(Peer::u(0x07), peer.read());
    peer.write(Peer::u(0x0B));
    peer.write(peer.i(interrogationAsdu, 0));
    EXPECT_EQ((Bytes{0x68, 0x0E, 0x00, 0x00, 0x02, 0x00, 0x65, 0x01, 0x07, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01}),
              peer.read());
    peer.write(Peer::u(0x13));
    EXPECT_EQ(Peer::u(0x23), peer.read());
    EXPECT_EQ(NoErrors, result.get().getType());
    EXPECT_EQ(std::vector<RequestType>{C_CI_NA_1}, served);
}

TEST_F(Iec104SessionTest, ClientStartdtIsAnsweredWhetherItComesFirstOrInPlaceOfTheConfirmation) {
    for (bool first : {true, false}) {
        SCOPED_TRACE(first);
        if (first) peer.write(Peer::u(0x07));
        auto result = start();
        if (!first) {
            EXPECT_EQ(Peer::u(0x07), peer.read());
            peer.write(Peer::u(0x07));
        }
        EXPECT_EQ(Peer::u(0x0B), peer.read());
        peer.write(Peer::u(0x13));
        EXPECT_EQ(Peer::u(0x23), peer.read());
        EXPECT_EQ(NoErrors, result.get().getType());
    }
}

TEST_F(Iec104SessionTest, RequestWithoutAnswerIsConfirmedAndAWrongCommonAddressEndsTheSession) {
    auto result = start();
    EXPECT_EQ(Peer::u(0x07), peer.read());
    peer.write(Peer::u(0x0B));
    peer.write(peer.i(interrogationAsdu, 0));
    EXPECT_EQ(Peer::s(1), peer.read());
    Bytes stranger = interrogationAsdu;
    std::swap(stranger[4], stranger[5]);
    peer.write(peer.i(stranger, 0));
    EXPECT_EQ(NoErrors, result.get().getType());
    EXPECT_EQ(std::vector<RequestType>{C_CI_NA_1}, served);
}

// A request that cannot be decoded is confirmed at once, not after t2 (the
// clock never moves here), and answered with a negative activation
// confirmation wherever its type and cause can be read: the header completed
// with this station's address, one object cut or filled to its size.
TEST_F(Iec104SessionTest, UndecodableRequestIsConfirmedAtOnceAndRefusedWhereItsTypeAndCauseCanBeRead) {
    const struct {
        const char* what;
        Bytes asdu;
        Bytes refusal;  // empty: an S-frame confirms it and nothing answers it
    } cases[] = {
        {"no object (VSQ 0)", {0x65, 0x00, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01},
         {0x65, 0x01, 0x47, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01}},
        {"two objects", {0x65, 0x02, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01},
         {0x65, 0x01, 0x47, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01}},
        {"object cut", {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00},
         {0x65, 0x01, 0x47, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}},
        {"one octet too many", {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00},
         {0x65, 0x01, 0x47, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01}},
        {"parameter cut", {0x6E, 0x01, 0x06, 0x00, 0x34, 0x12, 0x9B, 0xD4, 0x12, 0x0F},
         {0x6E, 0x01, 0x47, 0x00, 0x34, 0x12, 0x9B, 0xD4, 0x12, 0x0F, 0x00, 0x00}},
        {"header cut after the cause", {0x67, 0x01, 0x06},
         {0x67, 0x01, 0x47, 0x00, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"header cut, a test", {0x67, 0x01, 0x86, 0x05, 0x34},
         {0x67, 0x01, 0xC7, 0x05, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"type and count only", {0x65, 0x01}, {}},
        {"no ASDU", {}, {}},
    };
    auto result = startTransfer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.write(peer.i(c.asdu, peer.vr));
        Bytes answer = peer.read();
        if (c.refusal.empty()) {
            EXPECT_EQ(Peer::s(peer.ns), answer);
        } else {
            ASSERT_GE(answer.size(), 6u);
            EXPECT_EQ(peer.ns, Peer::nr_of(answer));
            EXPECT_EQ(c.refusal, Bytes(answer.begin() + 6, answer.end()));
        }
    }
    // The session goes on and serves the next request as it is.
    peer.write(peer.i(interrogationAsdu, peer.vr));
    EXPECT_EQ(Peer::s(peer.ns), peer.read());
    EXPECT_EQ(std::vector<RequestType>{C_CI_NA_1}, served);
    peer.write(Peer::u(0x13));
    EXPECT_EQ(Peer::u(0x23), peer.read());
    EXPECT_EQ(NoErrors, result.get().getType());
}

// T reaches the services, which answer with it and change nothing; P/N in a
// request is refused as an unknown cause (45), T kept, and never served.
TEST_F(Iec104SessionTest, TestBitReachesTheServicesAndARequestWithThePnBitIsRefused) {
    auto result = startTransfer();
    const struct {
        unsigned char cause;
        bool served;
    } cases[] = {{0x86, true}, {0x06, true}, {0x46, false}, {0xC6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.cause));
        Bytes request = interrogationAsdu;
        request[2] = c.cause;
        const size_t before = served.size();
        peer.write(peer.i(request, peer.vr));
        Bytes answer = peer.read();
        if (c.served) {
            EXPECT_EQ(Peer::s(peer.ns), answer);
            ASSERT_EQ(before + 1, served.size());
            EXPECT_EQ((c.cause & 0x80) != 0, servedAsTest.back());
        } else {
            EXPECT_EQ(before, served.size());
            request[2] = static_cast<unsigned char>((c.cause & 0x80) | 0x40 | 45);
            ASSERT_GE(answer.size(), 6u);
            EXPECT_EQ(request, Bytes(answer.begin() + 6, answer.end()));
        }
    }
    peer.write(Peer::u(0x13));
    EXPECT_EQ(Peer::u(0x23), peer.read());
    EXPECT_EQ(NoErrors, result.get().getType());
}

// Clock synchronisation and counter interrogation sent to the global address
// are this station's; any other request to it names a stranger.
TEST_F(Iec104SessionTest, GlobalAddressIsTheStationsOwnForClockSynchronisationAndInterrogationOnly) {
    auto result = startTransfer();
    Bytes broadcast = interrogationAsdu;
    broadcast[4] = broadcast[5] = 0xFF;
    Bytes clock = {0x67, 0x01, 0x06, 0x00, 0xFF, 0xFF, 0x9A, 0xD4, 0x12, 0x00, 0x00, 0x07, 0x09, 0x05, 0x0A, 0x0D};
    for (const Bytes& request : {broadcast, clock}) {
        peer.write(peer.i(request, peer.vr));
        EXPECT_EQ(Peer::s(peer.ns), peer.read());
    }
    EXPECT_EQ((std::vector<RequestType>{C_CI_NA_1, C_CS_NA_1}), served);
    const Bytes parameter = {0x6E, 0x01, 0x06, 0x00, 0xFF, 0xFF, 0x9B, 0xD4, 0x12, 0x0F, 0x00, 0x00};
    peer.write(peer.i(parameter, peer.vr));
    Bytes refusal = peer.read();
    ASSERT_GE(refusal.size(), 9u);
    EXPECT_EQ(0x40 | 46, refusal[8]);
    EXPECT_EQ(NoErrors, result.get().getType());
    EXPECT_EQ(2u, served.size());
}

TEST_F(Iec104SessionTest, SilenceOrAnUnexpectedAnswerEndsTheSessionWithCountersReset) {
    struct Case {
        Bytes reply;  // empty: the peer stays silent
        IEC10xErrors code;
    } cases[] = {{{}, NoData}, {Peer::u(0x23), UnknownRequestType}};
    for (const Case& c : cases) {
        auto result = start();
        EXPECT_EQ(Peer::u(0x07), peer.read());
        if (!c.reply.empty()) peer.write(c.reply);
        advanceUntilEnded(result, 60);
        EXPECT_EQ(c.code, result.get().getType());
        // Thirty silent seconds hold one test of the link, after t3.
        if (c.reply.empty()) {
            EXPECT_EQ(Peer::u(0x43), peer.read());
        }
    }
    auto result = startTransfer();
    advanceUntilEnded(result, 60);
    EXPECT_EQ(NoData, result.get().getType());
    EXPECT_EQ(Peer::u(0x43), peer.read());
    EXPECT_EQ(0, link->sendCounter());
    EXPECT_EQ(0, link->receiveCounter());
}

// The read time-out is thirty seconds of the clock, however long each read
// attempt of the connection lasts.
TEST_F(Iec104SessionTest, ThirtySecondsWithoutARequestOnTheClockEndTheSession) {
    auto result = startTransfer();
    peer.write(Peer::u(0x43));
    EXPECT_EQ(Peer::u(0x83), peer.read());
    const long moved = advanceUntilEnded(result, 45);
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(NoData, result.get().getType());
    EXPECT_GE(moved, 30);
    EXPECT_LE(moved, 32);
    // The link tested the silent peer after t3 meanwhile.
    EXPECT_EQ(Peer::u(0x43), peer.read());
}

TEST_F(Iec104SessionTest, RequestSentBeforeDataTransferStartsIsServedOnceItDoes) {
    answer = [this](const IEC10xObject& request, Iec104Link& l) {
        unsigned char asdu[16];
        int length = codec.makePack(asdu, 0, C_CI_NA_1, ACTIVATION_CON, USER_CLASS1, {request});
        return l.sendAsdu(asdu, length);
    };
    for (bool beforeStartdt : {true, false}) {
        SCOPED_TRACE(beforeStartdt);
        peer.restart();
        if (beforeStartdt) peer.write(peer.i(interrogationAsdu, 0));
        auto result = start();
        EXPECT_EQ(Peer::u(0x07), peer.read());
        if (!beforeStartdt) peer.write(peer.i(interrogationAsdu, 0));
        peer.write(Peer::u(0x0B));
        Bytes confirmation = peer.read();
        ASSERT_EQ(16u, confirmation.size());
        EXPECT_EQ(0x07, confirmation[8]);
        EXPECT_EQ(1, Peer::nr_of(confirmation));
        peer.write(Peer::u(0x13));
        EXPECT_EQ(Peer::u(0x23), peer.read());
        EXPECT_EQ(NoErrors, result.get().getType());
    }
    EXPECT_EQ((std::vector<RequestType>{C_CI_NA_1, C_CI_NA_1}), served);
}

// An answer of 38 data frames that the peer stops confirming after the
// twelfth: t1 ends the session at once, without a termination, and a late
// confirmation followed by a new request finds nobody serving.
TEST_F(Iec104SessionTest, UnconfirmedAnswerEndsTheSessionAtT1ForGood) {
    answer = [this](const IEC10xObject& request, Iec104Link& l) {
        unsigned char asdu[16];
        for (RequestCause cause : {ACTIVATION_CON, REQUESTED}) {
            const int frames = cause == REQUESTED ? 38 : 1;
            for (int n = 0; n < frames; ++n) {
                int length = codec.makePack(asdu, 0, C_CI_NA_1, cause, USER_CLASS1, {request});
                IEC10xException sent = l.sendAsdu(asdu, length);
                if (sent != NoErrors) return sent;
            }
        }
        unsigned char term[16];
        int length = codec.makePack(term, 0, C_CI_NA_1, ACTIVATION_TERM, USER_CLASS1, {request});
        return l.sendAsdu(term, length);
    };
    auto result = startTransfer();
    peer.write(peer.i(interrogationAsdu, 0));
    for (int n = 0; n < 12; ++n) EXPECT_EQ(n, Peer::ns_of(peer.read()));
    clock.set(clock.now() + 14);
    peer.write(Peer::u(0x43));
    EXPECT_EQ(Peer::u(0x83), peer.read());
    EXPECT_NE(std::future_status::ready, result.wait_for(std::chrono::milliseconds(100)));
    clock.set(clock.now() + 1);
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(testing_support::kGuardSeconds)));
    EXPECT_EQ(BadNetworkConnection, result.get().getType());
    peer.write(Peer::s(12));
    peer.write(peer.i(interrogationAsdu, 12));
    EXPECT_TRUE(peer.readLeft().empty());
}

TEST_F(Iec104SessionTest, PeerThatOnlyTestsTheLinkIsDroppedAfterTwoIdleMinutes) {
    auto result = startTransfer();
    peer.write(Peer::u(0x43));
    EXPECT_EQ(Peer::u(0x83), peer.read());
    clock.set(clock.now() + 121);
    peer.write(Peer::u(0x43));
    // The station may test the silent link itself first.
    const auto ended = [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    Bytes reply = peer.read(ended);
    if (reply == Peer::u(0x43)) reply = peer.read(ended);
    // The act is answered, unless the idle drop came before it arrived.
    EXPECT_TRUE(reply == Peer::u(0x83) || reply.empty());
    EXPECT_EQ(NoData, result.get().getType());
}

// The idle limit counts served requests only. A peer that asked once and
// then keeps the link alive, with frames of its own or by answering the
// station's, is dropped two minutes after its request: the limit is checked
// at every frame, whether the session sees it or the link takes it, and
// runs on the monotonic clock though the box's clock is set meanwhile.
TEST_F(Iec104SessionTest, TwoMinutesAfterItsLastServedRequestAPeerIsDroppedWhateverFramesKeepTheLinkAlive) {
    const struct {
        relay_test::MasterHabits habits;
        long wallStep;  // the box's clock set by this much just after the request
    } peers[] = {
        {{"t3 45 s, answers test frames", 45, true, 0}, 0},
        {{"S-frames only, every 10 s", 0, false, 10}, 0},
        {{"S-frames every 29 s, answers test frames", 0, true, 29}, 0},
        {{"an unreadable ASDU every 10 s, answers test frames", 0, true, 0, 10}, 0},
        {{"t3 10 s, tests the link itself", 10, true, 0}, 0},
        {{"t3 10 s, the clock set an hour ahead", 10, true, 0}, 3600},
        {{"t3 45 s, the clock set an hour back", 45, true, 0}, -3600},
    };
    LinkSettings settings;
    settings.pollMs = 5;
    for (const auto& row : peers) {
        SCOPED_TRACE(row.habits.what);
        relay_test::Iec104Pair fresh;
        Iec104Link freshLink(*fresh.station, nullptr, settings);
        Iec104Session idle(freshLink, codec, nullptr, {});
        std::future<IEC10xException> result = std::async(std::launch::async, [&] { return idle.run(); });
        ASSERT_EQ(Peer::u(0x07), fresh.peer.read());
        fresh.peer.write(Peer::u(0x0B));
        fresh.peer.write(fresh.peer.i(interrogationAsdu, 0));
        EXPECT_EQ(Peer::s(1), fresh.peer.read());
        clock.stepWall(row.wallStep);
        const auto ended = [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        const long kept = relay_test::keepMaster(fresh.peer, clock, row.habits, 200, ended);
        EXPECT_GE(kept, 120);
        EXPECT_LE(kept, 123);
        // A session kept past the bound ends with the connection.
        if (!ended()) ::shutdown(fresh.peer.socket.get(), SHUT_RDWR);
        EXPECT_EQ(NoData, result.get().getType());
    }
}

}  // namespace

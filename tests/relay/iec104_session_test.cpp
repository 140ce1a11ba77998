// A session of the IEC 104 station on loopback: who starts the data
// transfer, how it ends, and what reaches the station services.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "iec104_peer.h"
#include "iec104session.h"
#include "temp_root.h"

namespace {

using namespace iec10x;
using relay_test::Bytes;
using relay_test::Peer;

const Bytes interrogation = {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x01};

class Iec104SessionTest : public ::testing::Test {
protected:
    Iec104SessionTest() : clock(1380950000), codec("1234") {
        LinkSettings settings;
        settings.pollMs = 20;
        link = std::make_unique<Iec104Link>(*pair.station, nullptr, settings);
        session = std::make_unique<Iec104Session>(*link, codec, nullptr,
                                                  [this](RequestType type, const IEC10xObject& request, Iec104Link& l) {
                                                      served.push_back(type);
                                                      if (answer) return answer(request, l);
                                                      return IEC10xException(NoErrors);
                                                  });
        session->readTimeoutMs = 300;
    }
    std::future<IEC10xException> start() {
        return std::async(std::launch::async, [this] { return session->run(); });
    }

    testing_support::FakeClock clock;
    IEC10x codec;
    relay_test::Iec104Pair pair;
    Peer& peer = pair.peer;
    std::unique_ptr<Iec104Link> link;
    std::unique_ptr<Iec104Session> session;
    std::vector<RequestType> served;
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
    peer.write(peer.i(interrogation, 0));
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
    peer.write(peer.i(interrogation, 0));
    EXPECT_EQ(Peer::s(1), peer.read());
    Bytes stranger = interrogation;
    std::swap(stranger[4], stranger[5]);
    peer.write(peer.i(stranger, 0));
    EXPECT_EQ(NoErrors, result.get().getType());
    EXPECT_EQ(std::vector<RequestType>{C_CI_NA_1}, served);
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
        EXPECT_EQ(c.code, result.get().getType());
    }
    auto result = start();
    EXPECT_EQ(Peer::u(0x07), peer.read());
    peer.write(Peer::u(0x0B));
    EXPECT_EQ(NoData, result.get().getType());
    EXPECT_EQ(0, link->sendCounter());
    EXPECT_EQ(0, link->receiveCounter());
}

TEST_F(Iec104SessionTest, PeerThatOnlyTestsTheLinkIsDroppedAfterTwoIdleMinutes) {
    auto result = start();
    EXPECT_EQ(Peer::u(0x07), peer.read());
    peer.write(Peer::u(0x0B));
    peer.write(Peer::u(0x43));
    EXPECT_EQ(Peer::u(0x83), peer.read());
    clock.set(clock.now() + 121);
    peer.write(Peer::u(0x43));
    // The station may test the silent link itself first.
    Bytes reply = peer.read();
    if (reply == Peer::u(0x43)) reply = peer.read();
    // The act is answered, unless the idle drop came before it arrived.
    EXPECT_TRUE(reply == Peer::u(0x83) || reply.empty());
    EXPECT_EQ(NoData, result.get().getType());
}

}  // namespace

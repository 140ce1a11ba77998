#include <gtest/gtest.h>

#include "dlmsdecoder.h"
#include "engineconnection.h"
#include "helpers/sl_session.h"
#include "meterengine.h"
#include "meters.h"
#include "temp_root.h"

namespace {

using metersim::Fault;
using metersim::MeterDescription;
using metersim::MeterEngine;
using protocol::Bytes;
using testing_support::associate;
using testing_support::get;
using testing_support::LinkDriver;
namespace encode = metersim::encode;

const std::string password = "12345678";

// An array of n double-long-unsigned values 1..n.
Bytes counters(unsigned n, bool longForm = false) {
    std::vector<Bytes> items;
    for (unsigned i = 1; i <= n; ++i) items.push_back(encode::u32(i));
    return longForm ? encode::longArray(items) : encode::array(items);
}

struct SimSession {
    explicit SimSession(MeterDescription description = metersim::plainMeter())
        : engine(std::move(description)), line(engine), driver(&line) {}
    MeterEngine engine;
    metersim::EngineConnection line;
    LinkDriver driver;
};

TEST(MeterSession, ClientFramesOnTheWireAndTheClockReply) {
    testing_support::PinnedTimeZone zone("MSK-3");
    testing_support::FakeClock clock(testing_support::localTime(2013, 3, 17, 8, 5, 9));
    MeterDescription meter = metersim::plainMeter();
    meter.clockOffset = -125;
    SimSession s(meter);
    ASSERT_TRUE(associate(s.driver, password));
    EXPECT_TRUE(s.engine.associated());

    Bytes reply = get(s.driver, 8, "0.0.1.0.0.255", 2);
    Bytes expected{0x09, 0x0C, 0x07, 0xDD, 0x03, 0x11, 0x07, 0x08, 0x03, 0x04, 0xFF, 0x80, 0x00, 0x00};
    EXPECT_EQ(expected, reply);

    std::vector<Bytes> frames = s.engine.received();
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ((Bytes{0x7E, 0xA0, 0x1B, 0x00, 0x22, 0x00, 0x03, 0x03, 0x93, 0x2D, 0x28, 0x81, 0x80, 0x0C, 0x05,
                     0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x01, 0x01, 0x08, 0x01, 0x01, 0x05, 0x13, 0x7E}),
              frames[0]);
    EXPECT_EQ(59u, protocol::FrameView(frames[1]).informationSize());
    EXPECT_EQ((Bytes{0x7E, 0xA0, 0x0A, 0x00, 0x22, 0x00, 0x03, 0x03, 0x31, 0x29, 0x84, 0x7E}), frames[2]);
    EXPECT_EQ((Bytes{0x7E, 0xA0, 0x1C, 0x00, 0x22, 0x00, 0x03, 0x03, 0x32, 0xB6, 0x5B, 0xE6, 0xE6, 0x00, 0xC0,
                     0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x65, 0xD7, 0x7E}),
              frames[3]);
    EXPECT_TRUE(s.driver.log.starting("Error").empty());
}

// A clock SET as a standard meter takes it, at 08:05:09 on Sunday 2013-03-17
// in Moscow (UTC+3, no daylight saving), the meter 600 s ahead before.
TEST(MeterSession, ClockSetHonoursDeviationAndStatusAndRefusesABadDayOfWeek) {
    testing_support::PinnedTimeZone zone("MSK-3");
    testing_support::FakeClock clock(testing_support::localTime(2013, 3, 17, 8, 5, 9));
    struct Case {
        const char* what;
        Bytes dateTime;      // the 12 bytes sent
        unsigned char result;
        long offset;         // the meter clock's distance afterwards
    };
    const Case cases[] = {
        {"wall clock, no deviation", {0x07, 0xDD, 0x03, 0x11, 0x07, 0x08, 0x05, 0x09, 0xFF, 0x80, 0x00, 0x00}, 0, 0},
        {"day of week not specified", {0x07, 0xDD, 0x03, 0x11, 0xFF, 0x08, 0x05, 0x09, 0xFF, 0x80, 0x00, 0x00}, 0, 0},
        {"deviation -180 (UTC = local + deviation)",
         {0x07, 0xDD, 0x03, 0x11, 0x07, 0x08, 0x05, 0x09, 0xFF, 0xFF, 0x4C, 0x00}, 0, 0},
        // The deviation is the offset in force: a summer-time status beside it moves nothing.
        {"deviation -180 with summer time stated",
         {0x07, 0xDD, 0x03, 0x11, 0x07, 0x08, 0x05, 0x09, 0xFF, 0xFF, 0x4C, 0x80}, 0, 0},
        {"deviation -120 (CEST) for the same instant",
         {0x07, 0xDD, 0x03, 0x11, 0x07, 0x07, 0x05, 0x09, 0xFF, 0xFF, 0x88, 0x80}, 0, 0},
        {"daylight saving claimed where there is none",
         {0x07, 0xDD, 0x03, 0x11, 0x07, 0x08, 0x05, 0x09, 0xFF, 0x80, 0x00, 0x80}, 0, -3600},
        {"day of week 0", {0x07, 0xDD, 0x03, 0x11, 0x00, 0x08, 0x05, 0x09, 0xFF, 0x80, 0x00, 0x00}, 0x0C, 600},
        {"day of week 8", {0x07, 0xDD, 0x03, 0x11, 0x08, 0x08, 0x05, 0x09, 0xFF, 0x80, 0x00, 0x00}, 0x0C, 600},
    };
    for (const Case& c : cases) {
        SimSession s;
        s.engine.setClockOffset(600);
        ASSERT_TRUE(associate(s.driver, password));
        Bytes set{0xE6, 0xE6, 0x00, 0xC1, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00,
                  0x09, 0x0C};
        set.insert(set.end(), c.dateTime.begin(), c.dateTime.end());
        s.driver.link.sendInformation(set);
        EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xC5, 0x01, 0x81, c.result}), s.driver.link.GetBuffer()) << c.what;
        EXPECT_EQ(c.offset, s.engine.clockOffset()) << c.what;
    }
}

// Only conformance bits the client proposed are granted: without attribute 0
// the all-attributes read is refused, without block transfer long Data
// comes whole.
TEST(MeterSession, GrantsOnlyTheProposedConformance) {
    MeterDescription meter = metersim::plainMeter();
    meter.blockSize = 100;
    Bytes data = counters(60, true);
    meter.set(7, "0.0.99.1.0.255", 2, data);
    meter.set(3, "1.1.14.7.0.255", 0, encode::u16(5000));
    struct Case {
        unsigned char conformance;  // the middle byte: 0x08 as first written, 0x38 as now
        unsigned char grantedMiddle;
        bool attribute0;
        bool blocks;
    };
    for (const Case& c : {Case{0x08, 0x08, false, false}, Case{0x38, 0x38, true, true}}) {
        SimSession s(meter);
        Bytes aarq = testing_support::aarq(password);
        aarq[aarq.size() - 4] = c.conformance;
        s.driver.link.reset();
        s.driver.link.sendCommand(protocol::SNRM, testing_support::snrmParameters);
        ASSERT_EQ(Bytes{protocol::UA}, s.driver.link.GetBuffer());
        s.driver.link.sendInformation(aarq);
        Bytes aare = s.driver.link.GetBuffer(true);
        // ... 5F 1F 04 00 c1 c2 c3, the PDU size and the VAA name 00 07.
        ASSERT_GE(aare.size(), 10u);
        EXPECT_EQ((Bytes{0x5F, 0x1F, 0x04, 0x00, 0x00, c.grantedMiddle, 0x1D}), Bytes(aare.end() - 11, aare.end() - 4));
        Bytes all = get(s.driver, 3, "1.1.14.7.0.255", 0);
        EXPECT_EQ(c.attribute0 ? encode::u16(5000) : Bytes{0x01}, all);  // hardware-fault
        EXPECT_EQ(c.blocks ? Bytes(data.begin() + 4, data.end()) : data, get(s.driver, 7, "0.0.99.1.0.255", 2));
    }
}

TEST(MeterSession, LongDataComesInSegmentsNoLargerThanNegotiated) {
    MeterDescription meter = metersim::plainMeter();
    meter.maxInformation = 200;  // the client's SNRM asks for 128
    Bytes data = counters(120);
    meter.set(3, "1.1.1.8.0.255", 2, data);
    SimSession s(meter);
    ASSERT_TRUE(associate(s.driver, password));
    EXPECT_EQ(data, get(s.driver, 3, "1.1.1.8.0.255", 2));

    // 7 + 602 information bytes in frames of 128: four RRs after the request.
    std::vector<Bytes> frames = s.engine.received();
    ASSERT_EQ(8u, frames.size());
    for (std::size_t i = 4; i < 8; ++i) {
        // RR with N(R) 2 to 5: the association answer was the first I-frame.
        EXPECT_EQ(static_cast<unsigned char>(((i - 2) << 5) | 0x11), protocol::FrameView(frames[i]).control());
    }
}

// As a standard server: each next segment only on an RR or I-frame whose
// N(R) acknowledges the last one; an RR that does not brings the last one
// again. An I-frame in the middle of a reply gets the rest of that reply,
// and its request is not served.
TEST(MeterSession, SegmentsGoOutOneByOneOnlyAsTheyAreAcknowledged) {
    MeterDescription meter = metersim::plainMeter();
    Bytes data = counters(60);  // 7 + 302 bytes: three segments
    meter.set(3, "1.1.1.8.0.255", 2, data);
    SimSession s(meter);
    ASSERT_TRUE(associate(s.driver, password));
    protocol::HdlcLink& link = s.driver.link;
    const protocol::AddressField toMeter = protocol::toServer(link.address());
    auto nextFrame = [&] {
        Bytes frame;
        EXPECT_EQ(protocol::FrameRead::Ok, link.readFrame(frame));
        EXPECT_EQ(0u, s.line.unread());  // one frame at a time
        return frame;
    };
    auto nS = [](const Bytes& frame) { return protocol::IFrameFServer::from(protocol::FrameView(frame).control()).nS; };

    link.sendInformation(testing_support::getRequest(3, "1.1.1.8.0.255", 2));
    Bytes first = nextFrame();
    EXPECT_TRUE(protocol::FrameView(first).moreSegments());
    EXPECT_EQ(1, nS(first));  // the association response was 0
    // Nothing more without an acknowledgement; an RR that acknowledges only
    // the frame before brings this one again.
    Bytes none;
    EXPECT_EQ(protocol::FrameRead::NoData, link.readFrame(none));
    link.sendFrame(protocol::buildFrame(toMeter, 0x31));  // N(R) 1
    EXPECT_EQ(first, nextFrame());
    link.sendFrame(protocol::buildFrame(toMeter, 0x51));  // N(R) 2
    Bytes second = nextFrame();
    EXPECT_EQ(2, nS(second));
    EXPECT_TRUE(protocol::FrameView(second).moreSegments());
    // A new request acknowledging the second segment gets the third.
    s.driver.link.sequence().set_nRClient(3);
    link.sendFrame(protocol::buildFrame(toMeter, s.driver.link.sequence().IFrameToServer(true),
                                        testing_support::getRequest(8, "0.0.1.0.0.255", 2)));
    Bytes third = nextFrame();
    EXPECT_EQ(3, nS(third));
    EXPECT_FALSE(protocol::FrameView(third).moreSegments());
    Bytes joined = protocol::FrameView(first).informationFrom(3 + 4);
    for (const Bytes* segment : {&second, &third}) {
        Bytes part = protocol::FrameView(*segment).informationFrom(0);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(data, joined);
    // The request was taken (N(R) 3 on the meter's side) but never answered.
    s.driver.link.sequence().set_nRClient(4);
    link.sendFrame(protocol::buildFrame(toMeter, s.driver.link.sequence().SFrame(0)));
    Bytes rr = nextFrame();
    EXPECT_EQ(protocol::FrameType::Supervisory, protocol::frameType(protocol::FrameView(rr).control()));
    EXPECT_EQ(3, protocol::IFrameFServer::from(protocol::FrameView(rr).control()).nR);
}

// A second association request while one is open is recorded: a sound
// client sends none; a new SNRM ends the association before the next.
TEST(MeterSession, RecordsAnAssociationRequestInAnOpenAssociation) {
    SimSession s;
    ASSERT_TRUE(associate(s.driver, password));
    ASSERT_TRUE(associate(s.driver, password));
    EXPECT_EQ(0, s.engine.aarqsInOpenAssociation());
    s.driver.link.sendInformation(testing_support::aarq(password), testing_support::aarqPassword);
    EXPECT_FALSE(s.driver.link.GetBuffer(true).empty());
    EXPECT_EQ(1, s.engine.aarqsInOpenAssociation());
}

TEST(MeterSession, DatablocksReassembleToTheWholeData) {
    MeterDescription meter = metersim::plainMeter();
    meter.blockSize = 200;
    meter.maxInformation = 64;  // and every block in several segments
    Bytes data = counters(100, true);
    meter.set(7, "0.0.99.1.0.255", 2, data);
    SimSession s(meter);
    ASSERT_TRUE(associate(s.driver, password));
    Bytes reply = get(s.driver, 7, "0.0.99.1.0.255", 2);
    // The client leaves out the first block's array header 01 82 00 64.
    EXPECT_EQ(Bytes(data.begin() + 4, data.end()), reply);
    std::optional<protocol::DlmsData> decoded = protocol::CreateHT(reply, true);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(100u, decoded->size());
    EXPECT_EQ(100, decoded->values.back().integer().value_or(0));

    std::vector<Bytes> nextRequests;
    for (const Bytes& frame : s.engine.received()) {
        Bytes info = protocol::FrameView(frame).informationFrom(0);
        if (info.size() > 4 && info[3] == 0xC0 && info[4] == 0x02) nextRequests.push_back(info);
    }
    ASSERT_EQ(2u, nextRequests.size());
    EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0xC0, 0x02, 0x81, 0x00, 0x00, 0x00, 0x01}), nextRequests[0]);
    EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0xC0, 0x02, 0x81, 0x00, 0x00, 0x00, 0x02}), nextRequests[1]);
}

TEST(MeterSession, SixtyDaysOfFourChannelProfileFitTheDefaultLimits) {
    testing_support::PinnedTimeZone zone("MSK-3");
    long start = testing_support::localTime(2024, 1, 1);
    std::vector<Bytes> records;
    for (long t = start; t < start + 60 * 86400; t += 1800) {
        records.push_back(encode::structure({encode::octets(encode::dateTime(t)), encode::u8(0), encode::nullData(),
                                             encode::nullData(), encode::u32(1000), encode::u32(0),
                                             encode::u32(250), encode::u32(7)}));
    }
    MeterDescription meter = metersim::plainMeter();
    meter.blockSize = 1024;
    meter.onGet(7, "0.0.99.1.0.255", 2, [&](const metersim::GetRequest& request) -> std::optional<Bytes> {
        if (!metersim::parseRange(request.access)) return std::nullopt;
        return encode::longArray(records);
    });
    SimSession s(meter);
    ASSERT_TRUE(associate(s.driver, password));
    Bytes access{0x01, 0x02, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00, 0x09, 0x0C};
    Bytes from = encode::dateTime(start), to = encode::dateTime(start + 61 * 86400);
    access.insert(access.end(), from.begin(), from.end());
    access.insert(access.end(), {0x09, 0x0C});
    access.insert(access.end(), to.begin(), to.end());
    access.insert(access.end(), {0x06, 0x00, 0x00, 0x00, 0x00});

    Bytes reply = get(s.driver, 7, "0.0.99.1.0.255", 2, access);
    ASSERT_GT(reply.size(), 100000u);
    std::optional<protocol::DlmsData> decoded = protocol::CreateHT(reply, true);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(2880u * 8, decoded->size());
    EXPECT_EQ(2880, decoded->structures);
}

TEST(MeterSession, RefusedPasswordTurnsEveryRequestIntoTheExceptionShape) {
    SimSession s;
    // The meter answers the association request, so the client goes on.
    ASSERT_TRUE(associate(s.driver, "wrong"));
    EXPECT_FALSE(s.engine.associated());
    Bytes reply = get(s.driver, 8, "0.0.1.0.0.255", 2);
    EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xD8, 0x01, 0x01}), reply);
    EXPECT_FALSE(protocol::decodeReply(s.driver, reply, true).has_value());
    EXPECT_TRUE(s.driver.log.has("Error reading data: password incorrect!", tools::MSG_ERROR));
}

TEST(MeterSession, UnknownObjectGivesAOneByteReply) {
    SimSession s;
    ASSERT_TRUE(associate(s.driver, password));
    EXPECT_EQ(Bytes{0x04}, get(s.driver, 3, "1.2.3.4.5.6", 2));
    Bytes serial = get(s.driver, 1, "0.0.96.1.0.255", 2);
    EXPECT_EQ(encode::octets({'1', '0', '0', '0', '0', '0', '0', '1'}), serial);
}

TEST(MeterSession, DisconnectAndFramesOutsideTheLink) {
    SimSession s;
    ASSERT_TRUE(associate(s.driver, password));
    s.driver.link.sendCommand(protocol::DISC);
    EXPECT_EQ(Bytes{protocol::UA}, s.driver.link.GetBuffer());
    EXPECT_FALSE(s.engine.associated());
    // The link sends nothing of the old link after its DISC: the request goes on the line by hand.
    Bytes request = protocol::buildFrame(protocol::toServer(s.driver.link.address()),
                                         s.driver.link.sequence().IFrameToServer(true),
                                         testing_support::getRequest(8, "0.0.1.0.0.255", 2));
    s.line.send(0, request.data(), static_cast<int>(request.size()));
    EXPECT_EQ(Bytes{protocol::DM}, s.driver.link.GetBuffer());
    s.driver.link.sendCommand(protocol::DISC);
    EXPECT_EQ(Bytes{protocol::DM}, s.driver.link.GetBuffer());

    // Another meter's address on the same line: no answer at all.
    s.driver.link.setAddress({0x11, 2, 0x03});
    s.driver.link.sendCommand(protocol::SNRM, testing_support::snrmParameters);
    EXPECT_TRUE(s.driver.link.GetBuffer().empty());
    EXPECT_EQ(0u, s.line.unread());
}

TEST(MeterSession, ShortNameReadsForALinkWithoutAuthentication) {
    MeterDescription meter;
    meter.address = {1, 17, 0x21};
    meter.setShortName(0xFF08, encode::visible("P06"));
    SimSession s(meter);
    s.driver.link.setAddress({meter.address.upper, meter.address.lower, meter.address.client});
    s.driver.link.sendCommand(protocol::SNRM);
    ASSERT_EQ(Bytes{protocol::UA}, s.driver.link.GetBuffer());
    s.driver.link.sendInformation({0xE6, 0xE6, 0x00, 0x60, 0x20, 0x80, 0x02, 0x07, 0x80, 0xA1, 0x09, 0x06, 0x07,
                                   0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x02, 0xBE, 0x0F, 0x04, 0x0D, 0x01, 0x00,
                                   0x00, 0x00, 0x06, 0x5F, 0x04, 0x00, 0x18, 0x02, 0x20, 0x00, 0x00});
    Bytes aare = s.driver.link.GetBuffer();
    ASSERT_GT(aare.size(), 15u);
    EXPECT_EQ(0x02, aare[15]);  // short-name context echoed
    s.driver.link.sendInformation({0xE6, 0xE6, 0x00, 0x05, 0x01, 0x02, 0xFF, 0x08});
    EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0x0C, 0x01, 0x00, 0x0A, 0x03, 'P', '0', '6'}), s.driver.link.GetBuffer());
}

// What a fault does to the frame it hits, and how the client ends the read.
struct FaultCase {
    Fault fault;
    bool onFirstFrame;
    bool recovered;
    const char* message;
};

class MeterFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MeterFaults, EachFaultEndsInTheLinkResultAndTheLinkGoesOn) {
    const FaultCase& c = GetParam();
    MeterDescription meter = metersim::plainMeter();
    Bytes data = counters(60);  // 7 + 302 bytes: three segments
    meter.set(3, "1.1.1.8.0.255", 2, data);
    SimSession s(meter);
    // A client that lost count of the link opens the association anew, as the drivers do.
    s.driver.link.onSequenceLost([&] { return associate(s.driver, password); });
    ASSERT_TRUE(associate(s.driver, password));
    int firstReplyFrame = s.engine.framesSent();
    s.engine.injectFault(c.fault, firstReplyFrame + (c.onFirstFrame ? 0 : 1));

    Bytes reply = get(s.driver, 3, "1.1.1.8.0.255", 2);
    if (c.recovered) {
        EXPECT_EQ(data, reply);
        EXPECT_GE(s.driver.log.count(c.message), 1) << c.message;
    } else {
        EXPECT_TRUE(reply.empty());
        EXPECT_TRUE(s.driver.log.has(c.message, tools::MSG_ERROR)) << c.message;
    }
    // Whatever the meter left on the line, the next request gets its answer.
    EXPECT_EQ(data, get(s.driver, 3, "1.1.1.8.0.255", 2));
}

INSTANTIATE_TEST_SUITE_P(
    FirstAndLaterFrames, MeterFaults,
    ::testing::Values(FaultCase{Fault::Silence, true, false, "Error reading data: no data!"},
                      FaultCase{Fault::Truncate, true, false, "Error reading data: wrong length!"},
                      FaultCase{Fault::DropByte, true, false, "Error reading data: wrong length!"},
                      FaultCase{Fault::OversizedLength, true, false, "Error reading data: wrong length!"},
                      FaultCase{Fault::CorruptFcs, true, false, "Error reading data: CRC error!"},
                      FaultCase{Fault::Silence, false, true, "Read timeout. Repeat."},
                      FaultCase{Fault::Truncate, false, true, "Read timeout. Repeat."},
                      FaultCase{Fault::DropByte, false, true, "Read timeout. Repeat."},
                      FaultCase{Fault::OversizedLength, false, true, "Read timeout. Repeat."},
                      // Inside a reply a bad frame is asked for again.
                      FaultCase{Fault::CorruptFcs, false, true, "CRC error. Repeat."}));

// A meter on a bad line: the reply to one attribute comes spoiled whenever
// it is asked for, every frame of it, while the others answer; or the meter
// cuts that reply short, each frame whole.
TEST(MeterOnABadLine, AReplyTheDescriptionSpoilsComesSpoiledAtEveryRequest) {
    struct Case {
        metersim::ReplyDamage damage;
        const char* message;
        Bytes reply;
    } cases[] = {
        {{Fault::CorruptFcs, std::nullopt}, "Error reading data: CRC error!", {}},
        {{Fault::Silence, std::nullopt}, "Error reading data: no data!", {}},
        {{Fault::Truncate, std::nullopt}, "Error reading data: wrong length!", {}},
        // C4 01 invoke 00, then two bytes of the Data.
        {{std::nullopt, 6}, "", {0x01, 0x3C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MeterDescription meter = metersim::plainMeter();
        const Bytes data = counters(60);  // three segments
        meter.set(3, "1.1.1.8.0.255", 2, data);
        meter.set(3, "1.1.2.8.0.255", 2, data);
        meter.damagedGets[metersim::CosemAttribute::of(3, "1.1.1.8.0.255", 2)] = c.damage;
        SimSession s(meter);
        s.driver.link.onSequenceLost([&] { return associate(s.driver, password); });
        ASSERT_TRUE(associate(s.driver, password));
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(c.reply, get(s.driver, 3, "1.1.1.8.0.255", 2));
            EXPECT_EQ(data, get(s.driver, 3, "1.1.2.8.0.255", 2));
        }
        if (*c.message) {
            EXPECT_EQ(2, s.driver.log.count(c.message));
        }
    }
}

TEST(MeterFaultsOnBlocks, ALostBlockIsAskedForAgain) {
    MeterDescription meter = metersim::plainMeter();
    meter.blockSize = 100;
    Bytes data = counters(60, true);
    meter.set(7, "0.0.99.1.0.255", 2, data);
    SimSession s(meter);
    ASSERT_TRUE(associate(s.driver, password));
    // The answer to the first next-block request: request, block 1, block 2.
    s.engine.injectFault(Fault::Silence, s.engine.framesSent() + 1);
    EXPECT_EQ(Bytes(data.begin() + 4, data.end()), get(s.driver, 7, "0.0.99.1.0.255", 2));
    EXPECT_EQ(1, s.driver.log.count("Read timeout. Repeat."));
}

TEST(SilentMeter, EveryAttemptEndsWithNoDataUntilItAnswers) {
    SimSession s;
    s.engine.injectFault(Fault::Silence, 0, 3);
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(associate(s.driver, password));
    EXPECT_EQ(3, s.driver.log.count("Error reading data: no data!"));
    EXPECT_TRUE(associate(s.driver, password));
}

TEST(MeterNames, ThePlainMeterIsKnownByName) {
    EXPECT_TRUE(metersim::namedMeter("plain").has_value());
    EXPECT_FALSE(metersim::namedMeter("nonesuch").has_value());
}

TEST(MeterEncoding, LengthsAndDateTimesRoundTrip) {
    testing_support::PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    EXPECT_EQ(Bytes{0x7F}, encode::length(127));
    EXPECT_EQ((Bytes{0x81, 0x80}), encode::length(128));
    EXPECT_EQ((Bytes{0x82, 0x01, 0x00}), encode::length(256));
    for (long t : {testing_support::localTime(2024, 3, 31, 4, 0, 1), testing_support::localTime(2024, 10, 27, 2, 59)}) {
        Bytes dt = encode::dateTime(t);
        EXPECT_EQ(t, encode::parseDateTime(dt.data(), dt.size()).value_or(0));
    }
    // A meter set to this zone states its offset in force, summer hour included.
    const encode::ClockZone statingItsZone{std::nullopt, true};
    EXPECT_EQ((Bytes{0x07, 0xE8, 0x07, 0x0F, 0x01, 0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x4C, 0x80}),
              encode::dateTime(testing_support::utcTime(2024, 7, 15, 9, 0), statingItsZone));
    EXPECT_EQ((Bytes{0x07, 0xE8, 0x01, 0x0F, 0x01, 0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x88, 0x00}),
              encode::dateTime(testing_support::utcTime(2024, 1, 15, 10, 0), statingItsZone));
    for (long t : {testing_support::utcTime(2024, 10, 27, 0, 30), testing_support::utcTime(2024, 10, 27, 1, 30)}) {
        Bytes dt = encode::dateTime(t, statingItsZone);
        EXPECT_EQ(t, encode::parseDateTime(dt.data(), dt.size()).value_or(0));
    }
    Bytes unspecified{0xFF, 0xFF, 0x03, 0x11, 0x00, 0x08, 0x05, 0x09, 0xFF, 0xFF, 0xFF, 0x80};
    EXPECT_FALSE(encode::parseDateTime(unspecified.data(), unspecified.size()).has_value());
    EXPECT_FALSE(encode::parseObis("1.2.3.4.5").has_value());
    EXPECT_FALSE(encode::parseObis("1.2.3.4.5.256").has_value());
    EXPECT_FALSE(encode::parseObis("1.2.x.4.5.6").has_value());
}

}  // namespace

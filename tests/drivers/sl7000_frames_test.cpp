// What the SL7000 driver puts on the wire: link set-up, association, GET,
// clock SET and range read, byte for byte, and the date-time conversions.

#include <gtest/gtest.h>

#include "helpers/sl7000_session.h"
#include "profile.h"
#include "summer_time_rows.h"

namespace {

using protocol::Bytes;
using protocol::SL;
using testing_support::Sl7000Session;

const Bytes kClockGet{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class Frames : public ::testing::Test {
protected:
    testing_support::PinnedTimeZone zone{"MSK-3"};
    // Sunday 10 March 2024, 10:20:00 local time.
    testing_support::FakeClock clock{testing_support::localTime(2024, 3, 10, 10, 20, 0)};
};

TEST_F(Frames, LinkSetUpAssociationFirstGetAndDisconnectAtAddressOne) {
    Sl7000Session s;
    ASSERT_TRUE(s.open());
    ASSERT_NE(0, s.driver.getTime());
    s.driver.CloseSession();

    std::vector<Bytes> sent = s.sent();
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ((Bytes{0x7E, 0xA0, 0x1B, 0x00, 0x22, 0x00, 0x03, 0x03, 0x93, 0x2D, 0x28, 0x81, 0x80, 0x0C, 0x05,
                     0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x01, 0x01, 0x08, 0x01, 0x01, 0x05, 0x13, 0x7E}),
              sent[0]);
    Bytes aarq(sent[1].begin() + 11, sent[1].end() - 3);
    EXPECT_EQ(SL::associationRequest("ABCDEFGH"), aarq);
    EXPECT_EQ((Bytes{0x7E, 0xA0, 0x0A, 0x00, 0x22, 0x00, 0x03, 0x03, 0x31, 0x29, 0x84, 0x7E}), sent[2]);
    EXPECT_EQ((Bytes{0x7E, 0xA0, 0x1C, 0x00, 0x22, 0x00, 0x03, 0x03, 0x32, 0xB6, 0x5B, 0xE6, 0xE6, 0x00, 0xC0, 0x01,
                     0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x65, 0xD7, 0x7E}),
              sent[3]);
    EXPECT_EQ((Bytes{0x7E, 0xA0, 0x0A, 0x00, 0x22, 0x00, 0x03, 0x03, 0x53, 0x3D, 0xC4, 0x7E}), sent[4]);
    EXPECT_FALSE(s.driver.associated());
}

TEST_F(Frames, AssociationRequestCarriesEightPasswordBytes) {
    const Bytes head{0xE6, 0xE6, 0x00, 0x60, 0x36, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01,
                     0x01, 0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAC,
                     0x0A, 0x80, 0x08};
    // Conformance 00 38 1D: attribute 0 and block transfer with get proposed
    // besides get, set, selective access and action; PDU size 00 00 kept.
    const Bytes tail{0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06,
                     0x5F, 0x1F, 0x04, 0x00, 0x00, 0x38, 0x1D, 0x00, 0x00};
    struct Case {
        std::string password;
        Bytes sent;
    };
    for (const Case& c : {Case{"abcd", {'a', 'b', 'c', 'd', 0, 0, 0, 0}},
                          Case{"0123456789", bytesOf("01234567")}, Case{"", Bytes(8, 0)}}) {
        Bytes expected = head;
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(59u, expected.size());
        EXPECT_EQ(expected, SL::associationRequest(c.password)) << c.password;
    }
}

TEST_F(Frames, PasswordNeverReachesTheLog) {
    metersim::Sl7000Data data;
    data.password = "SECRET12";
    Sl7000Session s(data);
    ASSERT_TRUE(s.open());
    std::string log = s.log();
    EXPECT_NE(std::string::npos, log.find("Sending password: "));
    EXPECT_NE(std::string::npos, log.find("0A 80 08 ** ** ** ** ** ** ** ** BE 10"));
    EXPECT_EQ(std::string::npos, log.find("SECRET12"));
    EXPECT_EQ(std::string::npos, log.find("53 45 43 52 45 54 31 32"));
}

TEST_F(Frames, AddressTextGivesTheLowerAddressBytes) {
    struct Case {
        std::string address;
        unsigned short meter;
        unsigned char high, low;
    };
    for (const Case& c : {Case{"5", 5, 0x00, 0x0B}, Case{"200", 200, 0x02, 0x91}, Case{"16383", 0x3FFF, 0xFE, 0xFF},
                          Case{"", 0, 0x00, 0x01}, Case{"meter", 0, 0x00, 0x01}}) {
        metersim::Sl7000Data data;
        data.lowerAddress = c.meter;
        Sl7000Session s(data);
        s.driver.address = c.address;
        ASSERT_TRUE(s.open()) << c.address;
        Bytes snrm = s.sent().front();
        EXPECT_EQ(c.high, snrm[5]) << c.address;
        EXPECT_EQ(c.low, snrm[6]) << c.address;
    }
}

TEST_F(Frames, SecondHandshakeWhileAssociatedSendsNothing) {
    Sl7000Session s;
    ASSERT_TRUE(s.open());
    std::size_t before = s.sent().size();
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(before, s.sent().size());
}

TEST_F(Frames, HandshakeFailsWhenTheMeterNeverAnswers) {
    metersim::Sl7000Data data;
    data.lowerAddress = 9;  // the driver calls address 1: nobody answers
    Sl7000Session s(data);
    EXPECT_FALSE(s.driver.HandShakeRemoute(3));
    EXPECT_FALSE(s.driver.associated());
    std::string log = s.log();
    EXPECT_NE(std::string::npos, log.find("Not recive"));
    EXPECT_NE(std::string::npos, log.find("Error connection to meter!"));
}

TEST_F(Frames, InitReplacesNumbersBelowOneByDefaults) {
    Sl7000Session s;
    s.driver.init(&s.line, s.logs.path() + "/", "1", 3, 0, -1, 0, 0, 0, 0, 0);
    EXPECT_EQ(180, s.driver.sendPause);
    EXPECT_EQ(3000, s.driver.readTimeout);
    EXPECT_EQ(800, s.driver.secondTimeout);
    EXPECT_EQ(60, s.driver.depth);
    EXPECT_EQ(30, s.driver.interval);
    EXPECT_EQ(10, s.driver.repeats);
    EXPECT_EQ(3, s.driver.feeder());
}

TEST_F(Frames, NullConnectionIsLoggedAndEveryReadFails) {
    Sl7000Session s;
    s.driver.init(nullptr, s.logs.path() + "/", "1", 3, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_NE(std::string::npos, s.log().find("Connection object is null."));
    EXPECT_FALSE(s.driver.HandShakeRemoute(2));
    EXPECT_EQ(0, s.driver.getTime());
    EXPECT_EQ(nullptr, s.driver.getDJournal(0));
}

TEST_F(Frames, ClockIsReadAndSetToTheConcentratorTime) {
    metersim::Sl7000Data data;
    Sl7000Session s(data);
    s.engine.setClockOffset(100);
    ASSERT_TRUE(s.open());
    EXPECT_EQ(tools::now() + 100, s.driver.getTime());

    s.driver.SetTime();
    // Sunday is 7; deviation not specified; no daylight saving in Moscow.
    Bytes set = s.sent().back();
    Bytes info(set.begin() + 11, set.end() - 3);
    EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0xC1, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02,
                     0x00, 0x09, 0x0C, 0x07, 0xE8, 0x03, 0x0A, 0x07, 0x0A, 0x14, 0x00, 0xFF, 0x80, 0x00, 0x00}),
              info);
    EXPECT_EQ(0, s.engine.clockOffset());
    EXPECT_EQ(tools::now(), s.driver.getTime());
    EXPECT_EQ(std::string::npos, s.log().find("Can't sync time with meter"));
}

TEST_F(Frames, RefusedClockSetIsLogged) {
    metersim::MeterDescription meter = metersim::sl7000Meter({});
    meter.onSet(8, "0.0.1.0.0.255", 2, [](const Bytes&) { return false; });
    Sl7000Session s(meter, "ABCDEFGH");
    ASSERT_TRUE(s.open());
    s.driver.SetTime();
    EXPECT_NE(std::string::npos, s.log().find("Can't sync time with meter"));
}

TEST_F(Frames, GetRequestAndRangeReadInformationFields) {
    EXPECT_EQ(kClockGet, SL::CreateQueryData(8, 2, "0.0.1.0.0.255"));
    EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x07, 0x00, 0x01, 0x62, 0x01, 0x00, 0x69, 0x02, 0x00}),
              SL::CreateQueryData(7, 2, "0.1.98.1.0.105"));

    // Begin Friday 1 March 2024 00:30, end Sunday 10 March 2024 10:20.
    Bytes range = protocol::rangeRequest(testing_support::localTime(2024, 3, 1, 0, 30), tools::now());
    EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x07, 0x00, 0x00, 0x63, 0x01, 0x00, 0xFF, 0x02,
                     0x01, 0x01, 0x02, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00, 0x09, 0x0C, 0x07, 0xE8, 0x03, 0x01,
                     0x05, 0x00, 0x1E, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0x09, 0x0C, 0x07, 0xE8, 0x03, 0x0A, 0x00,
                     0x0A, 0x14, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0x06, 0x00, 0x00, 0x00, 0x00}),
              range);
    EXPECT_EQ(57u, range.size());
}

TEST_F(Frames, SmallHelpers) {
    EXPECT_EQ("1,1,5,29,255", SL::BytesToLogName({0x01, 0x01, 0x05, 0x1D, 0x00, 0xFF}));
    EXPECT_DOUBLE_EQ(1.0, SL::pow(10, 0));
    EXPECT_DOUBLE_EQ(1000.0, SL::pow(10, 3));
    EXPECT_DOUBLE_EQ(0.01, SL::pow(10, -2));
}

// A value as the decoder hands it over, its content in bytes, which outlive it.
protocol::DlmsValue leaf(protocol::DlmsKind kind, unsigned char tag, const Bytes& bytes) {
    return protocol::DlmsValue(kind, tag, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}
protocol::DlmsValue dateTimeValue(const Bytes& bytes) { return leaf(protocol::KIND_BYTES, 0x09, bytes); }

// A received date-time and the Unix time it reads as; -1: not a date-time.
struct ReadCase {
    const char* what;
    Bytes bytes;
    long expected;
};

void expectReadAs(const std::vector<ReadCase>& cases, long reference) {
    for (const ReadCase& c : cases) {
        protocol::DlmsValue v = dateTimeValue(c.bytes);
        std::optional<long> t = SL::GetDT(reference, &v);
        if (c.expected < 0) {
            EXPECT_FALSE(t) << c.what;
        } else {
            EXPECT_EQ(c.expected, t.value_or(0)) << c.what;
        }
    }
}

TEST_F(Frames, ReceivedDateTimes) {
    long reference = tools::now();  // 10 March 2024 10:20:00
    expectReadAs({
        {"all fields", {0x07, 0xE7, 0x0C, 0x1F, 0x00, 0x17, 0x3B, 0x3A, 0xFF, 0x80, 0x00, 0x00},
         testing_support::localTime(2023, 12, 31, 23, 59, 58)},
        {"year and hour not specified", {0xFF, 0xFF, 0x02, 0x05, 0xFF, 0xFF, 0x1E, 0xFF, 0xFF, 0x80, 0x00, 0x80},
         testing_support::localTime(2024, 2, 5, 0, 30, 0)},
        {"month and day not specified", {0x07, 0xE3, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0xFF, 0x80, 0x00, 0x00},
         testing_support::localTime(2019, 3, 10, 1, 2, 3)},
        {"month 13", {0x07, 0xE7, 0x0D, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}, -1},
        {"hour 24", {0x07, 0xE7, 0x01, 0x01, 0x00, 0x18, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}, -1},
        {"eleven bytes", {0x07, 0xE7, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00}, -1},
        // Days the month does not have would roll over into the next month.
        {"31 November", {0x07, 0xE7, 0x0B, 0x1F, 0xFF, 0x0C, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}, -1},
        {"29 February 2023", {0x07, 0xE7, 0x02, 0x1D, 0xFF, 0x0C, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}, -1},
        {"29 February 2024", {0x07, 0xE8, 0x02, 0x1D, 0xFF, 0x0C, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00},
         testing_support::localTime(2024, 2, 29, 12, 0, 0)},
        // The data base keeps 32-bit times: 2100 would wrap to 1964.
        {"year 2100", {0x08, 0x34, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}, -1},
        {"year 2037", {0x07, 0xF5, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00},
         testing_support::localTime(2037, 1, 1, 0, 0, 0)},
    }, reference);
    const Bytes one{0, 0, 0, 1};
    protocol::DlmsValue number = leaf(protocol::KIND_WORD, 0x06, one);
    EXPECT_FALSE(SL::GetDT(reference, &number));
    EXPECT_FALSE(SL::GetDT(reference, nullptr));
}

// The clock SET's date-time for Sunday 2013-03-17 08:05:09 local time: day
// of week 7, the real second, hundredths FF, deviation 80 00 (not
// specified), status 80 only where daylight saving is in force that day.
TEST(ClockSetDateTime, SundayWithTheRealSecondAndTheZonesDaylightSaving) {
    struct Case {
        const char* zone;
        unsigned char status;
    };
    // Dublin is on GMT, its winter, which tzdata marks as daylight saving;
    // Sydney on summer time.
    for (const Case& c : {Case{"MSK-3", 0x00}, Case{"EST5EDT,M3.2.0,M11.1.0", 0x80},
                          Case{"CET-1CEST,M3.5.0,M10.5.0/3", 0x00}, Case{"Europe/Dublin", 0x00},
                          Case{"Australia/Sydney", 0x80}}) {
        testing_support::PinnedTimeZone zone{c.zone};
        protocol::DateTime12 expected{0x07, 0xDD, 0x03, 0x11, 0x07, 0x08, 0x05, 0x09, 0xFF, 0x80, 0x00, c.status};
        EXPECT_EQ(expected, SL::TimeToByteArray12(testing_support::localTime(2013, 3, 17, 8, 5, 9))) << c.zone;
    }
    // The range read keeps its own form: second and hundredths FF, the
    // deviation not specified as the standard writes it (80 00), status FF.
    testing_support::PinnedTimeZone zone{"MSK-3"};
    protocol::DateTime12 range{0x07, 0xDD, 0x03, 0x11, 0x00, 0x08, 0x05, 0xFF, 0xFF, 0x80, 0x00, 0xFF};
    EXPECT_EQ(range, protocol::UTC(testing_support::localTime(2013, 3, 17, 8, 5, 9)).bytes);
}

// A date-time that states its deviation (minutes, UTC = local + deviation)
// is the meter's wall clock at it; one without keeps the concentrator's local
// time, also where its deviation is one no clock can have.
TEST_F(Frames, ReceivedDateTimesWithADeviation) {
    long reference = tools::now();  // 10 March 2024 10:20:00 MSK, 07:20:00 UTC
    expectReadAs({
        {"a clock on UTC", {0x07, 0xE8, 0x03, 0x0A, 0x07, 0x07, 0x14, 0x00, 0xFF, 0x00, 0x00, 0x00}, reference},
        {"a clock on MSK that says so", {0x07, 0xE8, 0x03, 0x0A, 0x07, 0x0A, 0x14, 0x00, 0xFF, 0xFF, 0x4C, 0x00},
         reference},
        {"UTC+1 without daylight saving", {0x07, 0xE8, 0x03, 0x0A, 0x07, 0x08, 0x14, 0x00, 0xFF, 0xFF, 0xC4, 0x00},
         reference},
        {"UTC+1 in summer time, UTC+2 in force", {0x07, 0xE8, 0x03, 0x0A, 0x07, 0x09, 0x14, 0x00, 0xFF, 0xFF, 0x88, 0x80},
         reference},
        {"a summer-time status moves nothing", {0x07, 0xE8, 0x03, 0x0A, 0x07, 0x08, 0x14, 0x00, 0xFF, 0xFF, 0xC4, 0x80},
         reference},
        {"date not specified, on UTC", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x17, 0x1E, 0x00, 0xFF, 0x00, 0x00, 0x00},
         testing_support::localTime(2024, 3, 11, 2, 30, 0)},
        {"deviation not specified", {0x07, 0xE8, 0x03, 0x0A, 0x07, 0x07, 0x14, 0x00, 0xFF, 0x80, 0x00, 0x00},
         testing_support::localTime(2024, 3, 10, 7, 20, 0)},
        {"deviation FF FF, as older peers leave it unspecified",
         {0x07, 0xE8, 0x03, 0x0A, 0x07, 0x07, 0x14, 0x00, 0xFF, 0xFF, 0xFF, 0x00},
         testing_support::localTime(2024, 3, 10, 7, 20, 0)},
        {"deviation beyond 720", {0x07, 0xE8, 0x03, 0x0A, 0x07, 0x07, 0x14, 0x00, 0xFF, 0x02, 0xD1, 0x00},
         testing_support::localTime(2024, 3, 10, 7, 20, 0)},
        {"31 November on UTC", {0x07, 0xE7, 0x0B, 0x1F, 0xFF, 0x0C, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}, -1},
    }, reference);
}

// What is sent to a meter whose clock states a deviation is its own wall
// clock in that deviation: the clock write and the range read alike.
TEST_F(Frames, DateTimesSentInTheMetersZone) {
    long t = testing_support::localTime(2024, 3, 10, 10, 20, 5);
    const Bytes utcClock{0x07, 0xE8, 0x03, 0x0A, 0x07, 0x07, 0x14, 0x05, 0xFF, 0x00, 0x00, 0x00};
    protocol::DlmsValue read = dateTimeValue(utcClock);
    protocol::MeterZone utc = protocol::MeterZone::of(&read);
    ASSERT_EQ(std::optional<int>(0), utc.deviation);
    EXPECT_EQ((protocol::DateTime12{0x07, 0xE8, 0x03, 0x0A, 0x07, 0x07, 0x14, 0x05, 0xFF, 0x00, 0x00, 0x00}),
              SL::TimeToByteArray12(t, utc));
    EXPECT_EQ((protocol::DateTime12{0x07, 0xE8, 0x03, 0x0A, 0x00, 0x07, 0x14, 0xFF, 0xFF, 0x00, 0x00, 0x00}),
              protocol::UTC(t, utc).bytes);
    protocol::MeterZone moscow{-180, false};
    EXPECT_EQ((protocol::DateTime12{0x07, 0xE8, 0x03, 0x0A, 0x07, 0x0A, 0x14, 0x05, 0xFF, 0xFF, 0x4C, 0x00}),
              SL::TimeToByteArray12(t, moscow));
    // A clock that states none keeps today's form.
    const Bytes localClock{0x07, 0xE8, 0x03, 0x0A, 0x07, 0x0A, 0x14, 0x05, 0xFF, 0x80, 0x00, 0x00};
    protocol::DlmsValue none = dateTimeValue(localClock);
    EXPECT_FALSE(protocol::MeterZone::of(&none).deviation);
    EXPECT_EQ(SL::TimeToByteArray12(t), SL::TimeToByteArray12(t, protocol::MeterZone::of(&none)));
}

// Date-times as meters in zones with summer time write them: the deviation
// is the offset in force, the summer hour included, the status only saying
// that summer time is in force. Each reads as its instant on a concentrator in
// its own zone and in Moscow, and what the driver sends such a meter (clock
// SET, range) is its wall clock with the deviation and status it stated.
TEST(DateTimesOfZonesWithSummerTime, ReadAndWrittenWithTheOffsetInForce) {
    for (const testing_support::ZonedDateTime& c : testing_support::summerTimeRows()) {
        for (const char* concentrator : {c.zone, "MSK-3"}) {
            testing_support::PinnedTimeZone zone{concentrator};
            protocol::DlmsValue read = dateTimeValue(c.bytes);
            EXPECT_EQ(c.instant, SL::GetDT(c.instant - 5 * 86400, &read).value_or(0)) << c.what << " in " << concentrator;

            const protocol::MeterZone meter = protocol::MeterZone::of(&read);
            protocol::DateTime12 sent;
            std::copy(c.bytes.begin(), c.bytes.end(), sent.begin());
            sent[8] = 0xFF;  // hundredths not specified
            EXPECT_EQ(sent, SL::TimeToByteArray12(c.instant, meter)) << c.what << " in " << concentrator;
            const Bytes set = SL::clockSetRequest(c.instant, meter);
            EXPECT_EQ(Bytes(sent.begin(), sent.end()), Bytes(set.end() - 12, set.end())) << c.what;
            protocol::DateTime12 range = protocol::UTC(c.instant, meter).bytes;
            sent[7] = 0xFF;       // a range's second not specified
            range[4] = sent[4];   // its day of week keeps its own form (Sunday 0)
            EXPECT_EQ(sent, range) << c.what << " in " << concentrator;
        }
    }
}

TEST(DateTimesAcrossDaylightSaving, WinterDateReadInSummerKeepsItsWallClock) {
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    long summer = testing_support::localTime(2024, 4, 10, 12, 0, 0);
    const Bytes marchBytes{0x07, 0xE8, 0x03, 0x14, 0xFF, 0x0A, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00};
    protocol::DlmsValue march = dateTimeValue(marchBytes);
    EXPECT_EQ(testing_support::localTime(2024, 3, 20, 10, 0, 0), SL::GetDT(summer, &march));

    // 03:30 on 27 October happens twice: the clock status's summer-time bit
    // tells which, on whatever side of the change the reference lies; a
    // status not specified leaves it to the order of the records, the earlier
    // when nothing is told.
    const long before = testing_support::localTime(2024, 10, 27, 2, 0, 0);
    const long first = before + 90 * 60;
    const long second = before + 150 * 60;
    struct Status {
        unsigned char byte;
        tools::ClockTimeEvidence order;
        long expected;
    };
    const Status statuses[] = {{0x80, tools::ClockTimeEvidence::notBefore(second), first},
                               {0x00, tools::ClockTimeEvidence::none(), second},
                               {0xFF, tools::ClockTimeEvidence::none(), first},
                               {0xFF, tools::ClockTimeEvidence::notBefore(first + 60), second},
                               {0x88, tools::ClockTimeEvidence::notAfter(first + 60), first}};
    for (const Status& status : statuses) {
        Bytes twiceBytes{0x07, 0xE8, 0x0A, 0x1B, 0xFF, 0x03, 0x1E, 0x00, 0xFF, 0x80, 0x00, status.byte};
        protocol::DlmsValue twice = dateTimeValue(twiceBytes);
        for (long reference : {before, before + 4 * 3600}) {
            EXPECT_EQ(status.expected, SL::GetDT(reference, &twice, status.order))
                << "status " << static_cast<int>(status.byte) << ", reference " << reference;
        }
    }
}

}  // namespace

// The SL7000 driver against the simulator's faults and a proxy that spoils
// the meter's frames on loopback TCP: nothing a lost, repeated, late or bad
// frame does may cost a reading, and a line that floods ends the read; values
// and dates the meter cannot mean are not stored.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "helpers/sl7000_polled.h"
#include "helpers/sl7000_session.h"

namespace {

using metersim::Fault;
using metersim::Sl7000Data;
using protocol::Bytes;
using testing_support::FrameFault;
using testing_support::Line;
using testing_support::PolledSl7000;
using testing_support::Sl7000Session;
namespace encode = metersim::encode;

using testing_support::kDay;
// The meter's frames of a session: 0 the UA, 1 the association response.
constexpr int kAssociationResponse = 1;

// Every SNRM starts the sequence numbers again, so a retried association
// after a lost or spoiled response is taken by the meter: SNRM, UA, one
// AARQ and its AARE, as an ordinary retry, never a second AARQ in the
// association it opened.
TEST(RetriedAssociation, SucceedsAfterALostOrSpoiledResponse) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    const std::string outOfStep = "Link out of step with the meter: the association is opened anew.";
    for (Fault fault : {Fault::CorruptFcs, Fault::DropByte, Fault::Silence, Fault::Truncate, Fault::OversizedLength}) {
        Sl7000Session s;
        s.engine.injectFault(fault, kAssociationResponse);
        EXPECT_TRUE(s.driver.HandShakeRemoute(3)) << static_cast<int>(fault);
        EXPECT_NE(0, s.driver.getTime()) << static_cast<int>(fault);
        EXPECT_EQ(0, s.engine.aarqsInOpenAssociation()) << static_cast<int>(fault);
        EXPECT_EQ(std::string::npos, s.log().find(outOfStep)) << static_cast<int>(fault);
    }
    for (FrameFault fault : {FrameFault::Drop, FrameFault::CorruptCheck, FrameFault::Duplicate}) {
        PolledSl7000 m(Sl7000Data{}, Line::Proxied);
        ASSERT_NE(nullptr, m.driver);
        m.proxy->at(kAssociationResponse, fault);
        EXPECT_TRUE(m.driver->HandShakeRemoute(3)) << static_cast<int>(fault);
        EXPECT_NE(0, m.driver->getTime()) << static_cast<int>(fault);
        EXPECT_EQ(1, m.proxy->applied());
        EXPECT_EQ(0, m.engine.aarqsInOpenAssociation()) << static_cast<int>(fault);
    }
}

// Time, channel and value of each record.
using Stored = std::vector<std::tuple<long, int, float>>;
Stored valuesOf(const std::list<DGR>& records) {
    Stored values;
    for (const DGR& r : records) values.emplace_back(r.DT, r.Dr, r.VAL);
    return values;
}

// One frame duplicated, held back until after its own repeat, or spoiled in
// its check sequence, inside a two-day profile read: the profile is whole and
// the reads after it still work.
TEST(ProfileThroughASpoilingLine, LosesNothingToADuplicatedLateOrBadFrame) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    long now = tools::now();
    Sl7000Data data = metersim::demoSl7000(now, 3);
    long from = now - 2 * kDay;
    Stored expected;
    for (const Sl7000Data::ProfileRecord& r : data.profile) {
        if (r.time < from / 60 * 60) continue;
        for (int c = 0; c < 4; ++c) expected.emplace_back(r.time, c + 1, static_cast<float>(*r.values[c] * 0.001));
    }
    for (FrameFault fault : {FrameFault::Duplicate, FrameFault::Late, FrameFault::CorruptCheck}) {
        PolledSl7000 m(data, Line::Proxied);
        ASSERT_NE(nullptr, m.driver);
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        // The configuration and parameter reads take a frame each; then the range reply.
        m.proxy->at(m.proxy->framesFromMeter() + 2 + 20, fault);
        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(from));
        ASSERT_TRUE(profile) << static_cast<int>(fault);
        EXPECT_EQ(expected, valuesOf(*profile)) << static_cast<int>(fault);
        EXPECT_EQ(1, m.proxy->applied());
        std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
        ASSERT_TRUE(multim) << static_cast<int>(fault);
        EXPECT_FLOAT_EQ(50.02f, multim->front().FREQ);
        EXPECT_NE(0, m.driver->getTime());
    }
}

// A line that sends endlessly without a flag ends the read by its time bound
// (the read time-out, here 500 ms), not by its byte bound.
TEST(FloodingLine, EndsTheReadWithinItsTimeBound) {
    PolledSl7000 m(Sl7000Data{}, Line::Proxied);
    ASSERT_NE(nullptr, m.driver);
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    m.proxy->at(m.proxy->framesFromMeter(), FrameFault::Flood);
    EXPECT_EQ(0, m.driver->getTime());
    EXPECT_EQ(1, m.proxy->applied());
}

// ---- values and dates the meter cannot mean ------------------------------------

Bytes impossibleDate() {
    // 31 November 2023, 12:00.
    return encode::octets({0x07, 0xE7, 0x0B, 0x1F, 0xFF, 0x0C, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00});
}

class ImpossibleValues : public ::testing::Test {
protected:
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{testing_support::localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
};

TEST_F(ImpossibleValues, ProfileValuesThatAreNotNumbersAndRecordsWithImpossibleDatesAreNotStored) {
    long last = now / 1800 * 1800;
    Sl7000Data data;
    data.profile.push_back({last - 3600, {1000u, 2000u, 3000u, 4000u}, {}});
    data.profile.push_back({last - 1800, {1100u, 2100u, 3100u, 4100u}, {}});
    data.profile.push_back({last, {1200u, 2200u, 3200u, 4200u}, {}});
    metersim::MeterDescription meter = metersim::sl7000Meter(data);
    // Record 1 with a float NaN and infinity in channels 2 and 3; record 2
    // dated 31 November; record 3 plain.
    auto record = [](const Bytes& date, const std::vector<Bytes>& values) {
        std::vector<Bytes> members{date, encode::u8(8), encode::nullData(), encode::nullData(), encode::nullData()};
        members.insert(members.end(), values.begin(), values.end());
        return encode::structure(members);
    };
    Bytes buffer = encode::array(
        {record(encode::octets(encode::dateTime(last - 3600)),
                {encode::u32(1000), encode::f32(nan), encode::f32(infinity), encode::u32(4000)}),
         record(impossibleDate(), {encode::u32(1100), encode::u32(2100), encode::u32(3100), encode::u32(4100)}),
         record(encode::octets(encode::dateTime(last)),
                {encode::u32(1200), encode::u32(2200), encode::u32(3200), encode::u32(4200)})});
    meter.set(7, "0.0.99.1.0.255", 2, buffer);
    Sl7000Session s(meter, data.password);
    ASSERT_TRUE(s.open());
    std::unique_ptr<std::list<DGR>> profile(s.driver.getDGr(now - kDay));
    ASSERT_TRUE(profile);
    Stored expected{{last - 3600, 1, 1.0f}, {last - 3600, 4, 4.0f}, {last, 1, 1.2f},
                    {last, 2, 2.2f},        {last, 3, 3.2f},        {last, 4, 4.2f}};
    EXPECT_EQ(expected, valuesOf(*profile));
    std::string log = s.log();
    EXPECT_NE(std::string::npos, log.find("Profile data. Skipped 1 records with an impossible date"));
    EXPECT_NE(std::string::npos, log.find("Profile data. Skipped 2 values that are not a number"));
}

TEST_F(ImpossibleValues, ARecordWithAnImpossibleDateStillTakesItsIntervalFromTheUndatedOnesAfterIt) {
    const long last = now / 1800 * 1800;
    // Channel 1 only; a dated record's header is its date and status, an undated one's four null-data.
    auto record = [](const std::optional<Bytes>& date, std::uint32_t value) {
        std::vector<Bytes> members{encode::nullData(), encode::nullData(), encode::nullData()};
        if (date) members.insert(members.begin(), {*date, encode::u8(8)});
        else members.insert(members.begin(), encode::nullData());
        for (const Bytes& v : {encode::u32(value), encode::nullData(), encode::nullData(), encode::nullData()}) members.push_back(v);
        return encode::structure(members);
    };
    const std::nullopt_t undated = std::nullopt;
    struct Case {
        const char* name;
        Bytes buffer;
        Stored expected;
        const char* logged;
    };
    const Case cases[] = {
        {"in the middle: the undated record after it lands one interval later",
         encode::array({record(encode::octets(encode::dateTime(last - 3600)), 1000), record(impossibleDate(), 2000),
                        record(undated, 3000)}),
         {{last - 3600, 1, 1.0f}, {last, 1, 3.0f}},
         "Profile data. Skipped 1 records with an impossible date"},
        {"first of the reply: the undated records after it have no time and are skipped with it",
         encode::array({record(impossibleDate(), 1000), record(undated, 2000),
                        record(encode::octets(encode::dateTime(last - 1800)), 3000), record(undated, 4000)}),
         {{last - 1800, 1, 3.0f}, {last, 1, 4.0f}},
         "Profile data. Skipped 1 undated records with no dated one before them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sl7000Data data;
        data.profile.push_back({last - 3600, {1000u}, {}});
        data.profile.push_back({last, {1000u}, {}});
        metersim::MeterDescription meter = metersim::sl7000Meter(data);
        meter.set(7, "0.0.99.1.0.255", 2, c.buffer);
        Sl7000Session s(meter, data.password);
        ASSERT_TRUE(s.open());
        std::unique_ptr<std::list<DGR>> profile(s.driver.getDGr(now - kDay));
        ASSERT_TRUE(profile);
        EXPECT_EQ(c.expected, valuesOf(*profile));
        for (const DGR& r : *profile) EXPECT_EQ(0, r.DT % 1800) << r.DT;
        EXPECT_NE(std::string::npos, s.log().find(c.logged)) << s.log();
    }
}

TEST_F(ImpossibleValues, BillingInstantValuesAndEventsThatCannotBeAreNotStored) {
    Sl7000Data data = metersim::demoSl7000(now, 1);
    data.billing.resize(2);
    data.billing[0].date = now - 40 * kDay;
    data.billing[1].date = now - 10 * kDay;
    metersim::MeterDescription meter = metersim::sl7000Meter(data);
    // Period 1 dated 31 November; the current A- total an infinite float.
    Bytes periods = encode::array(
        {encode::structure({encode::octets(encode::obis("1.0.98.134.1.255")), encode::u32(1), encode::u8(0),
                            encode::u8(0), encode::u8(0), encode::u8(0), impossibleDate()}),
         encode::structure({encode::octets(encode::obis("1.0.98.134.1.255")), encode::u32(2), encode::u8(0),
                            encode::u8(0), encode::u8(0), encode::u8(0), encode::octets(encode::dateTime(now - 10 * kDay)),
                            encode::structure({encode::octets(encode::obis("1.1.1.8.0.255")), encode::u32(5000),
                                               encode::i8(0), encode::enumeration(30)})})});
    meter.set(7, "0.1.98.1.0.102", 2, periods);
    std::vector<Bytes> totals;
    for (int c = 1; c <= 4; ++c) {
        Bytes value = c == 2 ? encode::f32(infinity) : encode::u32(1000u * c);
        totals.push_back(encode::structure({encode::octets(encode::obis("1.1." + std::to_string(c) + ".8.0.255")), value,
                                            encode::i8(0), encode::enumeration(30)}));
    }
    meter.set(7, "255.255.98.133.2.255", 2, encode::array(totals));
    // A NaN frequency.
    meter.set(3, "1.1.14.7.0.255", 0,
              encode::structure({encode::octets(encode::obis("1.1.14.7.0.255")), encode::f32(nan),
                                 encode::structure({encode::i8(0), encode::enumeration(44)})}));
    // Events: one dated 31 November between two good ones.
    auto event = [](int code, const Bytes& date) {
        return encode::structure({encode::u8(static_cast<std::uint8_t>(code)), encode::u8(0), encode::u16(0), date});
    };
    meter.set(7, "0.0.99.98.0.255", 2,
              encode::array({event(36, encode::octets(encode::dateTime(now - 3000))), event(37, impossibleDate()),
                             event(44, encode::octets(encode::dateTime(now - 600)))}));
    Sl7000Session s(meter, data.password);
    ASSERT_TRUE(s.open());

    std::unique_ptr<std::list<DAutoread>> billing(s.driver.getDAutoread(now - 40 * kDay));
    ASSERT_TRUE(billing) << s.log();
    std::vector<std::pair<int, int>> rows;  // tp, Dr
    for (const DAutoread& r : *billing) rows.emplace_back(r.tp, r.Dr);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}, {1, 3}, {1, 4}}), rows);
    EXPECT_FLOAT_EQ(5.0f, billing->front().Zn1);

    std::unique_ptr<std::list<DMultim>> multim(s.driver.getDMultim(0));
    ASSERT_TRUE(multim);
    EXPECT_TRUE(multim->empty());

    std::unique_ptr<std::list<DJournal>> journal(s.driver.getDJournal(now - 3600));
    ASSERT_TRUE(journal);
    std::vector<long> times;
    for (const DJournal& e : *journal) times.push_back(e.dt);
    EXPECT_EQ((std::vector<long>{now - 600, now - 3000}), times);

    std::string log = s.log();
    for (const char* line : {"Billing data. Skipped 1 periods with an impossible date",
                             "Billing data. Skipped 1 readings that are not a number",
                             "Multim measuring. Skipped 1 records with a value that is not a number",
                             "Event journal. Skipped 1 events with an impossible date"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
}

}  // namespace

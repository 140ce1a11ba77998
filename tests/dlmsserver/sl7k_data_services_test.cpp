// The load-profile and instantaneous-value objects of the emulated SL7000 as
// an upper system reads them: a scripted HDLC/DLMS client on loopback, the
// server in a thread, a real SQLite file.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "axdr_reader.h"
#include "cosem_datetime.h"
#include "emulation_server.h"

namespace {

using emulation_test::Bytes;
using emulation_test::EmulationServer;
using emulation_test::HdlcTestClient;
using emulation_test::kMeter17;

const Bytes kProfileLogicalName{0, 0, 99, 1, 0, 255};

// A COSEM date-time of local time t (IEC 62056-62: weekday 1 = Monday,
// deviation not specified).
Bytes cosemDateTime(long t) {
    std::time_t time = t;
    std::tm local{};
    localtime_r(&time, &local);
    const int year = local.tm_year + 1900;
    return {0x09, 0x0C, static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year & 0xFF),
            static_cast<unsigned char>(local.tm_mon + 1), static_cast<unsigned char>(local.tm_mday),
            static_cast<unsigned char>(local.tm_wday == 0 ? 7 : local.tm_wday),
            static_cast<unsigned char>(local.tm_hour), static_cast<unsigned char>(local.tm_min),
            static_cast<unsigned char>(local.tm_sec), 0x00, 0x80, 0x00, 0x00};
}

// GET-Request-Normal of the profile buffer selected by a range_descriptor
// (access selector 1) on the clock's time attribute between two date-time
// strings, no values selected.
Bytes profileRequestBetween(const Bytes& from, const Bytes& to, int attribute = 2) {
    Bytes info{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x07};
    info.insert(info.end(), kProfileLogicalName.begin(), kProfileLogicalName.end());
    info.insert(info.end(), {static_cast<unsigned char>(attribute), 0x01, 0x01, 0x02, 0x04, 0x02, 0x04, 0x12, 0x00,
                             0x08, 0x09, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F, 0x02, 0x12, 0x00, 0x00});
    for (const Bytes& stamp : {from, to}) info.insert(info.end(), stamp.begin(), stamp.end());
    info.insert(info.end(), {0x01, 0x00});
    return info;
}

Bytes profileRequest(long from, long to, int attribute = 2) {
    return profileRequestBetween(cosemDateTime(from), cosemDateTime(to), attribute);
}

// The date-time string a client writes for a day at 00:00 in its own zone:
// its deviation (the offset in force, minutes, UTC = local + deviation;
// 0x8000 not specified)
// and status (0x80 daylight saving, 0xFF not specified).
Bytes midnightOf(int year, int month, int day, int deviation, unsigned char status) {
    const auto raw = static_cast<unsigned>(deviation) & 0xFFFF;
    return {0x09, 0x0C, static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year & 0xFF),
            static_cast<unsigned char>(month), static_cast<unsigned char>(day), 0xFF, 0, 0, 0, 0,
            static_cast<unsigned char>(raw >> 8), static_cast<unsigned char>(raw & 0xFF), status};
}

// The instants of the entries of a profile answer, in one normal response
// or in data blocks, as a standard client reads their stamps.
std::vector<long> entryInstants(const std::vector<Bytes>& apdus) {
    Bytes data;
    for (const Bytes& apdu : apdus) {
        const std::size_t header = apdu.size() > 4 && apdu[4] == 0x01 ? 7 : 15;
        if (apdu.size() > header) data.insert(data.end(), apdu.begin() + header, apdu.end());
    }
    std::vector<long> instants;
    if (data.empty() || data[0] != 0x01) return instants;
    const emulation_test::AxdrNode entries = emulation_test::AxdrReader::read(data);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        instants.push_back(emulation_test::cosemInstant(entries[i][0][0].octets).value_or(0));
    }
    return instants;
}

// Half hours from first, count of them.
std::vector<long> halfHours(long first, int count) {
    std::vector<long> slots;
    for (int i = 0; i < count; ++i) slots.push_back(first + 1800L * i);
    return slots;
}

// A client in some zone asking for one day of 2023 (not the last of a month)
// from its 00:00 to the next 00:00; first: the instant its first half hour
// begins.
struct DayAsked {
    const char* client;
    int deviation;
    unsigned char status;
    long first;
};

void expectTheWholeDay(HdlcTestClient& meter, int month, int day, const std::vector<DayAsked>& cases) {
    for (const DayAsked& c : cases) {
        std::vector<Bytes> answer = meter.get(profileRequestBetween(midnightOf(2023, month, day, c.deviation, c.status),
                                                                    midnightOf(2023, month, day + 1, c.deviation, c.status)));
        EXPECT_EQ(halfHours(c.first, 48), entryInstants(answer)) << c.client;
    }
}

Bytes head(const Bytes& apdu, std::size_t n) { return Bytes(apdu.begin(), apdu.begin() + std::min(n, apdu.size())); }

class DataServicesOnTheWire : public EmulationServer {
protected:
    explicit DataServicesOnTheWire(const char* timeZone = emulation_test::kMoscow) : EmulationServer(timeZone) {}

    // Four channels, half-hourly from day on, for the given number of slots.
    void storeProfile(long day, int slots) {
        db.sql("INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr)"
               " WITH RECURSIVE slot(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM slot WHERE i < " +
               std::to_string(slots - 1) + "), channel(dr) AS (VALUES (1), (2), (3), (4))"
               " SELECT " + std::to_string(kMeter17) + ", " + std::to_string(day) +
               " + 1800 * i, i % 48 + 1, 0.0001 * dr, 0, 0, dr FROM slot, channel;");
    }

    const long day = testing_support::localTime(2023, 6, 13);
};

TEST_F(DataServicesOnTheWire, EachObjectAnswersItsAcceptedRequestAndRefusesAnotherWithCode3) {
    // Stored once the server listens: its start reads the data base.
    auto meter = client();
    storeProfile(day, 1);
    db.sql("INSERT INTO d_multim (idFiders, dt, FREQ, WA) VALUES (901, " + std::to_string(day) + ", 50, 1);");
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    const Bytes data{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00};
    const Bytes refused{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x01, 0x03};
    struct Case {
        const char* obis;
        int classId;
        int attribute;
        Bytes dataStart;  // the first bytes of the data
        int refusedClass;
        int refusedAttribute;
    } cases[] = {
        {"0.0.99.128.1.255", 7, 2, {0x01, 0x01, 0x02, 0x0A}, 7, 3},
        {"0.0.136.0.1.255", 1, 2, {0x02, 0x04, 0x12}, 7, 2},
        {"0.0.136.0.2.255", 1, 2, {0x01, 0x08, 0x02, 0x07}, 3, 2},
        {"0.0.133.0.2.255", 1, 2, {0x01, 0x0A, 0x02, 0x07}, 1, 3},
        {"1.1.14.7.0.255", 3, 2, {0x06, 0x00, 0x00, 0x01, 0xF4}, 3, 4},
        {"1.1.98.128.2.255", 7, 2, {0x01, 0x01, 0x02, 0x02}, 3, 2},
        {"1.1.98.128.3.255", 7, 2, {0x01, 0x01, 0x02, 0x1C}, 3, 2},
        {"1.1.98.134.3.255", 7, 2, {0x01, 0x01, 0x02, 0x06}, 3, 2},
        {"1.1.98.135.1.255", 7, 2, {0x01, 0x01, 0x02, 0x03}, 3, 2},
        {"1.1.98.135.2.255", 7, 2, {0x01, 0x01, 0x02, 0x03}, 3, 2},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> answer = meter->get(HdlcTestClient::getRequest(c.classId, emulation_test::obisBytes(c.obis), c.attribute));
        ASSERT_EQ(1u, answer.size()) << c.obis;
        Bytes expected = data;
        expected.insert(expected.end(), c.dataStart.begin(), c.dataStart.end());
        EXPECT_EQ(expected, head(answer[0], expected.size())) << c.obis;
        EXPECT_EQ(std::vector<Bytes>{refused},
                  meter->get(HdlcTestClient::getRequest(c.refusedClass, emulation_test::obisBytes(c.obis), c.refusedAttribute)))
            << c.obis;
    }
    // The profile buffer: one entry of four channels in one array.
    std::vector<Bytes> profile = meter->get(profileRequest(day, day + 86400));
    ASSERT_EQ(1u, profile.size());
    EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x01, 0x01, 0x02, 0x08}), head(profile[0], 11));
    EXPECT_EQ((Bytes{0x05, 0, 0, 0, 0x01, 0x05, 0, 0, 0, 0x02, 0x05, 0, 0, 0, 0x03, 0x05, 0, 0, 0, 0x04}),
              Bytes(profile[0].end() - 20, profile[0].end()));
    EXPECT_EQ(std::vector<Bytes>{refused}, meter->get(profileRequest(day, day + 86400, 3)));
}

// Entries of four double-long values take 44 bytes: 14 to a block of at
// most 648, so 144 entries come in ten full blocks and one of four.
TEST_F(DataServicesOnTheWire, AThreeDayProfileComesInBlocksOf14EntriesAskedForWithGetRequestNext) {
    const int entries = 3 * 48;
    auto meter = client();
    storeProfile(day - 2 * 86400, entries);
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    std::vector<Bytes> blocks = meter->get(profileRequest(day - 2 * 86400, day + 86400));
    const std::size_t entrySize = 44;
    ASSERT_EQ(11u, blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == blocks.size();
        const std::size_t inBlock = last ? 4 : 14;
        const unsigned raw = static_cast<unsigned>(inBlock * entrySize + (first ? 4 : 0));
        Bytes header{0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, static_cast<unsigned char>(last ? 1 : 0), 0, 0, 0,
                     static_cast<unsigned char>(i + 1), 0x00, 0x82, static_cast<unsigned char>(raw >> 8),
                     static_cast<unsigned char>(raw & 0xFF)};
        if (first) header.insert(header.end(), {0x01, 0x82, 0x00, static_cast<unsigned char>(entries)});
        EXPECT_EQ(header, head(blocks[i], header.size())) << "block " << i + 1;
        EXPECT_EQ(header.size() + inBlock * entrySize, blocks[i].size()) << "block " << i + 1;
    }
    // The first entry is the first slot of the first day, the last the last
    // slot of the third, to the second as a standard client reads them.
    const Bytes firstStamp(blocks.front().begin() + 19 + 6, blocks.front().begin() + 19 + 6 + 12);
    const Bytes lastStamp(blocks.back().end() - entrySize + 6, blocks.back().end() - entrySize + 18);
    EXPECT_EQ(day - 2 * 86400, emulation_test::cosemInstant(firstStamp));
    EXPECT_EQ(day + 86400 - 1800, emulation_test::cosemInstant(lastStamp));
}

// A client asking for a day in its own zone gets that day's 48 half hours,
// on a concentrator in Moscow: the range's date-times are read with the
// deviation and status they state, local time where they state none.
TEST_F(DataServicesOnTheWire, AProfileRangeIsReadInTheZoneItsDateTimesState) {
    auto meter = client();
    storeProfile(day - 86400, 3 * 48);
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    expectTheWholeDay(*meter, 6, 13,
                      {{"on UTC", 0, 0x00, testing_support::utcTime(2023, 6, 13)},
                       {"in Central Europe, summer time", -120, 0x80, testing_support::utcTime(2023, 6, 12, 22)},
                       {"in Moscow, saying so", -180, 0x00, day},
                       {"in Moscow, deviation not specified", 0x8000, 0x00, day},
                       {"deviation and status not specified", 0x8000, 0xFF, day}});
}

// A standard client reads the served clock, a profile stamp and journal
// stamps as the instants the concentrator holds, to the second.
TEST_F(DataServicesOnTheWire, TheClockAProfileStampAndJournalStampsReadAsTheStoredTimesToTheSecond) {
    const long firstEvent = testing_support::localTime(2023, 6, 12, 12, 34, 56);
    const long secondEvent = testing_support::localTime(2023, 6, 12, 17, 5, 9);
    auto meter = client();
    storeProfile(day, 2);
    db.addEvents(kMeter17, 1, 1, firstEvent);
    db.addEvents(kMeter17, 2, 1, secondEvent);
    ASSERT_TRUE(meter->associate("ABCDEFGH"));

    const Bytes dataHeader{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x09, 0x0C};
    std::vector<Bytes> clock = meter->get(HdlcTestClient::getRequest(8, {0, 0, 1, 0, 0, 255}, 2));
    ASSERT_EQ(1u, clock.size());
    ASSERT_EQ(dataHeader, head(clock[0], dataHeader.size()));
    EXPECT_EQ(testing_support::localTime(2023, 6, 14, 10, 20, 30),
              emulation_test::cosemInstant(Bytes(clock[0].begin() + 9, clock[0].end())));

    std::vector<Bytes> profile = meter->get(profileRequest(day, day + 86400));
    ASSERT_EQ(1u, profile.size());
    const emulation_test::AxdrNode entries = emulation_test::AxdrReader::read(Bytes(profile[0].begin() + 7, profile[0].end()));
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(day + 1800, emulation_test::cosemInstant(entries[1][0][0].octets));

    // Newest first: the newer event with its time of day only, the oldest
    // with its date; both with the zone's deviation.
    std::vector<Bytes> journal = meter->get(HdlcTestClient::getRequest(7, {0, 0, 99, 98, 0, 255}, 2));
    ASSERT_EQ(1u, journal.size());
    const emulation_test::AxdrNode events =
        emulation_test::AxdrReader::read(Bytes(journal[0].begin() + 15, journal[0].end()));
    ASSERT_EQ(2u, events.size());
    std::optional<emulation_test::CosemTimeOfDay> newer = emulation_test::cosemTimeOfDay(events[0][2].octets);
    ASSERT_TRUE(newer);
    EXPECT_EQ((std::vector<int>{17, 5, 9, -180}), (std::vector<int>{newer->hour, newer->minute, newer->second, newer->deviation}));
    EXPECT_EQ(firstEvent, emulation_test::cosemInstant(events[1][2].octets));
}

// Kyiv keeps daylight saving: a summer day asked for in winter or in summer
// is exactly that day's 48 half hours, stamped so that the client reads them
// at the instants it asked for, however a standard client writes its zone (in
// summer its summer offset as the deviation, with the summer-time status).
class SummerProfileInKyiv : public DataServicesOnTheWire {
protected:
    SummerProfileInKyiv() : DataServicesOnTheWire("EET-2EEST,M3.5.0/3,M10.5.0/4") {}
};

TEST_F(SummerProfileInKyiv, IsExactlyTheDayAskedInWinterAndInSummer) {
    const long summerDay = testing_support::localTime(2023, 7, 13);
    storeProfile(summerDay - 86400, 3 * 48);
    const std::vector<DayAsked> asked{
        {"in Kyiv, summer time", -180, 0x80, summerDay},
        {"in Central Europe, summer time", -120, 0x80, testing_support::utcTime(2023, 7, 12, 22)},
        {"in Moscow", -180, 0x00, summerDay},
        {"on UTC", 0, 0x00, testing_support::utcTime(2023, 7, 13)},
        {"deviation not specified, summer time", 0x8000, 0x80, summerDay},
        {"deviation and status not specified", 0x8000, 0xFF, summerDay}};
    for (long today : {testing_support::localTime(2024, 1, 15, 10, 20, 30),
                       testing_support::localTime(2023, 7, 15, 10, 20, 30)}) {
        SCOPED_TRACE(today);
        // The box's clock set, not the monotonic one: the server's date runs
        // on by that, and a profile past it is not served.
        clock.stepWall(today - clock.now());
        auto meter = client();
        ASSERT_TRUE(meter->associate("ABCDEFGH"));
        expectTheWholeDay(*meter, 7, 13, asked);
    }
}

}  // namespace

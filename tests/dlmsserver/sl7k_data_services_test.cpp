// The load-profile and instantaneous-value objects of the emulated SL7000 as
// an upper system reads them: a scripted HDLC/DLMS client on loopback, the
// server in a thread, a real SQLite file.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "emulation_server.h"

namespace {

using emulation_test::Bytes;
using emulation_test::EmulationServer;
using emulation_test::HdlcTestClient;
using emulation_test::kMeter17;

const Bytes kProfile{0, 0, 99, 1, 0, 255};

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
// (access selector 1) on the clock's time attribute, no values selected.
Bytes profileRequest(long from, long to, int attribute = 2) {
    Bytes info{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x07};
    info.insert(info.end(), kProfile.begin(), kProfile.end());
    info.insert(info.end(), {static_cast<unsigned char>(attribute), 0x01, 0x01, 0x02, 0x04, 0x02, 0x04, 0x12, 0x00,
                             0x08, 0x09, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F, 0x02, 0x12, 0x00, 0x00});
    for (long t : {from, to}) {
        Bytes stamp = cosemDateTime(t);
        info.insert(info.end(), stamp.begin(), stamp.end());
    }
    info.insert(info.end(), {0x01, 0x00});
    return info;
}

Bytes head(const Bytes& apdu, std::size_t n) { return Bytes(apdu.begin(), apdu.begin() + std::min(n, apdu.size())); }

class DataServicesOnTheWire : public EmulationServer {
protected:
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
        {"1.1.14.7.0.255", 3, 2, {0x12, 0x01, 0xF4}, 3, 4},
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
    EXPECT_EQ((Bytes{0x10, 0x00, 0x01, 0x10, 0x00, 0x02, 0x10, 0x00, 0x03, 0x10, 0x00, 0x04}),
              Bytes(profile[0].end() - 12, profile[0].end()));
    EXPECT_EQ(std::vector<Bytes>{refused}, meter->get(profileRequest(day, day + 86400, 3)));
}

TEST_F(DataServicesOnTheWire, AThreeDayProfileComesInBlocksOf18EntriesAskedForWithGetRequestNext) {
    const int entries = 3 * 48;
    auto meter = client();
    storeProfile(day - 2 * 86400, entries);
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    std::vector<Bytes> blocks = meter->get(profileRequest(day - 2 * 86400, day + 86400));
    const std::size_t entrySize = 36;
    ASSERT_EQ(8u, blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == blocks.size();
        const unsigned raw = 18 * entrySize + (first ? 4 : 0);
        Bytes header{0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, static_cast<unsigned char>(last ? 1 : 0), 0, 0, 0,
                     static_cast<unsigned char>(i + 1), 0x00, 0x82, static_cast<unsigned char>(raw >> 8),
                     static_cast<unsigned char>(raw & 0xFF)};
        if (first) header.insert(header.end(), {0x01, 0x82, 0x00, static_cast<unsigned char>(entries)});
        EXPECT_EQ(header, head(blocks[i], header.size())) << "block " << i + 1;
        EXPECT_EQ(header.size() + 18 * entrySize, blocks[i].size()) << "block " << i + 1;
    }
    // The first entry is the first slot of the first day, the last the last slot of the third.
    const Bytes firstStamp(blocks.front().begin() + 19 + 4, blocks.front().begin() + 19 + 4 + 14);
    const Bytes lastStamp(blocks.back().end() - entrySize + 4, blocks.back().end() - entrySize + 18);
    EXPECT_EQ(emulation_test::Bytes({0x09, 0x0C, 0x07, 0xE7, 6, 11}), head(firstStamp, 6));
    EXPECT_EQ(0, firstStamp[7] * 60 + firstStamp[8]);
    EXPECT_EQ(emulation_test::Bytes({0x09, 0x0C, 0x07, 0xE7, 6, 13}), head(lastStamp, 6));
    EXPECT_EQ(23 * 60 + 30, lastStamp[7] * 60 + lastStamp[8]);
}

}  // namespace

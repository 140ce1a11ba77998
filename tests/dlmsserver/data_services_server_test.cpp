// The billing, demand and phase objects read by a scripted HDLC/DLMS client
// from the emulated meter over loopback, against a real SQLite file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "axdr_reader.h"
#include "emulation_server.h"
#include "service_requests.h"

namespace {

using emulation_test::AxdrReader;
using emulation_test::Bytes;
using emulation_test::HdlcTestClient;

// These seven bytes open every good answer the tests accept: the LLC header E6 E7 00, then GET
// response, normal, invoke id 81, and choice 00 for data. In a refusal the choice is 01 and a
// result code follows, here 3.
const Bytes kDataResponse{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00};
const Bytes kRefused{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x01, 0x03};

// The Data of a normal GET response; empty for anything else.
Bytes dataOf(const std::vector<Bytes>& apdus) {
    // The size is tested before std::equal, which would otherwise read past the end of a short
    // APDU. An answer split over several APDUs also counts as no data.
    if (apdus.size() != 1 || apdus[0].size() < kDataResponse.size() ||
        !std::equal(kDataResponse.begin(), kDataResponse.end(), apdus[0].begin())) {
        return Bytes();
    }
    return Bytes(apdus[0].begin() + kDataResponse.size(), apdus[0].end());
}

// Local midnight in Unix seconds, the base of all seeded times; 36000 seconds later is 10:00.
const long kDay = testing_support::localTime(2023, 6, 14);

// 20 billing periods ending today, current readings at 10:00 and the phase
// values of 10:00, written before the server starts.
void seed(const emulation_test::EmulationPort& db) {
    std::string rows;
    for (int day = 0; day < 20; ++day) {
        for (int dr = 1; dr <= 4; ++dr) {
            // The reading grows with age, 1000 for today and 1019 for the oldest day, so a value
            // in an answer tells which period it came from. The last column is 0 here and 1 for
            // the current readings below.
            rows += "INSERT INTO d_AUTOREAD VALUES (901, " + std::to_string(kDay - 86400L * day) + ", " +
                    std::to_string(dr) + ", " + std::to_string(1000 + day) + ", 1, 2, 3, 0);\n";
        }
    }
    for (int dr = 1; dr <= 4; ++dr) {
        rows += "INSERT INTO d_AUTOREAD VALUES (901, " + std::to_string(kDay + 36000) + ", " + std::to_string(dr) +
                ", " + std::to_string(dr) + ", 1, 2, 3, 1);\n";
    }
    rows += "INSERT INTO d_multim (idFiders, dt, ELM, IA, UA, PFANGA) VALUES (901, " + std::to_string(kDay + 36000) +
            ", 1, 70.0, 230.04, 25.9);";
    db.sql(rows);
}

class DataServicesServer : public emulation_test::EmulationServer {
protected:
    // The base class is built first, so db exists when the rows are written.
    DataServicesServer() { seed(db); }

    std::vector<Bytes> get(HdlcTestClient& meter, int classId, const char* obis, int attribute) {
        return meter.get(HdlcTestClient::getRequest(classId, emulation_test::obisBytes(obis), attribute));
    }
};

// Sizes follow from the encoding: 4 bytes of array and structure headers, then 16 bytes per
// register plus its value. A long64 takes 9 with its tag, giving 25; a 32-bit value takes 5,
// giving 21; a 16-bit one takes 3, giving 19.
TEST_F(DataServicesServer, EachObjectAnswersItsAcceptedTypeAndRefusesAnother) {
    struct Case {
        int classId;
        const char* obis;
        int attribute;
        int refusedClass;
        std::size_t dataSize;  // bytes of the Data of the answer; 0 is not checked
    } cases[] = {
        {3, "0.0.0.1.1.255", 2, 7, 2},
        {1, "0.0.0.1.1.255", 2, 7, 18},
        {7, "0.1.98.1.0.101", 2, 3, 0},
        // 40 energy registers in long64, 12 unused ones in double-long-unsigned.
        {7, "255.255.98.133.2.255", 2, 3, 4 + 40 * 25 + 12 * 21},
        {7, "255.255.98.133.1.255", 2, 3, 4 + 12 * 31},
        {7, "0.0.98.133.5.255", 2, 3, 4 + 8 * 19},
        {7, "0.0.98.133.61.255", 3, 3, 2 + 3 * 18},
        {7, "0.0.98.133.62.255", 3, 3, 2 + 3 * 18},
        {7, "0.0.98.133.63.255", 3, 3, 2 + 3 * 18},
        {7, "0.0.98.133.64.255", 3, 3, 2 + 3 * 18},
        {7, "0.0.98.133.65.255", 3, 3, 2},
        {7, "0.0.98.135.4.255", 2, 3, 4 + 2 * 19},
        {7, "1.1.98.128.1.255", 2, 3, 4 + 6 * 21},
        {7, "1.1.98.128.4.255", 2, 3, 4 + 6 * 21},
        {7, "1.1.98.128.5.255", 2, 3, 4 + 4 * 19},
        {7, "1.1.98.128.6.255", 2, 3, 4 + 6 * 19},
    };
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    for (const Case& c : cases) {
        Bytes data = dataOf(get(*meter, c.classId, c.obis, c.attribute));
        ASSERT_FALSE(data.empty()) << c.obis;
        AxdrReader::read(data);
        if (c.dataSize != 0) {
            EXPECT_EQ(c.dataSize, data.size()) << c.obis;
        }
        // The refused request asks for attribute 2 even in rows whose accepted attribute is 3.
        EXPECT_EQ(std::vector<Bytes>{kRefused}, get(*meter, c.refusedClass, c.obis, 2)) << c.obis;
    }
}

TEST_F(DataServicesServer, PhaseCurrentOf70AmperesArrivesAsStoredAndAnglesInWholeDegrees) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    Bytes phases = dataOf(get(*meter, 7, "1.1.98.128.4.255", 2));
    ASSERT_GE(phases.size(), 25u);
    // 70.0 A is sent as 00 01 11 70, which is 70000 with scaler FD (-3), more than 16 bits can
    // hold.
    EXPECT_EQ((Bytes{0x01, 0x01, 0x02, 0x06, 0x02, 0x03, 0x09, 0x06, 0x01, 0x01, 0x1F, 0x07, 0x00, 0xFF, 0x06, 0x00,
                     0x01, 0x11, 0x70, 0x02, 0x02, 0x0F, 0xFD, 0x16, 0x21}),
              Bytes(phases.begin(), phases.begin() + 25));
    EXPECT_EQ(2300, AxdrReader::read(phases)[0][3][1].number);
    Bytes angles = dataOf(get(*meter, 7, "1.1.98.128.1.255", 2));
    ASSERT_GE(angles.size(), 19u);
    // The value starts at byte 14, after 4 header bytes, 2 of the entry's structure and 8 of its
    // name. 25.9 loses its fraction and goes out as 250 tenths.
    EXPECT_EQ((Bytes{0x05, 0x00, 0x00, 0x00, 0xFA}), Bytes(angles.begin() + 14, angles.begin() + 19));
}

TEST_F(DataServicesServer, BillingPeriodsAskedWithF101And118And255ArriveWhole) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    // Of the 20 seeded periods 18 are reported, and F = 255 below returns the same number.
    EXPECT_EQ(Bytes({0x11, 18}), dataOf(get(*meter, 3, "0.0.0.1.1.255", 2)));
    struct Case {
        const char* obis;
        std::size_t periods;
    } cases[] = {{"0.1.98.1.0.101", 1}, {"0.1.98.1.0.118", 18}, {"0.1.98.1.0.255", 18}};
    for (const Case& c : cases) {
        Bytes data = dataOf(get(*meter, 7, c.obis, 2));
        ASSERT_FALSE(data.empty()) << c.obis;
        emulation_test::AxdrNode periods = AxdrReader::read(data);
        ASSERT_EQ(c.periods, periods.size()) << c.obis;
        // The oldest period sent: direction 1's total in Wh.
        const emulation_test::AxdrNode& oldest = periods[c.periods - 1];
        EXPECT_EQ("1.1.1.8.0.255", oldest[1][0][3][0].obis());
        // Periods come newest first, so the last of 18 is day 17: stored 1017, sent as 1017000.
        // With F = 101 the only period is today's, 1000000.
        EXPECT_EQ(1000000 + 1000 * static_cast<long long>(c.periods - 1), oldest[1][0][3][1].number) << c.obis;
    }
}

}  // namespace

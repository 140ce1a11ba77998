// The demand, consumption and phase objects of the emulated meter, byte for
// byte, the phase values read from a real SQLite file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_requests.h"

namespace {

using emulation_test::Bytes;
using emulation_test::doubleLong;
using emulation_test::doubleLongUnsigned;
using emulation_test::join;
using emulation_test::k250;
using emulation_test::kWrongType;
using emulation_test::Request;

// Both read attribute 2, the buffer, of a class 7 object. The tests that store phase values, or
// take them away, share these requests.
const Request kAngles{7, "1.1.98.128.1.255", 2};
const Request kVoltsAndAmps{7, "1.1.98.128.4.255", 2};

// A register entry: logical name 1.1.c.d.e.255, value bytes, scaler and unit.
Bytes entry(unsigned char c, unsigned char d, unsigned char e, const Bytes& value, unsigned char scaler,
            unsigned char unit) {
    // The entry is a structure of three: name, value, and a pair of scaler and unit. The scaler is
    // a signed byte given as unsigned, so 0xFF means tenths and 0xFD thousandths. An entry takes
    // 16 bytes plus its value, 19 with a 16-bit one.
    return join({{0x02, 0x03, 0x09, 0x06, 0x01, 0x01, c, d, e, 0xFF}, value, {0x02, 0x02, 0x0F, scaler, 0x16, unit}});
}

class DemandAndPhaseServices : public emulation_test::EmulationServices {
protected:
    // The newest instantaneous values of the meter's feeder, the rest 0.
    void storeValues(const std::string& columns, const std::string& values) {
        // The two lists are pasted into the SQL as text, so they must agree in number and order.
        // Text values would need their own quotes.
        db.sql("INSERT INTO d_multim (idFiders, dt, ELM, " + columns + ") VALUES (901, " +
               std::to_string(testing_support::localTime(2023, 6, 14, 10, 0)) + ", 1, " + values + ");");
    }
};

TEST_F(DemandAndPhaseServices, DemandRegistersAreEightZerosOfWattsAndVars) {
    std::vector<Bytes> replies = answer({7, "0.0.98.133.5.255", 2});
    ASSERT_EQ(1u, replies.size());
    const Bytes& wire = replies[0];
    // The first 23 bytes are 4 of headers and one 19-byte entry. They fix the encoding once; the
    // loop below then checks only the name and unit of all eight.
    EXPECT_EQ(join({{0x01, 0x01, 0x02, 0x08}, entry(1, 5, 0, {0x10, 0x00, 0x00}, 0xFF, 0x1B)}),
              Bytes(wire.begin(), wire.begin() + 23));
    auto demands = emulation_test::AxdrReader::read(wire)[0];
    const char* names[] = {"1.1.1.5.0.255", "1.1.1.4.0.255", "1.1.2.5.0.255", "1.1.2.4.0.255",
                           "1.1.3.5.0.255", "1.1.3.4.0.255", "1.1.4.5.0.255", "1.1.4.4.0.255"};
    ASSERT_EQ(8u, demands.size());
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(names[i], demands[i][0].obis());
        // Unit 27 is the watt and 29 the var: the first four names, with C = 1 and 2, are active
        // power, the rest reactive.
        EXPECT_EQ(i < 4 ? 27 : 29, demands[i][2][1].number) << i;
    }
}

TEST_F(DemandAndPhaseServices, ConsumptionCountersAreTwoOnes) {
    const Bytes day{0x02, 0x02, 0x0F, 0x00, 0x16, 0x04};
    // The counter with E = 2 is sent before the one with E = 1, and the comparison holds the
    // service to that order.
    EXPECT_EQ(std::vector<Bytes>{join({{0x01, 0x01, 0x02, 0x02},
                                       {0x02, 0x03, 0x09, 0x06, 0x00, 0x00, 0x60, 0x36, 0x02, 0xFF, 0x12, 0x00, 0x01},
                                       day,
                                       {0x02, 0x03, 0x09, 0x06, 0x00, 0x00, 0x60, 0x36, 0x01, 0xFF, 0x12, 0x00, 0x01},
                                       day})},
              answer({7, "0.0.98.135.4.255", 2}));
}

TEST_F(DemandAndPhaseServices, CaptureObjectsNameTheMaximumDemandOfTheProfileAnd65HasNone) {
    // One capture object: a structure of class 4, the name 1.1.3.6.1.255, an attribute index and a
    // data index. The attribute byte is added after the trailing 0F tag, because it is the only
    // part that changes between the three entries: 2, 3 and 5.
    const Bytes definition{0x02, 0x04, 0x12, 0x00, 0x04, 0x09, 0x06, 0x01, 0x01, 0x03, 0x06, 0x01, 0xFF, 0x0F};
    const Bytes tail{0x12, 0x00, 0x00};
    EXPECT_EQ(std::vector<Bytes>{join({{0x01, 0x03}, definition, {0x02}, tail, definition, {0x03}, tail, definition,
                                       {0x05}, tail})},
              answer({7, "0.0.98.133.63.255", 3}));
    // The name as asked, F = 7, picks the same list.
    EXPECT_EQ(answer({7, "0.0.98.133.63.255", 3}), answer({7, "0.0.98.133.63.7", 3}));
    // The C field of the captured name is E less 60, so 61 gives 1.1.1.6.1.255 and 64 gives
    // 1.1.4.6.1.255. Only the last of the three entries is looked at.
    for (int e = 61; e <= 64; ++e) {
        const std::string obis = "0.0.98.133." + std::to_string(e) + ".255";
        auto definitions = emulation_test::AxdrReader::read(answer({7, obis.c_str(), 3})[0]);
        ASSERT_EQ(3u, definitions.size());
        EXPECT_EQ("1.1." + std::to_string(e - 60) + ".6.1.255", definitions[2][1].obis());
    }
    // No capture objects means an empty array, 01 00, and not a refusal.
    EXPECT_EQ(std::vector<Bytes>{(Bytes{0x01, 0x00})}, answer({7, "0.0.98.133.65.255", 3}));
}

TEST_F(DemandAndPhaseServices, PowerFactorsAndPhaseOffsetsAreFixed) {
    Bytes factors{0x01, 0x01, 0x02, 0x04};
    for (unsigned char c : {0x21, 0x35, 0x49, 0x0D}) {
        // 0x2710 is 10000 and the scaler 0xFC is -4, so each factor reads 1.0000. Unit 0xFF stands
        // for no unit.
        factors = join({factors, entry(c, 0x07, 0x00, {0x10, 0x27, 0x10}, 0xFC, 0xFF)});
    }
    EXPECT_EQ(std::vector<Bytes>{factors}, answer({7, "1.1.98.128.5.255", 2}));

    // Signed 16-bit numbers in two's complement: 0x013B is 315 and 0xFE82 is -382. The scaler is
    // 0, so they are read as they stand.
    const Bytes values[] = {{0x10, 0x01, 0x3B}, {0x10, 0xFE, 0x82}, {0x10, 0xFE, 0x15},
                            {0x10, 0xFD, 0xF4}, {0x10, 0xFF, 0x74}, {0x10, 0xFE, 0x2A}};
    Bytes offsets{0x01, 0x01, 0x02, 0x06};
    unsigned char e = 1;
    // E counts from 1 to 6 in the order of the values, so moving a value also changes the name it
    // is expected under.
    for (const Bytes& value : values) offsets = join({offsets, entry(96, 50, e++, value, 0x00, 0xFF)});
    EXPECT_EQ(std::vector<Bytes>{offsets}, answer({7, "1.1.98.128.6.255", 2}));
}

TEST_F(DemandAndPhaseServices, AnglesSendWholeDegreesInTenthsAndTheLastIsAlwaysZero) {
    // Fractions are cut toward zero, not rounded down: -30.7 gives -300 and 0.99 gives 0. The
    // sixth entry has no value stored for it here.
    storeValues("PFANGA, PFANGB, PFANGC, PHANGB, PHANGC", "25.9, -30.7, 0.99, 3500, 1e12");
    EXPECT_EQ(std::vector<Bytes>{join({{0x01, 0x01, 0x02, 0x06},
                                       entry(81, 7, 40, doubleLong(250), 0xFF, 0x08),
                                       entry(81, 7, 51, doubleLong(-300), 0xFF, 0x08),
                                       entry(81, 7, 62, doubleLong(0), 0xFF, 0x08),
                                       // Past the 3276.7 degrees of 16 bits, as stored.
                                       entry(81, 7, 10, doubleLong(35000), 0xFF, 0x08),
                                       // 10^13 tenths do not fit 32 bits signed.
                                       entry(81, 7, 20, doubleLong(0x7FFFFFFF), 0xFF, 0x08),
                                       entry(81, 7, 21, doubleLong(0), 0xFF, 0x08)})},
              answer(kAngles));
    // Only the 1e12 counts as held at a limit; 35000 fits 32 bits and must not be logged.
    EXPECT_EQ(1u, testing_support::countOf(logText(), "PhaseAnglesService.   Значения вне диапазона типа переданы "
                                                      "предельными: 1"));
}

// Currents in mA and voltages in tenths of a volt, 32 bits: 10 kA and a
// primary 7 kV go out as stored, a negative current is held at 0.
TEST_F(DemandAndPhaseServices, CurrentsAndVoltagesAreRoundedAndOnlyANegativeOneIsHeld) {
    // Unlike the angles, these are rounded to the unit sent: 230.04 V becomes 2300 tenths and
    // 231.05 V becomes 2311.
    storeValues("IA, IB, IC, UA, UB, UC", "5.0, 10000, -0.5, 230.04, 231.05, 7000");
    EXPECT_EQ(std::vector<Bytes>{join({{0x01, 0x01, 0x02, 0x06},
                                       entry(31, 7, 0, doubleLongUnsigned(5000), 0xFD, 0x21),
                                       entry(51, 7, 0, doubleLongUnsigned(10000000), 0xFD, 0x21),
                                       entry(71, 7, 0, doubleLongUnsigned(0), 0xFD, 0x21),
                                       entry(32, 7, 0, doubleLongUnsigned(2300), 0xFF, 0x23),
                                       entry(52, 7, 0, doubleLongUnsigned(2311), 0xFF, 0x23),
                                       entry(72, 7, 0, doubleLongUnsigned(70000), 0xFF, 0x23)})},
              answer(kVoltsAndAmps));
    // One value is reported, the -0.5 A sent as 0. The 10000 A goes out as 10000000 mA and must
    // not add to the count.
    EXPECT_EQ(1u, testing_support::countOf(logText(), "Phase_V_and_A_Service.   Значения вне диапазона типа "
                                                      "переданы предельными: 1"))
        << logText();
}

TEST_F(DemandAndPhaseServices, AnIaOf70IsSentAs70000MilliampereNotHeldAt16Bits) {
    storeValues("IA", "70.0");
    auto phases = emulation_test::AxdrReader::read(answer(kVoltsAndAmps)[0])[0];
    EXPECT_EQ(70000, phases[0][1].number);
}

TEST_F(DemandAndPhaseServices, PhaseValuesAnswer250WithoutARowOrTheirDataBaseAndLogTheCause) {
    // The three causes come in a fixed order: no row, no table, no file. Dropping the table needs
    // the file, so the file is removed last. The client sees the same answer each time, and only
    // the log tells the causes apart.
    for (const Request& r : {kAngles, kVoltsAndAmps}) EXPECT_EQ(std::vector<Bytes>{k250}, answer(r)) << r.obis;
    EXPECT_EQ(1u, testing_support::countOf(logText(),
                                           "PhaseAnglesService.   Данные о параметрах электроэнергии отсутствуют"));
    EXPECT_EQ(1u, testing_support::countOf(logText(),
                                           "Phase_V_and_A_Service.   Данные о параметрах электроэнергии отсутствуют"));

    db.sql("DROP TABLE d_multim;");
    for (const Request& r : {kAngles, kVoltsAndAmps}) EXPECT_EQ(std::vector<Bytes>{k250}, answer(r)) << r.obis;
    // This text is counted without a service name, so 2 means one line from each of the two
    // services.
    EXPECT_EQ(2u, testing_support::countOf(logText(), "Ошибка чтения базы данных"));

    std::filesystem::remove(db.dbPath);
    // The file is gone between two requests, and the next one must already report that it cannot
    // be opened.
    for (const Request& r : {kAngles, kVoltsAndAmps}) EXPECT_EQ(std::vector<Bytes>{k250}, answer(r)) << r.obis;
    EXPECT_EQ(2u, testing_support::countOf(logText(), "Невозможно открыть файл базы данных"));
}

// The logged texts are matched exactly, and the two phase services spell one word differently from
// the others, so the rows cannot be built from one pattern. Each service is asked once, hence one
// line each.
TEST_F(DemandAndPhaseServices, EachRefusesARegisterValueRequestWithCode3AndItsOwnWording) {
    struct Case {
        const char* obis;
        const char* logged;
    } cases[] = {
        {"0.0.98.133.5.255", "DemandRegReqService.   Неверный индекс класса и индекса атрибута в запросе"},
        {"0.0.98.135.4.255", "AllConsumpReqService.   Неверный индекс класса и индекса атрибута в запросе"},
        {"0.0.98.133.61.255", "OthersReqService.   Неверный индекс класса и индекса атрибута в запросе"},
        {"1.1.98.128.1.255", "PhaseAnglesService.   Неверный индекс класса и индекса артибута в запросе"},
        {"1.1.98.128.4.255", "Phase_V_and_A_Service.   Неверный индекс класса и индекса артибута в запросе"},
        {"1.1.98.128.5.255", "PowerFactorReqService.   Неверный индекс класса и индекса атрибута в запросе"},
        {"1.1.98.128.6.255", "PhaseOffsetReqService.   Неверный индекс класса и индекса атрибута в запросе"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({3, c.obis, 2})) << c.obis;
        EXPECT_EQ(1u, testing_support::countOf(logText(), c.logged)) << c.logged;
    }
    // The capture objects are attribute 3, not the buffer.
    EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({7, "0.0.98.133.62.255", 2}));
}

}  // namespace

// The instantaneous-value objects of the emulated meter read against a real
// SQLite file: the frequency register, the per-phase powers and the four
// objects answered with fixed values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "service_requests.h"

namespace {

using emulation_test::Bytes;
using emulation_test::doubleLongUnsigned;
using emulation_test::EmulationDb;
using emulation_test::join;
using emulation_test::long64;
using emulation_test::k250;
using emulation_test::kWrongType;
using emulation_test::kMeter17;
using emulation_test::kMeter300;
using emulation_test::Request;

const char* const kFrequency = "1.1.14.7.0.255";
const char* const kPowers = "1.1.98.128.3.255";

class InstantServices : public emulation_test::EmulationServices {
protected:
    // The feeder's newest row, with an older one before it.
    void storeValues(const std::string& columns, const std::string& values) {
        const long t = testing_support::localTime(2023, 6, 14, 10, 0, 0);
        db.sql("INSERT INTO d_multim (idFiders, dt, FREQ) VALUES (" + std::to_string(kMeter17) + ", " +
               std::to_string(t - 1800) + ", 10);");
        db.sql("INSERT INTO d_multim (idFiders, dt, " + columns + ") VALUES (" + std::to_string(kMeter17) + ", " +
               std::to_string(t) + ", " + values + ");");
    }
};

TEST_F(InstantServices, FrequencyAnswersTheRegisterOrOneAttributeRoundedIn32Bits) {
    const Bytes name{0x09, 0x06, 0x01, 0x01, 0x0E, 0x07, 0x00, 0xFF};
    const Bytes scalerUnit{0x02, 0x02, 0x0F, 0xFF, 0x16, 0x2C};
    const struct {
        const char* stored;
        Request request;
        Bytes answer;
    } cases[] = {
        {"49.96", {3, kFrequency, 2}, doubleLongUnsigned(500)},
        {"50.04", {3, kFrequency, 2}, doubleLongUnsigned(500)},
        {"50.04", {1, kFrequency, 2}, join({{0x02, 0x03}, name, doubleLongUnsigned(500), scalerUnit})},
        {"50.04", {3, kFrequency, 1}, name},
        {"50.04", {3, kFrequency, 3}, scalerUnit},
        // Past the 6553.5 Hz of 16 bits, as stored; beyond 32 bits and below 0 held.
        {"7000", {3, kFrequency, 2}, doubleLongUnsigned(70000)},
        {"1e12", {3, kFrequency, 2}, doubleLongUnsigned(0xFFFFFFFF)},
        {"-1", {3, kFrequency, 2}, doubleLongUnsigned(0)},
        {"50.04", {3, kFrequency, 4}, kWrongType},
    };
    for (const auto& c : cases) {
        db.sql("DELETE FROM d_multim;");
        storeValues("FREQ", c.stored);
        EXPECT_EQ(std::vector<Bytes>{c.answer}, answer(c.request))
            << c.stored << " class " << c.request.classId << " attribute " << c.request.attributeId;
    }
    const std::string log = logText();
    EXPECT_EQ(2u, testing_support::countOf(log, "[warning]: FreqReqService.   Значения вне диапазона типа переданы "
                                                "предельными: 1"))
        << log;
    // The type no request of a register carries is refused without a line.
    EXPECT_EQ(std::string::npos, log.find("индекса")) << log;
}

// A row stamped a year ahead by a clock set ahead during a session (the
// old polling code stamped instantaneous values with the box's clock) is
// no newest value: the meter answers the value stored at 10:00, which the
// profile of the same hour confirms, whether the box's clock reads right
// again or still a year ahead. Once the row a year ahead was served for a
// year.
TEST_F(InstantServices, AValueStampedAYearAheadIsNotServedAsTheNewest) {
    const long t = testing_support::localTime(2023, 6, 14, 10, 0, 0);
    const long yearAhead = t + 366 * 86400L;
    for (const long step : {0L, 366 * 86400L}) {
        SCOPED_TRACE(step);
        db.sql("DELETE FROM d_multim; DELETE FROM d_GR;");
        storeValues("FREQ", "50.04");
        db.sql("INSERT INTO d_multim (idFiders, dt, FREQ) VALUES (" + std::to_string(kMeter17) + ", " +
               std::to_string(yearAhead) + ", 7000);"
               "INSERT INTO d_GR (idFiders, DT, Ind, VAL, Dr) VALUES (" + std::to_string(kMeter17) + ", " +
               std::to_string(t) + ", 21, 1, 1);");
        clock.stepWall(step);
        EXPECT_EQ(std::vector<Bytes>{doubleLongUnsigned(500)}, answer({3, kFrequency, 2}));
        clock.stepWall(-step);
    }
}

// The server takes its date up from the data base at most once a minute,
// not at every request: profile rows every meter dated three hours past the
// fixture day's newest make a value stamped three hours and a minute past it
// servable only once the minute is out; meanwhile the date runs on by the
// monotonic clock.
TEST_F(InstantServices, TheServerTakesItsDateUpAtMostOnceAMinute) {
    const long newest = testing_support::localTime(2023, 6, 14, 21, 30, 0);
    storeValues("FREQ", "50.04");
    db.sql("INSERT INTO d_multim (idFiders, dt, FREQ) VALUES (" + std::to_string(kMeter17) + ", " +
           std::to_string(newest + 3 * 3600 + 60) + ", 7000);");
    EXPECT_EQ(std::vector<Bytes>{doubleLongUnsigned(500)}, answer({3, kFrequency, 2}));
    for (int feeder : {kMeter17, 1, 2, 3})
        db.sql("INSERT INTO d_GR (idFiders, DT, Ind, VAL, Dr) VALUES (" + std::to_string(feeder) + ", " +
               std::to_string(newest + 3 * 3600) + ", 7, 1, 1);");
    clock.sleepMs(59 * 1000);
    EXPECT_EQ(std::vector<Bytes>{doubleLongUnsigned(500)}, answer({3, kFrequency, 2}));
    clock.sleepMs(1000);
    EXPECT_EQ(std::vector<Bytes>{doubleLongUnsigned(70000)}, answer({3, kFrequency, 2}));
}

// Meter 17's clock ran ahead (within the MaxSync a user may set): an hour
// (its summer time set wrong) or 23 hours. Its frequency, 48.0 Hz, and its
// profile were stored dated that far ahead. Its clock was then set right
// and it stored the fresh 50.0 Hz, dated now, while another meter's profile
// reaches now too; the record the polling workers keep shows now, or there
// is none yet. The emulated meter serves 50.0 Hz as the newest, at once and
// a minute later when it has taken its date up again, not the older value
// dated ahead. Once the row dated ahead stood as the newest for the hour
// to come, or the day.
TEST_F(InstantServices, AMetersFreshValueIsServedOnceItsClockIsSetRightNotTheOlderOneDatedAhead) {
    const struct {
        const char* what;
        long ahead;
        long readBefore;  // how long before now the value dated ahead was read
    } cases[] = {
        {"an hour ahead, read a minute before it was set right", 3600, 60},
        {"23 hours ahead, read an hour before it was set right", 23 * 3600, 3600},
    };
    for (const auto& c : cases) {
        for (const bool record : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (record ? ", the record kept" : ", no record"));
            EmulationDb fresh;
            location = fresh.location();
            clock.set(testing_support::localTime(2023, 6, 15, 10, 20, 30));
            const long now = tools::now();
            const long readAhead = now - c.readBefore + c.ahead;
            fresh.sql("INSERT INTO d_multim (idFiders, dt, FREQ) VALUES (" + std::to_string(kMeter17) + ", " +
                      std::to_string(readAhead) + ", 48.0), (" + std::to_string(kMeter17) + ", " +
                      std::to_string(now - 60) + ", 50.0);"
                      "INSERT INTO d_GR (idFiders, DT, Ind, VAL, Dr) VALUES (" + std::to_string(kMeter17) + ", " +
                      std::to_string(readAhead - 1800) + ", 21, 1, 1), (" + std::to_string(kMeter17) + ", " +
                      std::to_string(now - 1800) + ", 21, 1, 1), (" + std::to_string(kMeter300) + ", " +
                      std::to_string(now - 1800) + ", 21, 1, 1);");
            if (record) testing_support::writeDateRecord(tools::TrustedDate::recordPathFor(fresh.dbPath), now);
            EXPECT_EQ(std::vector<Bytes>{doubleLongUnsigned(500)}, answer({3, kFrequency, 2}));
            clock.sleepMs(65 * 1000);
            EXPECT_EQ(std::vector<Bytes>{doubleLongUnsigned(500)}, answer({3, kFrequency, 2})) << "a minute later";
        }
    }
}

TEST_F(InstantServices, FrequencyNameAndScalerNeedNoDataBase) {
    std::filesystem::remove(db.dbPath);
    EXPECT_EQ(std::vector<Bytes>{Bytes({0x02, 0x02, 0x0F, 0xFF, 0x16, 0x2C})}, answer({3, kFrequency, 3}));
    EXPECT_EQ(std::vector<Bytes>{Bytes({0x09, 0x06, 0x01, 0x01, 0x0E, 0x07, 0x00, 0xFF})}, answer({3, kFrequency, 1}));
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({3, kFrequency, 2}));
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({1, kFrequency, 2}));
    EXPECT_NE(std::string::npos, logText().find("FreqReqService.   Невозможно открыть файл базы данных"));
}

// Powers in long64 tenths of a watt: exported power keeps its sign, a
// megawatt-sized one its value; only what a long64 cannot hold is held.
TEST_F(InstantServices, PowersCarryTheStoredPhaseValuesWithTheirSignInTheirPlacesAndZeroElsewhere) {
    storeValues("WA, WB, WC, VAA, VAB, VAC", "1.5, -0.25, 1000000, 0.0001, 500000, 1e30");
    // C of 1.1.C.7.0.255, the value sent, the unit.
    const struct {
        int c;
        long long value;
        unsigned char unit;
    } expected[] = {
        {21, 15000, 27}, {41, -2500, 27}, {61, 10000000000LL, 27}, {1, 0, 27}, {22, 0, 27}, {42, 0, 27},
        {62, 0, 27}, {2, 0, 27}, {23, 0, 29}, {43, 0, 29}, {63, 0, 29}, {3, 0, 29}, {24, 0, 29}, {44, 0, 29},
        {64, 0, 29}, {4, 0, 29}, {5, 0, 29}, {6, 0, 29}, {7, 0, 29}, {8, 0, 29}, {29, 1, 28},
        {49, 5000000000LL, 28}, {69, 0x7FFFFFFFFFFFFFFFLL, 28}, {9, 0, 28}, {30, 0, 28}, {50, 0, 28}, {70, 0, 28},
        {10, 0, 28},
    };
    Bytes buffer{0x01, 0x01, 0x02, 28};
    for (const auto& e : expected) {
        buffer = join({buffer, {0x02, 0x03, 0x09, 0x06, 0x01, 0x01, static_cast<unsigned char>(e.c), 0x07, 0x00, 0xFF},
                       long64(e.value), {0x02, 0x02, 0x0F, 0xFF, 0x16, e.unit}});
    }
    EXPECT_EQ(std::vector<Bytes>{buffer}, answer({7, kPowers, 2}));
    EXPECT_EQ(1u, testing_support::countOf(logText(), "Значения вне диапазона типа переданы предельными: 1"))
        << logText();
}

TEST_F(InstantServices, WithoutValuesOrWithAFailedReadTheMeasuredObjectsAnswer250WithTheirOwnLogLines) {
    for (Request request : {Request{7, kPowers, 2}, Request{3, kFrequency, 2}, Request{1, kFrequency, 2}}) {
        EXPECT_EQ(std::vector<Bytes>{k250}, answer(request)) << request.obis;
    }
    EXPECT_EQ(3u, testing_support::countOf(logText(), "[info]: "));
    EXPECT_EQ(3u, testing_support::countOf(logText(), "Данные о параметрах электроэнергии отсутствуют"));

    db.sql("ALTER TABLE d_multim RENAME TO d_multim_moved;");
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({7, kPowers, 2}));
    EXPECT_NE(std::string::npos, logText().find("[error]: CurrentPowersService.   Ошибка чтения базы данных"))
        << logText();

    std::filesystem::remove(db.dbPath);
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({7, kPowers, 2}));
    EXPECT_NE(std::string::npos, logText().find("CurrentPowersService.   Невозможно открыть файл базы данных"));
}

TEST_F(InstantServices, FixedObjectsAnswerTheirBuffersWithTodaysMidnightAsCaptureTime) {
    // 15 March 2009, a Sunday.
    clock.set(testing_support::localTime(2009, 3, 15, 14, 30, 0));
    const Bytes midnight{0x09, 0x0C, 0x07, 0xD9, 0x03, 0x0F, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x4C, 0x00};
    const Bytes hertz{0x12, 0x01, 0xF4, 0x02, 0x02, 0x0F, 0xFF, 0x16, 0x2C};
    const Bytes celsius{0x0F, 0x20, 0x02, 0x02, 0x0F, 0x00, 0x16, 0x09};
    auto extended = [&](Bytes name, const Bytes& value) {
        return join({{0x02, 0x05, 0x09, 0x06}, name, value, {0x00}, midnight});
    };
    auto rms = [&](unsigned char c, unsigned char value, unsigned char scaler, unsigned char unit) {
        return extended({1, 1, c, 6, 0, 255}, {0x12, 0x00, value, 0x02, 0x02, 0x0F, scaler, 0x16, unit});
    };
    const struct {
        const char* obis;
        Bytes answer;
    } cases[] = {
        {"1.1.98.135.1.255",
         join({{0x01, 0x01, 0x02, 0x03, 0x02, 0x03, 0x09, 0x06, 1, 1, 14, 7, 0, 255}, hertz,
               extended({1, 1, 14, 6, 0, 255}, hertz), extended({1, 1, 14, 3, 0, 255}, hertz)})},
        {"1.1.98.135.2.255",
         join({{0x01, 0x01, 0x02, 0x03, 0x02, 0x03, 0x09, 0x06, 0, 0, 128, 7, 0, 255}, celsius,
               extended({0, 0, 128, 6, 0, 255}, celsius), extended({0, 0, 128, 3, 0, 255}, celsius)})},
        {"1.1.98.134.3.255",
         join({{0x01, 0x01, 0x02, 0x06}, rms(31, 1, 0xFE, 33), rms(51, 3, 0xFE, 33), rms(71, 1, 0xFE, 33),
               rms(32, 5, 0xFF, 35), rms(52, 3, 0xFF, 35), rms(72, 4, 0xFF, 35)})},
        {"1.1.98.128.2.255",
         {0x01, 0x01, 0x02, 0x02, 0x02, 0x03, 0x09, 0x06, 0x01, 0x01, 0x5B, 0x07, 0x00, 0xFF, 0x12, 0x00, 0x00, 0x02,
          0x02, 0x0F, 0xFD, 0x16, 0x21, 0x02, 0x03, 0x09, 0x06, 0x01, 0x01, 0x5C, 0x07, 0x00, 0xFF, 0x12, 0x00, 0x00,
          0x02, 0x02, 0x0F, 0xFF, 0x16, 0x23}},
    };
    for (const auto& c : cases) EXPECT_EQ(std::vector<Bytes>{c.answer}, answer({7, c.obis, 2})) << c.obis;
    // The example entry of the frequencies, byte for byte.
    EXPECT_EQ((Bytes{0x02, 0x05, 0x09, 0x06, 0x01, 0x01, 0x0E, 0x06, 0x00, 0xFF, 0x12, 0x01, 0xF4, 0x02, 0x02, 0x0F,
                     0xFF, 0x16, 0x2C, 0x00, 0x09, 0x0C, 0x07, 0xD9, 0x03, 0x0F, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                     0x4C, 0x00}),
              extended({1, 1, 14, 6, 0, 255}, hertz));
}

TEST_F(InstantServices, EveryBufferObjectRefusesAValueRequestWithCode3AndItsLine) {
    const struct {
        const char* obis;
        const char* line;
    } cases[] = {
        {"1.1.98.135.1.255", "AllFreqReqService.   Неверный индекс класса и индекса атрибута в запросе"},
        {"1.1.98.135.2.255", "AllTemperaturesReqService.   Неверный индекс класса и индекса атрибута в запросе"},
        {"1.1.98.134.3.255", "AllRmsReqService.   Неверный индекс класса и индекса атрибута в запросе"},
        {"1.1.98.128.2.255", "NeutralReqService.   Неверный индекс класса и индекса атрибута в запросе"},
        {kPowers, "CurrentPowersService.   Неверный индекс класса и индекса артибута в запросе"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({3, c.obis, 2})) << c.obis;
        EXPECT_NE(std::string::npos, logText().find(c.line)) << c.obis;
    }
}

}  // namespace

// The load-profile objects of the emulated meter read against a real SQLite
// file: the buffer for a range, its parameters and the channel tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "profileservices.h"
#include "service_requests.h"

namespace {

using emulation_test::Bytes;
using emulation_test::doubleLong;
using emulation_test::join;
using emulation_test::k250;
using emulation_test::kWrongType;
using emulation_test::kMeter17;
using emulation_test::Request;

// Fills the emulated meter's d_GR table, asks a service directly for one object and compares the
// encoded reply with bytes built by hand, and often the log text as well. The fixture writes the
// rows and builds ranges, while the inherited create and answer make the service and encode what
// it returns. Rows have to be stored before the request, since the reply reflects the table at
// that moment. Log text accumulates through a test, so a message that can occur twice is counted
// rather than just found. Tests of failed reads rename the table first and delete the data base
// file last.
const char* const kProfile = "0.0.99.1.0.255";
const char* const kParams = "0.0.99.128.1.255";

// Uses the same octet-string class that the services link against, so expectations built with it
// check where a stamp stands in a reply, not how its bytes are formed. Time 0 yields the
// unspecified date-time expected for a feeder without rows.
Bytes dateTime(long t) { return emulation_test::encoding(dlms_Octet_String(t)); }

// A COSEM date-time with its second given, as a client sends it.
dlms_Octet_String* requestTime(int year, int month, int day, int hour, int minute, int second) {
    // Tag 09 and length 0C, then twelve bytes: 2023 becomes 07 E7, the weekday and hundredths are
    // FF (not specified), and deviation 80 00 is not specified either, so the time is meant as
    // local time.
    const unsigned char bytes[] = {0x09, 0x0C, static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year),
                                   static_cast<unsigned char>(month), static_cast<unsigned char>(day), 0xFF,
                                   static_cast<unsigned char>(hour), static_cast<unsigned char>(minute),
                                   static_cast<unsigned char>(second), 0xFF, 0x80, 0x00, 0x00};
    return new dlms_Octet_String(bytes, sizeof bytes, 0);
}

// Position carries the meaning: the first element is the start and the second the end. The
// parameters are plain objects so that a test can also pass something that is not a date.
std::unique_ptr<dlms_Block> selector(dlms_Object* start, dlms_Object* end) {
    auto range = std::make_unique<dlms_Block>();
    range->push_back(start);
    range->push_back(end);
    return range;
}

class ProfileServices : public emulation_test::EmulationServices {
protected:
    // The value list has no column names, so row must keep the column order of the table: feeder,
    // DT, Ind, VAL, rcode, VAL_POKAZ, Dr.
    void store(int dr, long t, double value) { db.sql("INSERT INTO d_GR " + row(dr, t, value) + ";"); }
    // Half-hourly rows of 13 June 2023 for each channel.
    void storeDay(const std::vector<int>& channels, double value) {
        // The rows go in as one compound SELECT of 48 terms per channel. SQLite limits such a
        // statement to 500 terms by default, so ten channels (480) fit and eleven (528) do not. An
        // empty channel list would leave an INSERT without a source.
        std::string rows;
        for (int i = 0; i < 48; ++i) {
            for (int dr : channels) rows += std::string(rows.empty() ? "" : " UNION ALL ") + row(dr, day + 1800L * i, value);
        }
        db.sql("INSERT INTO d_GR " + rows + ";");
    }
    // std::to_string writes six decimals, enough for the 0.00004 used below; a value finer than a
    // millionth would be stored as 0. Ind is 1 whatever the time.
    static std::string row(int dr, long t, double value) {
        return "SELECT " + std::to_string(kMeter17) + ", " + std::to_string(t) + ", 1, " + std::to_string(value) +
               ", 0, 0, " + std::to_string(dr);
    }
    // The range of 13 June 2023 as a reader asks for it.
    std::unique_ptr<dlms_Block> wholeDay() {
        // The end is exclusive, so midnight of the 14th takes in the 23:30 slot of the 13th and
        // leaves out the first slot of the next day.
        return selector(requestTime(2023, 6, 13, 0, 0, 0), requestTime(2023, 6, 14, 0, 0, 0));
    }
    // Entries per block of a reply in data blocks; the count comes first.
    std::vector<int> blockSizes(std::unique_ptr<dlms_Block> selected, int expectedEntries) {
        // Applies to replies that need several blocks; one that fits a single block has no count
        // in front, and the cast below would throw std::bad_cast and fail the test.
        std::unique_ptr<dlms_Block> replies = create({7, kProfile, 2}, std::move(selected))->getData();
        std::unique_ptr<dlms_Object> count = replies->pop_front();
        EXPECT_EQ(expectedEntries, dynamic_cast<dlms_Integer32&>(*count).getValue());
        std::vector<int> sizes;
        while (!replies->isEmpty()) {
            std::unique_ptr<dlms_Object> block = replies->pop_front();
            // getSize is the encoded length in bytes, whereas count is the number of entries, so
            // the limit and the packing are checked separately.
            EXPECT_LE(block->getSize(), ProfileDataService::blockBytes);
            sizes.push_back(dynamic_cast<dlms_Block&>(*block).count());
        }
        return sizes;
    }

    const long day = testing_support::localTime(2023, 6, 13);
};

TEST_F(ProfileServices, AnEntryCarriesTimeStatusThreeNullsAndOneValuePerChannelWithMissingOnesAs0) {
    // Channel 2 gets the whole day and channel 1 a single slot. Deleting channel 2's first row
    // leaves it recorded by the other 47, so it keeps its place in the first entry and is sent
    // there as 0.
    storeDay({2}, 0.5);
    store(1, day, 0.0123);
    db.sql("DELETE FROM d_GR WHERE Dr = 2 AND DT = " + std::to_string(day) + ";");
    std::unique_ptr<dlms_Block> replies = create({7, kProfile, 2}, wholeDay())->getData();
    // The count and three blocks: 48 entries of 34 bytes, 19 to a block.
    ASSERT_EQ(4, replies->count());
    replies->pop_front();
    const Bytes firstBlock = emulation_test::encoding(*replies->pop_front());
    // Two bytes of outer structure, two of inner structure, 14 of date-time, three of a six-bit
    // status, three nulls and two values of five bytes make 34. A block holds bare entries, so the
    // first one starts at its first byte with no array tag before it.
    const Bytes entry = join({{0x02, 0x06, 0x02, 0x02},
                              dateTime(day),
                              {0x04, 0x06, 0x00, 0x00, 0x00, 0x00}, doubleLong(123), doubleLong(0)});
    ASSERT_EQ(34u, entry.size());
    EXPECT_EQ(entry, Bytes(firstBlock.begin(), firstBlock.begin() + 34));
}

TEST_F(ProfileServices, EntriesArePackedInto648ByteBlocksAfterTheirCount) {
    // Entries are not split between blocks: 19 x 34 = 646 fits 648 and leaves 10 of 48 for the
    // third block; 14 x 44 = 616 leaves 6 for the fourth.
    struct Case {
        std::vector<int> channels;
        std::vector<int> blocks;
    } cases[] = {
        {{1, 2}, {19, 19, 10}},         // 34-byte entries
        {{1, 2, 3, 4}, {14, 14, 14, 6}},  // 44 bytes
    };
    for (const Case& c : cases) {
        // Without this the second case would store channels 1 and 2 again for the same times.
        db.sql("DELETE FROM d_GR;");
        storeDay(c.channels, 0.25);
        EXPECT_EQ(c.blocks, blockSizes(wholeDay(), 48)) << c.channels.size() << " channels";
    }
}

TEST_F(ProfileServices, ARangeLongerThanTheReplyCanHoldSendsItsOldestEntriesAndCountsOnlyThose) {
    // 100 days of four channels: 4,800 entries, 14 to a block, 254 blocks at most.
    db.sql("INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr)"
           " WITH RECURSIVE slot(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM slot WHERE i < 4799),"
           " channel(dr) AS (VALUES (1), (2), (3), (4))"
           " SELECT " + std::to_string(kMeter17) + ", " + std::to_string(day - 99 * 86400L) +
           " + 1800 * i, i % 48 + 1, 0.5, 0, 0, dr FROM slot, channel;");
    // 6 March is 99 days before 13 June, so the range covers exactly the 100 stored days. The
    // expected count is 254 x 14 = 3556, the number of entries sent, not the 4,800 found.
    const std::vector<int> sizes =
        blockSizes(selector(requestTime(2023, 3, 6, 0, 0, 0), requestTime(2023, 6, 14, 0, 0, 0)), 254 * 14);
    EXPECT_EQ(std::vector<int>(254, 14), sizes);
    EXPECT_NE(logText().find("Диапазон слишком велик: передано записей 3556 из 4800"), std::string::npos);
}

TEST_F(ProfileServices, EntriesThatFitOneBlockComeAsOneArray) {
    store(1, day, 0.0001);
    store(1, day + 1800, 0.0002);
    const Bytes stamp{0x04, 0x06, 0x00, 0x00, 0x00, 0x00};
    // 01 02 is an array of two entries, with no separate count element before it. Each entry is a
    // structure of five: time with status, three nulls and one value.
    EXPECT_EQ(std::vector<Bytes>{join({{0x01, 0x02, 0x02, 0x05, 0x02, 0x02}, dateTime(day), stamp, doubleLong(1),
                                       {0x02, 0x05, 0x02, 0x02}, dateTime(day + 1800), stamp, doubleLong(2)})},
              answer({7, kProfile, 2}, wholeDay()));
}

TEST_F(ProfileServices, SlotsFollowTheRecordedChannelsAscendingAndOtherChannelsTakeNoPlace) {
    // Channel 3 is stored before channel 1, so the ascending order cannot come from insertion.
    // Channel 9 has a row at the same time, yet the structure has 06 elements: the time, three
    // nulls and two values.
    store(3, day, 0.0003);
    store(1, day, 0.0001);
    store(9, day, 0.0009);
    std::vector<Bytes> reply = answer({7, kProfile, 2}, wholeDay());
    ASSERT_EQ(1u, reply.size());
    EXPECT_EQ(join({{0x01, 0x01, 0x02, 0x06, 0x02, 0x02}, dateTime(day),
                    {0x04, 0x06, 0x00, 0x00, 0x00, 0x00}, doubleLong(1), doubleLong(3)}),
              reply[0]);
}

// Intervals go out in ten-thousandths of a kWh in a double-long: 4.5 kWh
// (a 9 kW half hour) and 10 MWh as stored; only beyond 214 MWh held.
TEST_F(ProfileServices, ValuesAreRoundedHalfAwayFromZeroAndHeldOnlyBeyondADoubleLong) {
    // 4.5 becomes 45000, past a 16-bit integer but well inside 32 bits. 1e6 would be
    // 10,000,000,000 and is held at 2147483647; its negative is held at the lower limit. 0.00004
    // is 0.4 of a unit and goes to 0, 0.00006 is 0.6 and goes to 1.
    const struct {
        double stored;
        long long sent;
    } cases[] = {
        {0.0123, 123},      {-0.0123, -123},        {3.2767, 32767},     {4.0, 40000},
        {-4.0, -40000},     {0.00004, 0},           {0.00006, 1},        {4.5, 45000},
        {12.3456, 123456},  {10000, 100000000},     {1e6, 2147483647LL}, {-1e6, -2147483648LL},
    };
    long t = day;
    // Each value gets its own half hour, the first at 00:30, so the entries come back in the order
    // of the cases.
    for (const auto& c : cases) store(1, t += 1800, c.stored);
    std::vector<Bytes> reply = answer({7, kProfile, 2}, wholeDay());
    ASSERT_EQ(1u, reply.size());
    // With one channel an entry takes 2 + 2 + 14 + 3 + 3 + 5 bytes; twelve of them make 348, so
    // the reply stays a single array.
    const std::size_t entrySize = 29;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Skips the two-byte array header. The value is the last five bytes of an entry: for the
        // first one, end is offset 31 and the value starts at 26.
        const auto end = reply[0].begin() + 2 + entrySize * (i + 1);
        EXPECT_EQ(doubleLong(cases[i].sent), Bytes(end - 5, end)) << cases[i].stored;
    }
    const std::string log = logText();
    // The two held values are totalled in one log line instead of being reported one by one.
    EXPECT_EQ(1u, testing_support::countOf(log, "Значения вне диапазона типа переданы предельными: 2")) << log;
}

TEST_F(ProfileServices, TheRangeRunsFromMidnightOfItsStartDayToTheWholeMinuteOfItsEnd) {
    // The rows stand at 23:30 of the day before, 00:00, 09:30 and 10:00. The start of 12:34 drops
    // to 00:00 and the end of 10:00:45 to 10:00:00, which is exclusive, so the first and last rows
    // stay out. The start as sent is later than the end, and the range is still accepted because
    // the start is rounded down first.
    for (long t : {day - 1800, day, day + 19 * 1800, day + 20 * 1800}) store(1, t, 0.0001);
    std::vector<Bytes> reply =
        answer({7, kProfile, 2}, selector(requestTime(2023, 6, 13, 12, 34, 0), requestTime(2023, 6, 13, 10, 0, 45)));
    ASSERT_EQ(1u, reply.size());
    EXPECT_EQ(0x02, reply[0][1]) << "00:00 and 09:30 only";
    EXPECT_NE(std::string::npos, logText().find("Запрос данных за период: 13_06_2023 00:00:00 по 13_06_2023 10:00:00"));
}

TEST_F(ProfileServices, AnUnusableRangeOrAWrongAttributeIsRefused) {
    storeDay({1}, 0.1);
    const std::string noDate = "Отсутствует дата в запросе";
    const std::string badDate = "Неверный формат даты в запросе";
    // A case owns its range through a unique_ptr and can only be moved, hence the push_back calls
    // below and the non-const loop variable.
    struct Case {
        std::unique_ptr<dlms_Block> range;
        Request request;
        Bytes answer;
        std::string logged;
    };
    std::vector<Case> cases;
    auto one = std::make_unique<dlms_Block>();
    one->push_back(requestTime(2023, 6, 13, 0, 0, 0));
    cases.push_back({std::move(one), {7, kProfile, 2}, k250, noDate});
    cases.push_back({selector(new dlms_Integer16(1), requestTime(2023, 6, 14, 0, 0, 0)), {7, kProfile, 2}, k250, badDate});
    // Rounding the start down to midnight does not rescue this range: 13 June 00:00 is still later
    // than 12 June 23:00.
    cases.push_back({selector(requestTime(2023, 6, 13, 12, 0, 0), requestTime(2023, 6, 12, 23, 0, 0)),
                     {7, kProfile, 2}, k250, badDate});
    // A string that held no date-time after the server's 09 0C test.
    cases.push_back({selector(new dlms_Octet_String(), requestTime(2023, 6, 14, 0, 0, 0)), {7, kProfile, 2}, k250,
                     badDate});
    cases.push_back({wholeDay(), {7, kProfile, 3}, kWrongType, "Неверный индекс класса и индекса артибута в запросе"});
    for (Case& c : cases) {
        // Several cases log the same date message, so finding it would prove nothing after the
        // first; the count has to rise by exactly one.
        const std::size_t before = testing_support::countOf(logText(), c.logged);
        EXPECT_EQ(std::vector<Bytes>{c.answer}, answer(c.request, std::move(c.range))) << c.logged;
        EXPECT_EQ(before + 1, testing_support::countOf(logText(), c.logged)) << c.logged;
    }
    // Without any range the factory answers through the error service.
    EXPECT_EQ(0, create({7, kProfile, 2})->getType());
    EXPECT_EQ(0, create({7, kProfile, 2}, std::make_unique<dlms_Block>())->getType());
}

TEST_F(ProfileServices, NoRowsAMissingDataBaseAndAFailedReadAnswer250WithTheirOwnLogLines) {
    // The feeder has a row, but on the day before the range, so this is an empty result and must
    // not be logged as a read error.
    store(1, day - 86400, 0.1);
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({7, kProfile, 2}, wholeDay()));
    EXPECT_NE(std::string::npos, logText().find("Данные графика нагрузки отсутствуют"));
    EXPECT_EQ(std::string::npos, logText().find("Ошибка чтения базы данных"));

    // With the table renamed the file still opens and the query fails; removing the file below
    // makes the opening itself fail. The reply is 250 both times, so the log line is what tells
    // the causes apart.
    db.sql("ALTER TABLE d_GR RENAME TO d_GR_moved;");
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({7, kProfile, 2}, wholeDay()));
    EXPECT_NE(std::string::npos, logText().find("[error]: ProfileDataService.   Ошибка чтения базы данных"))
        << logText();

    std::filesystem::remove(db.dbPath);
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({7, kProfile, 2}, wholeDay()));
    EXPECT_NE(std::string::npos, logText().find("Невозможно открыть файл базы данных"));
}

TEST_F(ProfileServices, ParametersNameEachRecordedChannelAndTheFirstAndLastRecordedTime) {
    // Scaler -1 with unit 30 (Wh) gives steps of 0.1 Wh, which is the ten-thousandth of a kWh that
    // the buffer's values are sent in.
    const Bytes wattHours{0x02, 0x02, 0x0F, 0xFF, 0x16, 0x1E};
    store(3, day + 1800, 0.1);
    store(1, day, 0.1);
    store(1, day + 3600, 0.1);
    // One structure of six: a logical name and a unit for channels 1 and 3, then the first and
    // last time. The third byte of the name is the channel number, and the unrecorded channel 2
    // takes no place.
    EXPECT_EQ(std::vector<Bytes>{join({{0x01, 0x01, 0x02, 0x06, 0x09, 0x06, 0x01, 0x01, 0x01, 0x1D, 0x00, 0xFF},
                                       wattHours,
                                       {0x09, 0x06, 0x01, 0x01, 0x03, 0x1D, 0x00, 0xFF},
                                       wattHours,
                                       dateTime(day),
                                       dateTime(day + 3600)})},
              answer({7, kParams, 2}));
    EXPECT_NE(std::string::npos,
              logText().find("Данные есть за период: 13_06_2023 00:00:00 по 13_06_2023 01:00:00"));
}

// A meter set right after its clock ran ahead: the interval it dated ahead
// ends neither the recorded span nor a range asked past it, while one dated
// within a meter clock's drift past the date does, to the second.
TEST_F(ProfileServices, NeitherTheRecordedSpanNorARangeAskedReachesPastTheBound) {
    const Bytes wattHours{0x02, 0x02, 0x0F, 0xFF, 0x16, 0x1E};
    const long bound = db.servedBound();
    for (const emulation_test::MomentByTheBound& c : emulation_test::momentsByTheBound(bound)) {
        SCOPED_TRACE(c.what);
        // Removes the previous moment's row, which could otherwise extend the span checked for
        // this one.
        db.sql("DELETE FROM d_GR WHERE idFiders = " + std::to_string(kMeter17) + ";");
        store(1, day, 0.1);
        store(1, c.at, 0.2);
        // When the moment is not served, the last time falls back to the row at day. The structure
        // has four elements: a name and a unit for one channel, and two times.
        EXPECT_EQ(std::vector<Bytes>{join({{0x01, 0x01, 0x02, 0x04, 0x09, 0x06, 0x01, 0x01, 0x01, 0x1D, 0x00, 0xFF},
                                           wattHours,
                                           dateTime(day),
                                           dateTime(c.served ? c.at : day)})},
                  answer({7, kParams, 2}));
        // The asked end lies far beyond the bound, so it is the bound that decides whether the
        // second row is sent, and the array count is 2 or 1 accordingly.
        const std::vector<Bytes> entries =
            answer({7, kProfile, 2}, selector(requestTime(2023, 6, 13, 0, 0, 0), requestTime(2025, 1, 1, 0, 0, 0)));
        ASSERT_EQ(1u, entries.size());
        ASSERT_GE(entries[0].size(), 2u);
        EXPECT_EQ((Bytes{0x01, static_cast<unsigned char>(c.served ? 2 : 1)}),
                  Bytes(entries[0].begin(), entries[0].begin() + 2));
    }
}

TEST_F(ProfileServices, ParametersOfAFeederWithoutRowsGiveUnspecifiedTimesAndAFailedReadGives250) {
    // Having no rows is a normal answer here, a structure with just the two times, unlike the
    // profile buffer, which answers 250 when it finds nothing.
    EXPECT_EQ(std::vector<Bytes>{join({{0x01, 0x01, 0x02, 0x02}, dateTime(0), dateTime(0)})}, answer({7, kParams, 2}));
    EXPECT_NE(std::string::npos, logText().find("Данные есть за период: данных нет"));
    EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({1, kParams, 2}));

    db.sql("ALTER TABLE d_GR RENAME TO d_GR_moved;");
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({7, kParams, 2}));
    std::filesystem::remove(db.dbPath);
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({7, kParams, 2}));
}

TEST_F(ProfileServices, MeterConfigurationSendsTheIntervalHeldIn16Bits) {
    const struct {
        // 30 is sent as 00 1E; 70000 exceeds 65535 and is held at FF FF, where plain truncation
        // would give 11 70; -5 is held at 0.
        int interval;
        Bytes sent;
    } cases[] = {{30, {0x12, 0x00, 0x1E}}, {70000, {0x12, 0xFF, 0xFF}}, {-5, {0x12, 0x00, 0x00}}};
    for (const auto& c : cases) {
        // The fixture's meter is handed to the factory on each request, so the interval has to be
        // set before answer is called.
        meter.interval = c.interval;
        EXPECT_EQ(std::vector<Bytes>{join({{0x02, 0x04}, c.sent, {0x11, 0x00, 0x11, 0x01, 0x11, 0x00}})},
                  answer({1, "0.0.136.0.1.255", 2}))
            << c.interval;
    }
    EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({7, "0.0.136.0.1.255", 2}));
    EXPECT_NE(std::string::npos, logText().find("Неверный индекс класса и индекс артибута в запросе"));
}

TEST_F(ProfileServices, ChannelTablesDescribeRecordedChannelsAndMarkTheOthersUnused) {
    // Channel 9 tells the tables apart: the first has eight places and leaves it out, the second
    // has ten and describes it in the ninth.
    for (int dr : {1, 3, 9}) store(dr, day, 0.1);
    // The two tables order their seven elements differently: the boolean (tag 03) is fourth in
    // this one and fifth in the next, so the unused entries are not interchangeable.
    const Bytes configUnused{0x02, 0x07, 0x11, 0xFF, 0x0F, 0x00, 0x11, 0xFF, 0x03, 0x00, 0x11, 0x01, 0x11, 0xFF, 0x11, 0xFF};
    const Bytes cfgUnused{0x02, 0x07, 0x11, 0xFF, 0x0F, 0x00, 0x11, 0xFF, 0x11, 0x00, 0x03, 0x00, 0x11, 0xFF, 0x11, 0xFF};
    Bytes config{0x01, 0x08};
    // In a recorded channel's entry the last element is the channel number, 1 and 3 here; an
    // unused entry has FF there.
    config = join({config,
                   {0x02, 0x07, 0x11, 0x03, 0x0F, 0xFF, 0x11, 0x1E, 0x03, 0x00, 0x11, 0x01, 0x11, 0x00, 0x11, 0x01},
                   configUnused,
                   {0x02, 0x07, 0x11, 0x0B, 0x0F, 0xFF, 0x11, 0x20, 0x03, 0x00, 0x11, 0x01, 0x11, 0x00, 0x11, 0x03}});
    for (int k = 4; k <= 8; ++k) config = join({config, configUnused});
    Bytes cfg{0x01, 0x0A};
    cfg = join({cfg,
                {0x02, 0x07, 0x11, 0x03, 0x0F, 0x00, 0x11, 0x1E, 0x11, 0x03, 0x03, 0x00, 0x11, 0x00, 0x11, 0x01},
                cfgUnused,
                {0x02, 0x07, 0x11, 0x0B, 0x0F, 0x00, 0x11, 0x20, 0x11, 0x01, 0x03, 0x00, 0x11, 0x00, 0x11, 0x03}});
    // Five unused places follow the first three; channel 9 and the unused tenth bring the total to
    // the 0A announced in the array header.
    for (int k = 4; k <= 8; ++k) cfg = join({cfg, cfgUnused});
    cfg = join({cfg, {0x02, 0x07, 0x11, 0x23, 0x0F, 0x00, 0x11, 0x1F, 0x11, 0x01, 0x03, 0x00, 0x11, 0x00, 0x11, 0x09},
                cfgUnused});
    EXPECT_EQ(std::vector<Bytes>{config}, answer({1, "0.0.136.0.2.255", 2}));
    EXPECT_EQ(std::vector<Bytes>{cfg}, answer({1, "0.0.133.0.2.255", 2}));
    EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({7, "0.0.136.0.2.255", 2}));
    EXPECT_EQ(std::vector<Bytes>{kWrongType}, answer({3, "0.0.133.0.2.255", 2}));

    // One table is asked with d_GR renamed and the other with the file gone; neither falls back to
    // describing every channel as unused.
    db.sql("ALTER TABLE d_GR RENAME TO d_GR_moved;");
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({1, "0.0.133.0.2.255", 2}));
    std::filesystem::remove(db.dbPath);
    EXPECT_EQ(std::vector<Bytes>{k250}, answer({1, "0.0.136.0.2.255", 2}));
}

}  // namespace

// The services of the emulated meter and the factory that picks them, read
// against a real SQLite file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "eventjournalservice.h"
#include "sqlite_lock.h"
#include "service_requests.h"

namespace {

using emulation_test::Bytes;
using emulation_test::EmulationServices;
using emulation_test::kMeter17;
using emulation_test::Request;

TEST_F(EmulationServices, FactoryChoosesByTheObisNumberWithAnyOtherFCountingAs255) {
    const long long clock = dlms_OBISNAME::number(0, 0, 1, 0, 0, 255);
    struct Case {
        const char* obis;
        long long type;
    } cases[] = {
        {"0.0.1.0.0.255", clock},
        {"0.0.1.0.0.7", clock},
        {"0.0.1.0.0.0", 0},
        {"1.0.1.8.0.255", 0},
        {"0.0.96.1.255.255", dlms_OBISNAME::number(0, 0, 96, 1, 255, 255)},
        {"0.0.142.1.1.255", dlms_OBISNAME::number(0, 0, 142, 1, 1, 255)},
        {"0.0.97.97.1.255", dlms_OBISNAME::number(0, 0, 97, 97, 1, 255)},
        {"0.0.97.97.2.255", dlms_OBISNAME::number(0, 0, 97, 97, 2, 255)},
        {"0.0.99.98.0.255", dlms_OBISNAME::number(0, 0, 99, 98, 0, 255)},
        {"0.1.98.1.0.101", dlms_OBISNAME::number(0, 1, 98, 1, 0, 255)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.type, create({8, c.obis, 2})->getType()) << c.obis;

    service_info nameless;
    std::unique_ptr<IService> service(ServiceFactory::createService(db.location(), db.meter(kMeter17), &nameless));
    EXPECT_EQ(0, service->getType());
    EXPECT_EQ(std::vector<Bytes>{Bytes{0xFA}}, answer({8, "1.0.1.8.0.255", 2}));
}

TEST_F(EmulationServices, FixedObjectsAnswerTheirAcceptedTypeAndRefuseAnotherWithCode3) {
    const Bytes wrongType{0x03};
    struct Case {
        Request request;
        Bytes expected;
    } cases[] = {
        // Wednesday 10:20:30 in Moscow: deviation -180, no daylight saving.
        {{8, "0.0.1.0.0.255", 2}, {0x09, 0x0C, 0x07, 0xE7, 0x06, 0x0E, 0x03, 0x0A, 0x14, 0x1E, 0xFF, 0xFF, 0x4C, 0x00}},
        {{8, "0.0.1.0.0.255", 3}, wrongType},
        {{1, "0.0.96.1.255.255", 2}, {0x0A, 0x06, '1', '2', '3', '4', '5', '6'}},
        {{8, "0.0.96.1.255.255", 2}, wrongType},
        {{1, "0.0.142.1.1.255", 2}, {0x02, 0x02, 0x11, 0x03, 0x11, 0x39}},
        {{1, "0.0.142.1.1.255", 3}, wrongType},
        {{1, "0.0.97.97.1.255", 2}, {0x02, 0x03, 0x09, 0x06, 0x00, 0x00, 0x61, 0x61, 0x01, 0xFF, 0x04, 0x08, 0x00, 0x00}},
        {{3, "0.0.97.97.1.255", 2}, wrongType},
        {{1, "0.0.97.97.2.255", 2}, {0x02, 0x03, 0x09, 0x06, 0x00, 0x00, 0x61, 0x61, 0x02, 0xFF, 0x04, 0x08, 0x00, 0x00}},
        {{1, "0.0.97.97.2.255", 1}, wrongType},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::vector<Bytes>{c.expected}, answer(c.request))
            << c.request.obis << " class " << c.request.classId << " attribute " << c.request.attributeId;
    }
}

// Both codes of a pair carry the event's time.
TEST_F(EmulationServices, JournalTranslatesCodesNumbersEntriesDownAndDatesOnlyADayChange) {
    const long noon = testing_support::localTime(2023, 6, 5, 12, 0, 0);
    db.addEvents(kMeter17, 13, 1, noon);
    db.addEvents(kMeter17, 1, 1, testing_support::localTime(2023, 6, 5, 8, 0, 0));
    db.addEvents(kMeter17, 999, 1, testing_support::localTime(2023, 6, 4, 8, 0, 0));
    // Three events: numbers count down from 6; the unknown code makes no entry.
    std::vector<Bytes> expected{
        {0x05, 0x00, 0x00, 0x00, 0x03},
        {0x02, 0x03, 0x02, 0x02, 0x11, 24, 0x11, 32, 0x12, 0x00, 0x06,
         0x09, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0xFF, 0xFF, 0x4C, 0x00,
         0x02, 0x03, 0x02, 0x02, 0x11, 23, 0x11, 32, 0x12, 0x00, 0x05,
         0x09, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0xFF, 0xFF, 0x4C, 0x00,
         0x02, 0x03, 0x02, 0x02, 0x11, 36, 0x11, 0, 0x12, 0x00, 0x04,
         0x09, 0x0C, 0x07, 0xE7, 6, 5, 1, 8, 0, 0, 0xFF, 0xFF, 0x4C, 0x00}};
    EXPECT_EQ(expected, answer({7, "0.0.99.98.0.255", 2}));
}

// A meter set right after its clock ran ahead: the event it dated ahead is
// not the newest entry, nor numbered, while one dated within a meter
// clock's drift past the date is, to the second.
TEST_F(EmulationServices, AnEventDatedPastTheBoundIsNeitherServedAsTheNewestNorCounted) {
    const long bound = db.servedBound();
    for (const emulation_test::MomentByTheBound& c : emulation_test::momentsByTheBound(bound)) {
        SCOPED_TRACE(c.what);
        db.sql("DELETE FROM d_Jurnal WHERE idFiders = 901;");
        db.addEvents(kMeter17, 1, 1, testing_support::localTime(2023, 6, 14, 9, 0, 0));
        db.addEvents(kMeter17, 1, 1, c.at);
        const std::vector<Bytes> replies = answer({7, "0.0.99.98.0.255", 2});
        ASSERT_EQ(2u, replies.size());
        const unsigned char served = c.served ? 2 : 1;
        EXPECT_EQ((Bytes{0x05, 0x00, 0x00, 0x00, served}), replies[0]);
        // The newest entry, numbered from twice the events.
        ASSERT_GE(replies[1].size(), 11u);
        EXPECT_EQ((Bytes{0x12, 0x00, static_cast<unsigned char>(2 * served)}),
                  Bytes(replies[1].begin() + 8, replies[1].begin() + 11));
    }
}

TEST_F(EmulationServices, JournalBlocksHold146EntriesAndAFullLastOneIsFollowedByAnEmptyOne) {
    struct Case {
        int events;
        int unknownEvents;
        std::vector<int> blockSizes;
    } cases[] = {{147, 0, {146, 1}}, {146, 0, {146, 0}}, {0, 2, {0}}};
    for (const Case& c : cases) {
        db.sql("DELETE FROM d_Jurnal WHERE idFiders = 901;");
        const long start = testing_support::localTime(2023, 6, 13, 12, 0, 0);
        db.addEvents(kMeter17, 1, c.events, start);
        db.addEvents(kMeter17, 998, c.unknownEvents, start - 86400);
        std::unique_ptr<dlms_Block> replies = create({7, "0.0.99.98.0.255", 2})->getData();
        auto count = replies->pop_front();
        EXPECT_EQ(c.events, dynamic_cast<dlms_Integer32&>(*count).getValue());
        std::vector<int> sizes;
        while (!replies->isEmpty()) sizes.push_back(dynamic_cast<dlms_Block&>(*replies->pop_front()).count());
        EXPECT_EQ(c.blockSizes, sizes) << c.events << " events";
    }
}

TEST_F(EmulationServices, JournalAnswers250WithoutEventsOrWithoutItsDataBase) {
    EXPECT_EQ(std::vector<Bytes>{Bytes{0xFA}}, answer({7, "0.0.99.98.0.255", 2}));
    std::filesystem::remove(db.dbPath);
    EXPECT_EQ(std::vector<Bytes>{Bytes{0xFA}}, answer({7, "0.0.99.98.0.255", 2}));
}

// Stored events behind a lock held by another program: the answer is still
// 250, but the log says the read failed, not that the journal is empty.
TEST_F(EmulationServices, JournalOnALockedDataBaseIsLoggedAsAFailedReadNotAsNoEvents) {
    db.addEvents(kMeter17, 1, 3, testing_support::localTime(2023, 6, 5, 17, 45, 0));
    {
        testing_support::ShellLock lock(db.dbPath, "BEGIN EXCLUSIVE;");
        EXPECT_EQ(std::vector<Bytes>{Bytes{0xFA}}, answer({7, "0.0.99.98.0.255", 2}));
    }
    const std::string logged = logText();
    EXPECT_NE(std::string::npos, logged.find(kReadFailed)) << logged;
    EXPECT_EQ(std::string::npos, logged.find("Данные журнала событий отсутствуют")) << logged;
    EXPECT_EQ(2u, answer({7, "0.0.99.98.0.255", 2}).size());
}

// A reader dates a time-only entry by the entry after it (the next older):
// the form follows the entries sent, not the events read.
TEST_F(EmulationServices, AnEntryCarriesOnlyItsTimeOfDayWhenTheNextOlderEntrySentFallsOnTheSameDate) {
    using testing_support::localTime;
    db.addEvents(kMeter17, 1, 1, localTime(2023, 6, 5, 17, 45, 0));
    db.addEvents(kMeter17, 998, 1, localTime(2023, 6, 5, 9, 20, 30));  // no SL7000 code
    db.addEvents(kMeter17, 2, 1, localTime(2023, 5, 5, 1, 10, 0));     // a month earlier
    db.addEvents(kMeter17, 13, 1, localTime(2023, 5, 4, 23, 59, 30));  // two codes
    db.addEvents(kMeter17, 1, 1, localTime(2023, 5, 3, 23, 0, 15));
    std::vector<Bytes> answered = answer({7, "0.0.99.98.0.255", 2});
    ASSERT_EQ(2u, answered.size());
    const Bytes& entries = answered[1];
    const Bytes timeOnly{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto fullDate = [](int month, int day, int weekday) {
        return Bytes{0x07, 0xE7, static_cast<unsigned char>(month), static_cast<unsigned char>(day),
                     static_cast<unsigned char>(weekday)};
    };
    const std::vector<Bytes> expected{
        fullDate(6, 5, 1),  // 5 June 17:45:00; the next entry sent is of May
        fullDate(5, 5, 5),  // 5 May 01:10:00; the next falls on 4 May
        timeOnly,           // 4 May 23:59:30, 33024
        fullDate(5, 4, 4),  // 4 May 23:59:30, 33023; the next falls on 3 May
        fullDate(5, 3, 3),  // 3 May 23:00:15, the oldest
    };
    ASSERT_EQ(5u * 25, entries.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], Bytes(entries.begin() + 25 * i + 13, entries.begin() + 25 * i + 18)) << i;
    }
}

TEST(EventJournalDays, TheWholeLocalDateIsCompared) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    using testing_support::localTime;
    EXPECT_TRUE(EventJournalService::CcompareDays_(localTime(2023, 6, 5, 0), localTime(2023, 6, 5, 23, 59, 59)));
    EXPECT_FALSE(EventJournalService::CcompareDays_(localTime(2023, 5, 5, 1), localTime(2023, 6, 5, 23)));
    EXPECT_FALSE(EventJournalService::CcompareDays_(localTime(2022, 6, 5, 1), localTime(2023, 6, 5, 1)));
    EXPECT_FALSE(EventJournalService::CcompareDays_(localTime(2023, 6, 5, 23, 59, 59), localTime(2023, 6, 6)));
}

}  // namespace

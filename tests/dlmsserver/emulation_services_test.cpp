// The services of the emulated meter and the factory that picks them, read
// against a real SQLite file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "emulation_fixture.h"
#include "eventjournalservice.h"
#include "servicefactory.h"

namespace {

using emulation_test::EmulationDb;
using emulation_test::kMeter17;
using Bytes = std::vector<unsigned char>;

Bytes encoding(const dlms_Object& object) {
    dlms_bytes bytes = object.toArray();
    return Bytes(bytes.getValue(), bytes.getValue() + bytes.getSize());
}

struct Request {
    int classId;
    const char* obis;
    int attributeId;
};

class EmulationServices : public ::testing::Test {
protected:
    std::unique_ptr<IService> create(const Request& asked) {
        service_info request;
        request.classId = asked.classId;
        request.attributeId = asked.attributeId;
        request.obisName = std::make_unique<dlms_OBISNAME>(asked.obis, ".");
        return std::unique_ptr<IService>(ServiceFactory::createService(db.location(), db.meter(kMeter17), &request));
    }
    // What the service answers, element by element.
    std::vector<Bytes> answer(const Request& asked) {
        std::unique_ptr<dlms_Block> replies = create(asked)->getData();
        std::vector<Bytes> elements;
        while (!replies->isEmpty()) elements.push_back(encoding(*replies->pop_front()));
        return elements;
    }

    EmulationDb db;
    testing_support::FakeClock clock{testing_support::localTime(2023, 6, 14, 10, 20, 30)};
};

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
        {{8, "0.0.1.0.0.255", 2}, {0x09, 0x0C, 0x07, 0xE7, 0x06, 0x0E, 0x03, 0x0A, 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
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

TEST_F(EmulationServices, JournalTranslatesCodesNumbersEntriesDownAndDatesOnlyADayChange) {
    const long noon = testing_support::localTime(2023, 6, 5, 12, 0, 0);
    db.addEvents(kMeter17, 13, 1, noon);
    db.addEvents(kMeter17, 1, 1, testing_support::localTime(2023, 6, 5, 8, 0, 0));
    db.addEvents(kMeter17, 999, 1, testing_support::localTime(2023, 6, 4, 8, 0, 0));
    // Three events: numbers count down from 6; the unknown code makes no entry.
    std::vector<Bytes> expected{
        {0x05, 0x00, 0x00, 0x00, 0x03},
        {0x02, 0x03, 0x02, 0x02, 0x11, 24, 0x11, 32, 0x12, 0x00, 0x06,
         0x09, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0xFF, 0xFF, 0xFF, 0x80,
         0x02, 0x03, 0x02, 0x02, 0x11, 23, 0x11, 32, 0x12, 0x00, 0x05,
         0x09, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 11, 59, 0, 0xFF, 0xFF, 0xFF, 0x80,
         0x02, 0x03, 0x02, 0x02, 0x11, 36, 0x11, 0, 0x12, 0x00, 0x04,
         0x09, 0x0C, 0x07, 0xE7, 6, 5, 1, 8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}};
    EXPECT_EQ(expected, answer({7, "0.0.99.98.0.255", 2}));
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

TEST(EventJournalDays, OnlyTheDayOfTheMonthIsCompared) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    EXPECT_TRUE(EventJournalService::CcompareDays_(testing_support::localTime(2023, 5, 5, 1),
                                                   testing_support::localTime(2023, 6, 5, 23)));
    EXPECT_FALSE(EventJournalService::CcompareDays_(testing_support::localTime(2023, 6, 5, 23, 59, 59),
                                                    testing_support::localTime(2023, 6, 6)));
}

}  // namespace

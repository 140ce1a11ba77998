// The Mercury driver through its plug-in, in the host's calling order,
// against a simulated meter under the test clock.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "helpers/midnight_passes.h"
#include "helpers/plugin_meter.h"
#include "mercurymeter.h"

namespace {

using metersim::MercuryData;
using metersim::MercuryEngine;
using testing_support::localTime;
using testing_support::PluginMeter;

using testing_support::kHour;
using testing_support::kDay;
const char* const kMercuryPassword = "123456";

class MercuryMeter : public ::testing::Test {
protected:
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
    MercuryData data = metersim::mercuryMeter("mercury-230", now).value();
    std::unique_ptr<MercuryEngine> engine;
    std::unique_ptr<PluginMeter> meter;

    // The meter's address 44 is the low byte of 300.
    PluginMeter& connect(const std::string& password = kMercuryPassword) {
        engine = std::make_unique<MercuryEngine>(data);
        meter = std::make_unique<PluginMeter>(*engine, "meter-mercury.so", "Mercury");
        EXPECT_NE(nullptr, meter->driver);
        meter->init("1234", "300", password);
        return *meter;
    }

    std::size_t memoryReads() const {
        std::size_t n = 0;
        for (const auto& f : engine->received()) n += f[1] == 0x06 && f[2] == 0x03;
        return n;
    }
};

TEST_F(MercuryMeter, EveryReaderReturnsTheMetersData) {
    PluginMeter& m = connect();
    EXPECT_EQ("Mercury", m.driver->getName());
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    EXPECT_TRUE(m.log.has("Версия счетчика: 7.1.0", tools::MSG_INFO));
    EXPECT_EQ(now, m.driver->getTime());

    // Profile: intervals that began after from, oldest first, Ind from the start.
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 2 * kHour));
    ASSERT_TRUE(profile);
    ASSERT_EQ(12u, profile->size());
    auto g = profile->begin();
    for (int n = 2; n >= 0; --n) {
        long start = localTime(2024, 3, 10, 9, 30) - 1800L * n;
        for (int c = 0; c < 4; ++c, ++g) {
            EXPECT_EQ(start, g->DT);
            EXPECT_EQ(20 - n, g->Ind);
            EXPECT_EQ(c + 1, g->Dr);
            EXPECT_EQ(100, g->rcode);
            EXPECT_NEAR((1000 * (c + 1) + n) / 10000.0, g->VAL, 1e-6);
        }
    }

    // Billing: all four bytes of a value count, far past 65.535 kWh.
    std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(now - kDay));
    ASSERT_TRUE(billing);
    ASSERT_EQ(8u, billing->size());
    auto b = billing->begin();
    for (int tp : {1, 0}) {
        for (int c = 0; c < 4; ++c, ++b) {
            EXPECT_EQ(tp ? now : localTime(2024, 3, 10), b->DT);
            EXPECT_EQ(c + 1, b->Dr);
            EXPECT_EQ(tp, b->tp);
            const float zones[4] = {b->Zn1, b->Zn2, b->Zn3, b->Zn4};
            const int groups[4] = {4, 0, 1, 2};
            for (int z = 0; z < 4; ++z) {
                double wh = 1000000.0 * (groups[z] + 1) + 70000.0 * c + 123;
                EXPECT_NEAR(tp ? wh / 1000 : 0.1, zones[z], tp ? 1e-3 : 2e-3);
            }
        }
    }

    std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
    ASSERT_TRUE(multim);
    const DMultim& v = multim->front();
    EXPECT_NEAR(1.1, v.WB, 1e-6);
    EXPECT_NEAR(230, v.UA, 1e-4);
    EXPECT_NEAR(5.2, v.IC, 1e-5);
    EXPECT_NEAR(1.15, v.VAA, 1e-5);
    EXPECT_NEAR(50, v.FREQ, 1e-5);
    EXPECT_NEAR(60, v.PFANGA, 1e-3);
    EXPECT_NEAR(60, v.PFANGB, 1e-3);
    EXPECT_EQ(0, v.PFANGC) << "no apparent power, angle 0";

    // Events: both stamps of a record on their own; empty stamps are no events.
    std::unique_ptr<std::list<DJournal>> events(m.driver->getDJournal(now - 2 * kDay));
    ASSERT_TRUE(events);
    ASSERT_EQ(3u, events->size());
    auto e = events->begin();
    EXPECT_EQ(now - 2 * kHour, e->dt);
    EXPECT_EQ(2, e->IDSOB);
    ++e;
    EXPECT_EQ(now - kHour, e->dt);
    EXPECT_EQ(1, e->IDSOB);
    ++e;
    EXPECT_EQ(now - kDay, e->dt);
    EXPECT_EQ(19, e->IDSOB);

    m.driver->CloseSession();
    m.driver->CloseSession();
    std::size_t closes = 0;
    for (const auto& f : engine->received()) closes += f[1] == 0x02;
    EXPECT_EQ(1u, closes);
}

// The meter's day energy counts from its own midnight: around it the
// day-begin rows are dated by the meter's clock read in the visit, and a day
// whose rows are stored (the 10th's here) is not read again. The current
// readings are stamped by the meter's clock too, four minutes either side of
// the box's.
TEST_F(MercuryMeter, DayBeginReadingsAreDatedByTheMetersMidnight) {
    const long midnight = localTime(2024, 3, 11);
    for (const testing_support::MidnightPass& pass : testing_support::kMidnightPasses) {
        SCOPED_TRACE(pass.name);
        clock.set(midnight + pass.at);
        data.clockOffset = pass.offset;
        PluginMeter& m = connect();
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        ASSERT_EQ(pass.meterTime(midnight), m.driver->getTime());
        std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(midnight - kDay));
        ASSERT_TRUE(billing);
        const bool dayBegin = pass.meterPastMidnight();
        for (int dr = 1; dr <= 4; ++dr) {
            EXPECT_EQ(dayBegin ? std::vector<long>{midnight} : std::vector<long>{},
                      testing_support::periodBeginDates(*billing, dr));
        }
        EXPECT_EQ(dayBegin ? 8u : 4u, billing->size());
        for (const DAutoread& reading : *billing) {
            if (reading.tp == 1) {
                EXPECT_NEAR(pass.meterTime(midnight), reading.DT, 1) << reading.Dr;
            }
        }
    }
}

TEST_F(MercuryMeter, ProfileDaysAreReadOldestFirstInThreeBlocks) {
    PluginMeter& m = connect();
    std::unique_ptr<std::list<DGR>> ahead(m.driver->getDGr(now + kDay));
    ASSERT_TRUE(ahead);
    EXPECT_TRUE(ahead->empty());
    EXPECT_EQ(0u, memoryReads());
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 3 * kDay));
    ASSERT_TRUE(profile);
    EXPECT_EQ(4u * 3, memoryReads());
    // All 96 intervals the simulated meter holds began after from.
    EXPECT_EQ(96u * 4, profile->size());
    EXPECT_LT(profile->front().DT, profile->back().DT);
}

// From two evenings back at 22:30 to 00:40 three days are asked for, each
// named by its own date, whatever the length of the days or of the year
// between; a day of 25 hours holds 50 records, read in four blocks. From the
// moment before yesterday's midnight, as the host hands a start no row holds
// (the depth's edge), two: the date before is none of the read's, and the
// interval that begins at the midnight is the first read.
TEST_F(MercuryMeter, ProfileDaysAreCountedByTheCalendar) {
    for (const testing_support::CalendarMidnight& date : testing_support::kCalendarMidnights) {
        SCOPED_TRACE(date.name);
        testing_support::PinnedTimeZone pinned{date.zone};
        clock.set(date.at() + 2400);
        data = metersim::mercuryMeter("mercury-230", tools::now()).value();
        PluginMeter& m = connect();
        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(date.before(2, 22, 30)));
        ASSERT_TRUE(profile) << m.allLines();
        std::size_t blocks = 0;
        for (int back = 2; back >= 0; --back) blocks += ((date.before(back - 1) - date.before(back)) / 1800 + 15) / 16;
        EXPECT_EQ(blocks, memoryReads());
        for (int back = 2; back >= 0; --back) {
            EXPECT_TRUE(m.log.has("Запрос графика нагрузки за " + tools::Converter::getDateShortStr(date.before(back)),
                                  tools::MSG_INFO))
                << back << m.allLines();
        }
        PluginMeter& edge = connect();
        std::unique_ptr<std::list<DGR>> fromTheEdge(edge.driver->getDGr(date.before(1) - 1));
        ASSERT_TRUE(fromTheEdge) << edge.allLines();
        std::size_t edgeBlocks = 0;
        for (int back = 1; back >= 0; --back) {
            edgeBlocks += ((date.before(back - 1) - date.before(back)) / 1800 + 15) / 16;
        }
        EXPECT_EQ(edgeBlocks, memoryReads()) << edge.allLines();
        EXPECT_FALSE(edge.log.has("Запрос графика нагрузки за " + tools::Converter::getDateShortStr(date.before(2)),
                                  tools::MSG_INFO))
            << edge.allLines();
        ASSERT_FALSE(fromTheEdge->empty());
        EXPECT_EQ(date.before(1), fromTheEdge->front().DT);
    }
}

TEST_F(MercuryMeter, OffBoundaryAndFlaggedIntervalsGetTheirIndex) {
    struct Case {
        int hour, minute;
        unsigned char status;
        int ind;
        int startHour, startMinute;
        int rcode;
    };
    const Case cases[] = {{10, 17, 3, 21, 10, 0, 201}, {10, 17, 1, 20, 9, 30, 100}, {10, 0, 1, 20, 9, 30, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + " status " + std::to_string(c.status));
        data = MercuryData{};
        metersim::putMercuryProfileRecord(data, 0x1200 + 16 * 20, c.status, localTime(2024, 3, 10, c.hour, c.minute),
                                          {{1, std::nullopt, 3, 4}}, true);
        PluginMeter& m = connect();
        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 2 * kHour));
        ASSERT_TRUE(profile);
        ASSERT_EQ(3u, profile->size()) << "the channel without value is left out";
        EXPECT_EQ(c.ind, profile->front().Ind);
        EXPECT_EQ(localTime(2024, 3, 10, c.startHour, c.startMinute), profile->front().DT);
        EXPECT_EQ(c.rcode, profile->front().rcode);
        for (const DGR& g : *profile) EXPECT_NE(2, g.Dr);
    }
}

TEST_F(MercuryMeter, ARecordAtFromIsNotStoredAndAWrongIntervalFailsTheRead) {
    PluginMeter& m = connect();
    std::unique_ptr<std::list<DGR>> atFrom(m.driver->getDGr(localTime(2024, 3, 10, 9, 0)));
    ASSERT_TRUE(atFrom);
    ASSERT_EQ(4u, atFrom->size()) << "the interval that began at from is not stored";
    EXPECT_EQ(localTime(2024, 3, 10, 9, 30), atFrom->front().DT);

    // Not the day's fault: the read fails at the day, none of it kept, and
    // is never held back to be given up.
    metersim::putMercuryProfileRecord(data, 0x1200 + 16 * 19, 1, localTime(2024, 3, 10, 9, 30), {{7, 7, 7, 7}}, false, 15);
    PluginMeter& again = connect();
    std::unique_ptr<std::list<DGR>> wrong(again.driver->getDGr(now - 2 * kHour));
    EXPECT_FALSE(wrong);
    EXPECT_EQ(localTime(2024, 3, 10), again.driver->refusedDay.cutShort);
    EXPECT_EQ(0, again.driver->refusedDay.heldBack.day);
    EXPECT_TRUE(again.log.has("Ошибка! Неверно настроен интервал счетчика, получено 15", tools::MSG_ERROR));
}

TEST_F(MercuryMeter, APowerFactorRatioAboveOneStoresNoNaN) {
    data.network[1] = 300000;  // 3 W against 2 VA
    PluginMeter& m = connect();
    std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
    ASSERT_TRUE(multim);
    EXPECT_FALSE(std::isnan(multim->front().PFANGA));
    EXPECT_EQ(0, multim->front().PFANGA);
}

TEST_F(MercuryMeter, TheClockIsSetAtLevelTwoWithTheSeasonByte) {
    struct Case {
        const char* zone;
        long at;
        unsigned char season;
    };
    // 0 summer time, 1 winter time: Irish summer time (IST) is summer though
    // tzdata marks it as standard; July is Sydney's winter.
    for (const Case& c : {Case{"MSK-3", 0, 1}, Case{"EET-2EEST,M3.5.0/3,M10.5.0/4", 0, 0}, Case{"Europe/Dublin", 0, 0},
                          Case{"Australia/Sydney", 0, 1}}) {
        testing_support::PinnedTimeZone pinned(c.zone);
        clock.set(localTime(2024, 7, 14, 8, 9, 10));  // a Sunday
        PluginMeter& m = connect();
        ASSERT_TRUE(m.driver->HandShakeRemoute(1));
        m.driver->SetTime();
        EXPECT_EQ((std::vector<unsigned char>{0x0C, 0x10, 0x09, 0x08, 0x00, 0x14, 0x07, 0x24, c.season}),
                  engine->lastClockSet());
        EXPECT_EQ(2, engine->accessLevel());
        EXPECT_TRUE(m.log.has("Новое время 14_07_2024 08:09:10 успешно установлено!", tools::MSG_INFO));
    }
}

TEST_F(MercuryMeter, AWrongPasswordOpensNoSession) {
    PluginMeter& m = connect("654321");
    EXPECT_FALSE(m.driver->HandShakeRemoute(3));
    std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(now - kDay));
    EXPECT_FALSE(billing);
    EXPECT_EQ(0, engine->accessLevel());
}

TEST_F(MercuryMeter, ThePasswordAppearsInNoLogLineAsTextOrHex) {
    PluginMeter& m = connect();
    ASSERT_TRUE(m.driver->HandShakeRemoute(1));
    m.driver->SetTime();
    std::string all = m.allLines();
    EXPECT_NE(std::string::npos, all.find(">>2C 01 01 ** ** ** ** ** ** ")) << all;
    EXPECT_EQ(std::string::npos, all.find(kMercuryPassword));
    EXPECT_EQ(std::string::npos, all.find("01 02 03 04 05 06"));
    EXPECT_EQ(std::string::npos, all.find("02 02 02 02 02 02"));
}

TEST_F(MercuryMeter, TheDefaultPasswordsAreSettings) {
    testing_support::TempRoot root;
    testing_support::writeFile(root.makeDir("/etc/Kestrova") + "/Plugins.conf", "mercury.password1:\t123456\n");
    PluginMeter& m = connect("");
    EXPECT_TRUE(m.driver->HandShakeRemoute(1));
}

// The meter refuses a journal read or the day-begin registers with its
// status: never read as a journal or a day without data. The journal read is
// held back by the day of the newest stored event (from) until the host gives
// it up, then read without that journal; the current readings are stored
// whatever the day-begin read gives, its refusal held back under the day
// first refused (the meter gives its today's only) or, when the line failed
// on it, asked for again. A journal the meter does not keep (status 1, an
// invalid parameter) is passed over at once.
TEST_F(MercuryMeter, ARefusedJournalOrDayBeginReadIsHeldBackUntilGivenUp) {
    const long from = now - kDay - 1;
    const long fromDay = tools::localMidnightAfter(from, 0);
    const long today = tools::localMidnightAfter(now, 0);
    struct Case {
        const char* name;
        const char* fault;  // at the reader's second reply
        const char* reader;
        long giveUp;
        long held;  // the day the host holds the refusal back under (0: none)
        bool read;
        long heldBack;
        long cutShort;
    };
    const long yesterday = tools::localMidnightAfter(now, -1);
    const Case cases[] = {
        {"a journal refused", "refuse", "journal", 0, 0, false, fromDay, 0},
        {"a journal refused, its day given up", "refuse", "journal", fromDay, 0, true, 0, 0},
        // A failed read, not the meter's refusal: nothing held back to be given up.
        {"a journal lost on the line", "silence", "journal", 0, 0, false, 0, 0},
        {"a journal damaged on the line", "corrupt-crc", "journal", 0, 0, false, 0, 0},
        {"the day-begin read refused", "refuse", "billing", 0, 0, true, today, 0},
        {"the day-begin read refused, the day given up", "refuse", "billing", today, 0, true, 0, 0},
        {"the day-begin read refused since yesterday", "refuse", "billing", 0, yesterday, true, yesterday, 0},
        {"the day-begin read refused since yesterday, given up", "refuse", "billing", yesterday, 0, true, 0, 0},
        {"the day-begin read lost on the line", "silence", "billing", 0, 0, true, 0, today},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        PluginMeter& m = connect();
        ASSERT_TRUE(m.driver->HandShakeRemoute(2));
        ASSERT_NE(0, m.driver->getTime());
        engine->injectFault(c.fault, engine->framesSent() + 1);
        // Journal 0x02, the refused one, is the journal read's second part;
        // the day-begin reading, which the meter gives of its today only, is
        // the billing read's first.
        const int part = std::string(c.reader) == "journal" ? 2 : 1;
        if (c.giveUp != 0) m.driver->refusedDay.givenUp.insert({c.giveUp, part});
        if (c.held != 0) m.driver->refusedDay.held.insert({c.held, part});
        std::size_t rows = 0;
        bool read = false;
        if (std::string(c.reader) == "journal") {
            std::unique_ptr<std::list<DJournal>> r(m.driver->getDJournal(from));
            read = r != nullptr;
            // Journal 0x02 (the refused one) holds the event a day back.
            if (r) {
                EXPECT_EQ(2u, r->size());
            }
        } else {
            std::unique_ptr<std::list<DAutoread>> r(m.driver->getDAutoread(from));
            read = r != nullptr;
            rows = r ? r->size() : 0;
            EXPECT_EQ(4u, rows);
        }
        EXPECT_EQ(c.read, read);
        const protocol::Refusal heldBack = c.heldBack != 0 ? protocol::Refusal{c.heldBack, part} : protocol::Refusal{};
        EXPECT_EQ(heldBack, m.driver->refusedDay.heldBack);
        EXPECT_EQ(c.giveUp != 0, !m.driver->refusedDay.passedOver.empty());
        EXPECT_EQ(c.cutShort, m.driver->refusedDay.cutShort);
    }
}

// A profile block the line spoils, every time: lost, damaged, cut in half, or
// cut short with a right CRC. The read is cut short on the block's day, never
// held back (so never given up) and never read with the block left out: the
// whole days before it are returned, null when there are none.
TEST_F(MercuryMeter, AProfileBlockSpoiledOnTheLineCutsTheReadShortOnItsDay) {
    const long today = tools::localMidnightAfter(now, 0);
    const long yesterday = tools::localMidnightAfter(now, -1);
    for (const char* fault : {"silence", "corrupt-crc", "truncate", "short-reply"}) {
        for (long day : {yesterday, today}) {
            SCOPED_TRACE(std::string(fault) + (day == today ? " today" : " yesterday"));
            data = metersim::mercuryMeter("mercury-230", now).value();
            data.damagedDays = {day};
            data.lineFault = fault;
            PluginMeter& m = connect();
            std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - kDay));
            EXPECT_EQ(day, m.driver->refusedDay.cutShort);
            EXPECT_FALSE(m.driver->refusedDay.heldBack);
            EXPECT_TRUE(m.log.has("Ошибка чтения данных ГН за " + tools::Converter::getDateShortStr(day),
                                  tools::MSG_ERROR));
            if (day == yesterday) {
                EXPECT_FALSE(profile);
                continue;
            }
            ASSERT_TRUE(profile);
            EXPECT_FALSE(profile->empty());
            // Today's first slot holds the interval that ends at its midnight.
            for (const DGR& r : *profile) EXPECT_LT(r.DT, today - 1800);
        }
    }
}

// Frames: channel test 0, open 1, version 2; then the reader's (the profile:
// the newest record 3, yesterday's blocks 4 to 6, today's 7 to 9). A profile
// day that fails keeps only the whole days before it.
TEST_F(MercuryMeter, EverySpoiledReplyEndsInTheReadersResultNeverACrash) {
    struct Case {
        const char* kind;
        int frame;
        const char* reader;
        const char* outcome;  // "null", "partial" or "whole"
    };
    const Case cases[] = {
        {"foreign-address", 1, "handshake", "null"}, {"refuse", 1, "handshake", "null"},
        {"truncate", 1, "handshake", "null"},        {"corrupt-crc", 0, "handshake", "whole"},
        {"silence", 2, "handshake", "whole"},        {"silence", 3, "profile", "null"},
        {"short-reply", 3, "profile", "null"},       {"silence", 4, "profile", "null"},
        {"refuse", 5, "profile", "null"},            {"truncate", 4, "profile", "null"},
        {"silence", 7, "profile", "partial"},        {"refuse", 8, "profile", "partial"},
        {"silence", 3, "billing", "null"},           {"short-reply", 3, "billing", "null"},
        {"foreign-address", 3, "billing", "null"},   {"short-reply", 4, "billing", "partial"},
        {"short-reply", 3, "multim", "null"},        {"corrupt-crc", 3, "multim", "null"},
        {"refuse", 4, "billing", "partial"},         {"silence", 3, "journal", "null"},
        {"short-reply", 3, "journal", "null"},       {"silence", 4, "journal", "null"},
        {"refuse", 4, "journal", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + "@" + std::to_string(c.frame) + " " + c.reader);
        engine.reset();
        PluginMeter& m = connect();
        ASSERT_TRUE(engine->injectFault(c.kind, c.frame));
        bool opened = m.driver->HandShakeRemoute(2);
        std::string reader = c.reader, outcome = c.outcome;
        if (reader == "handshake") {
            EXPECT_EQ(outcome == "whole", opened);
            continue;
        }
        ASSERT_TRUE(opened);
        std::size_t size = 0, whole = 0;
        bool got = false;
        if (reader == "profile") {
            std::unique_ptr<std::list<DGR>> r(m.driver->getDGr(now - kDay));
            got = r != nullptr;
            size = got ? r->size() : 0;
            whole = 48 * 4;
        } else if (reader == "billing") {
            std::unique_ptr<std::list<DAutoread>> r(m.driver->getDAutoread(now - kDay));
            got = r != nullptr;
            size = got ? r->size() : 0;
            whole = 8;
        } else if (reader == "multim") {
            std::unique_ptr<std::list<DMultim>> r(m.driver->getDMultim(0));
            got = r != nullptr;
            size = got ? r->size() : 0;
            whole = 1;
        } else {
            std::unique_ptr<std::list<DJournal>> r(m.driver->getDJournal(now - kDay - 1));
            got = r != nullptr;
            size = got ? r->size() : 0;
            whole = 3;
        }
        if (outcome == "null") {
            EXPECT_FALSE(got);
        } else {
            ASSERT_TRUE(got);
            EXPECT_LT(size, whole);
        }
    }
}

}  // namespace

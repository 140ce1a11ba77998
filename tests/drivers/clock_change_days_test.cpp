// Every slot of a clock-change day stored once, whichever driver and zone:
// each driver polls its simulated meter through a whole day of a 30-minute
// profile after an autumn change (50 slots, the repeated hour's stamps
// showing twice), after a spring change (46) and in a zone that keeps its
// offset (48), in Havana, which repeats and skips midnight itself, in
// Dublin, whose winter tzdata marks as daylight saving, and in Sydney. A
// stamp of the repeated hour is the moment the meter's own evidence tells:
// its summer-time flag where it sends one, else the order of its records.
// Meters that hand a day over as a register of the clock's 48 half hours
// (NIK, EPQS, LZQM) have no place for the repeated hour's second showing.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "a1140meter.h"
#include "clock/calendardays.h"
#include "energo9meter.h"
#include "epqs.h"
#include "mercurymeter.h"
#include "helpers/epqs_meter.h"
#include "helpers/midnight_passes.h"
#include "helpers/plugin_meter.h"
#include "helpers/zmd_session.h"
#include "helpers/zmdiec_session.h"
#include "lzqm.h"
#include "meterengine.h"
#include "nikmeter.h"
#include "lzqj.h"
#include "summer_time_rows.h"
#include "utils.h"

namespace clock_change_days {

using testing_support::PinnedTimeZone;

struct ClockChangeDay {
    const char* what;
    const char* zone;
    int year, month, day;
    std::size_t halfHours;

    // The date's first moment; noon is shown once on every date here.
    long begins() const {
        return tools::localMidnightAfter(testing_support::localTime(year, month, day, 12), 0);
    }
    long ends() const { return tools::localMidnightAfter(begins(), 1); }
    // The starts of the date's half hours.
    std::vector<long> slots() const { return testing_support::halfHoursFrom(begins(), ends() - 1800); }
};

const ClockChangeDay kDays[] = {
    {"autumn change in Eastern Europe", testing_support::kEasternEurope, 2024, 10, 27, 50},
    {"spring change in Eastern Europe", testing_support::kEasternEurope, 2024, 3, 31, 46},
    {"the same date in Moscow, which keeps its offset", "Europe/Moscow", 2024, 10, 27, 48},
    {"Havana's autumn change, midnight repeated", "America/Havana", 2024, 11, 3, 50},
    {"Havana's spring change, midnight skipped", "America/Havana", 2024, 3, 10, 46},
    // tzdata marks Irish winter time as the daylight-saving one: summer is IST, the larger offset.
    {"autumn change in Dublin", "Europe/Dublin", 2024, 10, 27, 50},
    {"spring change in Dublin", "Europe/Dublin", 2024, 3, 31, 46},
    {"autumn change in Sydney, in April", "Australia/Sydney", 2024, 4, 7, 50},
};

// The starts of the rows of register dr.
std::vector<long> startsOfRegister(const std::list<DGR>& rows, int dr) {
    std::vector<long> starts;
    for (const DGR& r : rows) {
        if (r.Dr == dr) starts.push_back(r.DT);
    }
    return starts;
}

std::string dayTrace(const ClockChangeDay& day, const std::string& how) {
    return std::string(day.what) + ", " + how;
}

// ---- DLMS: ZMD --------------------------------------------------------------------------

// The ZMD's profile records carry date-times without a deviation: the clock
// status's summer-time bit tells the two showings of the repeated hour
// apart; a meter whose status is not specified is read by the order of its
// records; one that states its offset is exact either way.
TEST(ClockChangeDays, ZmdStoresEverySlotOnceByItsClockStatusOrTheOrderOfItsRecords) {
    struct Clock {
        const char* how;
        bool statusUnspecified;
        bool statesOffset;
    };
    const Clock clocks[] = {{"deviation not stated, status telling summer time", false, false},
                            {"deviation and status not stated", true, false},
                            {"deviation stated", false, true}};
    for (const ClockChangeDay& day : kDays) {
        for (const Clock& c : clocks) {
            SCOPED_TRACE(dayTrace(day, c.how));
            const PinnedTimeZone zone{day.zone};
            const long now = day.ends() + 600;
            metersim::ZmdData meter = *metersim::zmdData("zmd-default", now);
            meter.clockZone.statusUnspecified = c.statusUnspecified;
            meter.clockZone.statesLocalOffset = c.statesOffset;
            testing_support::ZmdSession s(meter, now, day.zone);
            ASSERT_TRUE(s.driver.HandShakeRemoute(1));
            ASSERT_EQ(now, s.driver.getTime());
            std::unique_ptr<std::list<DGR>> rows = testing_support::owned(s.driver.getDGr(day.begins() - 1800));
            ASSERT_TRUE(rows);
            EXPECT_EQ(day.halfHours, day.slots().size());
            for (int dr = 1; dr <= 4; ++dr) EXPECT_EQ(day.slots(), startsOfRegister(*rows, dr)) << "Dr " << dr;
            for (const DGR& r : *rows) {
                EXPECT_FLOAT_EQ(static_cast<float>(metersim::zmdProfileValue(r.Dr - 1, r.DT + 1800) / 10000.0 / 2),
                                r.VAL)
                    << tools::Converter::getDateTimeShortStr(r.DT);
            }
        }
    }
}

// ---- Energo9 ------------------------------------------------------------------------------

// The Energo9 stamps its records with packed local times and no season, and
// hands its rings over newest first: each stamp is the latest showing not
// after the one read before it, the first not after the meter's clock.
// Both generations; the ring holds two days of half hours, each record's
// value telling its place in the ring; events an hour apart.
TEST(ClockChangeDays, Energo9StoresEverySlotOnceByTheOrderOfItsRing) {
    for (const char* generation : {"energo9-older", "energo9-newer"}) {
        for (const ClockChangeDay& day : kDays) {
            SCOPED_TRACE(dayTrace(day, generation));
            const PinnedTimeZone zone{day.zone};
            const long now = day.ends() + 600;
            testing_support::FakeClock clock{now};
            const metersim::Energo9Data data = *metersim::energo9Meter(generation, now, 96);
            metersim::Energo9Engine engine(data);
            testing_support::PluginMeter m(engine, "meter-energo9.so", "Energo9");
            m.init(std::to_string(data.serial));
            ASSERT_TRUE(m.driver->HandShakeRemoute(3));
            ASSERT_EQ(now, m.driver->getTime());
            const long from = day.begins() - 1800;
            std::unique_ptr<std::list<DGR>> rows(m.driver->getDGr(from));
            ASSERT_TRUE(rows);
            // Down to and including the interval that starts at from.
            std::vector<long> expected = day.slots();
            expected.insert(expected.begin(), from);
            std::vector<long> starts = startsOfRegister(*rows, 1);
            std::sort(starts.begin(), starts.end());
            EXPECT_EQ(expected, starts);
            for (const DGR& r : *rows) {
                if (r.Dr != 1) continue;
                // The newest record ends at 00:00, the ones before it a ring slot each.
                const long place = (day.ends() - r.DT - 1800) / 1800;
                EXPECT_NEAR((100 + place) * 0.001, r.VAL, 1e-6) << tools::Converter::getDateTimeShortStr(r.DT);
            }
        }
    }
}

// Events 50 minutes apart from the date's first moment: two of them fall in
// the hour an autumn change repeats, one in each showing.
TEST(ClockChangeDays, Energo9EventsOfTheRepeatedHourKeepTheirOwnMoments) {
    for (const char* generation : {"energo9-older", "energo9-newer"}) {
        for (const ClockChangeDay& day : kDays) {
            SCOPED_TRACE(dayTrace(day, generation));
            const PinnedTimeZone zone{day.zone};
            const long now = day.begins() + 5 * 3600;
            testing_support::FakeClock clock{now};
            metersim::Energo9Data data = *metersim::energo9Meter(generation, now);
            const bool newer = std::string(generation) == "energo9-newer";
            std::vector<long> expected;  // newest first, in journal slots 4 down to 0
            for (int k = 5; k >= 1; --k) {
                const long t = day.begins() + k * 3000L;
                std::vector<unsigned char> record = metersim::e9::packedDate(t, newer);
                record.push_back(static_cast<unsigned char>(k));
                data.fields[{newer ? 0x0D : 0x0C, k - 1}] = record;
                expected.push_back(t);
            }
            metersim::Energo9Engine engine(data);
            testing_support::PluginMeter m(engine, "meter-energo9.so", "Energo9");
            m.init(std::to_string(data.serial));
            ASSERT_TRUE(m.driver->HandShakeRemoute(3));
            std::unique_ptr<std::list<DJournal>> events(m.driver->getDJournal(day.begins()));
            ASSERT_TRUE(events);
            std::vector<long> times;
            for (const DJournal& e : *events) times.push_back(e.dt);
            EXPECT_EQ(expected, times);
        }
    }
}

// ---- Mercury ----------------------------------------------------------------------------

// The Mercury writes a record each half hour, one after the other in its
// memory, stamped with the interval's end in its local clock time and no
// season: a date holds a record for each of its half hours, and a stamp of
// the repeated hour is the showing after the one read before it. The day's
// memory reads run on from the record before with neither gap nor overlap,
// sixteen records at a time. Read in passes every twenty minutes through the
// small hours, each from the newest row stored as the worker asks, each pass
// reads up to the meter's newest record: its stamp is the showing not after
// the meter's clock, the second inside the second showing of a repeated hour
// (by the earlier, the newest record would be an hour older, the day's
// records placed two slots off, and the pass would stop an hour short).
TEST(ClockChangeDays, MercuryStoresEverySlotOnceByTheOrderOfItsRecords) {
    for (const ClockChangeDay& day : kDays) {
        SCOPED_TRACE(day.what);
        {
            SCOPED_TRACE("in passes through the change");
            const PinnedTimeZone zone{day.zone};
            testing_support::FakeClock clock{day.begins()};
            std::map<std::pair<long, int>, float> stored;
            long newest = day.begins() - 1800;
            for (long at = day.begins() + 1200; at < day.begins() + 7 * 3600; at += 1200) {
                SCOPED_TRACE(tools::Converter::getDateTimeShortStr(at) + " (" + std::to_string(at) + ")");
                clock.set(at);
                // Each pass loads and opens the driver anew, as the worker does.
                metersim::MercuryEngine engine(*metersim::mercuryMeter("mercury-230", at));
                testing_support::PluginMeter m(engine, "meter-mercury.so", "Mercury");
                m.init("1234", "300", "123456");
                ASSERT_TRUE(m.driver->HandShakeRemoute(3));
                ASSERT_EQ(at, m.driver->getTime());
                std::unique_ptr<std::list<DGR>> rows(m.driver->getDGr(newest));
                ASSERT_TRUE(rows) << m.allLines();
                for (const DGR& r : *rows) {
                    // A row a second time is refused, as the data base's key refuses it.
                    EXPECT_TRUE(stored.emplace(std::make_pair(static_cast<long>(r.DT), r.Dr), r.VAL).second)
                        << tools::Converter::getDateTimeShortStr(r.DT);
                    newest = std::max(newest, static_cast<long>(r.DT));
                }
                // The newest record closes the half hour before the one running.
                EXPECT_EQ(at - at % 1800 - 1800, newest) << m.allLines();
                m.driver->CloseSession();
            }
            std::vector<long> starts;
            for (const auto& [key, value] : stored) {
                if (key.second == 1) starts.push_back(key.first);
            }
            EXPECT_EQ(testing_support::halfHoursFrom(day.begins(), newest), starts);
        }
        const PinnedTimeZone zone{day.zone};
        const long now = day.ends() + 600;
        testing_support::FakeClock clock{now};
        metersim::MercuryEngine engine(*metersim::mercuryMeter("mercury-230", now));
        testing_support::PluginMeter m(engine, "meter-mercury.so", "Mercury");
        m.init("1234", "300", "123456");
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        ASSERT_EQ(now, m.driver->getTime());
        // The record stamped with the date's first moment is the interval before it.
        std::unique_ptr<std::list<DGR>> rows(m.driver->getDGr(day.begins() - 1800));
        ASSERT_TRUE(rows) << m.allLines();
        for (int dr = 1; dr <= 4; ++dr) EXPECT_EQ(day.slots(), startsOfRegister(*rows, dr)) << "Dr " << dr;
        // The simulator's record n back from the newest holds 1000 Dr + n.
        const long newestEnd = now - now % 1800;
        for (const DGR& r : *rows) {
            const long back = (newestEnd - r.DT - 1800) / 1800;
            EXPECT_NEAR((1000 * r.Dr + back) / 10000.0, r.VAL, 1e-6) << tools::Converter::getDateTimeShortStr(r.DT);
        }
        // The date before, the change day, and the date after it.
        std::vector<int> records;
        unsigned nextAddress = 0;
        for (const std::vector<unsigned char>& f : engine.received()) {
            if (f[1] != 0x06 || f[2] != 0x03) continue;
            const unsigned address = f[3] << 8 | f[4];
            if (!records.empty()) {
                EXPECT_EQ(nextAddress, address) << "read " << records.size();
            }
            records.push_back((f[5] + 1) / 16);
            nextAddress = (address + f[5] + 1) & 0xFFFF;
        }
        std::vector<int> expected;
        for (int dateRecords : {48, static_cast<int>(day.halfHours), 48}) {
            for (int left = dateRecords; left > 0; left -= 16) expected.push_back(std::min(left, 16));
        }
        EXPECT_EQ(expected, records);
    }
}

// ---- A1140 --------------------------------------------------------------------------------

// The simulated A1140's energy of A+ in a slot, as the driver stores it: the
// meter's half-hour value over the half hour.
double a1140Stored(long slotStart) {
    return (0.250 + static_cast<double>((slotStart / 1800) % 48) / 100) / 2;
}

long utcOffsetAt(long t) {
    const std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    return f.tm_gmtoff;
}

// The moment the zone's offset changes on the day, 0 for none.
long offsetChangeOf(const ClockChangeDay& day) {
    for (long t : day.slots()) {
        if (utcOffsetAt(t) != utcOffsetAt(t - 1800)) return t;
    }
    return 0;
}

// The A1140 records a slot each half hour and, where its clock changes
// season, a record of the change; each slot of the day is stored once at
// its own moment with its own energy, and the change is an event at its
// moment. Read in one pass, and in passes every twenty minutes through the
// hours about the change, each from the newest slot stored as the worker
// asks: a pass inside the repeated hour neither loses the first showing's
// energy nor moves the slots after it.
TEST(ClockChangeDays, A1140StoresEverySlotOnceWithItsEnergyAcrossItsSeasonChangeRecord) {
    for (const ClockChangeDay& day : kDays) {
        for (bool inPasses : {false, true}) {
            SCOPED_TRACE(dayTrace(day, inPasses ? "in passes through the change" : "in one pass"));
            const PinnedTimeZone zone{day.zone};
            const long end = day.ends() + 600;
            testing_support::FakeClock clock{end};
            metersim::A1140Engine engine(metersim::a1140Meter(end, 2));
            std::vector<long> passes;
            if (inPasses) {
                for (long t = day.begins() + 1200; t < day.begins() + 7 * 3600; t += 1200) passes.push_back(t);
            }
            passes.push_back(end);
            // The rows stored: a row a second time is refused, as the data base's key refuses it.
            std::map<std::pair<long, int>, float> stored;
            std::vector<DJournal> events;
            long newest = day.begins() - 1800;
            for (long at : passes) {
                clock.set(at);
                // Each pass loads and opens the driver anew, as the worker does.
                testing_support::PluginMeter m(engine, "meter-a1140.so", "A1140");
                m.init("123456", "1");
                ASSERT_TRUE(m.driver->HandShakeRemoute(3));
                std::unique_ptr<std::list<DGR>> rows(m.driver->getDGr(newest));
                ASSERT_TRUE(rows) << m.allLines();
                for (const DGR& r : *rows) {
                    stored.emplace(std::make_pair(static_cast<long>(r.DT), r.Dr), r.VAL);
                    newest = std::max(newest, static_cast<long>(r.DT));
                }
                std::unique_ptr<std::list<DJournal>> journal(m.driver->getDJournal(0));
                ASSERT_TRUE(journal);
                events.insert(events.end(), journal->begin(), journal->end());
                m.driver->CloseSession();
            }
            std::vector<long> starts;
            double energy = 0;
            for (const auto& [key, value] : stored) {
                if (key.second != 1) continue;
                starts.push_back(key.first);
                EXPECT_NEAR(a1140Stored(key.first), value, 1e-6) << tools::Converter::getDateTimeShortStr(key.first);
                energy += value;
            }
            EXPECT_EQ(day.slots(), starts);
            double meterEnergy = 0;
            for (long t : day.slots()) meterEnergy += a1140Stored(t);
            EXPECT_NEAR(meterEnergy, energy, 1e-4);
            std::set<long> changes;
            for (const DJournal& e : events) {
                if (e.IDSOB == 22) changes.insert(e.dt);
            }
            const long change = offsetChangeOf(day);
            EXPECT_EQ(change == 0 ? std::set<long>{} : std::set<long>{change}, changes);
        }
    }
}

// ---- day registers of 48 clock half hours: NIK, EPQS, LZQM -----------------------------------

// The half hours the clock shows on the day, each at its first showing, and
// the next midnight's.
std::vector<long> clockSlotsOf(const ClockChangeDay& day) {
    std::vector<long> slots;
    std::set<std::pair<int, int>> shown;
    for (long t : day.slots()) {
        const std::time_t when = t;
        std::tm clock{};
        localtime_r(&when, &clock);
        if (shown.insert({clock.tm_hour, clock.tm_min}).second) slots.push_back(t);
    }
    slots.push_back(day.ends());
    return slots;
}

// These meters hand a day over as a register of 48 values, one for each
// half hour of the clock from 00:00 to 23:30 (the NIK's by its 99 bytes, a
// date and 48 values; the EPQS's and the LZQM's by their interval, 24 hours
// of it): a day of 25 hours has no place for the second showing of its
// repeated hour, which shares the clock's slot with the first, and on a day
// of 23 hours the values of the skipped clock times come for no moment.
// Each value is stored at the first showing of its clock time, the skipped
// ones not at all, whatever the zone; read at 00:40 the next day.
TEST(ClockChangeDays, DayRegistersStoreEachHalfHourOfTheClockAtItsFirstShowing) {
    const auto nikValue = [](long j, long n) { return (1000 + j + 100 * n) / 1000.0; };
    const auto epqsValue = [](long j, long n) { return (100 + j + n) * 65535.0 / 4294836225.0 * 1e6 / 1000; };
    const auto lzqmValue = [](long j, long n) { return (100 + j + 1 + n) / 1000.0; };
    for (const ClockChangeDay& day : kDays) {
        SCOPED_TRACE(day.what);
        const PinnedTimeZone zone{day.zone};
        const std::vector<long> expected = clockSlotsOf(day);
        {
            SCOPED_TRACE("NIK");
            const long meterTime = day.ends() + testing_support::kInStepAtTwentyToOne.at;
            testing_support::FakeClock clock{meterTime};
            const metersim::NikData data = metersim::demoNik(meterTime);
            metersim::MeterEngine engine(metersim::nikMeter(data));
            testing_support::PluginMeter m(engine, "meter-nik.so", "NIK");
            m.init(data.serial, data.serial, data.password);
            ASSERT_TRUE(m.driver->HandShakeRemoute(3)) << m.allLines();
            ASSERT_EQ(meterTime, m.driver->getTime());
            std::unique_ptr<std::list<DGR>> rows(m.driver->getDGr(day.begins() - 1));
            ASSERT_TRUE(rows) << m.allLines();
            EXPECT_EQ(expected, testing_support::checkedHalfHoursOfRegister1(*rows, meterTime, nikValue));
        }
        {
            SCOPED_TRACE("EPQS");
            EXPECT_EQ(expected, testing_support::clockChangeDaySlots<protocol::Epqs>(
                                    metersim::EpqsDialect::Epqs, day.zone, day.begins(), day.ends(), epqsValue));
        }
        {
            SCOPED_TRACE("LZQM");
            EXPECT_EQ(expected, testing_support::clockChangeDaySlots<protocol::Lzqm>(
                                    metersim::EpqsDialect::Lzqm, day.zone, day.begins(), day.ends(), lzqmValue));
        }
    }
}

// ---- IEC 62056-21: ZMD_IEC and LZQJ -------------------------------------------------------

// A profile header and an event line carry the meter's season digit before
// their time, and a meter begins a new header at a clock change: the second
// showing of the repeated hour is told by its digit. A day asked for begins
// at its first moment, the repeated midnight's first showing.
template <class Driver>
void expectEveryIecSlotOnce(metersim::IecMeterDescription (*meterOf)(long, int), double firstPower) {
    for (const ClockChangeDay& day : kDays) {
        SCOPED_TRACE(day.what);
        const PinnedTimeZone zone{day.zone};
        const long now = day.ends() + 600;
        testing_support::IecSession<Driver> s(now, meterOf(now, 2));
        ASSERT_TRUE(s.driver.HandShakeRemoute(3));
        ASSERT_EQ(now, s.driver.getTime());
        std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(day.begins()));
        ASSERT_TRUE(rows);
        for (int dr = 1; dr <= 4; ++dr) EXPECT_EQ(day.slots(), startsOfRegister(*rows, dr)) << "Dr " << dr;
        for (const DGR& r : *rows) {
            if (r.Dr != 1) continue;
            // The simulator's power for the interval ending then, as energy of half an hour.
            const double phase = static_cast<double>(((r.DT + 1800) / 1800) % 48);
            EXPECT_NEAR((firstPower + phase / 100) / 2, r.VAL, 1e-5) << tools::Converter::getDateTimeShortStr(r.DT);
        }
    }
}

TEST(ClockChangeDays, ZmdIecStoresEverySlotOnceByItsHeadersSeasonDigits) {
    expectEveryIecSlotOnce<protocol::ZMD_IEC>(metersim::zmdIecMeter, 0.100);
}

TEST(ClockChangeDays, LzqjStoresEverySlotOnceByItsHeadersSeasonDigits) {
    expectEveryIecSlotOnce<protocol::Lzqj>(metersim::lzqjMeter, 0.200);
}

// Events 50 minutes apart from the date's first moment, two in the hour an
// autumn change repeats: each keeps its own moment by its season digit.
template <class Driver>
void expectIecEventsAtTheirMoments(metersim::IecMeterDescription meter, int code) {
    for (const ClockChangeDay& day : kDays) {
        SCOPED_TRACE(day.what);
        const PinnedTimeZone zone{day.zone};
        const long now = day.begins() + 5 * 3600;
        std::vector<long> expected;
        meter.events.clear();
        for (int k = 1; k <= 5; ++k) {
            expected.push_back(day.begins() + k * 3000L);
            meter.events.push_back({expected.back(), code, 0});
        }
        testing_support::IecSession<Driver> s(now, meter);
        ASSERT_TRUE(s.driver.HandShakeRemoute(3));
        std::unique_ptr<std::list<DJournal>> events(s.driver.getDJournal(day.begins()));
        ASSERT_TRUE(events);
        std::vector<long> times;
        for (const DJournal& e : *events) times.push_back(e.dt);
        std::sort(times.begin(), times.end());
        EXPECT_EQ(expected, times);
    }
}

TEST(ClockChangeDays, IecEventsOfTheRepeatedHourKeepTheirOwnMoments) {
    {
        SCOPED_TRACE("ZMD_IEC");
        expectIecEventsAtTheirMoments<protocol::ZMD_IEC>(metersim::zmdIecMeter(0, 0), 23);
    }
    {
        SCOPED_TRACE("LZQJ");
        expectIecEventsAtTheirMoments<protocol::Lzqj>(metersim::lzqjMeter(0, 0), 0x80);
    }
}

// ---- EPQS ----------------------------------------------------------------------------------

// The EPQS journal hands its entries over newest first, page after page, each
// a packed local time without season: an entry of the repeated hour is the
// latest showing not after the one read before it. Events 50 minutes apart,
// two pages of twelve, the newest 50 minutes before six hours into the date.
TEST(ClockChangeDays, EpqsEventsOfTheRepeatedHourKeepTheirOwnMoments) {
    for (const ClockChangeDay& day : kDays) {
        SCOPED_TRACE(day.what);
        testing_support::SimulatedEpqs<protocol::Epqs> m(metersim::EpqsDialect::Epqs,
                                                         testing_support::bothSecrets(), day.zone);
        const long now = day.begins() + 6 * 3600;
        m.clock.set(now);
        metersim::EpqsDescription meter = testing_support::epqsTestMeter(metersim::EpqsDialect::Epqs);
        meter.journalSpacing = 3000;
        metersim::EpqsEngine engine(meter);
        metersim::EngineConnection line(engine);
        m.driver.init(&line, m.root.path() + "/", "0123456789", 9, 0, 0, 0, 0, 0, 0, 3);
        ASSERT_EQ(now, m.driver.getTime());
        const long from = now - 20 * 3000 - 1;
        std::unique_ptr<std::list<DJournal>> events(m.driver.getDJournal(from));
        ASSERT_TRUE(events) << m.allLines();
        std::vector<long> expected;
        for (long age = 1; age <= 20; ++age) expected.push_back(now - age * 3000);
        std::vector<long> times;
        for (const DJournal& e : *events) times.push_back(e.dt);
        EXPECT_EQ(expected, times);
    }
}

// 1 November 2026 begins Havana's autumn change at its midnight, which shows
// twice: the month's beginning is its first moment, the first midnight,
// whatever the C library converted before.
TEST(ClockChangeDays, EpqsMonthBeginsAtTheFirstOfTwoMidnights) {
    const long firstMidnight = testing_support::utcTime(2026, 11, 1, 4, 0);
    for (long convertedBefore : {testing_support::utcTime(2026, 7, 1), testing_support::utcTime(2026, 12, 1)}) {
        testing_support::SimulatedEpqs<protocol::Epqs> m(metersim::EpqsDialect::Epqs,
                                                         testing_support::bothSecrets(), "America/Havana");
        m.clock.set(testing_support::utcTime(2026, 11, 15, 17, 0));
        ASSERT_NE(0, m.driver.getTime());
        testing_support::mktimeConverts(convertedBefore);
        std::unique_ptr<std::list<DAutoread>> rows(m.driver.getDAutoread(testing_support::utcTime(2026, 10, 20)));
        ASSERT_TRUE(rows) << m.allLines();
        EXPECT_EQ(std::vector<long>{firstMidnight}, testing_support::periodBeginDates(*rows, 1)) << convertedBefore;
    }
}

// ---- clocks read in the repeated hour, every family -----------------------------------------

struct ClockReader {
    const char* driver;
    long (*read)(long now, const char* zone);  // the meter's clock as the driver reads it, the meter in step
};

long zmdClock(long now, const char* zone) {
    testing_support::ZmdSession s(*metersim::zmdData("zmd-default", now), now, zone);
    return s.driver.HandShakeRemoute(1) ? s.driver.getTime() : -1;
}

template <class Driver>
long iecClock(long now, metersim::IecMeterDescription meter) {
    testing_support::IecSession<Driver> s(now, std::move(meter));
    return s.driver.HandShakeRemoute(3) ? s.driver.getTime() : -1;
}

long pluginClock(metersim::Engine& engine, const char* file, const char* name, const std::string& serial,
                 const std::string& address = "", const std::string& password = "") {
    testing_support::PluginMeter m(engine, file, name);
    m.init(serial, address, password);
    return m.driver->HandShakeRemoute(3) ? m.driver->getTime() : -1;
}

const ClockReader kClockReaders[] = {
    {"ZMD, the clock status", zmdClock},
    {"ZMD_IEC, the season digit", [](long now, const char*) {
         return iecClock<protocol::ZMD_IEC>(now, metersim::zmdIecMeter(now, 0));
     }},
    {"LZQJ, the season digit", [](long now, const char*) {
         return iecClock<protocol::Lzqj>(now, metersim::lzqjMeter(now, 0));
     }},
    {"Energo9, nearest the concentrator's clock",
     [](long now, const char*) {
         testing_support::FakeClock clock{now};
         const metersim::Energo9Data data = *metersim::energo9Meter("energo9-newer", now);
         metersim::Energo9Engine engine(data);
         return pluginClock(engine, "meter-energo9.so", "Energo9", std::to_string(data.serial));
     }},
    {"Mercury, its season byte",
     [](long now, const char*) {
         testing_support::FakeClock clock{now};
         metersim::MercuryEngine engine(*metersim::mercuryMeter("mercury-230", now));
         return pluginClock(engine, "meter-mercury.so", "Mercury", "1234", "300", "123456");
     }},
    {"EPQS, nearest the concentrator's clock",
     [](long now, const char* zone) {
         testing_support::SimulatedEpqs<protocol::Epqs> m(metersim::EpqsDialect::Epqs,
                                                          testing_support::bothSecrets(), zone);
         m.clock.set(now);
         return m.driver.getTime();
     }},
};

// Either showing of 03:30 in Eastern Europe's autumn change, and of 00:30 in
// Havana's: every driver reads its meter's clock in step, whatever the C
// library converted last.
TEST(ClockChangeDays, EveryDriverReadsItsMetersClockInStepAtEitherShowingOfTheRepeatedHour) {
    struct Showing {
        const char* what;
        const char* zone;
        long now;
    };
    const Showing showings[] = {
        {"the first 03:30 in Eastern Europe", testing_support::kEasternEurope,
         testing_support::utcTime(2024, 10, 27, 0, 30)},
        {"the second 03:30 in Eastern Europe", testing_support::kEasternEurope,
         testing_support::utcTime(2024, 10, 27, 1, 30)},
        {"Havana's first 00:30", "America/Havana", testing_support::utcTime(2024, 11, 3, 4, 30)},
        {"Havana's second 00:30", "America/Havana", testing_support::utcTime(2024, 11, 3, 5, 30)},
        {"Dublin's first 01:30 (IST)", "Europe/Dublin", testing_support::utcTime(2024, 10, 27, 0, 30)},
        {"Dublin's second 01:30 (GMT)", "Europe/Dublin", testing_support::utcTime(2024, 10, 27, 1, 30)},
    };
    for (const ClockReader& reader : kClockReaders) {
        for (const Showing& showing : showings) {
            for (long last : {testing_support::utcTime(2024, 7, 1), testing_support::utcTime(2024, 12, 1)}) {
                SCOPED_TRACE(std::string(reader.driver) + ", " + showing.what +
                             (last < showing.now ? ", summer converted last" : ", winter converted last"));
                const PinnedTimeZone zone{showing.zone};
                testing_support::mktimeConverts(last);
                EXPECT_EQ(showing.now, reader.read(showing.now, showing.zone));
            }
        }
    }
}

}  // namespace clock_change_days

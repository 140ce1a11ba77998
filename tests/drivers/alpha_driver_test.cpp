// The EA and Alpha drivers in the host's calling order against the simulated
// Alpha class meters, on the fake clock: their tables come from the meter,
// every injected fault ends in the documented result or null, and no password
// or key reaches the log.

#include <gtest/gtest.h>

#include <dirent.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "a.h"
#include "alphameter.h"
#include "ea.h"
#include "engineconnection.h"
#include "helpers/midnight_passes.h"
#include "logger.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using testing_support::localTime;

// Gathers the text of the logs under dir, subdirectories included, in whatever order readdir
// yields them, so callers can search it for a line but not rely on sequence. An entry counts as a
// log file when it opens, has at least one byte and has a dot in its name; anything else goes to
// the recursive call. There opendir fails for an empty or dotless file and the result is empty
// text, which means that a log named without a dot would go unnoticed.
std::string allLogs(const std::string& dir) {
    std::string text;
    DIR* d = opendir(dir.c_str());
    if (!d) return text;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        std::ifstream in(path);
        if (in && in.peek() != std::ifstream::traits_type::eof() && name.find('.') != std::string::npos) {
            std::stringstream s;
            s << in.rdbuf();
            text += s.str();
        } else {
            text += allLogs(path);
        }
    }
    closedir(d);
    return text;
}

template <class Driver>
struct AlphaSession {
    // Wires one driver to its own simulated meter. The driver is given raw pointers to the logger
    // and the line held in this same object, so a session has to stay where it was built.
    AlphaSession(metersim::AlphaMeterData data, const std::string& logDir, const std::string& address)
        : engine(std::move(data)), line(engine), logger(logDir + "/", "alpha.log") {
        logger.setLogLevel(tools::LEVEL_DEBUG);
        driver.setLogFileName("alpha.log");
        driver.setLogger(&logger);
        // For "23" init receives "100023", while the address field is set to the bare "23"
        // afterwards. The 7 is the number the EA profile test expects back in idFiders.
        driver.init(&line, logDir, "1000" + address, 7, 0, 0, 0, 0, 0, 0, 3);
        driver.address = address;
    }
    // Declaration order matters: line is built from engine, and driver comes last so that it is
    // destroyed first, while the line and the logger it points to still exist.
    metersim::AlphaEngine engine;
    metersim::EngineConnection line;
    tools::Logger logger;
    Driver driver;
};

class AlphaDrivers : public ::testing::Test {
protected:
    testing_support::TempRoot root;
    // The order of these members is their order of initialisation: the zone must be pinned before
    // localTime turns 10:20 into seconds, and the fake clock must be set before now reads it.
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
    std::string logs() { return allLogs(root.path()); }
};

TEST_F(AlphaDrivers, EaTablesComeFromTheMeter) {
    AlphaSession<protocol::EA> s(metersim::eaMeterData(now), root.path(), "23");
    // The calls go through the Protocol base, as the host makes them, so the overrides are what is
    // tested. The getters hand over ownership of the lists they return, hence the unique_ptr
    // around each.
    protocol::Protocol& host = s.driver;
    ASSERT_TRUE(host.HandShakeRemoute(host.repeats));
    EXPECT_EQ(now, host.getTime());

    std::unique_ptr<std::list<DAutoread>> billing(host.getDAutoread(now - 3 * 86400));
    ASSERT_NE(nullptr, billing);
    int current = 0, previous = 0;
    for (const DAutoread& r : *billing) {
        // tp 1 marks the current values, dated with the time of the visit; the other rows are
        // previous readings and may not lie in the future.
        if (r.tp == 1) {
            ++current;
            EXPECT_EQ(now, r.DT);
            if (r.Dr == 1) {
                EXPECT_FLOAT_EQ(1234.5f, r.Zn2);
                // Zn1 is the sum of the parts, 1234.5 + 100.25 + 10 = 1344.75, of which Zn2 holds
                // the first.
                EXPECT_FLOAT_EQ(1234.5f + 100.25f + 10.f, r.Zn1);
            }
        } else {
            ++previous;
            EXPECT_LE(r.DT, now);
        }
    }
    EXPECT_EQ(2, current);
    EXPECT_EQ(2 * 3, previous);  // three days back, two blocks

    std::unique_ptr<std::list<DGR>> profile(host.getDGr(now - 86400));
    ASSERT_NE(nullptr, profile);
    ASSERT_FALSE(profile->empty());
    const DGR& first = profile->front();
    EXPECT_EQ(1, first.Dr);
    EXPECT_EQ(7, first.idFiders);
    // DT is the start of a half hour. The first interval must end later than one hour before the
    // start asked for, so a little extra at the front is accepted but not a whole extra day.
    EXPECT_GT(first.DT + 1800, now - 86400 - 3600);
    for (const DGR& g : *profile) {
        // An interval still running must not be stored: at 10:20 the one that began at 10:00 is
        // incomplete, so the newest allowed starts at 09:30.
        EXPECT_LE(g.DT + 1800, now);
        EXPECT_TRUE(g.Dr == 1 || g.Dr == 3);
        // Ind numbers the half hours of a day from 1, counted from that day's own midnight. The
        // profile spans 9 and 10 March, so the midnight is chosen by date: 09:30 is 34200 s, 34200
        // / 1800 + 1 = 20.
        EXPECT_EQ(g.Ind, (g.DT - localTime(2024, 3, g.DT < localTime(2024, 3, 10) ? 9 : 10)) / 1800 + 1);
    }
    EXPECT_FLOAT_EQ((20 + 19) * 0.5f, profile->back().VAL);  // R+ of 09:30..10:00

    std::unique_ptr<std::list<DMultim>> multim(host.getDMultim(now));
    ASSERT_NE(nullptr, multim);
    ASSERT_EQ(1u, multim->size());
    const DMultim& m = multim->front();
    EXPECT_FLOAT_EQ(50.f, m.FREQ);
    EXPECT_NEAR(5.25f, m.IA, 1e-4);
    EXPECT_NEAR(230.5f, m.UA, 1e-4);
    EXPECT_FLOAT_EQ(1.2f, m.VAA);        // 1200 VA
    EXPECT_FLOAT_EQ(1.1f, m.WA);         // 1100 W
    EXPECT_NEAR(60.f, m.PFANGA, 1e-3);   // the angle of the power factor 0.5
    EXPECT_EQ(0.f, m.PFANGB);            // 1.5 is no power factor
    EXPECT_FLOAT_EQ(-120.f, m.PHANGB);
    EXPECT_EQ(0.f, m.IB);                // the meter has no value

    // The start is 8 March 22:20, so the event of exactly one day ago falls inside the window.
    std::unique_ptr<std::list<DJournal>> journal(host.getDJournal(now - 36 * 3600));
    ASSERT_NE(nullptr, journal);
    ASSERT_EQ(2u, journal->size());  // older and timeless events left out
    EXPECT_EQ(2, journal->front().IDSOB);
    EXPECT_EQ(now - 86400, journal->front().dt);
    EXPECT_EQ(255, journal->back().IDSOB);
    host.CloseSession();
}

TEST_F(AlphaDrivers, AlphaTablesComeFromTheMeter) {
    AlphaSession<protocol::Alpha> s(metersim::alphaMeterData(now), root.path(), "45");
    protocol::Protocol& host = s.driver;
    ASSERT_TRUE(host.HandShakeRemoute(host.repeats));
    EXPECT_EQ(now, host.getTime());
    // Billing first, as the host asks: the driver fetches classes 0 and 14 itself.
    std::unique_ptr<std::list<DAutoread>> billing(host.getDAutoread(now - 2 * 86400));
    ASSERT_NE(nullptr, billing);
    // Two days back are asked, yet there are just four rows: two current ones and one previous
    // reading for each of two blocks. The EA meter, in contrast, yields a previous reading per
    // day.
    ASSERT_EQ(4u, billing->size());
    const DAutoread& current = billing->front();
    EXPECT_EQ(1, current.tp);
    EXPECT_EQ(now, current.DT);
    EXPECT_FLOAT_EQ(1234.56f, current.Zn2);
    EXPECT_FLOAT_EQ(1234.56f + 10.5f + 1.f, current.Zn1);
    EXPECT_EQ(0, billing->back().tp);
    EXPECT_EQ(localTime(2024, 3, 10), billing->back().DT);

    std::unique_ptr<std::list<DGR>> profile(host.getDGr(now - 3 * 3600));
    ASSERT_NE(nullptr, profile);
    ASSERT_EQ(8u, profile->size());  // channel 1 has type 0
    EXPECT_EQ(localTime(2024, 3, 10, 9, 30), profile->back().DT);
    EXPECT_EQ(101, profile->back().rcode);
    EXPECT_FLOAT_EQ(95 * 0.5f, profile->back().VAL);
    // An empty list and null mean different things to the host: empty is a good read with nothing
    // to store, null a read that failed.
    std::unique_ptr<std::list<DMultim>> none(host.getDMultim(now));
    ASSERT_NE(nullptr, none) << "no instantaneous values is not a failed read";
    EXPECT_TRUE(none->empty());

    std::unique_ptr<std::list<DJournal>> journal(host.getDJournal(now));
    ASSERT_NE(nullptr, journal);
    ASSERT_EQ(4u, journal->size());  // empty slots are no events
    EXPECT_EQ(1, journal->front().IDSOB);
    EXPECT_EQ(19, std::next(journal->begin(), 2)->IDSOB);
}

TEST_F(AlphaDrivers, NoPasswordOrKeyInTheLog) {
    metersim::AlphaMeterData data = metersim::eaMeterData(now);
    // The meter and the driver get the same password, otherwise the log-on would fail and the
    // later traffic would never be logged.
    data.password = "93517246";
    AlphaSession<protocol::EA> s(data, root.path(), "23");
    s.driver.password = "93517246";
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    delete s.driver.getDJournal(0);
    std::string text = logs();
    // The one positive check: the password frame is in the log with its four data bytes masked.
    // Without it the searches below would also succeed on an empty log.
    EXPECT_NE(std::string::npos, text.find(">> 02 18 01 00 04 ** ** ** ** "));
    EXPECT_EQ(std::string::npos, text.find("93517246"));
    EXPECT_EQ(std::string::npos, text.find("12 34 56 78"));
    // In pairs the password reads 93 51 72 46; the text searched for is its last two pairs taken
    // backwards.
    EXPECT_EQ(std::string::npos, text.find("46 72"));  // the password's BCD pairs
}

TEST_F(AlphaDrivers, LogOnFailuresAreReported) {
    struct Case {
        std::string address, password, fault;
        // Counts the replies of a session from zero: 0 answers the identification, 1 the password,
        // and a refusal at 3 hits the read of class 0.
        int frame;
        const char* line;
    } cases[] = {
        {"24", "5173", "", 0, "Error, meter does not answer"},
        {"23", "1111", "", 0, "Incorrect password"},
        {"23", "5173", "silence", 1, "Error while sending password - not answer (readlen=0)"},
        {"23", "5173", "corrupt-crc", 1, "Error, incorrect CRC"},
        {"23", "5173", "refuse", 1, "Error while sending password"},
        {"23", "5173", "refuse", 3, "Error reading Class 0"},
    };
    for (const Case& c : cases) {
        // A fresh directory per case, so that a line logged by an earlier case cannot satisfy the
        // search of a later one.
        testing_support::TempDir dir;
        AlphaSession<protocol::EA> s(metersim::eaMeterData(now), dir.path(), c.address);
        s.driver.password = c.password;
        // With no fault named, the failure comes from the address or the password alone.
        if (!c.fault.empty()) s.engine.injectFault(c.fault, c.frame);
        EXPECT_FALSE(s.driver.HandShakeRemoute(3)) << c.line;
        EXPECT_NE(std::string::npos, allLogs(dir.path()).find(c.line)) << c.line;
    }
}

TEST_F(AlphaDrivers, IdentificationIsTriedAsOftenAsAsked) {
    // With 3 attempts and 2 silent replies the third is answered; with 2 and 2 the attempts run
    // out; with 0 nothing may be sent at all.
    struct Case {
        int attempts, silentReplies;
        bool loggedOn;
        int identFrames;
    } cases[] = {{3, 2, true, 3}, {2, 2, false, 2}, {0, 0, false, 0}};
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        AlphaSession<protocol::EA> s(metersim::eaMeterData(now), dir.path(), "23");
        if (c.silentReplies) s.engine.injectFault("silence", 0, c.silentReplies);
        EXPECT_EQ(c.loggedOn, s.driver.HandShakeRemoute(c.attempts)) << c.attempts;
        int ident = 0;
        // An identification frame is told by its second and third bytes, 18 06; the password frame
        // shares the 18 but has 01 next. Counting these alone keeps the rest of the log-on out of
        // the figure.
        for (const auto& f : s.engine.received()) ident += f[1] == 0x18 && f[2] == 6;
        EXPECT_EQ(c.identFrames, ident) << c.attempts;
    }
}

// The getters can be called without a handshake and log on by themselves, so a repeated log-on on
// an open session has to cost no traffic.
TEST_F(AlphaDrivers, SecondLogOnSendsNothing) {
    AlphaSession<protocol::Alpha> s(metersim::alphaMeterData(now), root.path(), "45");
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    std::size_t frames = s.engine.received().size();
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(frames, s.engine.received().size());
}

TEST_F(AlphaDrivers, BillingReadsOnlyWhatIsDueAndFailsWholeOnAMissingClass) {
    struct Case {
        bool ea;
        // Seconds before now, which is 10:20: 40800 s is 11 h 20 min and leads to 23:00 of the day
        // before.
        long fromAgo;
        int missingClass;  // -1: none
        int rows;          // -1: null
    } cases[] = {
        {true, 0, -1, 2},        // today: the current values alone
        {true, 86400, -1, 4},    // one previous day per block
        {true, 86400, 12, -1},  // the previous days cannot be dropped
        {true, 86400, 11, -1},
        {false, 0, -1, 2},
        {false, 40800, -1, 4},  // yesterday at 23:00: the reading of the meter's midnight is new
        {false, 86400, 12, -1},
        {false, 86400, 14, -1},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        metersim::AlphaMeterData data = c.ea ? metersim::eaMeterData(now) : metersim::alphaMeterData(now);
        // Erasing -1 removes nothing, as no class has that number, so the complete cases need no
        // branch.
        data.classes.erase(c.missingClass);
        // Declared outside the branches because the two session types differ and each session ends
        // with its branch; the list, owned here, outlives it.
        std::unique_ptr<std::list<DAutoread>> rows;
        if (c.ea) {
            AlphaSession<protocol::EA> s(data, dir.path(), "23");
            rows.reset(s.driver.getDAutoread(now - c.fromAgo));
        } else {
            AlphaSession<protocol::Alpha> s(data, dir.path(), "45");
            rows.reset(s.driver.getDAutoread(now - c.fromAgo));
        }
        // A missing class must give null, not the rows that could still be read: a partial list
        // would look to the host like a complete one.
        if (c.rows < 0) {
            EXPECT_EQ(nullptr, rows) << c.ea << " " << c.missingClass;
        } else {
            ASSERT_NE(nullptr, rows) << c.ea << " " << c.fromAgo;
            EXPECT_EQ(static_cast<std::size_t>(c.rows), rows->size()) << c.ea << " " << c.fromAgo;
        }
    }
}

// The EA meter adds a daily billing record at its own midnight: around it
// the newest record is dated by the meter's day, read in the visit, never
// the concentrator's, and the records since the day stored are counted by
// the calendar (with 30 March stored, a pass early on 1 April after the 23
// hours of 31 March still stores 31 March). The simulated record of a day
// holds 1000 + the day of the month.
TEST_F(AlphaDrivers, EaDailyRecordsAreDatedByTheMetersDay) {
    std::vector<testing_support::MidnightPass> passes(std::begin(testing_support::kMidnightPasses),
                                                      std::end(testing_support::kMidnightPasses));
    passes.push_back(testing_support::kInStepAtTwentyToOne);
    for (const testing_support::CalendarMidnight& date :
         testing_support::withCalendarMidnights({"15 March", "MSK-3", 2024, 3, 15})) {
        // Hides the fixture's zone for this date. It has to be pinned before date.at() is
        // evaluated, since midnight depends on the zone.
        testing_support::PinnedTimeZone zone{date.zone};
        const long midnight = date.at();
        for (const testing_support::MidnightPass& pass : passes) {
            for (const int storedDaysBack : {1, 2}) {
                SCOPED_TRACE(std::string(date.name) + ", " + pass.name + ", days stored back " +
                             std::to_string(storedDaysBack));
                // The clock is moved before the meter data is built, because the data is made from
                // tools::now().
                clock.set(midnight + pass.at);
                testing_support::TempDir dir;
                metersim::AlphaMeterData data = metersim::eaMeterData(tools::now());
                // Sets the meter's clock apart from the host's, so that the two can stand on
                // different days around midnight.
                data.clockOffset = pass.offset;
                data.dailyRing = true;
                AlphaSession<protocol::EA> s(data, dir.path(), "23");
                protocol::Protocol& host = s.driver;
                ASSERT_TRUE(host.HandShakeRemoute(host.repeats));
                ASSERT_EQ(pass.meterTime(midnight), host.getTime());
                std::unique_ptr<std::list<DAutoread>> billing(host.getDAutoread(date.before(storedDaysBack)));
                ASSERT_NE(nullptr, billing);
                std::vector<long> dated;
                // Expected dates, oldest first. For 15 March with 13 March stored, the record of
                // the 14th is due in any case and that of the 15th once the meter itself has
                // passed midnight. With the 14th stored and the meter still before midnight, no
                // previous record is due and the list stays empty.
                if (storedDaysBack == 2) dated.push_back(date.before(1));
                if (pass.meterPastMidnight()) dated.push_back(midnight);
                for (int dr : {1, 2}) EXPECT_EQ(dated, testing_support::periodBeginDates(*billing, dr)) << "Dr " << dr;
                for (const DAutoread& r : *billing) {
                    if (r.tp != 0) continue;
                    const std::time_t day = r.DT;
                    std::tm fields{};
                    localtime_r(&day, &fields);
                    // Ties the date to the right record: the row dated 14 March must hold 1014, so
                    // a slot picked one off would show as 1013 or 1015 even where the dates look
                    // correct.
                    EXPECT_FLOAT_EQ(1000.0f + fields.tm_mday, r.Zn2) << tools::Converter::getDateTimeShortStr(r.DT);
                }
            }
        }
    }
}

TEST_F(AlphaDrivers, ProfileDaysAskedOfTheEaMeter) {
    // No session is needed: daysWanted works from its two times and the depth alone.
    protocol::EA ea;
    ea.depth = 45;
    // The result counts the calendar dates touched, both ends included: from 7 March to 10 March
    // is 4, though just three days have passed.
    struct Case {
        long f;
        int days;
    } cases[] = {
        {now + 7200, 1},                          // from in the future, same day
        {localTime(2024, 3, 9, 23, 0), 2},        // less than a day, but yesterday
        {now - 3 * 86400, 4},
        {now - 300L * 86400, 45},                 // beyond 255 days: the depth
    };
    for (const Case& c : cases) EXPECT_EQ(c.days, ea.daysWanted(c.f, now)) << c.f;
    // Two evenings back to 00:40, and the evening before to 00:00:30: three
    // dates and two, whatever the length of the days or of the year between.
    for (const testing_support::CalendarMidnight& date : testing_support::kCalendarMidnights) {
        SCOPED_TRACE(date.name);
        testing_support::PinnedTimeZone zone{date.zone};
        // From 22:30 to 00:40 two dates later is about 26 hours, which divided by 86400 gives 1,
        // yet three dates are touched. The next line does the same with half an hour that touches
        // two.
        EXPECT_EQ(3, ea.daysWanted(date.before(2, 22, 30), date.at() + 2400));
        EXPECT_EQ(2, ea.daysWanted(date.before(1, 23, 30), date.at() + 30));
    }
}

// In monthly mode the EA meter adds a billing record at its billing date (the
// 1st here): the records since the month stored are counted by the calendar,
// so February's 28 days lose no month. The simulated ring holds 1000 + its
// position in rate A; the newest record is the one before position 3.
TEST_F(AlphaDrivers, EaMonthlyRecordsAreCountedByTheCalendar) {
    struct Case {
        int year;
        int storedMonth;
        std::vector<int> months;  // of the records read, oldest first
    };
    // From 1 February to 1 April is 59 days in 2025 and 60 in 2024, and both must give two
    // records. The visit is at 00:40 on 1 April, so April's own record already exists.
    const Case cases[] = {{2025, 2, {3, 4}}, {2024, 2, {3, 4}}, {2025, 3, {4}}, {2025, 1, {2, 3, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + ", stored month " + std::to_string(c.storedMonth));
        clock.set(localTime(c.year, 4, 1, 0, 40));
        testing_support::TempDir dir;
        metersim::AlphaMeterData data = metersim::eaMeterData(tools::now());
        data.classes[2][52] = 0x80 | 1;  // monthly, on the 1st
        data.classes[2][58] = 12;        // twelve records in the ring
        AlphaSession<protocol::EA> s(data, dir.path(), "23");
        ASSERT_TRUE(s.driver.HandShakeRemoute(3));
        ASSERT_NE(0, s.driver.getTime());
        std::unique_ptr<std::list<DAutoread>> billing(s.driver.getDAutoread(localTime(c.year, c.storedMonth, 1)));
        ASSERT_NE(nullptr, billing);
        std::vector<long> dated;
        std::vector<float> held;
        for (std::size_t i = 0; i < c.months.size(); ++i) {
            dated.push_back(localTime(c.year, c.months[i], 1));
            // The newest record sits at position 2, so two months give 1001 and 1002, three give
            // 1000 to 1002. The arithmetic is unsigned: a case with more than three months would
            // wrap around below zero.
            held.push_back(1000.0f + static_cast<float>(3 - c.months.size() + i));
        }
        EXPECT_EQ(dated, testing_support::periodBeginDates(*billing, 1));
        std::vector<float> read;
        for (const DAutoread& r : *billing) {
            if (r.Dr == 1 && r.tp == 0) read.push_back(r.Zn2);
        }
        EXPECT_EQ(held, read);
    }
}

TEST_F(AlphaDrivers, StoredClassesBelongToOneDriverObject) {
    AlphaSession<protocol::EA> first(metersim::eaMeterData(now), root.path(), "23");
    ASSERT_TRUE(first.driver.HandShakeRemoute(3));
    ASSERT_FALSE(first.driver.storedClass(0).empty());
    // Made while the first driver still holds its classes, so storage shared between objects would
    // show up here as a class that this one never read.
    protocol::EA next;
    EXPECT_TRUE(next.storedClass(0).empty());
}

TEST(AlphaSimulator, ChecksumIsXmodem) {
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x31C3 is the well-known check value of CRC-16/XMODEM for the digits 1 to 9. It pins the
    // simulator to the standard, so that driver and simulator cannot merely agree on the same
    // wrong checksum.
    EXPECT_EQ(0x31C3, metersim::AlphaEngine::crc(check, 9));
}

// The command carries a time of day without a date. At 23:59:58 the two seconds added make it 0 of
// the next day, while the meter, a minute behind, is still on the 10th; sending 0 would throw it
// back by almost a day.
TEST_F(AlphaDrivers, SetTimeSendsTheTimeOfDayOnlyWithinTheMetersDay) {
    for (bool acrossMidnight : {false, true}) {
        clock.set(acrossMidnight ? localTime(2024, 3, 10, 23, 59, 58) : localTime(2024, 3, 10, 12, 0, 0));
        metersim::AlphaMeterData data = metersim::eaMeterData(tools::now());
        data.clockOffset = -60;
        testing_support::TempDir dir;
        AlphaSession<protocol::EA> s(data, dir.path(), "23");
        ASSERT_NE(0, s.driver.getTime());
        s.driver.SetTime();
        if (acrossMidnight) {
            EXPECT_TRUE(s.engine.timesSet().empty());
            EXPECT_EQ(std::string::npos, allLogs(dir.path()).find("SetTime is OK"));
        } else {
            // Noon is 43200 s and the time sent is 43202, two seconds ahead of the host's clock.
            EXPECT_EQ(std::vector<int>{12 * 3600 + 2}, s.engine.timesSet());
            EXPECT_NE(std::string::npos, allLogs(dir.path()).find("SetTime is OK"));
        }
    }
}

TEST_F(AlphaDrivers, RefusedSetTimeIsNotReportedAsDone) {
    AlphaSession<protocol::EA> s(metersim::eaMeterData(now), root.path(), "23");
    ASSERT_NE(0, s.driver.getTime());
    // Replies are numbered from zero, so the count sent so far is the index of the next one: the
    // fault hits the first reply to SetTime.
    s.engine.injectFault("refuse", s.engine.framesSent());
    s.driver.SetTime();
    std::string text = logs();
    EXPECT_EQ(std::string::npos, text.find("SetTime is OK"));
    EXPECT_NE(std::string::npos, text.find("SetTime error"));
}

TEST_F(AlphaDrivers, ClassesSpanningPacketsAreJoinedAndABadPacketSpoilsTheClass) {
    metersim::AlphaMeterData data = metersim::eaMeterData(now);
    data.packetSize = 10;
    AlphaSession<protocol::EA> s(data, root.path(), "23");
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    // The log-on has already read classes in packets, so the continue requests are counted from
    // here on.
    std::size_t before = s.engine.received().size();
    EXPECT_EQ(data.classes[16], s.driver.ReadClass(16, 0, 0));
    std::vector<std::vector<unsigned char>> frames = s.engine.received();
    int continues = 0;
    // A second byte of 81 marks the request for the next packet. The 28 bytes come as 10 + 10 + 8,
    // and the first packet needs no such request.
    for (std::size_t i = before; i < frames.size(); ++i) continues += frames[i][1] == 0x81;
    EXPECT_EQ(2, continues);  // 28 bytes in three packets
    // The + 1 spares the first packet and spoils the second. The good first part must be dropped
    // as well, since a shortened class would be decoded as if it were whole.
    s.engine.injectFault("corrupt-crc", s.engine.framesSent() + 1);
    EXPECT_TRUE(s.driver.ReadClass(16, 0, 0).empty());
    EXPECT_NE(std::string::npos, logs().find("Error reading class - incorrect CRC!"));
}

// Every reply spoiled in turn: each getter ends in its data or null.
TEST_F(AlphaDrivers, EveryInjectedFaultEndsInDataOrNull) {
    for (const char* kind : {"corrupt-crc", "silence", "refuse", "busy"}) {
        for (int frame = 0; frame < 40; ++frame) {
            for (bool ea : {true, false}) {
                testing_support::TempDir dir;
                metersim::AlphaMeterData data = ea ? metersim::eaMeterData(now) : metersim::alphaMeterData(now);
                // A generic lambda, because the EA and Alpha sessions are different types. The
                // results of the log-on and of getTime are ignored on purpose: the getters that
                // follow must cope with a visit that has already gone wrong.
                auto run = [&](auto& s) {
                    s.engine.injectFault(kind, frame);
                    protocol::Protocol& host = s.driver;
                    host.HandShakeRemoute(host.repeats);
                    host.getTime();
                    delete host.getDAutoread(now - 2 * 86400);
                    std::unique_ptr<std::list<DGR>> g(host.getDGr(now - 86400));
                    if (g) {
                        // A spoiled reply may cost the profile but must not produce intervals
                        // dated in the future.
                        for (const DGR& r : *g) EXPECT_LE(r.DT, now) << kind << frame;
                    }
                    delete host.getDMultim(now);
                    delete host.getDJournal(0);
                    host.CloseSession();
                };
                if (ea) {
                    AlphaSession<protocol::EA> s(data, dir.path(), "23");
                    run(s);
                } else {
                    AlphaSession<protocol::Alpha> s(data, dir.path(), "45");
                    run(s);
                }
            }
        }
    }
}

TEST_F(AlphaDrivers, SilentInstrumentsGiveNoValueAndEndTheirRetries) {
    metersim::AlphaMeterData data = metersim::eaMeterData(now);
    data.instruments.clear();
    AlphaSession<protocol::EA> s(data, root.path(), "23");
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    int before = s.engine.framesSent();
    // Each call spoils one reply, so a hundred in a row cover the whole read: it may send 45
    // frames at most, and none of them gets an ordinary answer.
    for (int i = 0; i < 100; ++i) s.engine.injectFault("busy", before + i);
    // Not one value: no record of zeros but a failed read.
    std::unique_ptr<std::list<DMultim>> multim(s.driver.getDMultim(now));
    // Null here, where the Alpha meter without instantaneous values gives an empty list: these
    // values were asked for and none arrived.
    EXPECT_EQ(nullptr, multim);
    EXPECT_LE(s.engine.framesSent() - before, 15 * 3);  // bounded by the repeats
    EXPECT_NE(std::string::npos, logs().find("Error while reading multim measuring. Reason: no value"));
}

}  // namespace

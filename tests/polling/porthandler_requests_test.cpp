// The data requests of a meter session: spacing, depth, and what is stored
// for a list, an empty list and no list.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clock/clockstep.h"
#include "utils.h"
#include "worker_fixture.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;
namespace fs = std::filesystem;

std::string text(long value) { return std::to_string(value); }

TEST(Spacing, ReadsASpacedTableOnlyFromTheFirstPeriodBoundaryAfterItsLastStore) {
    PinnedTimeZone zone("MSK-3");
    const long lastRead = localTime(2024, 3, 12, 10, 20, 0);
    struct {
        const char* what;
        int period;
        long lastconn;
        long pass;
        bool read;
    } cases[] = {
        {"hourly, before the next hour", 60, lastRead, localTime(2024, 3, 12, 10, 45, 0), false},
        {"hourly, after the next hour", 60, lastRead, localTime(2024, 3, 12, 11, 0, 30), true},
        {"daily, before the hour of the next day", 1440, lastRead, localTime(2024, 3, 13, 9, 59, 0), false},
        {"daily, from the hour of the next day", 1440, lastRead, localTime(2024, 3, 13, 10, 0, 0), true},
        {"no period", 0, lastRead, localTime(2024, 3, 12, 10, 45, 0), true},
        {"negative period spaces nothing", -15, lastRead, localTime(2024, 3, 12, 10, 45, 0), true},
        {"never read", 60, 0, localTime(2024, 3, 12, 10, 45, 0), true},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        port.addMeter(Meter{});
        Ext multim{2};
        multim.period = c.period;
        multim.lastconn = c.lastconn;
        port.addExt(1, multim);
        port.runPasses(c.pass);
        EXPECT_EQ(port.calls(1001, "multim").size(), c.read ? 1u : 0u) << c.what;
        EXPECT_EQ(port.logged("Add data to Multim"), c.read) << c.what;
        EXPECT_EQ(port.lastconn(1, 2), c.read ? c.pass : c.lastconn) << c.what;
        EXPECT_EQ(port.calls(1001, "journal").size(), 1u) << c.what;
    }
}

// The driver reads what comes after the time it is given: a depth's first
// midnight is given as the moment before it, so its first slot is read.
TEST(Depth, StartsAtTheLatestStoredTimeButNoFurtherBackThanTheDepth) {
    PinnedTimeZone zone("MSK-3");
    const long pass = localTime(2024, 3, 12, 10, 10, 0);
    const long tenDaysAgo = localTime(2024, 3, 2, 14, 30, 0);
    const long twoDaysAgo = localTime(2024, 3, 10, 14, 30, 0);
    const long threeDaysBack = localTime(2024, 3, 9);
    struct {
        const char* what;
        bool withExt;
        int deep;
        long stored;  // latest stored profile, 0 for none
        long from;
    } cases[] = {
        {"depth 3, last stored ten days ago", true, 3, tenDaysAgo, threeDaysBack - 1},
        {"no extra parameter", false, 0, tenDaysAgo, tenDaysAgo},
        {"depth 0 sets no limit", true, 0, tenDaysAgo, tenDaysAgo},
        {"negative depth sets no limit", true, -2, tenDaysAgo, tenDaysAgo},
        {"depth 3, last stored two days ago", true, 3, twoDaysAgo, twoDaysAgo},
        {"depth 3, nothing stored yet", true, 3, 0, threeDaysBack - 1},
        {"nothing stored, no extra parameter: the default depth", false, 0, 0, localTime(2024, 1, 12) - 1},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        port.addMeter(Meter{});
        if (c.withExt) {
            Ext profile{0};
            profile.deep = c.deep;
            port.addExt(1, profile);
        }
        if (c.stored)
            port.sql("insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) values (1, " + text(c.stored) +
                     ", 1, 1, 0, 0, 1);");
        port.runPasses(pass);
        EXPECT_EQ(port.calls(1001, "gr"), std::vector<std::string>{text(c.from)}) << c.what;
    }
}

// The depth is a number of dates back from today's, whatever the hours of
// the days between: a 25-hour day, a 23-hour day, a year end.
TEST(Depth, ReachesBackByDatesAcrossAClockChangeAndAYearEnd) {
    PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    struct {
        const char* what;
        long pass;
        int deep;
        long from;
    } cases[] = {
        {"late on the autumn change's 25-hour day", localTime(2024, 10, 27, 23, 30, 0), 1, localTime(2024, 10, 26)},
        {"depth 2, late on the autumn change's day", localTime(2024, 10, 27, 23, 30, 0), 2, localTime(2024, 10, 25)},
        {"just after the spring change's 23-hour day", localTime(2024, 4, 1, 0, 30, 0), 1, localTime(2024, 3, 31)},
        {"just after a leap year's end", localTime(2025, 1, 1, 0, 40, 0), 1, localTime(2024, 12, 31)},
        {"depth 2 just after a common year's end", localTime(2026, 1, 1, 0, 40, 0), 2, localTime(2025, 12, 30)},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        port.addMeter(Meter{});
        Ext profile{0};
        profile.deep = c.deep;
        port.addExt(1, profile);
        port.runPasses(c.pass);
        EXPECT_EQ(port.calls(1001, "gr"), std::vector<std::string>{text(c.from - 1)}) << c.what;
    }
}

TEST(Storage, StoresExactlyTheRowsReadAndMovesLastconnOfEveryStoredTable) {
    PinnedTimeZone zone("MSK-3");
    const long pass = localTime(2024, 3, 12, 10, 10, 0);
    const long h9 = localTime(2024, 3, 12, 9, 0, 0);
    const long h930 = localTime(2024, 3, 12, 9, 30, 0);
    const long midnight = localTime(2024, 3, 12);
    WorkerPort port;
    Meter meter;
    meter.feeder = 4;
    port.addMeter(meter);
    for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table});
    port.script(1001, "gr " + text(h9) + " 19 1 1.5\ngr " + text(h9) + " 19 2 0.25\ngr " + text(h930) +
                          " 20 1 2.5\nau " + text(midnight) + " 1 100.5 60 40.5 0 0\nau " + text(pass) +
                          " 1 101 61 40 0 1\nmultim " + text(pass) + " 1 230.5\njournal " + text(h930) + " 7\n");
    port.runPasses(pass);

    EXPECT_EQ(port.sql("select idFiders, DT, Ind, Dr, VAL from d_GR order by DT, Dr;"),
              "4|" + text(h9) + "|19|1|1.5\n4|" + text(h9) + "|19|2|0.25\n4|" + text(h930) + "|20|1|2.5");
    EXPECT_EQ(port.sql("select idFiders, DT, Dr, Zn1, Zn2, Zn3, tp from d_AUTOREAD order by tp;"),
              "4|" + text(midnight) + "|1|100.5|60.0|40.5|0\n4|" + text(pass) + "|1|101.0|61.0|40.0|1");
    EXPECT_EQ(port.sql("select idFiders, dt, ELM, WA from d_multim;"), "4|" + text(pass) + "|1|230.5");
    EXPECT_EQ(port.sql("select idFiders, dt, IDSOB from d_Jurnal;"), "4|" + text(h930) + "|7");
    for (int table : {0, 1, 2, 3}) EXPECT_EQ(port.lastconn(1, table), pass) << table;
    EXPECT_TRUE(port.logged("[info]:    Add data to Graph (count=3)\r\n"));
}

TEST(Storage, ANullReadStoresNothingAndIsAskedAgainWhileAStoredTableWaitsItsPeriod) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(Meter{});
    for (int table : {2, 3}) {
        Ext spaced{table};
        spaced.period = 60;
        port.addExt(1, spaced);
    }
    port.script(1001, "null journal\nmultim " + text(localTime(2024, 3, 12, 10, 0, 0)) + " 1 230\n");
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0), 2);
    EXPECT_EQ(port.calls(1001, "journal").size(), 2u);
    EXPECT_EQ(port.calls(1001, "multim").size(), 1u);
    EXPECT_EQ(port.lastconn(1, 3), 0);
    EXPECT_EQ(port.lastconn(1, 2), localTime(2024, 3, 12, 10, 10, 0));
    EXPECT_EQ(testing_support::countOf(port.logText(), "[info]:    Nothing to add. No data from meter."), 2u);
    EXPECT_EQ(port.sql("select count(*) from d_Jurnal;"), "0");
}

// A driver that returns no list failed to read the table: the pass ends
// with errors and says which table of which meter, whatever the table.
TEST(Storage, ANullReadEndsThePassWithErrorsNamingTheTableAndTheMeter) {
    PinnedTimeZone zone("MSK-3");
    for (const auto& [script, table] : {std::pair{"gr", "Graph"}, std::pair{"au", "Autoread"},
                                        std::pair{"multim", "Multim"}, std::pair{"journal", "Journal"}}) {
        SCOPED_TRACE(table);
        WorkerPort port;
        port.addMeter(Meter{});
        port.script(1001, std::string("null ") + script + "\n");
        port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
        const std::string log = port.logText();
        EXPECT_EQ(testing_support::countOf(
                      log, std::string("[error]:    Reading ") + table + " of meter serial 1001 failed"),
                  1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "failed: the meter gave no data"), 1u) << log;
        EXPECT_TRUE(port.logged("Requesting procedure has been finished with errors. Initiate sleep")) << log;
        EXPECT_FALSE(port.logged("All data has been requested"));
    }
}

// Without the latest stored time the meter would be asked for the whole
// default depth again: the table is left for the next pass, with an error,
// and the other tables are read.
TEST(Storage, ATableWhoseLatestStoredTimeCannotBeReadIsNotRequested) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(Meter{});
    port.sql("drop table d_Jurnal;");
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
    EXPECT_TRUE(port.calls(1001, "journal").empty());
    EXPECT_EQ(port.calls(1001, "multim").size(), 1u);
    const std::string log = port.logText();
    EXPECT_EQ(testing_support::countOf(log, "[error]:    Can't read the latest stored time of Journal of meter serial "
                                            "1001 from DB: Error in SQL ("),
              1u)
        << log;
    EXPECT_TRUE(port.logged("The table is requested next pass"));
    EXPECT_TRUE(port.logged("Requesting procedure has been finished with errors. Initiate sleep"));
}

TEST(Storage, ReplacesTheCurrentBillingReadingsOnlyWithNewOnes) {
    PinnedTimeZone zone("MSK-3");
    const long pass = localTime(2024, 3, 12, 10, 10, 0);
    const long yesterday = localTime(2024, 3, 11);
    const long earlier = localTime(2024, 3, 12, 9, 0, 0);
    struct {
        const char* what;
        std::string script;
        std::string rows;  // DT and tp after the pass
        const char* count;
    } cases[] = {
        {"new readings", "au " + text(pass) + " 1 5 0 0 0 1\n",
         text(yesterday) + "|0\n" + text(pass) + "|1", "(count=1)"},
        {"an empty list", "", text(yesterday) + "|0\n" + text(earlier) + "|1", "(count=0)"},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        port.addMeter(Meter{});
        port.addExt(1, Ext{1});
        port.sql("insert into d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) values (1, " + text(yesterday) +
                 ", 1, 1, 0, 0, 0, 0), (1, " + text(earlier) + ", 1, 2, 0, 0, 0, 1);");
        port.script(1001, c.script);
        port.runPasses(pass);
        EXPECT_EQ(port.sql("select DT, tp from d_AUTOREAD order by tp, DT;"), c.rows) << c.what;
        EXPECT_TRUE(port.logged(std::string("[info]:    Add data to Autoread ") + c.count +
                                "\r\n12_03_2024 10:10:00 : [info]:    All data has been added"))
            << c.what;
        EXPECT_EQ(port.lastconn(1, 1), pass) << c.what;
    }
}

TEST(Storage, AFailedStoreKeepsLastconnAndDoesNotStopTheOtherTables) {
    PinnedTimeZone zone("MSK-3");
    const long pass = localTime(2024, 3, 12, 10, 10, 0);
    WorkerPort port;
    Meter meter;
    meter.needsync = 1;
    meter.minsync = 15;
    meter.maxsync = 300;
    port.addMeter(meter);
    port.addExt(1, Ext{0});
    port.addExt(1, Ext{3});
    // A view takes the profile table's place: reading works, storing fails.
    port.sql("drop table d_GR; create table profile_rows (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr);"
             "create view d_GR as select * from profile_rows;");
    port.script(1001, "clock -100\ngr " + text(localTime(2024, 3, 12, 9, 30, 0)) + " 20 1 1\njournal " +
                          text(localTime(2024, 3, 12, 9, 40, 0)) + " 3\n");
    port.runPasses(pass);
    EXPECT_TRUE(port.logged("[error]:    Error add data to Graph!"));
    EXPECT_TRUE(port.logged("Requesting procedure has been finished with errors. Initiate sleep"));
    EXPECT_FALSE(port.logged("All data has been requested. Initiate sleep"));
    EXPECT_EQ(port.lastconn(1, 0), 0);
    EXPECT_EQ(port.lastconn(1, 3), pass);
    EXPECT_EQ(port.sql("select count(*) from d_Jurnal;"), "1");
    EXPECT_EQ(port.calls(1001, "settime").size(), 1u);
}

TEST(Storage, AMeterWithoutExtraParametersIsReadFullyAtEveryPassAndWritesNoParameters) {
    PinnedTimeZone zone("MSK-3");
    const long stored = localTime(2024, 3, 12, 9, 30, 0);
    WorkerPort port;
    port.addMeter(Meter{});
    port.script(1001, "gr " + text(stored) + " 20 1 1\n");
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0), 2);
    for (const char* table : {"au", "multim", "journal"}) EXPECT_EQ(port.calls(1001, table).size(), 2u) << table;
    // Nothing stored: from the moment before the default depth's midnight.
    EXPECT_EQ(port.calls(1001, "gr"), (std::vector<std::string>{text(localTime(2024, 1, 12) - 1), text(stored)}));
    EXPECT_EQ(port.sql("select count(*) from t_schetextparam;"), "0");
}

// A day the meter refused keeps its first refusal through a pass that met
// it answered but could not store it: the day is asked again, and refused
// again it is given up a day of passes after its first refusal, not after
// the pass that failed to store it. A read that completes and is stored
// clears it.
TEST(RefusedDayStored, AStoreThatFailsKeepsTheFirstRefusal) {
    PinnedTimeZone zone("MSK-3");
    const long first = localTime(2024, 3, 10, 10, 10, 0);
    const long day9 = localTime(2024, 3, 9);
    WorkerPort port;
    port.addMeter(Meter{});
    port.addExt(1, Ext{0});
    port.sql("update t_Ports set Period = 480;"
             "insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) values (1, " +
             text(day9 - 1800) + ", 48, 1, 100, 0, 1);");
    const std::string rows = "gr " + text(day9 + 1800) + " 2 1 1\ngr " + text(first - 3600) + " 19 1 1\n";
    const std::string refused = "refuse gr " + text(day9) + "\n";
    port.script(1001, refused + rows);
    // Between the passes at 10:10 and 18:00 the meter answers the day but
    // the profile cannot be stored; from 02:00 on it refuses the day again.
    const char* const kStoreFails =
        "alter table d_GR rename to profile_rows; create view d_GR as select * from profile_rows;";
    const char* const kStoreWorks = "drop view d_GR; alter table profile_rows rename to d_GR;";
    port.runPasses(first, 4, [&](int ended) {
        if (ended == 1) {
            port.script(1001, rows);
            port.sql(kStoreFails);
        } else if (ended == 2) {
            port.script(1001, refused + rows);
            port.sql(kStoreWorks);
        }
    });
    const std::string heldBack = "Reading Graph of meter serial 1001 failed: the meter gave no data for 09.03.2024; "
                                 "the day is asked for again next pass and given up when refused from "
                                 "11_03_2024 10:10:00 on";
    EXPECT_EQ(3u, testing_support::countOf(port.logText(), heldBack)) << port.logText();
    EXPECT_EQ(1u, testing_support::countOf(port.logText(), "[error]:    Error add data to Graph!"));
    EXPECT_EQ(port.lastconn(1, 0), 0);
    EXPECT_EQ(port.sql("select count(*) from d_GR;"), "1");
}

// A restore renames another file over the data base while a pass reads its
// meters. The meters after it store into the file now at the path and the
// log says the file was replaced; a table whose reading began in the old
// file, or whose store met no file at all, is read again the next pass, so
// the file at the path ends up with every meter's rows. A file gone from the
// path (nothing there, or a directory) is said once, naming it, while it
// stays gone, in the worker's log and the data-base layer's.
// Everything the worker's data-base layer logged, day after day.
std::string dataBaseLayerLog(const WorkerPort& port) {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(port.dir.file("log")))
        if (entry.path().filename() == "database.log") text += testing_support::readFile(entry.path());
    return text;
}

TEST(ReplacedFile, ThePassStoresIntoTheFileNowAtThePathAndLosesNothing) {
    PinnedTimeZone zone("MSK-3");
    const long pass = localTime(2024, 3, 12, 10, 10, 0);
    const long h9 = localTime(2024, 3, 12, 9, 0, 0);
    // The pauses of meter 2's handshake, meter 3's handshake and meter 2's profile read.
    constexpr long kMeter2 = 4001, kMeter3 = 4002, kMeter2Profile = 4003;
    // The worker's sleep after the pass, which ends when the file is back.
    constexpr long kSleepAfterThePass = 60000;
    struct Case {
        const char* what;
        std::map<long, std::string> actions;  // pause -> "remove" or the file renamed over the data base
        std::map<std::string, std::string> feedersAfterPass1;  // file -> feeders of its profile rows
        size_t replaced;  // "was replaced on disk" lines in the first pass
        size_t failedStores;
        const char* atThePathAtLast;
        size_t gone = 0;  // "is gone from disk" lines in the first pass
        const char* inItsPlace = "";
        size_t back = 0;  // "is there again" lines in the first pass
    };
    const char* const kDirectory = ", a directory is in its place";
    const std::vector<Case> cases = {
        {"replaced before meter 2", {{kMeter2, "first"}}, {{"old", "1"}, {"first", "2\n3"}}, 1, 0, "first"},
        {"replaced twice", {{kMeter2, "first"}, {kMeter3, "second"}},
         {{"old", "1"}, {"first", "2"}, {"second", "3"}}, 2, 0, "second"},
        {"removed, then restored", {{kMeter2, "remove"}, {kMeter3, "first"}}, {{"old", "1"}, {"first", "3"}}, 1, 1,
         "first", 1},
        {"removed for the rest of the pass", {{kMeter2, "remove"}, {kSleepAfterThePass, "first"}}, {{"old", "1"}}, 0,
         2, "first", 1},
        {"replaced while meter 2's profile was read", {{kMeter2Profile, "first"}}, {{"old", "1"}, {"first", "3"}},
         1, 0, "first"},
        {"a directory in its place, then a file restored", {{kMeter2, "directory"}, {kMeter3, "first"}},
         {{"old", "1"}, {"first", "3"}}, 1, 1, "first", 1, kDirectory},
        {"a directory in its place for the rest of the pass", {{kMeter2, "directory"}, {kSleepAfterThePass, "first"}},
         {{"old", "1"}}, 0, 2, "first", 1, kDirectory},
        {"a directory in its place, then the same file back", {{kMeter2, "directory"}, {kMeter3, "old again"}},
         {{"old", "1\n3"}}, 0, 1, "old", 1, kDirectory, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerPort port;
        for (int m = 1; m <= 3; ++m) {
            port.addMeter(worker_test::meter(m, 1000 + m, m));
            port.script(1000 + m, "gr " + text(h9) + " 19 1 1.5\n");
        }
        port.script(1002, "gr " + text(h9) + " 19 1 1.5\npause handshake " + text(kMeter2) + "\npause gr " +
                              text(kMeter2Profile) + "\n");
        port.script(1003, "gr " + text(h9) + " 19 1 1.5\npause handshake " + text(kMeter3) + "\n");
        // Each file keeps a second name, so that it can be looked at once another is in its place.
        const auto kept = [&](const std::string& name) { return port.dir.file(name + ".kept"); };
        for (const char* name : {"first", "second"}) {
            fs::copy_file(port.db, port.dir.file(name));
            fs::create_hard_link(port.dir.file(name), kept(name));
        }
        fs::create_hard_link(port.db, kept("old"));
        const auto feeders = [&](const std::string& name) {
            return testing_support::sqliteQuery(kept(name), "select idFiders from d_GR order by idFiders;");
        };
        std::set<long> done;
        port.onEverySleep = [&](long milliseconds) {
            const auto action = c.actions.find(milliseconds);
            if (action == c.actions.end() || !done.insert(milliseconds).second) return;
            fs::remove(port.db);
            if (action->second == "directory") fs::create_directory(port.db);
            else if (action->second == "old again") fs::create_hard_link(kept("old"), port.db);
            else if (action->second != "remove") fs::rename(port.dir.file(action->second), port.db);
        };
        std::map<std::string, std::string> afterPass1;
        std::string logAfterPass1, layerLogAfterPass1;
        port.runPasses(pass, 2, [&](int) {
            for (const char* name : {"old", "first", "second"}) afterPass1[name] = feeders(name);
            logAfterPass1 = port.logText();
            layerLogAfterPass1 = dataBaseLayerLog(port);
        });
        for (const char* name : {"old", "first", "second"}) {
            const auto expected = c.feedersAfterPass1.find(name);
            EXPECT_EQ(afterPass1[name], expected == c.feedersAfterPass1.end() ? "" : expected->second) << name;
        }
        EXPECT_EQ(testing_support::countOf(logAfterPass1, "[warning]:    Data base file " + port.db +
                                                              " was replaced on disk: what follows is stored in "
                                                              "the new file"),
                  c.replaced)
            << logAfterPass1;
        EXPECT_EQ(testing_support::countOf(logAfterPass1, "Error add data to Graph!"), c.failedStores)
            << logAfterPass1;
        const std::string gone = "Data base file " + port.db + " is gone from disk" + c.inItsPlace + ": nothing ";
        EXPECT_EQ(testing_support::countOf(logAfterPass1, "[error]:    " + gone +
                                                              "is stored until a file is there again; the meters not "
                                                              "stored are read again next pass"),
                  c.gone)
            << logAfterPass1;
        EXPECT_EQ(testing_support::countOf(layerLogAfterPass1, gone), c.gone) << layerLogAfterPass1;
        EXPECT_EQ(testing_support::countOf(logAfterPass1, "[warning]:    Data base file " + port.db +
                                                              " is there again: what follows is stored in it"),
                  c.back)
            << logAfterPass1;
        EXPECT_EQ(testing_support::countOf(layerLogAfterPass1, "can't be opened"), 0u) << layerLogAfterPass1;
        // The second pass reads from what the file at the path holds.
        EXPECT_EQ(feeders(c.atThePathAtLast), "1\n2\n3");
    }
}

// A meter clock far ahead once, or a lastconn written by a clock set back,
// must not stop a table until that date and lose what comes in between. A
// row an older version stored dated ahead is kept, and said with the meter.
TEST(FutureTimes, AStoredTimeAheadOfTheClockHoldsNoTableBack) {
    PinnedTimeZone zone("MSK-3");
    const long pass = localTime(2024, 3, 12, 10, 10, 0);
    const long h930 = localTime(2024, 3, 12, 9, 30, 0);
    const long monthAhead = localTime(2024, 4, 12, 9, 30, 0);
    WorkerPort port;
    port.addMeter(Meter{});
    Ext multim{2};
    multim.period = 60;
    multim.lastconn = monthAhead;
    port.addExt(1, multim);
    port.sql("insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) values (1, " + text(h930) +
             ", 20, 1, 0, 0, 1), (1, " + text(monthAhead) + ", 20, 1, 0, 0, 1);");
    port.runPasses(pass);
    EXPECT_EQ(port.calls(1001, "gr"), std::vector<std::string>{text(h930)});
    EXPECT_EQ(port.calls(1001, "multim").size(), 1u) << "a lastconn in the future counts as due";
    EXPECT_EQ(port.lastconn(1, 2), pass);
    EXPECT_EQ(port.sql("select count(*) from d_GR;"), "2");
    EXPECT_EQ(testing_support::countOf(port.logText(), "[warning]:    Rows of meter serial 1001 are stored dated past " +
                                                           tools::Converter::getDateTimeShortStr(pass + 300) +
                                                           ", where the box has not come; they are kept, and the "
                                                           "meter's own rows for their times are refused by them: 1 "
                                                           "Graph from " +
                                                           tools::Converter::getDateTimeShortStr(monthAhead)),
              1u)
        << port.logText();
}

// A row dated ahead of the meter's clock as this visit read it is no
// reading of that meter: it is not stored, said with the first such date,
// and the pass has failed. The meter's clock decides, not the box's: of a
// meter two minutes behind the box, a row at the box's time is refused; of
// one two minutes ahead, a row two minutes past the box's time is stored.
// Both clocks are read in whole seconds, so a row within the tolerance past
// the meter's clock as read (its current reading, stamped a second later by
// a meter whose clock runs a little fast) is stored. The meter's clock is
// carried on from when its read began: on a slow line the time it tells is
// half a minute old when it comes, and its current values, stamped by its
// clock when they are read, are no later than it shows.
TEST(FutureTimes, RowsDatedAheadOfTheMetersClockAsReadAreNotStored) {
    PinnedTimeZone zone("MSK-3");
    const long pass = localTime(2024, 3, 12, 10, 10, 0);
    const long h930 = localTime(2024, 3, 12, 9, 30, 0);
    const long tolerance = tools::ClockStepWatch::kToleranceSeconds;
    struct {
        const char* what;
        long offset;
        long clockReadMs;  // how long the meter's clock takes to come
    } cases[] = {
        {"the meter's clock agrees", 0, 0},
        {"two minutes behind", -120, 0},
        {"two minutes ahead", 120, 0},
        {"its clock read on a slow line", 0, 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The meter's clock once its clock is read, when the tables are.
        const long meterNow = pass + c.offset + c.clockReadMs / 1000;
        const long bound = meterNow + tolerance;
        WorkerPort port;
        port.addMeter(Meter{});
        port.script(1001, "clock " + text(c.offset) + "\npause gettime " + text(c.clockReadMs) + "\ngr " + text(h930) +
                              " 20 1 1\ngr " + text(meterNow) + " 21 1 2\ngr " + text(bound) + " 22 1 3\ngr " +
                              text(bound + 1) + " 23 1 4\ngr " + text(meterNow + 12 * 3600) + " 24 1 5\njournal " +
                              text(bound + 1) + " 5\njournal " + text(meterNow) + " 6\nmultim " + text(meterNow) +
                              " 1 7\n");
        port.runPasses(pass);
        EXPECT_EQ(port.sql("select DT from d_GR order by DT;"),
                  text(h930) + "\n" + text(meterNow) + "\n" + text(bound));
        EXPECT_EQ(port.sql("select dt from d_Jurnal;"), text(meterNow));
        EXPECT_EQ(port.sql("select dt from d_multim;"), text(meterNow)) << "a current value stamped when read";
        const std::string boundShown = tools::Converter::getDateTimeShortStr(bound);
        EXPECT_TRUE(port.logged("[error]:    2 Graph rows dated ahead of the meter's clock (" + boundShown +
                                ") are not stored; the first is " + tools::Converter::getDateTimeShortStr(bound + 1)))
            << port.logText();
        EXPECT_TRUE(port.logged("[error]:    1 Journal rows dated ahead of the meter's clock (" + boundShown +
                                ") are not stored"));
        EXPECT_FALSE(port.logged("Multim rows dated ahead")) << port.logText();
        EXPECT_TRUE(port.logged("[info]:    Add data to Graph (count=3)"));
        EXPECT_TRUE(port.logged("Requesting procedure has been finished with errors. Initiate sleep"));
    }
}

// A meter whose clock ran ahead dates its intervals ahead; set right, it
// records the intervals of those times again, as they come, with what it
// measured in them. What it dated past the date by more than a meter's clock
// drifts is not stored yet: stored, it would hold the slot of the meter's own
// interval for that time, whose row the unique key would then refuse. Meter
// 1002 ran ahead from 9:05 and is set right at 10:15, meter 1001 and the
// box's clock being right; every interval of meter 1002 is stored once, with
// the value of the half hour it was measured in.
TEST(NotYetReached, AMeterThatRanAheadAndIsSetRightHasEveryIntervalStoredOnceWithItsOwnValues) {
    PinnedTimeZone zone("MSK-3");
    const long first = localTime(2024, 3, 12, 4, 0, 0);
    const long jumped = localTime(2024, 3, 12, 9, 5, 0);
    const long pass = localTime(2024, 3, 12, 10, 10, 0);
    const long setRight = localTime(2024, 3, 12, 10, 15, 0);
    const long hour = 3600;
    // The value of the half hour that ended at `end`, by the real clock.
    const auto measured = [&](long end) { return (end - first) / 1800 + 1; };
    // Meter 1002's profile as it keeps it at `at`: up to the jump, and once
    // set right, each interval as it ended; from the jump till it was set
    // right, the intervals it dated `ahead` with what it measured then.
    const auto memory = [&](long at, long ahead) {
        const bool right = at >= setRight;
        std::string script = "clock " + text(right ? 0 : ahead) + "\n";
        for (long end = first; end <= at + ahead; end += 1800) {
            long value = 0;
            if (end <= jumped || (right && end > setRight && end <= at)) value = measured(end);
            else if (end > jumped + ahead && end <= (right ? setRight : at) + ahead) value = measured(end - ahead);
            if (value != 0) script += "gr " + text(end) + " 20 1 " + text(value) + "\n";
        }
        return script;
    };
    for (long ahead : {hour, 23 * hour}) {
        SCOPED_TRACE(ahead);
        WorkerPort port;
        port.sql("update t_Ports set Period = 60;");
        port.addMeter(Meter{});
        Meter aheadMeter = worker_test::meter(2, 1002, 2);
        aheadMeter.minsync = 1;
        aheadMeter.maxsync = 100000;
        port.addMeter(aheadMeter);
        port.script(1002, memory(pass, ahead));
        // Passes at 10:10, then at the top of every hour, till the last
        // interval dated ahead has been reached and read.
        const int passes = static_cast<int>(ahead / hour) + 3;
        std::string firstPassLog;
        port.runPasses(pass, passes, [&](int ended) {
            if (ended == 1) firstPassLog = port.logText();
            port.script(1002, memory(localTime(2024, 3, 12, 10, 0, 0) + ended * hour, ahead));
        });
        const long last = localTime(2024, 3, 12, 10, 0, 0) + (passes - 1) * hour;
        std::string expected;
        for (long end = first; end <= last; end += 1800) {
            if (end > jumped && end <= setRight) continue;  // measured under other times
            expected += (expected.empty() ? "" : "\n") + text(end) + " " + text(measured(end));
        }
        EXPECT_EQ(port.sql("select DT || ' ' || cast(VAL as integer) from d_GR where idFiders = 2 order by DT;"),
                  expected);
        // Read at 10:10, the intervals it dated from 9:05 on, past 10:15.
        const long firstAhead = jumped + ahead + 1500;
        const long heldRows = (pass + ahead - firstAhead) / 1800 + 1;
        EXPECT_EQ(testing_support::countOf(
                      firstPassLog, "[warning]:    Rows of meter serial 1002 dated past " +
                                        tools::Converter::getDateTimeShortStr(pass + 300) +
                                        ", further than a meter's clock drifts past the date, are held back until "
                                        "the box reaches them: " +
                                        text(heldRows) + " Graph from " +
                                        tools::Converter::getDateTimeShortStr(firstAhead)),
                  1u)
            << firstPassLog;
    }
}

// A meter's clock may drift a few minutes: what it dates within five minutes
// past the date is stored at once; what it dates further is held back, said
// once for the meter session with every table's count and first time, and
// stored once the box has reached it. The reading is no failure. The meter's
// clock reads midnight, its rows of every table being dated then.
TEST(NotYetReached, RowsPastAMetersDriftAreHeldBackTillTheBoxReachesThemInEveryTable) {
    PinnedTimeZone zone("MSK-3");
    const long midnight = localTime(2024, 3, 13);
    struct {
        const char* what;
        long ahead;
        bool storedAtOnce;
    } cases[] = {
        {"four minutes ahead", 240, true},
        {"five minutes ahead: the drift's edge", 300, true},
        {"a second past the drift", 301, false},
        {"six minutes ahead", 360, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerPort port;
        Meter drifting;
        drifting.minsync = 1;
        drifting.maxsync = 3600;
        port.addMeter(drifting);
        // Held back, the current values leave lastconn, and are asked for again.
        Ext multim{worker_test::kMultim};
        multim.period = 60;
        port.addExt(1, multim);
        port.script(1001, "clock " + text(c.ahead) + "\ngr " + text(midnight) + " 20 1 1\nau " + text(midnight) +
                              " 1 10 0 0 0 0\nmultim " + text(midnight) + " 1 7\njournal " + text(midnight) + " 5\n");
        const std::string everyTable =
            "select (select group_concat(DT) from d_GR) || ' ' || (select group_concat(DT) from d_AUTOREAD) || ' ' || "
            "(select group_concat(dt) from d_multim) || ' ' || (select group_concat(dt) from d_Jurnal);";
        const std::string stored = text(midnight) + " " + text(midnight) + " " + text(midnight) + " " + text(midnight);
        std::string afterFirst, firstLog;
        long lastconnAfterFirst = -1;
        port.runPasses(midnight - c.ahead, 2, [&](int) {
            afterFirst = port.sql("select count(*) from d_GR") + " " + port.sql("select count(*) from d_AUTOREAD") +
                         " " + port.sql("select count(*) from d_multim") + " " +
                         port.sql("select count(*) from d_Jurnal");
            firstLog = port.logText();
            lastconnAfterFirst = port.lastconn(1, worker_test::kMultim);
        });
        EXPECT_EQ(afterFirst, c.storedAtOnce ? "1 1 1 1" : "0 0 0 0");
        EXPECT_EQ(lastconnAfterFirst, c.storedAtOnce ? midnight - c.ahead : 0);
        const std::string dayShown = tools::Converter::getDateTimeShortStr(midnight);
        const std::string held =
            "[warning]:    Rows of meter serial 1001 dated past " +
            tools::Converter::getDateTimeShortStr(midnight - c.ahead + 300) +
            ", further than a meter's clock drifts past the date, are held back until the box reaches them: 1 "
            "Autoread from " + dayShown + "; 1 Graph from " + dayShown + "; 1 Multim from " + dayShown +
            "; 1 Journal from " + dayShown;
        EXPECT_EQ(testing_support::countOf(firstLog, held), c.storedAtOnce ? 0u : 1u) << firstLog;
        EXPECT_EQ(testing_support::countOf(firstLog, "held back until"), c.storedAtOnce ? 0u : 1u) << firstLog;
        EXPECT_TRUE(testing_support::countOf(firstLog, "All data has been requested. Initiate sleep") == 1)
            << firstLog;
        EXPECT_EQ(port.sql(everyTable), stored) << "stored once the box has reached them";
        EXPECT_EQ(testing_support::countOf(port.logText(), "held back until"), c.storedAtOnce ? 0u : 1u);
    }
}

// A box started at 1970 beside meters that are right: the date is theirs, so
// nothing they date within a meter's drift of it is held back, and the next
// read goes on from the newest row stored, not from the box's clock.
TEST(NotYetReached, ABoxClockFarBehindTheMetersHoldsBackNothingTheyDateNowAndReadsOnFromTheNewestRow) {
    PinnedTimeZone zone("MSK-3");
    const long box = 12 * 86400;
    const long meterNow = localTime(2024, 3, 12, 10, 10, 0);
    const long h930 = localTime(2024, 3, 12, 9, 30, 0);
    const long h10 = localTime(2024, 3, 12, 10, 0, 0);
    WorkerPort port;
    Meter right;
    right.minsync = 1;
    right.maxsync = 2000000000;
    port.addMeter(right);
    port.script(1001, "clock " + text(meterNow - box) + "\ngr " + text(h930) + " 20 1 1\ngr " + text(h10) +
                          " 20 1 2\nmultim " + text(meterNow) + " 1 7\njournal " + text(meterNow) + " 5\n");
    port.runPasses(box, 2);
    EXPECT_EQ(port.sql("select group_concat(DT) from d_GR;"), text(h930) + "," + text(h10));
    EXPECT_EQ(port.sql("select dt from d_multim;"), text(meterNow));
    EXPECT_EQ(port.sql("select dt from d_Jurnal;"), text(meterNow));
    EXPECT_FALSE(port.logged("held back until")) << port.logText();
    const std::vector<std::string> reads = port.calls(1001, "gr");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1], text(h10)) << "the second pass reads on from the newest row stored";
}

// The first read of a meter, nothing stored: the box's clock a year ahead of
// the meter would ask it from a date it has not come to, and get nothing,
// pass after pass. The window goes by the date, the meter's clock while the
// box's stands alone.
TEST(FirstWindow, ABoxClockAYearAheadAsksTheMeterFromItsOwnDepthBack) {
    PinnedTimeZone zone("MSK-3");
    const long meterNow = localTime(2024, 3, 12, 10, 10, 0);
    const long box = localTime(2025, 3, 12, 10, 10, 0);
    const long h930 = localTime(2024, 3, 12, 9, 30, 0);
    const std::string from = text(localTime(2024, 1, 12) - 1);
    WorkerPort port;
    Meter right;
    right.minsync = 1;
    right.maxsync = 40000000;
    port.addMeter(right);
    port.script(1001, "clock " + text(meterNow - box) + "\ngr " + text(h930) + " 20 1 1\n");
    port.runPasses(box);
    EXPECT_EQ(port.calls(1001, "gr"), std::vector<std::string>{from});
    EXPECT_EQ(port.calls(1001, "au"), std::vector<std::string>{from});
    EXPECT_EQ(port.calls(1001, "journal"), std::vector<std::string>{from});
    EXPECT_EQ(port.sql("select DT from d_GR;"), text(h930));
}

}  // namespace

// The polling cycle of a port: how it ends, when its passes run, and how a
// pass ends.
#include <string>
#include <vector>

#include "clock/clock.h"
#include "log_order.h"
#include "sqlite_lock.h"
#include "utils.h"
#include "worker_fixture.h"

namespace {

using testing_support::countOf;
using testing_support::inLogOrder;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Meter;
using worker_test::WorkerPort;

// Both messages close a pass and both end in "Initiate sleep", so counting that shared tail counts
// finished passes whatever their outcome. The texts are matched literally against the worker's log
// and have to change together with it.
const char* const kWithErrors = "Requesting procedure has been finished with errors. Initiate sleep";
const char* const kAllData = "All data has been requested. Initiate sleep";

// Each row breaks one thing and expects both the value runPasses returns and the logged message.
// The last row, a port without meters, ends the cycle too, but is logged as info and not as a
// fatal error.
TEST(PollingCycle, EndsWithTheResultAndMessageOfEachFatalFailure) {
    PinnedTimeZone zone("MSK-3");
    struct {
        const char* what;
        std::map<std::string, std::string> config;
        std::string sqlBefore;
        int result;
        const char* message;
    } cases[] = {
        {"no data-base path", {{"pathtodb", ""}}, "", -1,
         "[fatal error]:    Path to DataBase file is empty. Requesting procedure will be terminated"},
        {"no data-base file", {{"pathtodb", "/nonexistent/kestrova.db"}}, "", -2,
         "[fatal error]:    Can't open DataBase file. Requesting procedure will be terminated"},
        {"no port row", {}, "delete from t_Ports;", -3,
         "[fatal error]:    Can't retrieve port's information from DB. Requesting procedure will be terminated"},
        {"meter list unreadable", {}, "drop table t_PortDescr;", -4,
         "[fatal error]:    Can't retrieve meter's information from DB. Requesting procedure will be terminated"},
        {"no meter on the port", {}, "delete from t_Schet;", -5,
         "[info]:    There are no meters on port. Terminated"},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        // The meter is added even for the rows that take it away again, so that each row fails for
        // its own reason. Without it, every row that gets as far as the meter list would find it
        // empty.
        port.addMeter(Meter{});
        port.writeConfig(c.config);
        // The rows that fail through the configuration alone carry an empty string and run no SQL.
        if (!c.sqlBefore.empty()) port.sql(c.sqlBefore);
        EXPECT_EQ(port.runPasses(localTime(2024, 3, 12, 10, 10, 0)), c.result) << c.what;
        EXPECT_TRUE(port.logged(c.message)) << c.what << "\n" << port.logText();
    }
}

TEST(PollingCycle, EndsWhenTheDataBaseIsGoneAfterASleepAndSaysOpenedOnlyWhenItOpened) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(Meter{});
    // The fixture takes the file away in the sleep after the second pass.
    EXPECT_EQ(port.runPasses(localTime(2024, 3, 12, 10, 10, 0), 2), -1);
    const std::string log = port.logText();
    // Two sleeps mean two attempts to reopen. The first succeeds and leads to the second pass; the
    // second finds the file gone, so "DataBase is opened" may appear only once.
    EXPECT_EQ(countOf(log, "Try to open DB after sleep"), 2u);
    EXPECT_EQ(countOf(log, "DataBase is opened"), 1u);
    EXPECT_EQ(countOf(log, std::string(73, '*')), 2u);
    EXPECT_TRUE(port.logged(
        "[fatal error]:    Can't open data base file. Requesting procedure will be terminated"));
}

// Boundaries are counted from the full hour: with period 15 and offset 30 they fall at 10:15:30,
// 10:30:30 and so on. A pass starts on the first one-minute step at or after its boundary, so the
// seconds of the start time carry through to the later passes.
TEST(PollingCycle, RunsItsPassesAtTheBoundariesOfThePortPeriodPlusItsOffset) {
    PinnedTimeZone zone("MSK-3");
    struct {
        const char* what;
        int startMode;
        int period;
        int offset;
        long start;
        std::vector<std::string> passes;  // times of the first passes
    } cases[] = {
        // The first pass waits the offset; the next starts within a minute of
        // 10:15:30, the sleep going in steps of a minute.
        {"start mode 0", 0, 15, 30, localTime(2024, 3, 12, 10, 6, 40),
         {"12_03_2024 10:07:10", "12_03_2024 10:16:10"}},
        {"start mode 1 waits for the first boundary", 1, 15, 30, localTime(2024, 3, 12, 10, 7, 10),
         {"12_03_2024 10:16:10", "12_03_2024 10:31:10"}},
        {"a period below 1 polls hourly", 0, 0, 0, localTime(2024, 3, 12, 10, 7, 0),
         {"12_03_2024 10:07:00", "12_03_2024 11:00:00"}},
    };
    // For start mode 0, 10:06:40 plus 30 s gives 10:07:10; minute steps from there reach 10:15:10,
    // still too early, and then 10:16:10. Start mode 1 begins at 10:07:10 and runs no pass until
    // 10:16:10; its next boundary, 10:30:30, is met at 10:31:10. Period 0 counts as 60 minutes, so
    // the steps from 10:07:00 land exactly on 11:00:00.
    for (const auto& c : cases) {
        WorkerPort port;
        port.addMeter(Meter{});
        port.sql("update t_Ports set StartMode = " + std::to_string(c.startMode) + ", Period = " +
                 std::to_string(c.period) + ", TimeOffset = " + std::to_string(c.offset) + ";");
        port.runPasses(c.start, 2);
        // The message is logged once in each pass, so its times stand for the times of the passes.
        // Comparing the whole list also catches a pass too many.
        EXPECT_EQ(port.timesOf("Try get list meters from DB"), c.passes) << c.what;
    }
}

// The box's clock set during the sleep: back an hour, the next pass comes at
// the boundary by the clock now shown, not an hour later; ahead past the
// boundary, at once.
TEST(PollingCycle, AClockSetDuringTheSleepTakesTheNextBoundaryByTheClockNowShown) {
    PinnedTimeZone zone("MSK-3");
    const struct {
        long step;
        std::vector<std::string> passes;
    } cases[] = {
        {-3600, {"12_03_2024 10:07:10", "12_03_2024 09:16:10"}},
        {-4 * 3600, {"12_03_2024 10:07:10", "12_03_2024 06:16:10"}},
        {3600, {"12_03_2024 10:07:10", "12_03_2024 11:08:10"}},
    };
    // The clock reads 10:07:10 when it is stepped. Back an hour it shows 09:07:10, the boundary
    // becomes 09:15:30 and the pass comes at 09:16:10. Ahead an hour it shows 11:07:10, already
    // past 10:15:30, so the pass comes after a single one-minute step, at 11:08:10.
    for (const auto& c : cases) {
        SCOPED_TRACE("clock set by " + std::to_string(c.step) + " s");
        WorkerPort port;
        port.addMeter(Meter{});
        port.sql("update t_Ports set StartMode = 0, Period = 15, TimeOffset = 30;");
        port.runPasses(localTime(2024, 3, 12, 10, 6, 40), 2, [&](int) {
            // The cast is to a reference, so a clock of another type throws std::bad_cast here
            // instead of letting the test go on with an unstepped clock.
            dynamic_cast<testing_support::FakeClock&>(tools::clock()).stepWall(c.step);
        });
        EXPECT_EQ(port.timesOf("Try get list meters from DB"), c.passes);
    }
}

TEST(PollingCycle, WarnsOfAPortPeriodBelowOneMinute) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(Meter{});
    port.sql("update t_Ports set Period = 0;");
    port.runPasses(localTime(2024, 3, 12, 10, 7, 0));
    EXPECT_TRUE(port.logged("[warning]:    Port period 0 is not valid; 60 minutes are used"));
}

// The first pass fails because type 2 has no driver; the callback then gives the meter type 1, so
// the second pass has nothing to report. An error flag left standing would make the second pass
// log kWithErrors again and never kAllData.
TEST(PollingCycle, ClearsTheErrorFlagForTheNextPass) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    Meter unknownType;
    unknownType.type = 2;
    port.addMeter(unknownType);
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0), 2,
                   [&](int) { port.sql("update t_Schet set idTypeSchet = 1;"); });
    const std::string log = port.logText();
    EXPECT_TRUE(inLogOrder(log, {"[error]:    Can't load dynamic library for Protocol: MISSING", kWithErrors, kAllData}));
    EXPECT_EQ(countOf(log, kWithErrors), 1u);
    EXPECT_EQ(countOf(log, "Initiate sleep"), 2u);
}

// Another program holding the data base for minutes makes a port read fail;
// the row is still there, so polling goes on once the lock is gone.
TEST(PollingCycle, APortRowLockedForMinutesIsReadAgainAfterTheSleep) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(Meter{});
    std::unique_ptr<testing_support::ShellLock> lock;
    long lockedAt = 0;
    // The lock is released from the sleep hook, on simulated time. It is taken after the first
    // pass, at about 10:10, and held for at least eight minutes, so it is still there when the
    // 10:15 pass falls due. The null check keeps the hook idle before the lock is taken and after
    // it is released.
    port.onEverySleep = [&](long) {
        if (lock && tools::now() >= lockedAt + 8 * 60) lock.reset();
    };
    const int result = port.runPasses(localTime(2024, 3, 12, 10, 10, 0), 2, [&](int) {
        lock = std::make_unique<testing_support::ShellLock>(port.db, "BEGIN EXCLUSIVE;");
        lockedAt = tools::now();
    });
    // A locked row mistaken for a missing one would end the cycle with -3 before the second pass.
    EXPECT_EQ(result, -1) << "ended by the fixture after the second pass";
    const std::string log = port.logText();
    EXPECT_EQ(countOf(log, kAllData), 2u) << log;
    // Only a lower bound is checked, since the number of failed reads depends on how often the
    // worker tries while the lock is held.
    EXPECT_GE(countOf(log, "[error]:    Can't read port's information from DB: Can`t exec SQL ("), 1u) << log;
    EXPECT_EQ(countOf(log, "Can't retrieve port's information"), 0u);
}

TEST(PollingCycle, BoundsAbsurdPortValuesWithAWarning) {
    PinnedTimeZone zone("MSK-3");
    const long start = localTime(2024, 3, 12, 10, 10, 0);
    WorkerPort port;
    port.addMeter(Meter{});
    // The offset is cut to the port period, 15 minutes or 900 s, so the first pass moves from
    // 10:10:00 to 10:25:00. The repeat count is cut to 100, which is the first value in the
    // recorded handshake call.
    port.sql("update t_Ports set TimeOffset = 2147483647, RepeatCnt = 5000000;");
    port.runPasses(start);
    EXPECT_EQ(port.timesOf("Try get list meters from DB"), std::vector<std::string>{"12_03_2024 10:25:00"})
        << "the first pass waits one period, not 68 years";
    EXPECT_TRUE(port.logged("[warning]:    Port time offset 2147483647 s is beyond the port period; 900 s are used"));
    EXPECT_TRUE(port.logged("[warning]:    Port repeat count 5000000 is too large; 100 are used"));
    EXPECT_EQ(port.calls(1001, "handshake"), std::vector<std::string>{"100 [] []"});
}

TEST(PollingCycle, TakesUpAChangedLogLevelAfterTheSleep) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(Meter{});
    // At level "normal" the message looked for below is not logged, so the first pass leaves no
    // time behind and only the second one shows up.
    port.writeConfig({{"loglevel", "normal"}});
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0), 2,
                   [&](int) { port.writeConfig({{"loglevel", "trace"}}); });
    // The level is set again once the data base has been reopened.
    EXPECT_EQ(port.timesOf("Try get list meters from DB"), std::vector<std::string>{"12_03_2024 10:15:00"});
}

TEST(PollingCycle, MakesOneConnectionPerPassAndHandsEveryObjectBack) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(worker_test::meter(1, 1001, 1));
    port.addMeter(worker_test::meter(2, 1002, 2));
    port.script(1001, "handshake fail\n");
    port.script(1002, "gr " + std::to_string(localTime(2024, 3, 12, 9, 30, 0)) + " 20 1 1.5\n");
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0), 2);

    // The scan makes one object of each plug-in; each pass one connection,
    // which the second meter reuses after the first meter's handshake failed.
    const std::string loopback = port.dir.file("con/test-loopback.so");
    EXPECT_EQ(port.created(loopback), 1 + 2);
    // One handshake in each pass shows that the first meter's failure does not keep the second
    // from being polled.
    EXPECT_EQ(port.calls(1002, "handshake").size(), 2u);
    EXPECT_EQ(port.sql("select DT from d_GR;"), std::to_string(localTime(2024, 3, 12, 9, 30, 0)));
    const std::string ledger = testing_support::readFile(port.dir.file("ledger"));
    // An object that was never handed back would leave more "create " than "destroy " entries in
    // the ledger.
    EXPECT_EQ(countOf(ledger, "create "), countOf(ledger, "destroy "));
}

TEST(PollingCycle, EndsWhenNoConnectionObjectCanBeMade) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(Meter{});
    // The working plug-in has to go, or it could still supply the connection.
    std::filesystem::remove(port.dir.file("con/test-loopback.so"));
    std::filesystem::copy_file(worker_test::kTestPlugins + "test-loopback-refusing.so",
                               port.dir.file("con/test-loopback-refusing.so"));
    // Refusal is switched on from this hook and not before the run, because the scan itself makes
    // an object of each plug-in.
    port.onBuilt = [] { setenv("KESTROVA_LOOPBACK_REFUSE_CREATE", "1", 1); };
    EXPECT_EQ(port.runPasses(localTime(2024, 3, 12, 10, 10, 0)), -5);
    // The result -5 is also that of a port without meters, so the message is needed to tell the
    // two apart.
    EXPECT_TRUE(port.logged("[error]:    Can't create Connection object"));
    EXPECT_TRUE(port.calls(1001, "init").empty());
}

TEST(PollingCycle, HandsTheConnectionBackWhenNoDriverObjectCanBeMade) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(worker_test::meter(1, 1001, 1));
    port.addMeter(worker_test::meter(2, 1002, 2));
    std::filesystem::remove(port.dir.file("pr/test-meter-script.so"));
    std::filesystem::copy_file(worker_test::kTestPlugins + "test-meter-script-refusing.so",
                               port.dir.file("pr/test-meter-script-refusing.so"));
    port.onBuilt = [] { setenv("KESTROVA_METER_REFUSE_CREATE", "1", 1); };
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
    const std::string log = port.logText();
    // Unlike a missing connection, a missing driver object does not end the pass: the error comes
    // once for each of the two meters, and the pass then closes with kWithErrors.
    EXPECT_EQ(countOf(log, "[error]:    Can't create protocol object"), 2u) << log;
    EXPECT_TRUE(inLogOrder(log, {"[error]:    Can't create protocol object", kWithErrors}));
    EXPECT_TRUE(port.calls(1001, "init").empty());
    // Each meter's connection is handed back, so the next meter takes a new
    // one: the scan's object and one per meter, every one of them freed.
    EXPECT_EQ(port.created(port.dir.file("con/test-loopback.so")), 1 + 2);
    const std::string ledger = testing_support::readFile(port.dir.file("ledger"));
    EXPECT_EQ(countOf(ledger, "create "), countOf(ledger, "destroy "));
}

}  // namespace

namespace {

// A meter password longer than its field is cut; the worker's own log names
// the field as the data-base layer's log does, the password masked.
TEST(PollingCycle, ACutMeterPasswordIsNamedInTheWorkersLogWithoutTheSecret) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    Meter cut;
    // 25 characters are five more than the 20 bytes the field keeps.
    cut.passw = std::string(25, 'q');
    port.addMeter(cut);
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
    EXPECT_TRUE(port.logged("[warning]:    The text of the meter password does not fit its field and is cut to 20 "
                            "bytes: \"***\""))
        << port.logText();
    // Four letters are enough to find the password whether it is logged whole, cut to 20 bytes or
    // in a shorter piece.
    EXPECT_FALSE(port.logged("qqqq")) << port.logText();
}

}  // namespace

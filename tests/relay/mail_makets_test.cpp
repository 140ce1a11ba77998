// The mail maket scheduler: sendMakets and the periodic loop with the
// stand-in mail plug-in (on the fake clock), and the real Relayworker mailing
// through link-gsmtp to the real SMTP server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture_support.h"
#include "loopback.h"
#include "dbman_fixture.h"
#include "mail_fixture.h"
#include "mailmakets.h"
#include "open_files.h"
#include "peer_hold_clock.h"
#include "porthandler.h"
#include "smtp_sink.h"
#include "sqlite_cli.h"
#include "sqlite_lock.h"
#include "statement_lock.h"
#include "textmakets.h"
#include "workerlog.h"

using outprotocol::mailmakets::MailMakets;
using outprotocol::mailmakets::Maket30917;
using relay_test::kMailPort;
using relay_test::MailPort;
using relay_test::RelayPort;
using relay_test::OpenDb;
using testing_support::countOf;
using testing_support::FakeClock;
namespace fs = std::filesystem;

namespace {

std::string maket30917(const MailPort& mail, long day) {
    OpenDb open(mail.port.dbPath);
    const tools::spbyte<char> maket = Maket30917(open.db, &open.layer).formMaket(day);
    return std::string(maket.getValue(), maket.getSize());
}

// Another program locks the data base while the worker sleeps its
// timeoffset, after the port was read and before the maket is formed, and
// lets it go at the first sleep of the worker that reaches the clock time
// releaseAt and lasts a minute or more (never inside the layer's own waits).
class LockedWhileFormingClock : public FakeClock {
public:
    LockedWhileFormingClock(long start, const MailPort& mail, long releaseAt)
        : FakeClock(start), dbPath_(mail.port.dbPath), releaseAt_(releaseAt) {}
    void sleepMs(long milliseconds) override {
        FakeClock::sleepMs(milliseconds);
        if (milliseconds == kTimeOffsetSeconds * 1000 && !lock_)
            lock_ = std::make_unique<testing_support::ShellLock>(dbPath_, "BEGIN EXCLUSIVE;");
        if (lock_ && milliseconds >= 60000 && now() >= releaseAt_) lock_->release();
    }
    static constexpr long kTimeOffsetSeconds = 30;

private:
    std::string dbPath_;
    long releaseAt_;
    std::unique_ptr<testing_support::ShellLock> lock_;
};

// The makets mailed are those of the days, in turn, and no more.
void expectMailed(const MailPort& mail, const std::vector<fixture::Date>& days) {
    for (std::size_t n = 0; n < days.size(); ++n) {
        const std::string mailed = mail.maket(static_cast<int>(n) + 1);
        const std::string expected = maket30917(mail, fixture::localMidnight(days[n]));
        // The head names the day: a wrong day shows as its date.
        EXPECT_EQ(mailed.substr(0, mailed.find('\n')), expected.substr(0, expected.find('\n'))) << n;
        EXPECT_TRUE(mailed == expected) << n;
    }
    EXPECT_FALSE(fs::exists(mail.recordDir + "/" + std::to_string(days.size() + 1) + ".maket"));
}

// A scheduler as the web page makes it: a reader on the configuration file, no logger.
std::unique_ptr<MailMakets> scheduler(const MailPort& mail) {
    return std::make_unique<MailMakets>(new tools::ConfigLoader(mail.port.config), nullptr, 0);
}

}  // namespace

TEST(SendMakets, MailsTheMaketOfTheChosenDayWithItsClosingZeroAndLogsAsMMSender) {
    MailPort mail("Maket30917");
    const long day = fixture::localMidnight(fixture::kOddDay);
    EXPECT_TRUE(scheduler(mail)->sendMakets(day, kMailPort));

    EXPECT_EQ(mail.maket(1), maket30917(mail, day));
    EXPECT_EQ(mail.maket(1).back(), '\0');
    // The web page's send reads no port row and hands none to the plug-in.
    const std::string calls = mail.calls();
    EXPECT_EQ(calls.substr(0, calls.find("connecting at ")), "setDeviceName " + mail.port.config + "\n");
    EXPECT_NE(calls.find("\nsend 0 " + std::to_string(mail.maket(1).size()) + "\ndisconnect\n"), std::string::npos);
    EXPECT_EQ(calls.find("setExternalParameter"), std::string::npos);
    const std::string log = mail.port.logText();
    EXPECT_NE(mail.port.logFileNames().find("MMSender_id30.log"), std::string::npos);
    for (const char* line : {"MMSender   MailMakets protocol has been started", "MMSender   Set makets type - Maket30917",
                             "MMSender   Sending maket from 15.06.2023", "MMSender   Maket has been sent"})
        EXPECT_EQ(countOf(log, line), 1u) << line;
}

TEST(SendMakets, ReportsARefusedConnectionOrMailAndAMissingParadoxLibrary) {
    struct Case {
        std::string maketType;
        std::map<std::string, std::string> keys;
        bool removePxlib;
        std::string logLine;
        std::string lastCall;
    };
    const std::vector<Case> cases = {
        {"Maket30818", {{"mail_refuse_from", "1"}}, false, "MMSender   Error - refused by the test", "connecting"},
        {"Maket30818", {{"mail_refuse_send", "1"}}, false,
         "MMSender   Protocol can't send data to current mail - send refused by the test", "disconnect"},
        {"MaketParadox", {}, true, "MMSender   No maket formed: Can't load pxlib", ""}};
    for (const Case& c : cases) {
        MailPort mail(c.maketType);
        auto keys = c.keys;
        keys["mail_record"] = mail.recordDir;
        mail.port.writeConfig(keys);
        if (c.removePxlib) fs::remove(mail.port.root.path() + "/var/sd/Kestrova/libs/pxlib.so");
        EXPECT_FALSE(scheduler(mail)->sendMakets(fixture::localMidnight(fixture::kOddDay), kMailPort));
        EXPECT_EQ(countOf(mail.port.logText(), c.logLine), 1u) << c.logLine;
        EXPECT_EQ(countOf(mail.port.logText(), "Maket has been sent"), 0u);
        const std::string calls = mail.calls();
        if (c.lastCall.empty()) {
            EXPECT_EQ(calls, "") << c.logLine;
        } else {
            EXPECT_EQ(calls.substr(calls.rfind('\n', calls.size() - 2) + 1, c.lastCall.size()), c.lastCall);
        }
    }
}

TEST(SendMakets, HandsTheParadoxMaketOverAsANamedAttachment) {
    MailPort mail("MaketParadox");
    EXPECT_TRUE(scheduler(mail)->sendMakets(fixture::localMidnight(fixture::kOddDay), kMailPort));
    const std::string description = mail.maket(1);
    EXPECT_NE(mail.calls().find("send -5 " + std::to_string(description.size()) + "\n"), std::string::npos);
    const std::string zip = description.substr(0, description.find(','));
    EXPECT_EQ(fs::path(zip).filename().string().substr(0, 12), "202306150000");
    EXPECT_EQ(mail.attachment(1), testing_support::readFile(zip));
    EXPECT_GT(mail.attachment(1).size(), 18u);
}

TEST(MailMaketsInit, ChoosesTheFirstMaketNamedInThePortModeDescription) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Maket30917 или Maket30817", "Set makets type - Maket30817"},
        {"Отчёт Maket30818", "Set makets type - Maket30818"},
        {"MaketParadox и Maket30818", "Set makets type - MaketParadox"},
        {"Maket4024", ""},
        {"Макет", "Please! Choose maket type in t_ports.NamePorts!"}};
    for (const auto& [description, line] : cases) {
        MailPort mail(description);
        MailMakets makets(new tools::ConfigLoader(mail.port.config), nullptr, kMailPort);
        EXPECT_EQ(makets.Init("MMSender"), line.rfind("Set", 0) == 0 ? 0 : -1) << description;
        const std::string log = mail.port.logText();
        if (!line.empty()) {
            EXPECT_EQ(countOf(log, line), 1u) << description;
        } else {
            // Maket4024 fails without a word of its own.
            EXPECT_EQ(countOf(log, "\r\n"), 1u) << log;
        }
    }
}

TEST(MailMaketsInit, AnUnloadableConfigurationGivesMinusTwoWithoutALog) {
    MailPort mail("Maket30917");
    MailMakets makets(new tools::ConfigLoader(mail.port.root.file("missing.conf")), nullptr, kMailPort);
    EXPECT_EQ(makets.Init("MMSender"), -2);
    EXPECT_FALSE(makets.sendMakets(0));
    EXPECT_EQ(mail.port.logText(), "");
}

// Another program keeps the data base locked past the layer's waits: the
// port's rows are a failed read with SQLite's reason, not a port without a
// connection type.
TEST(SendMakets, ALockedDataBaseIsReportedAsAFailedReadAndNothingIsMailed) {
    MailPort mail("Maket30917");
    FakeClock clock(fixture::localTime({2023, 6, 16}, 10, 0));
    testing_support::ShellLock lock(mail.port.dbPath, "BEGIN EXCLUSIVE;");
    EXPECT_FALSE(scheduler(mail)->sendMakets(fixture::localMidnight(fixture::kOddDay), kMailPort));
    const std::string log = mail.port.logText();
    EXPECT_EQ(countOf(log, "MMSender   Can't read the connection type from the data base: "), 1u) << log;
    EXPECT_NE(log.find("database is locked"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "can't geting connection type"), 0u) << log;
    EXPECT_EQ(mail.calls(), "");
}

// The lock lasts through the layer's waits and ends during the minute the
// worker then waits: the worker reads the port again and mails as usual,
// whether the port handler or the scheduler met the lock.
TEST(MailMaketsLoop, ALockedDataBaseIsReadAgainAMinuteLaterInsteadOfEndingTheWorker) {
    struct Case {
        const char* name;
        std::function<void(const MailPort&)> run;
        const char* failureLine;
    };
    const std::vector<Case> cases = {
        {"port handler", [](const MailPort& mail) { outprotocol::PortHandler(kMailPort, mail.port.config).start(); },
         "Can't read the port from the data base: "},
        {"scheduler",
         [](const MailPort& mail) {
             MailMakets(new tools::ConfigLoader(mail.port.config), nullptr, kMailPort).startAsClient();
         },
         "Relayworker   Can't read the connection type from the data base: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailPort mail("Maket30917");
        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "2"}});
        mail.port.sql("UPDATE t_Ports SET TimeOffset=0, Period=15, StartMode=0 WHERE idPorts=30;");
        const long start = fixture::localTime({2023, 6, 16}, 10, 0);
        mail.port.polledUpTo(start);
        testing_support::ShellLock lock(mail.port.dbPath, "BEGIN EXCLUSIVE;");
        testing_support::LockReleasingClock clock(start, lock, 60000);
        c.run(mail);
        const std::string log = mail.port.logText();
        EXPECT_EQ(countOf(log, c.failureLine), 1u) << log;
        EXPECT_NE(log.find("Next try"), std::string::npos) << log;
        EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), 1u) << log;
        EXPECT_EQ(mail.maket(1), maket30917(mail, fixture::localMidnight(fixture::kOddDay)));
    }
}

// The worker's port handler runs the loop: the previous local day of the
// clock after timeoffset, then every period, until the mail cannot connect.
TEST(MailMaketsLoop, SendsThePreviousDayEveryPeriodAndEndsWhenTheMailCannotConnect) {
    for (int startmode : {0, 1}) {
        MailPort mail("Maket30917");
        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "2"}});
        mail.port.sql("UPDATE t_Ports SET TimeOffset=30, Period=15, StartMode=" + std::to_string(startmode) +
                      " WHERE idPorts=30;");
        const long start = fixture::localTime({2023, 6, 16}, 10, 0);
        FakeClock clock(start);
        mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        outprotocol::PortHandler(kMailPort, mail.port.config).start();

        const std::string calls = mail.calls();
        const long first = start + 30 + (startmode ? 15 * 60 : 0);
        const std::string expected = "setDeviceName " + mail.port.config + "\nsetExternalParameter 30\nconnecting at " +
                                     std::to_string(first) + "\nsend 0 " + std::to_string(mail.maket(1).size()) +
                                     "\ndisconnect\nsetDeviceName " + mail.port.config +
                                     "\nsetExternalParameter 30\nconnecting at " +
                                     std::to_string(first + 15 * 60 + 30) + "\n";
        EXPECT_EQ(calls, expected) << startmode;
        EXPECT_EQ(mail.maket(1), maket30917(mail, fixture::localMidnight(fixture::kOddDay)));
        const std::string log = mail.port.logText();
        EXPECT_EQ(countOf(log, "Relayworker   Sending maket from 15.06.2023"), 2u);
        EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), 1u);
        EXPECT_EQ(countOf(log, "Relayworker   Error - refused by the test"), 1u);
        EXPECT_EQ(mail.port.logFileNames(), "Relayworker_id30.log\n");
    }
}

// The real worker mails yesterday's maket through link-gsmtp; the PPP link is
// reported up by a network-device table with a ppp line below the root. The
// worker is the test build whose pauses take a fiftieth of their length: the
// mail plug-in looks at the link six seconds after it asked for it.
TEST(MailMaketsEndToEnd, RelayworkerMailsYesterdaysMaketThroughTheMailPlugIn) {
    for (const std::string type : {"Maket30917", "MaketParadox"}) {
        testing_support::PinnedTimeZone zone("MSK-3");
        std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        const long yesterday = fixture::localMidnight({today.tm_year + 1900, today.tm_mon + 1, today.tm_mday}) - 1;
        std::tm before{};
        const std::time_t yesterdayTime = yesterday;
        localtime_r(&yesterdayTime, &before);
        MailPort mail(type, {before.tm_year + 1900, before.tm_mon + 1, before.tm_mday}, 2);
        // Today's rows only up to now: rows of the rest of today, on which
        // the meters agree, would show the box's clock behind by hours.
        mail.port.polledUpTo(static_cast<long>(now));

        smtp_testing::SmtpSink sink;
        mail.port.root.makeDir("/proc/net");
        testing_support::writeFile(mail.port.root.path() + "/proc/net/dev",
                                   "Inter-|   Receive\n face |bytes\n  ppp0:    910       5    0    0\n");
        // The subject is the configured one, else the port's modem string; both Cyrillic.
        const std::string subject = type == "Maket30917" ? "Макеты ПС 110/10 кВ Северная, ежедневные"
                                                         : "Макет Paradox ПС Северная";
        mail.port.sql("UPDATE t_Ports SET idTypePort=10, ModemStr='" + std::string(type == "Maket30917" ? "" : subject) +
                      "' WHERE idPorts=30;");
        mail.port.writeConfig({{"smtp_server", "127.0.0.1"}, {"smtp_port", std::to_string(sink.port())},
                               {"smtp_login", smtp_testing::kUser}, {"smtp_pass", smtp_testing::kPassword},
                               {"smtp_from", "box@kestrova.test"}, {"emails", "ops@kestrova.test"},
                               {"smtp_subj", type == "Maket30917" ? subject : ""},
                               {"maket_file", mail.port.root.file("makets.txt")}});
        const int pid = testing_support::spawnProgram(KESTROVA_BINARY_DIR "/tests/helpers/relayworker_hurried",
                                                      {"30", mail.port.config}, {{"KESTROVA_TEST_SHORT_PAUSES", "50"}});
        const bool arrived = testing_support::eventually([&] { return sink.has(1, "parts/1.data"); });
        kill(pid, SIGTERM);
        testing_support::howItEnded(pid);
        ASSERT_TRUE(arrived) << type << "\n" << mail.port.logText();

        // The day the worker named (the test may have crossed a midnight meanwhile).
        const std::string log = mail.port.logText();
        const auto at = log.find("Sending maket from ");
        ASSERT_NE(at, std::string::npos);
        const std::string date = log.substr(at + 19, 10);
        const long day = fixture::localMidnight(
            {std::stoi(date.substr(6, 4)), std::stoi(date.substr(3, 2)), std::stoi(date.substr(0, 2))});
        EXPECT_LE(day, yesterday);
        // The subject reaches a strict reader as it was written, in a 7-bit header.
        EXPECT_EQ(sink.item(1, "strict"), "");
        EXPECT_EQ(sink.item(1, "subject.strict"), subject);
        const std::string raw = sink.item(1, "raw.eml");
        const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char c) { return c > 0 && c < 0x7F; })) << head;
        const std::string attachment = sink.item(1, "parts/1.data");
        if (type == "Maket30917") {
            // The description is Cyrillic: the maket arrives byte for byte, read as UTF-8.
            std::string maket = maket30917(mail, day);
            maket.pop_back();
            ASSERT_NE(maket.find("ПС 110/10 кВ Северная"), std::string::npos);
            EXPECT_EQ(attachment, maket);
            EXPECT_EQ(sink.item(1, "parts/1.text"), maket);
            EXPECT_EQ(sink.item(1, "parts/1.type"), "text/plain");
            EXPECT_EQ(sink.item(1, "parts/1.charset"), "utf-8");
        } else {
            const std::string directory = mail.port.root.path() + "/var/sd/Kestrova/makets";
            ASSERT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
            const fs::path zip = fs::directory_iterator(directory)->path();
            EXPECT_EQ(attachment, testing_support::readFile(zip.string()));
            EXPECT_EQ(sink.item(1, "parts/1.type"), "application/zip");
            EXPECT_EQ(sink.item(1, "parts/1.name"), zip.filename().string());
        }
    }
}

// The real worker whose mail server cannot be reached (nothing listens on
// its port) ends with status 0, for its master to start it again; before it
// ends it says so at error level, after the plug-in's own line.
TEST(MailMaketsEndToEnd, AWorkerThatCannotReachTheMailServerSaysItEndsAndThatItsMasterStartsItAgain) {
    testing_support::PinnedTimeZone zone("MSK-3");
    MailPort mail("Maket30917");
    mail.port.root.makeDir("/proc/net");
    testing_support::writeFile(mail.port.root.path() + "/proc/net/dev",
                               "Inter-|   Receive\n face |bytes\n  ppp0:    910       5    0    0\n");
    mail.port.sql("UPDATE t_Ports SET idTypePort=10 WHERE idPorts=30;");
    mail.port.writeConfig({{"smtp_server", "127.0.0.1"}, {"smtp_port", std::to_string(testing_support::freePort())},
                           {"smtp_login", smtp_testing::kUser}, {"smtp_pass", smtp_testing::kPassword},
                           {"smtp_from", "box@kestrova.test"}, {"emails", "ops@kestrova.test"},
                           {"maket_file", mail.port.root.file("makets.txt")}});
    const int pid = testing_support::spawnProgram(KESTROVA_BINARY_DIR "/tests/helpers/relayworker_hurried",
                                                  {"30", mail.port.config}, {{"KESTROVA_TEST_SHORT_PAUSES", "50"}});
    EXPECT_EQ(testing_support::howItEnded(pid), "exit 0");
    const std::string log = mail.port.logText();
    const std::string cannotConnect = "[error]: Relayworker   Error - Can't connect to remote server\r\n";
    const std::string ends = "[error]: Relayworker   The maket worker ends: it cannot connect to the mail server. "
                             "Relaymaster starts it again; the makets owed are kept\r\n";
    ASSERT_EQ(countOf(log, cannotConnect), 1u) << log;
    EXPECT_EQ(countOf(log, ends), 1u) << log;
    EXPECT_LT(log.find(cannotConnect), log.find(ends)) << log;
}

// Daily makets: a maket that cannot be formed (the data base stays locked)
// is tried again after a short wait, growing while it fails, not a day later,
// so its day is mailed; the days that came due meanwhile follow at once. A
// lock past midnight does not put a day past one day kept: nothing newer
// was stored meanwhile, so the data base still holds it.
TEST(MailMaketsLoop, AMaketThatCannotBeFormedIsTriedAgainUntilItsDayIsMailed) {
    const long start = fixture::localTime({2023, 6, 16}, 10, 0);
    struct Case {
        const char* name;
        long releaseAt;
        int daysKept;
        std::vector<fixture::Date> mailed;
        std::vector<const char*> lines;
        std::size_t givenUp;
    };
    const std::vector<Case> cases = {
        {"a lock of a minute", start, 0, {fixture::kOddDay},
         {"Relayworker   No maket formed: Can't read the data base: ",
          "[error]: Relayworker   Next try to form the maket of 15.06.2023 in 60 seconds"},
         0},
        {"a lock past midnight", fixture::localTime({2023, 6, 17}, 1, 0), 0, {fixture::kOddDay, {2023, 6, 16}},
         {"[error]: Relayworker   Next try to form the maket of 15.06.2023 in 120 seconds",
          "[error]: Relayworker   Next try to form the maket of 15.06.2023 in 480 seconds"},
         0},
        // Past midnight the 15th lies two dates back: past the one day kept.
        {"a lock past midnight, one day kept", fixture::localTime({2023, 6, 17}, 1, 0), 1, {{2023, 6, 16}},
         {"[error]: Relayworker   Next try to form the maket of 15.06.2023 in 480 seconds",
          "[error]: Relayworker   The maket of 15.06.2023 is given up: the data base no longer keeps its day"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailPort mail("Maket30917");
        mail.port.writeConfig({{"mail_record", mail.recordDir},
                               {"mail_refuse_from", std::to_string(c.mailed.size() + 1)}});
        mail.port.sql("UPDATE t_Ports SET TimeOffset=" + std::to_string(LockedWhileFormingClock::kTimeOffsetSeconds) +
                      ", Period=1440, StartMode=0 WHERE idPorts=30;"
                      "UPDATE t_SysParam SET Val='" + std::to_string(c.daysKept) +
                      "' WHERE ParamName='DATABASE_DEEP';");
        LockedWhileFormingClock clock(start, mail, c.releaseAt);
        mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        outprotocol::PortHandler(kMailPort, mail.port.config).start();

        const std::string log = mail.port.logText();
        expectMailed(mail, c.mailed);
        EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), c.mailed.size()) << log;
        for (const char* line : c.lines) EXPECT_EQ(countOf(log, line), 1u) << line << "\n" << log;
        EXPECT_EQ(countOf(log, "given up"), c.givenUp) << log;
        // The waits grow to a quarter of an hour and no further.
        EXPECT_EQ(countOf(log, "in 1800 seconds"), 0u);
    }
}

// A day whose maket cannot be formed for a whole day of tries (here a lock
// held for more than a day) is given up, whatever DATABASE_DEEP keeps
// (everything, or a year), and the next day is mailed. The port mails every
// two days, so that the next period's read of the port row does not meet
// the lock.
TEST(MailMaketsLoop, ADayThatCannotBeFormedForADayIsGivenUpAndTheNextDayIsMailed) {
    const long start = fixture::localTime({2023, 6, 16}, 10, 0);
    for (int daysKept : {0, 365}) {
        SCOPED_TRACE(daysKept);
        MailPort mail("Maket30917");
        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "2"}});
        mail.port.sql("UPDATE t_Ports SET TimeOffset=" + std::to_string(LockedWhileFormingClock::kTimeOffsetSeconds) +
                      ", Period=2880, StartMode=0 WHERE idPorts=30;"
                      "UPDATE t_SysParam SET Val='" + std::to_string(daysKept) + "' WHERE ParamName='DATABASE_DEEP';");
        LockedWhileFormingClock clock(start, mail, fixture::localTime({2023, 6, 17}, 16, 0));
        mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        outprotocol::PortHandler(kMailPort, mail.port.config).start();

        const std::string log = mail.port.logText();
        EXPECT_EQ(countOf(log, "[error]: Relayworker   The maket of 15.06.2023 is given up: it could not be formed "
                               "for a day of tries"),
                  1u)
            << log;
        EXPECT_EQ(mail.maket(1), maket30917(mail, fixture::localMidnight({2023, 6, 16})));
        EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), 1u) << log;
    }
}

// While the scheduler sleeps until its next period it holds no file: a file a
// restore renames over the data base meanwhile is freed at once.
TEST(MailMaketsLoop, NoFileIsHeldWhileTheLoopSleeps) {
    class RestoringClock : public FakeClock {
    public:
        RestoringClock(long start, const MailPort& mail) : FakeClock(start), mail_(mail) {}
        void sleepMs(long milliseconds) override {
            const std::string& path = mail_.port.dbPath;
            testing_support::replaceByRename(path, path + ".restored");
            for (const std::string& file : testing_support::openFilesUnder(path)) held.push_back(file);
            FakeClock::sleepMs(milliseconds);
        }
        std::vector<std::string> held;

    private:
        const MailPort& mail_;
    };
    MailPort mail("Maket30917");
    mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "2"}});
    mail.port.sql("UPDATE t_Ports SET TimeOffset=30, Period=1440, StartMode=0 WHERE idPorts=30;");
    RestoringClock clock(fixture::localTime({2023, 6, 16}, 10, 0), mail);
    mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
    outprotocol::PortHandler(kMailPort, mail.port.config).start();
    EXPECT_EQ(countOf(mail.port.logText(), "Relayworker   Maket has been sent"), 1u);
    EXPECT_EQ(clock.held, std::vector<std::string>{});
}

namespace {

struct MaketWorkerStopped {};

// Another program locks the data base while the worker sleeps its
// timeoffset, so the maket cannot be formed; the worker is stopped (by
// Relaymaster, a crash) at its first wait for the retry.
class StoppedWhileRetryingClock : public FakeClock {
public:
    StoppedWhileRetryingClock(long start, const MailPort& mail) : FakeClock(start), dbPath_(mail.port.dbPath) {}
    void sleepMs(long milliseconds) override {
        if (lock_ && milliseconds >= 60000) {
            lock_->release();
            throw MaketWorkerStopped{};
        }
        FakeClock::sleepMs(milliseconds);
        if (milliseconds == LockedWhileFormingClock::kTimeOffsetSeconds * 1000 && !lock_)
            lock_ = std::make_unique<testing_support::ShellLock>(dbPath_, "BEGIN EXCLUSIVE;");
    }

private:
    std::string dbPath_;
    std::unique_ptr<testing_support::ShellLock> lock_;
};

}  // namespace

// The port row stays locked for an hour, past midnight, at the second
// day's cycle (23:30): the day that came due meanwhile is mailed once the
// row is read, before the day after it; with one day kept it lies two dates
// back by then, past what is kept, and is given up in its line. At the first
// start without a ledger the same lock meets the port handler's read of the
// row: the day due at the worker's start is owed all the same.
TEST(MailMaketsLoop, TheDaysDueWhileThePortRowCannotBeReadAreMailedAfterwards) {
    // The port's zone: 23:30 there is no other day's 02:30.
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 23, 30);
    const char* const kMaketsRead = "[error]: Relayworker   Can't retrieve port's information from DB.";
    const struct {
        const char* name;
        long lockFrom;
        int daysKept;
        std::vector<fixture::Date> mailed;
        std::vector<const char*> lines;
        const char* lockLine;  // the read that met the lock
    } cases[] = {
        {"every day kept", start + 3600, 0, {{2023, 6, 15}, {2023, 6, 16}, {2023, 6, 17}}, {}, kMaketsRead},
        {"one day kept", start + 3600, 1, {{2023, 6, 15}, {2023, 6, 17}, {2023, 6, 18}},
         {"[error]: Relayworker   The maket of 16.06.2023 is given up: the data base no longer keeps its day"},
         kMaketsRead},
        {"the first start", start, 0, {{2023, 6, 15}, {2023, 6, 16}, {2023, 6, 17}}, {},
         "[error]: Relayworker.    Can't read the port from the data base: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailPort mail("Maket30917");
        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "4"}});
        mail.port.sql("UPDATE t_Ports SET TimeOffset=0, Period=1440, StartMode=0 WHERE idPorts=30;"
                      "UPDATE t_SysParam SET Val='" + std::to_string(c.daysKept) +
                      "' WHERE ParamName='DATABASE_DEEP';");
        testing_support::LockAtStatement clock(start, mail.port.dbPath, "StartMode from t_Ports where idPorts",
                                               3600 * 1000, c.lockFrom);
        mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        outprotocol::PortHandler(kMailPort, mail.port.config).start();

        EXPECT_TRUE(clock.taken());
        const std::string log = mail.port.logText();
        EXPECT_GT(countOf(log, c.lockLine), 0u) << log;
        expectMailed(mail, c.mailed);
        EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), c.mailed.size()) << log;
        for (const char* line : c.lines) EXPECT_EQ(countOf(log, line), 1u) << line << "\n" << log;
        EXPECT_EQ(countOf(log, "given up"), c.lines.size()) << log;
    }
}

// The worker ends owing 15.06 (its mail could not connect, or it was stopped
// while the maket waited for its retry) and is started again two days
// later: it mails the day it owed from what it kept, then the days that came
// due while it was down, in their order.
TEST(MailMaketsLoop, TheDaysOwedWhenTheWorkerEndedAreMailedByTheRestartedWorker) {
    const struct {
        const char* name;
        std::function<void(MailPort&)> firstRun;
    } cases[] = {
        {"the mail could not connect",
         [](MailPort& mail) {
             mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "1"}});
             FakeClock clock(fixture::localTime({2023, 6, 16}, 10, 0));
             mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
             outprotocol::PortHandler(kMailPort, mail.port.config).start();
             EXPECT_EQ(countOf(mail.port.logText(), "Relayworker   Error - refused by the test"), 1u);
         }},
        {"stopped while waiting to try again",
         [](MailPort& mail) {
             StoppedWhileRetryingClock clock(fixture::localTime({2023, 6, 16}, 10, 0), mail);
             mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
             EXPECT_THROW(outprotocol::PortHandler(kMailPort, mail.port.config).start(), MaketWorkerStopped);
             EXPECT_EQ(countOf(mail.port.logText(),
                               "[error]: Relayworker   Next try to form the maket of 15.06.2023 in 60 seconds"),
                       1u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailPort mail("Maket30917");
        mail.port.sql("UPDATE t_Ports SET TimeOffset=" + std::to_string(LockedWhileFormingClock::kTimeOffsetSeconds) +
                      ", Period=1440, StartMode=0 WHERE idPorts=30;");
        c.firstRun(mail);
        EXPECT_FALSE(fs::exists(mail.recordDir + "/1.maket"));

        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "4"}});
        FakeClock clock(fixture::localTime({2023, 6, 18}, 10, 0));
        mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        outprotocol::PortHandler(kMailPort, mail.port.config).start();
        expectMailed(mail, {{2023, 6, 15}, {2023, 6, 16}, {2023, 6, 17}});
        EXPECT_EQ(countOf(mail.port.logText(), "Relayworker   Maket has been sent"), 3u);
    }
}

namespace {

struct MaketLoopStopped {};

// Stops the worker at its first wait of a minute or more that would pass
// stopAt, a time of the monotonic clock counted as the wall clock until the
// clock is set. It can set the wall clock by a step at the first such wait,
// and by more steps at the first such wait from a given time.
class MaketLoopClock : public FakeClock {
public:
    MaketLoopClock(long start, long stopAt, long wallStep = 0)
        : FakeClock(start), stopAt_(stopAt), steps_{{start, wallStep}} {}
    void sleepMs(long milliseconds) override {
        if (milliseconds >= 60000) {
            for (auto& [at, step] : steps_)
                if (elapsedMs() >= at * 1000) stepWall(std::exchange(step, 0));
            if (elapsedMs() + milliseconds > stopAt_ * 1000) throw MaketLoopStopped{};
        }
        FakeClock::sleepMs(milliseconds);
    }
    void stepAtFirstWaitFrom(long at, long step) { steps_.emplace_back(at, step); }

private:
    long stopAt_;
    std::vector<std::pair<long, long>> steps_;
};

// The hourly mail port over the real mail plug-in (link-gsmtp), its PPP
// link up by the network-device table below the root, mailing to the real
// SMTP server on loopback.
struct MaketsByMail {
    // holdData: see SmtpSink.
    explicit MaketsByMail(const std::vector<smtp_testing::SmtpSink::Refusal>& refusals,
                          const std::string& holdData = "")
        : sink(smtp_testing::SmtpSink::Auth::None, refusals, holdData) {
        mail.port.root.makeDir("/proc/net");
        testing_support::writeFile(mail.port.root.path() + "/proc/net/dev",
                                   "Inter-|   Receive\n face |bytes\n  ppp0:    910       5    0    0\n");
        mail.port.sql("UPDATE t_Ports SET idTypePort=10, TimeOffset=0, Period=60, StartMode=0 WHERE idPorts=30;");
        mail.port.writeConfig({{"smtp_server", "127.0.0.1"}, {"smtp_port", std::to_string(sink.port())},
                               {"smtp_login", "box"}, {"smtp_from", "box@kestrova.test"},
                               {"emails", "ops@kestrova.test,boss@kestrova.test"},
                               {"maket_file", mail.port.root.file("makets.txt")}});
    }

    // The makets the server took are those of the days, in turn, and no more.
    void expectReceived(const std::vector<fixture::Date>& days) const {
        for (std::size_t n = 0; n < days.size(); ++n) {
            std::string maket = maket30917(mail, fixture::localMidnight(days[n]));
            maket.pop_back();  // the closing zero, which is not mailed
            const std::string received = sink.item(static_cast<int>(n) + 1, "parts/1.data");
            EXPECT_EQ(received.substr(0, received.find('\n')), maket.substr(0, maket.find('\n'))) << n;
            EXPECT_TRUE(received == maket) << n;
        }
        EXPECT_FALSE(sink.has(static_cast<int>(days.size()) + 1)) << sink.item(static_cast<int>(days.size()) + 1,
                                                                                "parts/1.data");
    }

    MailPort mail{"Maket30917"};
    smtp_testing::SmtpSink sink;
};

}  // namespace

// A refusal for now (a 4xx reply, or the connection lost during the send)
// keeps the day owed: it is mailed after its wait. A refusal for good (5xx)
// gives that day up with a line naming the day, the recipient and the
// server's reply, and it is not sent again. A day refused for now every
// time holds back no other: the next day is mailed when it comes due, the
// refused one tried on at the longest wait. The worker starts an hour
// before midnight; the next day comes due at the next hour's period.
TEST(MailMaketsLoop, ARefusalForNowKeepsTheDayOwedAndARefusalForGoodGivesItUpNamingTheReply) {
    // The port's zone: 23:00 there is no other day's 02:00.
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 23, 0);
    const std::string both = "ops@kestrova.test,boss@kestrova.test";
    const std::string sent = "[error]: Relayworker   Protocol can't send data to current mail - ";
    const std::string nextTry = "[error]: Relayworker   Next try to mail the maket of 15.06.2023 in 60 seconds";
    const std::string givenUp = "[error]: Relayworker   The maket of 15.06.2023 is given up: the mail server refused it: ";
    const struct {
        const char* name;
        std::vector<smtp_testing::SmtpSink::Refusal> refusals;
        std::vector<fixture::Date> received;
        int tries;  // of the 15th's maket; 0: all along
        std::vector<std::string> lines;
    } cases[] = {
        {"451 at RCPT TO, once",
         {{"rcpt=boss@kestrova.test", 1, "451 4.3.0 Mailbox busy, try again later"}},
         {{2023, 6, 15}, {2023, 6, 16}}, 2,
         {sent + "RCPT_TO failed for boss@kestrova.test: 451 4.3.0 Mailbox busy, try again later", nextTry}},
        {"451 at the end of the data, once", {{"data", 1, "451 4.7.1 Greylisted, try again later"}},
         {{2023, 6, 15}, {2023, 6, 16}}, 2,
         {sent + "End of data failed for " + both + ": 451 4.7.1 Greylisted, try again later", nextTry}},
        {"421 at MAIL FROM, once", {{"mail", 1, "421 4.7.0 Too busy, closing the connection"}},
         {{2023, 6, 15}, {2023, 6, 16}}, 2,
         {sent + "MAIL_FROM failed for " + both + ": 421 4.7.0 Too busy, closing the connection", nextTry}},
        {"the connection lost at the end of the data, once", {{"data", 1, "close"}},
         {{2023, 6, 15}, {2023, 6, 16}}, 2,
         {sent + "End of data failed for " + both + ": no reply, the connection was lost or the wait ran out",
          nextTry}},
        {"550 at RCPT TO",
         {{"rcpt=boss@kestrova.test", 1, "550 5.1.1 <boss@kestrova.test>: Recipient address rejected"}},
         {{2023, 6, 16}}, 1,
         {givenUp + "RCPT_TO failed for boss@kestrova.test: 550 5.1.1 <boss@kestrova.test>: Recipient address "
                    "rejected"}},
        {"554 at the end of the data", {{"data", 1, "554 5.7.1 Message rejected as spam"}}, {{2023, 6, 16}}, 1,
         {givenUp + "End of data failed for " + both + ": 554 5.7.1 Message rejected as spam"}},
        {"550 at MAIL FROM", {{"mail", 1, "550 5.7.1 Sender not allowed"}}, {{2023, 6, 16}}, 1,
         {givenUp + "MAIL_FROM failed for " + both + ": 550 5.7.1 Sender not allowed"}},
        {"the 15th's maket refused for now every time",
         {{"data~((//30917:230615:", 0, "451 4.7.1 Try again later"}}, {{2023, 6, 16}}, 0,
         {nextTry, "[error]: Relayworker   Next try to mail the maket of 15.06.2023 in 480 seconds"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MaketsByMail byMail(c.refusals);
        MaketLoopClock clock(start, start + 90 * 60);
        byMail.mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, byMail.mail.port.config).start(), MaketLoopStopped);

        byMail.expectReceived(c.received);
        const std::string log = byMail.mail.port.logText();
        for (const std::string& line : c.lines) EXPECT_EQ(countOf(log, line), 1u) << line << "\n" << log;
        const std::size_t tries = countOf(log, "Relayworker   Sending maket from 15.06.2023");
        if (c.tries > 0) {
            EXPECT_EQ(tries, static_cast<std::size_t>(c.tries)) << log;
        } else {
            EXPECT_GE(tries, 8u);
            EXPECT_GE(countOf(log, "Next try to mail the maket of 15.06.2023 in 900 seconds"), 3u);
        }
        EXPECT_EQ(countOf(log, "given up"), c.tries == 1 ? 1u : 0u) << log;
        EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), c.received.size()) << log;
    }
}

namespace {

// A test clock Base on which the worker is stopped as by MaketLoopClock.
template <class Base>
class StoppedAt : public Base {
public:
    template <class... Args>
    explicit StoppedAt(long stopAt, Args&&... args) : Base(std::forward<Args>(args)...), stopAt_(stopAt) {}
    void sleepMs(long milliseconds) override {
        if (milliseconds >= 60000 && this->elapsedMs() + milliseconds > stopAt_ * 1000) throw MaketLoopStopped{};
        Base::sleepMs(milliseconds);
    }

private:
    long stopAt_;
};

}  // namespace

// A mail server answers the end of the data only once the message is safe
// with it, which may take minutes. One that answers 250 after two minutes
// and a second gets the maket once: the worker waits the ten minutes the
// standard gives for that reply, so it neither takes the maket for refused
// nor mails it again.
TEST(MailMaketsLoop, AMailServerAnsweringTheEndOfTheDataLateGetsTheMaketOnce) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 10, 0);
    testing_support::TempDir dir;
    MaketsByMail byMail({}, dir.file("held"));
    byMail.mail.port.sql("UPDATE t_Ports SET Period=1440 WHERE idPorts=30;");
    // The mail server holds its answer to the end of the data back until the clock moved 121 s.
    StoppedAt<testing_support::PeerHoldClock> clock(start + 50, start, dir.file("held"), 121 * 1000);
    byMail.mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
    EXPECT_THROW(outprotocol::PortHandler(kMailPort, byMail.mail.port.config).start(), MaketLoopStopped);

    EXPECT_EQ(clock.heldForMs(), 121 * 1000);
    byMail.expectReceived({{2023, 6, 15}});
    const std::string log = byMail.mail.port.logText();
    EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), 1u) << log;
    EXPECT_EQ(countOf(log, "[error]"), 0u) << log;
}

// A maket the mail server refused for now was formed: such refusals, for a
// day or more, and a failure to form are counted apart. A maket refused for
// now for a day and then once not formed is tried on; refused for now twice
// and then once not formed it is mailed when it forms; a 5xx after a failure
// to form gives the day up for the refusal. The port is daily, from 23:00:
// the 16th's maket goes at the next day's period.
TEST(MailMaketsLoop, ARefusalForNowIsNoFailureToFormTheMaket) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 23, 0);
    const long day = 24 * 3600;
    const std::string the15th = "data~((//30917:230615:";
    const std::string notFormed = "[error]: Relayworker   Next try to form the maket of 15.06.2023 in ";
    const struct {
        const char* name;
        std::vector<smtp_testing::SmtpSink::Refusal> refusals;
        long lockFrom;  // after the start
        std::vector<fixture::Date> received;
        std::vector<std::string> lines;
        std::size_t givenUp;
    } cases[] = {
        {"refused for now for a day, then once not formed", {{the15th, 0, "451 4.7.1 Try again later"}},
         day + 10 * 60, {{2023, 6, 16}}, {notFormed + "900 seconds"}, 0},
        {"refused for now twice, then once not formed", {{the15th, 2, "451 4.7.1 Try again later"}}, 170,
         {{2023, 6, 15}, {2023, 6, 16}}, {notFormed + "240 seconds"}, 0},
        {"not formed once, then refused for good", {{the15th, 1, "554 5.7.1 Message rejected as spam"}}, 0,
         {{2023, 6, 16}},
         {notFormed + "60 seconds", "[error]: Relayworker   The maket of 15.06.2023 is given up: the mail server "
                                    "refused it: End of data failed for ops@kestrova.test,boss@kestrova.test: 554 "
                                    "5.7.1 Message rejected as spam"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MaketsByMail byMail(c.refusals);
        byMail.mail.port.sql("UPDATE t_Ports SET Period=1440 WHERE idPorts=30;");
        // The data base is locked past the layer's waits at the first forming of a maket from lockFrom.
        StoppedAt<testing_support::LockAtStatement> clock(start + day + 2 * 3600, start, byMail.mail.port.dbPath,
                                                          "select Descr from t_systemUSPD", 150 * 1000,
                                                          start + c.lockFrom);
        byMail.mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, byMail.mail.port.config).start(), MaketLoopStopped);

        EXPECT_TRUE(clock.taken());
        byMail.expectReceived(c.received);
        const std::string log = byMail.mail.port.logText();
        EXPECT_EQ(countOf(log, "Relayworker   No maket formed: Can't read the data base: "), 1u) << log;
        for (const std::string& line : c.lines) EXPECT_EQ(countOf(log, line), 1u) << line << "\n" << log;
        EXPECT_EQ(countOf(log, "given up"), c.givenUp) << log;
        EXPECT_EQ(countOf(log, "could not be formed"), 0u) << log;
        // Tried on after the maket that was not formed.
        const std::size_t lastTry = log.rfind("Relayworker   Sending maket from 15.06.2023");
        EXPECT_GT(lastTry, log.find(notFormed)) << log;
    }
}

// A ledger a year behind (a worker down for a year): the makets of the days
// the data base no longer keeps are given up in one line naming their span,
// the 30 days it keeps are mailed.
TEST(MailMaketsLoop, TheMaketsOfAYearPastTheDataKeptAreGivenUpInOneLine) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 10, 0);
    MailPort mail("Maket30917", {2023, 5, 14}, 34);
    mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "31"}});
    mail.port.sql("UPDATE t_Ports SET TimeOffset=0, Period=1440, StartMode=0 WHERE idPorts=30;"
                  "UPDATE t_SysParam SET Val='30' WHERE ParamName='DATABASE_DEEP';");
    const std::string file = outprotocol::owedDaysFileFor(kMailPort, "maket");
    fs::create_directories(fs::path(file).parent_path());
    testing_support::writeFile(file, "through 2022-06-15\n");
    FakeClock clock(start);
    mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
    outprotocol::PortHandler(kMailPort, mail.port.config).start();

    const std::string log = mail.port.logText();
    EXPECT_EQ(countOf(log, "[error]: Relayworker   The makets of 16.06.2022 to 16.05.2023 (335 days) are given up: "
                           "the data base no longer keeps their days"),
              1u)
        << log;
    EXPECT_EQ(countOf(log, "given up"), 1u);
    EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), 30u);
    // The oldest day kept first, yesterday last.
    const auto head = [](const std::string& maket) { return maket.substr(0, maket.find('\n')); };
    EXPECT_EQ(head(mail.maket(1)), head(maket30917(mail, fixture::localMidnight({2023, 5, 17}))));
    EXPECT_EQ(head(mail.maket(30)), head(maket30917(mail, fixture::localMidnight({2023, 6, 15}))));
    EXPECT_FALSE(fs::exists(mail.recordDir + "/31.maket"));
}

// A maket's retry is a duration: the clock set an hour back or ahead just
// after a refusal neither holds it back nor brings it early.
TEST(MailMaketsLoop, AMaketsRetryRunsOnTheMonotonicClockWhenTheClockIsSet) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 10, 0);
    for (long step : {-3600L, 3600L}) {
        SCOPED_TRACE(step);
        MailPort mail("Maket30917");
        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_send", "1"}});
        mail.port.sql("UPDATE t_Ports SET TimeOffset=0, Period=1440, StartMode=0 WHERE idPorts=30;");
        MaketLoopClock clock(start, start + 400, step);
        mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, mail.port.config).start(), MaketLoopStopped);
        std::string connects;
        for (long at : {start, start + step + 60, start + step + 180})
            connects += "connecting at " + std::to_string(at) + "\n";
        std::string calls = mail.calls();
        std::string seen;
        for (std::size_t at = calls.find("connecting at "); at != std::string::npos;
             at = calls.find("connecting at ", at + 1))
            seen += calls.substr(at, calls.find('\n', at) + 1 - at);
        EXPECT_EQ(seen, connects);
    }
}

// A maket the mail server refuses for now is owed when the clock is set a
// year ahead for a few seconds: the data base still holds its day (its
// newest row is of 16.06), so it is not given up, though a year ahead it
// looks past DATABASE_DEEP; it is mailed once the server takes it.
TEST(MailMaketsLoop, AMaketOwedIsKeptThroughAClockSetAYearAheadAndMailedWhenTheServerTakesIt) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 10, 0);
    MaketsByMail byMail({{"data~((//30917:230615:", 2, "451 4.7.1 Try again later"}});
    byMail.mail.port.sql("UPDATE t_SysParam SET Val='30' WHERE ParamName='DATABASE_DEEP';");
    MaketLoopClock clock(start, start + 600, 366 * 86400);
    clock.stepAtFirstWaitFrom(start + 60, -366 * 86400);
    byMail.mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
    EXPECT_THROW(outprotocol::PortHandler(kMailPort, byMail.mail.port.config).start(), MaketLoopStopped);

    byMail.expectReceived({{2023, 6, 15}});
    const std::string log = byMail.mail.port.logText();
    EXPECT_EQ(countOf(log, "Relayworker   Sending maket from 15.06.2023"), 3u) << log;
    EXPECT_EQ(countOf(log, "Relayworker   Maket has been sent"), 1u) << log;
    EXPECT_EQ(countOf(log, "given up"), 0u) << log;
}

// The clock set 1 or 3 days, or a year, ahead just after a period and left
// so, the mail server taking every maket: the next period's yesterday by the
// clock is today or a day to come, which the data have not passed (today's
// rows end at 09:00). No maket of such a day is mailed: each period mails
// the day before the trusted date's, the day that has truly ended, and that
// the clock reads ahead is said once. Once today's maket went with the
// part-day as the day's total, and those of the days to come with zeros.
TEST(MailMaketsLoop, AClockSetAheadMailsNoMaketOfADayNotEndedAndSaysSoOnce) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 9, 0);
    for (const long ahead : {86400L, 3 * 86400L, 366 * 86400L}) {
        SCOPED_TRACE(ahead);
        MaketsByMail byMail({});
        byMail.mail.port.sql("UPDATE t_Ports SET Period=1440 WHERE idPorts=30;");
        const std::string file = outprotocol::owedDaysFileFor(kMailPort, "maket");
        fs::create_directories(fs::path(file).parent_path());
        testing_support::writeFile(file, "delivered 2023-06-14\nthrough 2023-06-14\n");
        MaketLoopClock clock(start, start + 86400 + 600, ahead);
        byMail.mail.port.polledUpTo(start);
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, byMail.mail.port.config).start(), MaketLoopStopped);

        byMail.expectReceived({{2023, 6, 15}, {2023, 6, 16}});
        const std::string log = byMail.mail.port.logText();
        EXPECT_EQ(countOf(log, "Relayworker   Sending maket from "), 2u) << log;
        EXPECT_EQ(countOf(log, "[warning]: Relayworker   The clock reads "), 1u) << log;
        EXPECT_EQ(countOf(log, ", more than an hour ahead of what has surely passed ("), 1u) << log;
        EXPECT_EQ(countOf(log, "given up"), 0u) << log;
    }
}

namespace {

// The mail port's clock with the meters polled meanwhile.
using PolledMaketClock = relay_test::PolledMeanwhile<MaketLoopClock>;

// The makets the worker's log says it mailed: each "DAY at CLOCK", DAY the
// maket's, CLOCK the box's when it was mailed; only those mailed before
// their day had ended by the box's clock when early.
std::string maketsMailed(const std::string& log, bool early) {
    const std::string sending = "Relayworker   Sending maket from ";
    std::string mailed;
    for (std::size_t at = log.find(sending); at != std::string::npos; at = log.find(sending, at + 1)) {
        const std::size_t line = log.rfind('\n', at) + 1;
        const std::string clock = log.substr(line, 19);
        const std::string day = log.substr(at + sending.size(), 10);
        // DD_MM_YYYY against DD.MM.YYYY, compared as YYYYMMDD.
        const auto ordered = [](const std::string& date) {
            return date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2);
        };
        if (!early || ordered(clock) <= ordered(day)) mailed += day + " at " + clock + "\n";
    }
    return mailed;
}

}  // namespace

// Meters' clocks ahead of the others' and of the box's, within the MaxSync
// a user may set: one meter 23 hours (MaxSync 86,400), an hour (its summer
// time set wrong, MaxSync 7,200) or three days (MaxSync set in the data
// base); two of three set alike by one hand-held terminal, an hour and 5
// seconds, 2 hours, a day or a year; one meter registered on two feeders.
// Their rows and events run that far past the others'. The hourly mail port,
// started at 17:41 or 23:30 on the 16th while the meters are polled every
// half hour, mails the 15th's maket at once and the 16th's only once the
// box's clock has ended it too; the 17th's, which would hold 0.000 for every
// meter but the ones ahead, never; the box's clock is not called wrong, and
// the record of the date is never moved past it. The same for one meter
// alone on the box, an hour ahead. Once today's maket went at 17:41 with the
// part-day as its total, and with the meter three days ahead the next day's
// with zeros; two meters ahead, or one on two feeders, mailed no maket at
// all, called the right clock wrong and wrote the record ahead. The meters'
// rows are seen by this worker alone where the polling worker's record is
// not said.
TEST(MailMaketsLoop, MetersClocksAheadMailNoMaketBeforeTheBoxsClockHasEndedItsDay) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long day16 = fixture::localMidnight({2023, 6, 16});
    const long at1741 = day16 + 17 * 3600 + 41 * 60;
    const long at2330 = day16 + 23 * 3600 + 30 * 60;
    const std::string feeder3sMeterOnFeeder4 =
        "UPDATE t_Schet SET Serial = (SELECT Serial FROM t_Schet WHERE idFiders = 3 ORDER BY idSchet DESC LIMIT 1)"
        " WHERE idFiders = 4;";
    const struct {
        const char* name;
        long ahead;
        std::vector<int> feedersAhead;
        bool alone;
        long start;
        // The polling worker writes the record at every poll, never past the
        // box's clock; otherwise the record is the last boot's, ten minutes
        // before the start.
        bool polledRecord = true;
        std::string setUp = "";
    } cases[] = {
        {"23 hours ahead beside meters that are right, 17:41", 23 * 3600, {3}, false, at1741},
        {"23 hours ahead beside meters that are right, 23:30", 23 * 3600, {3}, false, at2330},
        {"an hour ahead beside meters that are right, 23:30", 3600, {3}, false, at2330},
        {"three days ahead beside meters that are right, 17:41", 3 * 86400, {3}, false, at1741},
        {"an hour ahead alone, 23:30", 3600, {3}, true, at2330},
        {"two of three an hour and 5 s ahead, 17:41", 3605, {1, 3}, false, at1741, false},
        {"two of three 2 hours ahead, 23:30", 2 * 3600, {1, 3}, false, at2330, false},
        {"two of three a day ahead, 17:41", 86400, {1, 3}, false, at1741, false},
        {"two of three a year ahead, 17:41", 366 * 86400L, {1, 3}, false, at1741, false},
        {"one meter on two feeders 23 hours ahead, 17:41", 23 * 3600, {3, 4}, false, at1741, false,
         feeder3sMeterOnFeeder4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MaketsByMail byMail({});
        RelayPort& port = byMail.mail.port;
        if (!c.setUp.empty()) port.sql(c.setUp);
        const std::string file = outprotocol::owedDaysFileFor(kMailPort, "maket");
        fs::create_directories(fs::path(file).parent_path());
        testing_support::writeFile(file, "delivered 2023-06-14\nthrough 2023-06-14\n");
        // The meters ahead have dated their rows past the fixture's last day.
        for (const int feeder : c.feedersAhead)
            for (long days = 1; days <= 3; ++days)
                port.sql("INSERT OR IGNORE INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) SELECT " +
                         std::to_string(feeder) + ", DT + " + std::to_string(days * 86400) +
                         ", Ind, VAL, rcode, VAL_POKAZ, Dr FROM d_GR WHERE idFiders = " + std::to_string(feeder) +
                         " AND DT >= " + std::to_string(day16) + ";");
        if (c.alone)
            for (const char* table : {"d_GR", "d_AUTOREAD", "d_Jurnal", "d_multim"})
                port.sql(std::string("DELETE FROM ") + table + " WHERE idFiders <> 3;");
        const std::string record = tools::TrustedDate::recordPathFor(port.dbPath);
        // Each time the record was seen past the box's clock.
        std::string recordAhead;
        const auto recordSeen = [&record, &recordAhead] {
            if (testing_support::dateRecordMoment(record) > tools::now())
                recordAhead += tools::Converter::getDateTimeShortStr(testing_support::dateRecordMoment(record)) +
                               " at " + tools::Converter::getDateTimeShortStr(tools::now()) + "\n";
        };
        // The others, read at every poll, date an event then: the fixture's
        // rows end at 22:13.
        std::vector<int> right;
        for (const int feeder : {1, 2, 3})
            if (!c.alone && std::find(c.feedersAhead.begin(), c.feedersAhead.end(), feeder) == c.feedersAhead.end())
                right.push_back(feeder);
        const auto polled = [&port, &c, &recordSeen, &right](long now) {
            recordSeen();
            port.storedUpTo(now);
            port.feedersDatedAt(c.feedersAhead, now, c.ahead);
            port.feedersDatedAt(right, now, 0);
            if (c.polledRecord) port.dateKnownAt(now);
        };
        if (!c.polledRecord) testing_support::writeDateRecord(record, c.start - 600, false);
        const long stopAt = day16 + 86400 + 2 * 3600;
        PolledMaketClock clock(c.start, stopAt);
        polled(c.start);
        for (long at = c.start + 1800; at < stopAt; at += 1800) clock.pollAt(at, [&polled, at] { polled(at); });
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, port.config).start(), MaketLoopStopped);
        recordSeen();

        const std::string log = port.logText();
        EXPECT_EQ(maketsMailed(log, true), "") << log;
        const std::string mailed = maketsMailed(log, false);
        EXPECT_NE(mailed.find("15.06.2023 at " + tools::Converter::getDateTimeShortStr(c.start)), std::string::npos)
            << mailed;
        EXPECT_NE(mailed.find("16.06.2023 at 17_06_2023 0"), std::string::npos) << mailed;
        EXPECT_EQ(mailed.find("17.06.2023"), std::string::npos) << mailed;
        EXPECT_EQ(countOf(log, "it is wrong"), 0u) << log;
        EXPECT_EQ(countOf(log, "given up"), 0u) << log;
        EXPECT_EQ(recordAhead, "") << log;
    }
}

namespace {

// The box restarted: its monotonic clock begins anew, and what was written
// on the last one is read as of its own moment.
class RebootedClock : public MaketLoopClock {
public:
    using MaketLoopClock::MaketLoopClock;
    std::string bootId() override { return "after a reboot"; }
};

}  // namespace

// Every meter silent from 09:00 on the 16th: no row comes, nothing but the
// worker's own run shows time passing. Each day's maket still goes at the
// first daily period after the day has ended, its rows what the data base
// holds, zeros for the silent days ("in every case"). The box rebooted a
// day later with its clock right, which alone proves nothing: the date
// goes on from the record the worker kept, so a day that ended meanwhile
// goes at most a day late, and none is mailed before it has ended.
TEST(MailMaketsLoop, WithEveryMeterSilentEachDaysMaketStillGoesAndAtMostADayLateAfterAReboot) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 9, 0);
    MaketsByMail byMail({});
    byMail.mail.port.sql("UPDATE t_Ports SET Period=1440 WHERE idPorts=30;");
    {
        MaketLoopClock clock(start, start + 2 * 86400 + 600);
        byMail.mail.port.polledUpTo(start);
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, byMail.mail.port.config).start(), MaketLoopStopped);
    }
    byMail.expectReceived({{2023, 6, 15}, {2023, 6, 16}, {2023, 6, 17}});
    // Down a day; the clock right at the boot.
    const long boot = start + 3 * 86400 + 600;
    RebootedClock clock(boot, boot + 2 * 86400 + 600);
    EXPECT_THROW(outprotocol::PortHandler(kMailPort, byMail.mail.port.config).start(), MaketLoopStopped);
    // The 18th by the record's date a day behind: mailed at the next period, a day late.
    byMail.expectReceived({{2023, 6, 15}, {2023, 6, 16}, {2023, 6, 17}, {2023, 6, 17}, {2023, 6, 18}, {2023, 6, 19}});
    const std::string log = byMail.mail.port.logText();
    const std::size_t mailed18 = log.find("Relayworker   Sending maket from 18.06.2023");
    ASSERT_NE(mailed18, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.rfind('\n', mailed18) + 1, 10), "20_06_2023") << log;
    EXPECT_EQ(countOf(log, "given up"), 0u) << log;
}

// A ledger damaged on the flash: its floor or its "through" a flipped digit
// ahead (2033). The line is said once, naming the date and not blaming the
// clock; the other date tells where delivery reached, and the makets since
// still go, now and at each period. Once every maket stopped until the
// clock passed 2033.
TEST(MailMaketsLoop, ALedgerDateAFlippedDigitAheadIsSaidAndStopsNoMaket) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 17}, 10, 0);
    for (const char* ledger : {"delivered 2033-06-14\nthrough 2023-06-14\n", "delivered 2023-06-14\nthrough 2033-06-14\n"}) {
        SCOPED_TRACE(ledger);
        MailPort mail("Maket30917");
        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "4"}});
        mail.port.sql("UPDATE t_Ports SET TimeOffset=0, Period=1440, StartMode=0 WHERE idPorts=30;");
        const std::string file = outprotocol::owedDaysFileFor(kMailPort, "maket");
        fs::create_directories(fs::path(file).parent_path());
        testing_support::writeFile(file, ledger);
        MaketLoopClock clock(start, start + 86400 + 600);
        mail.port.polledUpTo(start);
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, mail.port.config).start(), MaketLoopStopped);

        expectMailed(mail, {{2023, 6, 15}, {2023, 6, 16}, {2023, 6, 17}});
        const std::string log = mail.port.logText();
        EXPECT_EQ(countOf(log, " 2033-06-14 names a day neither what has surely passed ("), 1u) << log;
        EXPECT_EQ(countOf(log, "clock reads"), 0u) << log;
    }
}

// A ledger damaged otherwise than by a write (a flash fault, a hand edit, a
// copy cut short), the mail server taking every maket: delivery reached the
// 13th, the 16th was mailed since, the 14th and 15th are owed and the 14th's
// line is damaged. The day its time still names is kept; from a line that
// names no day, or a file cut inside a line, the days after the floor up to
// "through" are owed again. Every maket owed is mailed, none lost: once the
// day of the damaged line, or the one after the cut, was taken as mailed.
TEST(MailMaketsLoop, AMaketWhoseLineIsDamagedOrCutIsStillMailed) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 17}, 10, 0);
    const auto dayLine = [](const std::string& date, long time) {
        return "day " + date + " " + std::to_string(time) + " 0 0 60 0\n";
    };
    const long day14 = fixture::localMidnight({2023, 6, 14}), day15 = fixture::localMidnight({2023, 6, 15});
    const std::string head = "delivered 2023-06-13\nthrough 2023-06-16\n";
    const struct {
        const char* name;
        std::string text;
        std::string said;
    } cases[] = {
        {"a damaged date whose time names the day", head + dayLine("2023-06-1x", day14) + dayLine("2023-06-15", day15),
         "Line 3 of FILE is damaged (its date reads \"2023-06-1x\"): 2023-06-14 is kept"},
        {"a damaged date and time", head + "day 2023-06-1x 16x6 0 0 60 0\n" + dayLine("2023-06-15", day15),
         "Line 3 of FILE is damaged and left out"},
        {"a file cut inside a line", head + dayLine("2023-06-14", day14).substr(0, 20), "FILE is cut inside its line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MaketsByMail byMail({});
        byMail.mail.port.sql("UPDATE t_Ports SET Period=1440 WHERE idPorts=30;");
        const std::string file = outprotocol::owedDaysFileFor(kMailPort, "maket");
        fs::create_directories(fs::path(file).parent_path());
        testing_support::writeFile(file, c.text);
        MaketLoopClock clock(start, start + 3600);
        byMail.mail.port.polledUpTo(start);
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, byMail.mail.port.config).start(), MaketLoopStopped);

        byMail.expectReceived({{2023, 6, 14}, {2023, 6, 15}, {2023, 6, 16}});
        const std::string log = byMail.mail.port.logText();
        std::string said = c.said;
        said.replace(said.find("FILE"), 4, file);
        EXPECT_EQ(countOf(log, said), 1u) << log;
        EXPECT_NE(testing_support::readFile(file).find("\ndelivered 2023-06-16\n"), std::string::npos)
            << testing_support::readFile(file);
        EXPECT_EQ(countOf(log, "given up"), 0u) << log;
    }
}

// A worker restarted with the clock at 2000-01-01 (a flat clock battery) and
// set right minutes later, after the makets were mailed up to the day now
// due, or with two still owed: the record of the date the polling workers
// kept tells the date, the clock is said wrong once, nothing is mailed
// while it reads 2000; once it is set, the makets owed at their retry (a
// due time read against a clock at 2000 is no later than the longest wait)
// and yesterday by the period, which began under the clock at 2000, each
// mailed once, none given up. Whatever the data base keeps: DATABASE_DEEP
// 365 or 0.
TEST(MailMaketsLoop, NoMaketMailedIsOwedAgainAfterTheClockWasSetTo2000AndRight) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 10, 0);
    const long boot = fixture::localTime({2000, 1, 1}, 0, 5);
    const struct {
        const char* name;
        const char* daysKept;
        const char* refusedAtFirst;  // mail_refuse_send of the first run
        std::vector<std::string> mailedAfterRestart;
    } cases[] = {
        {"all mailed, 365 days kept", "365", "0", {"15.06.2023"}},
        {"all mailed, every day kept", "0", "0", {"15.06.2023"}},
        {"two owed, 365 days kept", "365", "1", {"14.06.2023", "15.06.2023"}},
        {"two owed, every day kept", "0", "1", {"14.06.2023", "15.06.2023"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailPort mail("Maket30917");
        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_send", c.refusedAtFirst}});
        mail.port.sql(std::string("UPDATE t_Ports SET TimeOffset=0, Period=60, StartMode=0 WHERE idPorts=30;"
                                  "UPDATE t_SysParam SET Val='") +
                      c.daysKept + "' WHERE ParamName='DATABASE_DEEP';");
        const std::string file = outprotocol::owedDaysFileFor(kMailPort, "maket");
        fs::create_directories(fs::path(file).parent_path());
        testing_support::writeFile(file, "through 2023-06-13\n");
        {
            MaketLoopClock clock(start, start + 30);
            mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
            EXPECT_THROW(outprotocol::PortHandler(kMailPort, mail.port.config).start(), MaketLoopStopped);
        }
        const std::size_t before = mail.port.logText().size();
        mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_from", "5"}});
        // Restarted after a power cut: nothing polled since, the record as the last run left it.
        MaketLoopClock clock(boot, boot + 3600 + 600, start + 600 - boot);
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, mail.port.config).start(), MaketLoopStopped);

        const std::string log = mail.port.logText();
        const std::string restarted = log.substr(before);
        std::vector<std::string> mailed;
        for (std::size_t at = restarted.find("Sending maket from "); at != std::string::npos;
             at = restarted.find("Sending maket from ", at + 1))
            mailed.push_back(restarted.substr(at + 19, 10));
        EXPECT_EQ(mailed, c.mailedAfterRestart) << restarted;
        EXPECT_EQ(countOf(restarted, "[error]: Relayworker   The clock reads 01_01_2000 00:05:00, behind what meter "
                                     "serial 100001"),
                  1u)
            << restarted;
        EXPECT_EQ(countOf(log, "given up"), 0u) << log;
        const std::string ledger = testing_support::readFile(file);
        EXPECT_EQ(countOf(ledger, "\nday "), 0u) << ledger;
        EXPECT_NE(ledger.find("\ndelivered 2023-06-15\nthrough 2023-06-15\n"), std::string::npos) << ledger;
    }
}

// A maket that cannot be formed (the Paradox library is gone) is given up a
// day of tries after its first failure to form, counted on the monotonic
// clock: a restart of the worker with the clock a year ahead, set right at
// its first wait, spends none of it. The worker first fails at 10:00 and is
// started again at 11:00; the data base's rows end with the 15th, so the
// restart counts the run from itself on. Whatever the clock read, the maket
// is given up the day after, not before the hour of its first failure.
TEST(MailMaketsLoop, AMaketNotFormedIsGivenUpADayOfTriesOnWhateverTheClockReadAtARestart) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long start = fixture::localTime({2023, 6, 16}, 10, 0);
    const long restart = start + 3600;
    const std::string givenUp =
        " : [error]: Relayworker   The maket of 15.06.2023 is given up: it could not be formed for a day of tries";
    for (long step : {366L * 86400, 0L}) {
        SCOPED_TRACE(step);
        MailPort mail("MaketParadox", {2023, 6, 13});
        fs::remove(mail.port.root.path() + "/var/sd/Kestrova/libs/pxlib.so");
        mail.port.sql("UPDATE t_Ports SET TimeOffset=0, Period=1440, StartMode=0 WHERE idPorts=30;");
        {
            MaketLoopClock clock(start, start + 30);
            mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
            EXPECT_THROW(outprotocol::PortHandler(kMailPort, mail.port.config).start(), MaketLoopStopped);
        }
        EXPECT_EQ(countOf(mail.port.logText(), "Next try to form the maket of 15.06.2023 in 60 seconds"), 1u);
        MaketLoopClock clock(restart, restart + 86400 + 3600, -step);
        clock.stepWall(step);
        mail.port.polledUpTo(static_cast<long>(clock.elapsedMs() / 1000));
        EXPECT_THROW(outprotocol::PortHandler(kMailPort, mail.port.config).start(), MaketLoopStopped);

        const std::string log = mail.port.logText();
        ASSERT_EQ(countOf(log, givenUp), 1u) << log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
        const std::size_t line = log.rfind('\n', log.find(givenUp)) + 1;
        EXPECT_EQ(log.substr(line, 10), "17_06_2023") << log.substr(line, 200);
        EXPECT_GE(log.substr(line + 11, 8), "10:00:30") << log.substr(line, 200);
    }
}

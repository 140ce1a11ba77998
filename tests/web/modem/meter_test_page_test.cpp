// The meter test: tools::MeterTester with the installed plug-ins (the SL7000
// driver against meter-sim over loopback TCP) and the test plug-ins that fail
// at each point, and the "show_resultTestSchet" token in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "browser_script.h"
#include "child_process.h"
#include "dbman_fixture.h"
#include "http/floodedwarning.h"
#include "http/server.h"
#include "modem/metertester.h"
#include "sqlite_cli.h"
#include "statement_lock.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

// The directory macro must expand to a string literal, because it's joined with the text after it
// at compile time.
const std::string kPlugins = KESTROVA_BINARY_DIR "/plugins/";
const std::string kTestPlugins = KESTROVA_BINARY_DIR "/tests/plugins/";
const std::string kMeterSim = KESTROVA_BINARY_DIR "/bin/meter-sim";
// Regular expression source for the stamp in front of a line, as in "15_06_2023 12:00:00 ". With
// its closing space the stamp is 20 characters long, the number used below to cut it off.
const char kStamp[] = "\\d\\d_\\d\\d_\\d{4} \\d\\d:\\d\\d:\\d\\d ";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// A Pollmaster configuration naming a data base with port 7 (type 2, LOOP)
// and meter 1 (type 1, SCRIPTED_METER) on feeder 1, and plug-in directories
// holding the loopback connection and the scripted meter driver.
struct MeterPort {
    // The order of these members matters: db and config are built from root, so root must come
    // before them. The time zone is pinned first and restored last.
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::TempRoot root;
    const std::string db = root.file("test.db");
    const std::string config = root.file("Pollmaster.conf");

    MeterPort() {
        testing_support::makeSchemaDb(db);
        // Type 2, MISSING, is a driver name with no plug-in behind it; a test switches the meter
        // to it to make loading fail. The serial number 1001 is also how the scripted driver's
        // script file and trace lines are named.
        sql("insert into sp_TypePort values (2, 'LOOP');"
            "insert into sp_TypeSchet values (1, 'SCRIPTED_METER'), (2, 'MISSING');"
            "insert into t_Ports (idPorts, idTypePort, IPAdres, active, Period, RepeatCnt, ReadTm, WriteTm,"
            " TimeOffset, PortMode, StartMode) values (7, 2, '127.0.0.1', 1, 15, 3, 1000, 50, 0, 0, 0);"
            "insert into t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw,"
            " NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam)"
            " values (1, 1, 1, 1, 1001, 0, '', '', 0, 0, 0, 0, '', '01', 0);"
            "insert into t_PortDescr values (7, 1);");
        for (const char* name : {"con", "pr", "scripts", "log"}) fs::create_directories(root.file(name));
        install(kTestPlugins + "test-loopback.so", "con");
        install(kTestPlugins + "test-meter-script.so", "pr");
        // The two plug-in directories are separate, one for connections and one for drivers, so a
        // test can replace either plug-in without touching the other.
        writeFile(config, "pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                              "\npathtocon:\t" + root.file("con") + "\npathtopr:\t" + root.file("pr") +
                              "\npathtologdir:\t" + root.file("log") + "\n");
        // The test plug-ins are loaded into this process and are reached through its environment.
        // The trace records the calls to the driver and the ledger the objects made and freed;
        // both stay inside the temporary root.
        setenv("KESTROVA_METER_SCRIPTS", root.file("scripts").c_str(), 1);
        setenv("KESTROVA_METER_TRACE", root.file("trace").c_str(), 1);
        setenv("KESTROVA_PLUGIN_LEDGER", root.file("ledger").c_str(), 1);
    }
    // The two REFUSE variables are cleared as well, though only run() sets them. Otherwise a
    // refusal arranged for one case would carry over to the next MeterPort in the same process.
    ~MeterPort() {
        for (const char* name : {"KESTROVA_METER_SCRIPTS", "KESTROVA_METER_TRACE", "KESTROVA_PLUGIN_LEDGER",
                                 "KESTROVA_LOOPBACK_REFUSE_CREATE", "KESTROVA_METER_REFUSE_CREATE"})
            unsetenv(name);
    }

    // The file keeps its own name in the new directory. copy_file throws when the target already
    // exists, so the same plug-in can't be installed twice.
    void install(const std::string& plugin, const std::string& directory) const {
        fs::copy_file(plugin, root.file(directory + "/" + fs::path(plugin).filename().string()));
    }
    std::string sql(const std::string& statements) const { return testing_support::sqliteQuery(db, statements); }
    void script(const std::string& text) const { writeFile(root.file("scripts/1001"), text); }

    // Runs one meter test and returns its lines. initTest hands over a list the caller must free;
    // the pointer takes it and a copy is returned. The refusal variable is set after the tester is
    // built but before the test starts, and stays set until this object is destroyed.
    std::list<std::string> run(int port = 7, int meter = 1, const char* refuseAfterLoading = nullptr) const {
        tools::MeterTester tester(config);
        if (refuseAfterLoading) setenv(refuseAfterLoading, "1", 1);
        std::unique_ptr<std::list<std::string>> lines(tester.initTest(port, meter));
        return *lines;
    }

    // Every object the test plug-ins made was freed.
    void expectAllReleased() const {
        const std::string ledger = readFile(root.file("ledger"));
        // Only the totals are compared, so a run that stopped before making anything passes with
        // zero on both sides.
        EXPECT_EQ(countOf(ledger, "create "), countOf(ledger, "destroy ")) << ledger;
    }
};

// MeterPort is kept apart from the gtest base so that tests needing a new port for each case, or a
// port beside a web server, can create one themselves.
struct MeterTest : ::testing::Test, MeterPort {};

// The time varies from run to run, so only its form is checked, and the text after it exactly. A
// line shorter than 20 characters makes substr throw, which fails the test.
void expectStamped(const std::string& line, const std::string& text) {
    EXPECT_TRUE(std::regex_match(line, std::regex(kStamp + std::string(".*")))) << line;
    EXPECT_EQ(line.substr(20), text);
}

// meter-sim serving on a free loopback port, stopped with the object.
struct SimulatedMeter {
    // The argument list is put together inside the initialiser because process starts the program
    // as it is constructed, before the body runs.
    SimulatedMeter(const std::vector<std::string>& args, const std::string& outFile)
        : process([&] {
              std::vector<std::string> argv{kMeterSim};
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
          }(), outFile) {
        const std::string served = testing_support::waitForLineInFile(outFile, 20000);
        if (served.rfind("tcp 127.0.0.1:", 0) == 0) port = served.substr(14);
    }

    testing_support::ChildProcess process;
    std::string port;
};

TEST_F(MeterTest, SimulatedSl7000AnswersWithItsClockAndReadings) {
    SimulatedMeter sim({"--meter", "sl7000", "--address", "17", "--tcp", "0"}, root.file("meter.out"));
    ASSERT_FALSE(sim.port.empty());
    install(kPlugins + "connections/link-net.so", "con");
    install(kPlugins + "drivers/meter-sl.so", "pr");
    // The names in the type tables decide which plug-ins are loaded, so they are changed to those
    // of the real connection and driver. The meter's CallNum is set to 17 to match the address
    // given to the simulator.
    sql("update sp_TypePort set NameTypePort = 'Ethernet'; update sp_TypeSchet set NameTypeSchet = 'SL7000'"
        " where idTypeSchet = 1; update t_Ports set IPPort = " + sim.port + "; update t_Schet set CallNum = 17;");

    const std::list<std::string> lines = run();
    const std::vector<std::string> all(lines.begin(), lines.end());
    // The number of reading lines is left open, so the first lines are checked from the front and
    // the two closing ones from the back.
    ASSERT_GE(all.size(), 9u) << ::testing::PrintToString(all);
    expectStamped(all[1], "INFO. Тип счетчика: SL7000.");
    expectStamped(all[3], "INFO. Подключение к счетчику прошло успешно. Попытка получить время ...");
    expectStamped(all[5], "INFO. Запрос текущих данных");
    // The second space before INFO is part of the reading line's own text; the other lines have
    // only the one that ends the stamp. The values come from the simulator, so just their form is
    // matched.
    const std::regex reading(std::string(kStamp) +
                             " INFO\\. Направление : A\\+ Общее значение : [0-9.e+]+ Тариф 1 : [0-9.e+]+"
                             " Тариф 2 : [0-9.e+]+ Тариф 3 : [0-9.e+]+");
    EXPECT_TRUE(std::regex_match(all[6], reading)) << all[6];
    expectStamped(all[all.size() - 2], "INFO. Текущие показания успешно прочитаны");
    expectStamped(all.back(), "INFO. Тест счетчика прошел успешно!");
}

// The cases follow the run from its first data base look-up to the meter's clock. The line count
// shows how far each one got: 2 is the start and the error, 3 adds the meter type, 4 the attempt
// to connect, and 5 the successful connection.
TEST(MeterTester, EachFailurePointGivesItsErrorLineAndReleasesWhatItTook) {
    struct Case {
        const char* what;
        std::function<void(MeterPort&)> arrange;
        int port;
        int meter;
        const char* refuse;
        const char* error;
        std::size_t lines;
    } cases[] = {
        {"no port row", [](MeterPort&) {}, 99, 1, nullptr, "ERROR. Не могу прочитать информацию о порте из БД.", 2},
        {"no meter row", [](MeterPort&) {}, 7, 99, nullptr, "ERROR. Не могу прочитать информацию о счетчике из БД.",
         2},
        {"no connection name", [](MeterPort& t) { t.sql("delete from sp_TypePort;"); }, 7, 1, nullptr,
         "ERROR. Не могу прочитать имя подключения из БД.", 2},
        {"no driver name", [](MeterPort& t) { t.sql("delete from sp_TypeSchet where idTypeSchet = 1;"); }, 7, 1,
         nullptr, "ERROR. Не могу прочитать имя порта из БД.", 2},
        {"driver not installed", [](MeterPort& t) { t.sql("update t_Schet set idTypeSchet = 2;"); }, 7, 1, nullptr,
         "ERROR. Не могу загрузить библиотеку для подключения: LOOP и порта: MISSING", 3},
        {"no connection object",
         [](MeterPort& t) {
             // The ordinary connection is taken out and a variant that can refuse is put in, so
             // the library loads and the failure comes from creating the object. The variable
             // named in the case turns the refusal on.
             fs::remove(t.root.file("con/test-loopback.so"));
             t.install(kTestPlugins + "test-loopback-refusing.so", "con");
         },
         7, 1, "KESTROVA_LOOPBACK_REFUSE_CREATE", "ERROR. Не могу создать объект подключения", 3},
        {"connection refused", [](MeterPort& t) { t.sql("update t_Ports set IPAdres = 'refuse';"); }, 7, 1, nullptr,
         "ERROR. Не могу подключиться используя подключение: LOOP и порт: SCRIPTED_METER Ошибка протокола:refused "
         "by the test",
         3},
        {"no driver object",
         [](MeterPort& t) {
             // The same exchange on the driver's side. The connection stays usable here, so the
             // ledger check also covers a connection that was already made when the driver failed.
             fs::remove(t.root.file("pr/test-meter-script.so"));
             t.install(kTestPlugins + "test-meter-script-refusing.so", "pr");
         },
         7, 1, "KESTROVA_METER_REFUSE_CREATE", "ERROR. Не могу создать объект протокола", 3},
        {"meter silent", [](MeterPort& t) { t.script("handshake fail\n"); }, 7, 1, nullptr,
         "ERROR. Не могу подключиться к счетчику. Счетчик не отвечает.", 4},
        {"no meter clock", [](MeterPort& t) { t.script("clockat 0\n"); }, 7, 1, nullptr,
         "ERROR. Не могу получить время со счетчика.", 5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new data base, directory and environment for each case, so that a deleted row or a
        // replaced plug-in can't affect the next one.
        MeterPort t;
        c.arrange(t);
        const std::list<std::string> lines = t.run(c.port, c.meter, c.refuse);
        // This has to stop the test rather than just record a failure, since front() and back()
        // below are undefined on an empty list.
        ASSERT_EQ(lines.size(), c.lines);
        expectStamped(lines.front(), "INFO. Начинаю тест счетчика...");
        expectStamped(lines.back(), c.error);
        t.expectAllReleased();
    }
}

TEST_F(MeterTest, AfterConnectingTheSessionIsClosedAndTheLinkDroppedEvenOnFailure) {
    script("handshake fail\n");
    run();
    // The handshake failed, yet the driver's session must still be closed; the trace line begins
    // with the meter's serial number.
    EXPECT_NE(readFile(root.file("trace")).find("1001 close"), std::string::npos);
    expectAllReleased();
}

TEST_F(MeterTest, ReadingLinesShowDirectionAndValuesThenSuccess) {
    const long later = tools::now() + 86400;
    script("au " + std::to_string(later) + " 4 12.5 3 0 9.5 1\n");
    const std::list<std::string> lines = run();
    const std::vector<std::string> all(lines.begin(), lines.end());
    // The complete sequence of a good run with one reading: five lines up to the meter's clock,
    // the request, the reading, and two lines of success.
    ASSERT_EQ(all.size(), 9u);
    expectStamped(all[1], "INFO. Тип счетчика: SCRIPTED_METER.");
    expectStamped(all[2], "INFO. Попытка подключиться к счетчику ...");
    expectStamped(all[3], "INFO. Подключение к счетчику прошло успешно. Попытка получить время ...");
    const std::regex meterTime("INFO\\. Время на счетчике: \\d\\d_\\d\\d_\\d{4} \\d\\d:\\d\\d:\\d\\d");
    EXPECT_TRUE(std::regex_match(all[4].substr(20), meterTime))
        << all[4];
    expectStamped(all[5], "INFO. Запрос текущих данных");
    expectStamped(all[6], " INFO. Направление : R- Общее значение : 12.5 Тариф 1 : 3 Тариф 2 : 0 Тариф 3 : 9.5");
    expectStamped(all[7], "INFO. Текущие показания успешно прочитаны");
    expectStamped(all[8], "INFO. Тест счетчика прошел успешно!");
    expectAllReleased();
}

// Both runs have 8 lines, one fewer than with a single reading, and differ at index 6. Without a
// list that line says no data came; with an empty list it reports a successful read. The test
// itself succeeds either way.
TEST_F(MeterTest, NoReadingsIsNoFailureAndAnEmptyListShowsNoReadingLine) {
    script("null au\n");
    std::list<std::string> lines = run();
    ASSERT_EQ(lines.size(), 8u);
    expectStamped(*std::next(lines.begin(), 6), "INFO. Данные не получены.");
    expectStamped(lines.back(), "INFO. Тест счетчика прошел успешно!");

    script("");
    lines = run();
    ASSERT_EQ(lines.size(), 8u);
    expectStamped(*std::next(lines.begin(), 6), "INFO. Текущие показания успешно прочитаны");
}

// A WriteTm of 50 is passed on as it is. With 0 the pause depends on the connection type: 100 for
// type 3 and 1 for type 2. A CallNum of 0 reaches the driver as an empty address, while 23 arrives
// as the text "23".
TEST_F(MeterTest, DriverGetsThePortsSendPauseAndOnlyTheMetersOwnAddressAndPassword) {
    struct {
        int writetm;
        int typeport;
        int callnum;
        const char* passw;
        const char* init;       // feeder, send pause, read time-out, spare, depth, interval, start, repeats
        const char* handshake;  // attempts, address, password
    } cases[] = {
        {50, 2, 0, "", "1 50 1000 0 1 30 0 3", "15 [] []"},
        {0, 3, 0, "", "1 100 1000 0 1 30 0 3", "15 [] []"},
        {0, 2, 23, "pw", "1 1 1000 0 1 30 0 3", "15 [23] [pw]"},
    };
    for (auto& c : cases) {
        // Without this the trace could still hold the lines of the case before, and the searches
        // below might find those instead.
        fs::remove(root.file("trace"));
        // The data base is shared by all the cases, so type 3 already exists from the second round
        // on and the insert has to tolerate that.
        sql("insert or ignore into sp_TypePort values (3, 'LOOP');"
            "update t_Ports set WriteTm = " + std::to_string(c.writetm) + ", idTypePort = " +
            std::to_string(c.typeport) + "; update t_Schet set CallNum = " + std::to_string(c.callnum) +
            ", Passw = '" + c.passw + "';");
        run();
        const std::string trace = readFile(root.file("trace"));
        EXPECT_NE(trace.find(std::string("1001 init ") + c.init), std::string::npos) << trace;
        EXPECT_NE(trace.find(std::string("1001 handshake ") + c.handshake), std::string::npos) << trace;
    }
}

// With no configuration to read there is neither a start line nor a stamp, so the whole list is
// compared instead of going through expectStamped. The second check shows that direction 0 has an
// empty name.
TEST_F(MeterTest, UnreadableConfigurationGivesTheInitialisationLineWithoutStamp) {
    tools::MeterTester tester(root.file("missing.conf"));
    std::unique_ptr<std::list<std::string>> lines(tester.initTest(7, 1));
    EXPECT_EQ(*lines, std::list<std::string>{"ERROR. Произошла ошибка во время инициализации теста счетчика."});
    EXPECT_EQ(tools::MeterTester::getDrStr(1) + tools::MeterTester::getDrStr(2) + tools::MeterTester::getDrStr(3) +
                  tools::MeterTester::getDrStr(0),
              "A+A-R+");
}

}  // namespace

namespace {

// The token "show_resultTestSchet" of a page generator in this process.
struct MeterTestPage : MeterTest {
    // MeterTest has already built the data base, the plug-in directories and the configuration;
    // this connects the in-process page generator to them. The Server members are static, so every
    // test has to set them again for its own temporary root.
    MeterTestPage() {
        root.makeDir("/var/sd/log");
        Server::pathtodb = db;
        Server::pathtos3so = testing_support::sqliteLibraryPath();
        Server::pathtoLogdir = root.file("log");
        Server::pathconfPollmaster = config;
    }

    std::string token(const RequestParams& params, bool writer = true) {
        return web_testing::tokenInProcess("show_resultTestSchet", params, writer);
    }

    // The search covers the whole root, not just the web log directory, and returns an empty
    // string while nothing has been logged.
    std::string webLog() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(root.path()))
            if (entry.path().filename() == "Webpanel.log") text += readFile(entry.path().string());
        return text;
    }
};

// A missing and an empty idSchet are treated alike: no text and no log line. A request without
// rights is different, as it gets an answer and is logged.
TEST_F(MeterTestPage, NothingHappensWithoutAMeterAndNothingRunsWithoutRights) {
    EXPECT_EQ(token({}), "");
    EXPECT_EQ(token({{"idSchet", ""}}), "");
    EXPECT_EQ(webLog(), "");

    EXPECT_EQ(token({{"idSchet", "1"}}, false), "Нет прав!");
    EXPECT_NE(webLog().find("Testing meter attempt fault. Not enought rights."), std::string::npos);
    // The test plug-ins write the ledger when they make an object, so its absence shows that the
    // run never got that far.
    EXPECT_FALSE(fs::exists(root.file("ledger")));
}

TEST_F(MeterTestPage, MeterWithoutFeederOrPortIsReportedWithoutLoadingPlugins) {
    EXPECT_EQ(token({{"idSchet", "99"}}), "<tr><td>Счетчик не привязан к фидеру</td></tr>");
    EXPECT_NE(webLog().find(". Testing meter attempt fault. Fider not faund. idSchet: 99"), std::string::npos);
    // The id is copied into the log message, so its line break has to go: "98\r\nforged line" is
    // logged as "98forged line", all on one line.
    token({{"idSchet", "98\r\nforged line"}});
    EXPECT_NE(webLog().find("idSchet: 98forged line"), std::string::npos) << "no line of the request's own";

    // The meter still has its feeder but is no longer tied to a port, which takes the request past
    // the first look-up and into the second failure.
    sql("delete from t_PortDescr;");
    EXPECT_EQ(token({{"idSchet", "1"}}), "<tr><td>Счетчик не привязан к порту</td></tr>");
    EXPECT_NE(webLog().find("Testing meter attempt fault. Port not found. idSchet: 1"), std::string::npos);
    EXPECT_EQ(webLog().find("Testing meter executed"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.file("ledger")));
}

// A look-up that failed said the meter had no feeder or port.
TEST_F(MeterTestPage, AFailedFeederOrPortLookUpIsShownAndLoggedAsAFailedRead) {
    // The tests a gap apart: the log writes a session's repeated line once in a gap.
    long now = 1686787200;
    // The first statement is the feeder look-up and the second the port look-up, so each is made
    // to fail in its own round.
    for (const char* statement : {"SELECT idFiders FROM t_Schet", "SELECT idPorts FROM t_PortDescr"}) {
        SCOPED_TRACE(statement);
        const std::string logged =
            "Testing meter attempt fault. Unable to read the data base. idSchet: 1 The data base stayed locked by "
            "another program.";
        // The first round leaves the same line in the log, so the second can only be recognised by
        // the count going up by one.
        const std::size_t loggedBefore = countOf(webLog(), logged);
        // The addition is done before the call, so each lock gets a time one kGap later than the
        // last. The lock lives until the end of the round and thus covers the page request below.
        testing_support::LockAtStatement lock(now += FloodedWarning::kGap.count(), db, statement,
                                              testing_support::LockAtStatement::kForGood);
        EXPECT_EQ(token({{"idSchet", "1"}}), "<tr><td>Не удалось получить данные из БД.</td></tr>");
        // Makes sure the error came from the statement under test; if that statement were
        // reworded, the lock would never be taken.
        ASSERT_TRUE(lock.taken()) << "the look-up never ran";
        EXPECT_EQ(countOf(webLog(), logged), loggedBefore + 1) << webLog();
    }
    EXPECT_EQ(webLog().find("Fider not faund"), std::string::npos);
    EXPECT_EQ(webLog().find("Port not found"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.file("ledger")));
}

TEST_F(MeterTestPage, ErrorLinesAreRedAndTheRunIsLoggedByItsOutcome) {
    // The page still points at this path, so the tester starts with a configuration it can't read
    // and returns its single unstamped error line.
    fs::remove(config);
    EXPECT_EQ(token({{"idSchet", "1"}}),
              "<tr><td><font color=\"#CD0000\">ERROR. Произошла ошибка во время инициализации теста счетчика."
              "</td></tr>");
    EXPECT_NE(webLog().find("Testing meter executed width error. idSchet: 1"), std::string::npos);
}

TEST_F(MeterTestPage, SuccessfulRunShowsEveryLineAsARowAndEscapesDriverTexts) {
    sql("update sp_TypeSchet set NameTypeSchet = 'SCRIPTED_METER' where idTypeSchet = 1;");
    const std::string rows = token({{"idSchet", "1"}});
    // Eight rows match the eight lines of a run whose meter returns an empty list of readings, as
    // no script was written here.
    EXPECT_EQ(countOf(rows, "<tr><td>"), 8u) << rows;
    EXPECT_EQ(rows.find("#CD0000"), std::string::npos);
    EXPECT_NE(rows.find("INFO. Тест счетчика прошел успешно!</td></tr>"), std::string::npos);
    EXPECT_NE(webLog().find("Testing meter executed. idSchet: 1"), std::string::npos);
    expectAllReleased();

    // The type name is printed in the second line of the result, before any driver is loaded, so
    // markup in it reaches the page even though no such driver exists. It must arrive there
    // escaped.
    sql("update sp_TypeSchet set NameTypeSchet = '<b>X</b>' where idTypeSchet = 1;");
    EXPECT_NE(token({{"idSchet", "1"}}).find("&lt;b&gt;X&lt;/b&gt;"), std::string::npos);
}

}  // namespace

namespace {

// The shipped meter test page in headless chromium, served by Webpanel,
// which loads the test plug-ins named by the Pollmaster configuration.
TEST(MeterTestBrowser, ThePageShowsTheProgressLinesWithTheFailureInRed) {
    MeterPort meter;
    meter.script("handshake fail\n");
    web_testing::WebRoot web;
    // The real pages are copied rather than served from the source tree, so the browser gets the
    // shipped HTML and scripts while the server works in a temporary root.
    fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
    // The server finds the plug-ins through the Pollmaster configuration named here. The user has
    // level 0, since a meter test is refused without writing rights.
    web.writeConfig("pathtopollconf:\t" + meter.config + "\npathtodb:\t" + meter.db + "\npathtos3:\t" +
                    testing_support::sqliteLibraryPath() + "\nadmin:\tpw@0\n");
    // Here the plug-ins run inside the server's process, so the script and trace paths are handed
    // over explicitly in its environment.
    web_testing::RunningWebpanel server(web, {}, web_testing::kWebpanel,
                                       {{"KESTROVA_METER_SCRIPTS", meter.root.file("scripts")},
                                        {"KESTROVA_METER_TRACE", meter.root.file("trace")}});

    const testing_support::RunResult run = web_testing::runBrowserScript(
        "meter_test.js", {"http://127.0.0.1:" + std::to_string(server.port()) + "/", "admin", "pw", "1"});
    ASSERT_EQ(run.status, 0) << run.output;
    // The whole output must match: four rows in order, with only the last marked red. They are the
    // same four lines the tester gives for a silent meter, now read back from the page in the
    // browser.
    const std::regex rows(std::string("\\{\"rows\":\\[") + "\\{\"text\":\"" + kStamp +
                          "INFO\\. Начинаю тест счетчика\\.\\.\\.\",\"red\":false\\},\\{\"text\":\"" + kStamp +
                          "INFO\\. Тип счетчика: SCRIPTED_METER\\.\",\"red\":false\\},\\{\"text\":\"" + kStamp +
                          "INFO\\. Попытка подключиться к счетчику \\.\\.\\.\",\"red\":false\\},\\{\"text\":\"" +
                          kStamp + "ERROR\\. Не могу подключиться к счетчику\\. Счетчик не отвечает\\.\","
                          "\"red\":true\\}\\]\\}\\s*");
    EXPECT_TRUE(std::regex_match(run.output, rows)) << run.output;
    // The trace was written by the server's process into this fixture's root, and shows that the
    // session was closed after the failed handshake there too.
    EXPECT_NE(readFile(meter.root.file("trace")).find("1001 close"), std::string::npos);
}

}  // namespace

// Adding and deleting rows through the shipped pages in Debian's headless
// chromium, against Webpanel serving the fixture data base; each change is
// checked in the data base, and no typed password reaches any log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser_script.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "web_rig.h"
#include "writer_rig.h"

using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

// The first three are typed by the adding test. The third is just the part of ModemStr after the
// @, so a log that dropped the name and kept the rest would still be caught.
const char* const kSecrets[] = {"Pw-7731xq", "Sy-5512zz", "Mdm-9981", "s3cr3t"};

// The parameter goes to the browser script as its fourth argument, so each test runs once with "1"
// and once with "0". Members are built in the order written: web has to stand before db and trace,
// whose paths lie under its root.
struct RowWritersBrowser : ::testing::TestWithParam<const char*> {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    const std::string db = web.root.makeDir("/var/sd/db") + "/fixture.db";
    const std::string trace = web.root.path() + "/trace.log";

    // Runs anew for each test, so rows added by one are not counted by another. Both config users
    // have the password that browse passes; they differ in the digit after the @, and the tests
    // expect 0 to write and 2 to be refused.
    RowWritersBrowser() {
        fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        testing_support::makeFixtureDb(db);
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\nadmin:\tpw@0\nguest:\tpw@2\n");
    }

    // A failed script is reported with EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value; the caller still gets the output and checks it.
    std::string browse(int port, const std::string& user, const std::string& steps) {
        testing_support::RunResult run = web_testing::runBrowserScript(
            "row_writers.js", {"http://127.0.0.1:" + std::to_string(port) + "/", user, "pw", GetParam(), steps});
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
    std::string sql(const std::string& statement) { return testing_support::sqliteQuery(db, statement); }

    // Every log the server and its data-base layer wrote.
    std::string logs() { return testing_support::readFile(trace) + web_testing::filesBelow(web.logDir); }
};

TEST_P(RowWritersBrowser, WriterAddsAMeterWithPollSettingsAndAPortThenDeletesAMeterOfASharedFeeder) {
    RunningWebpanel server(web, {"-l", trace});
    // The steps depend on their order: the second form asks for idSchet=7, the id the first step's
    // insert is expected to receive.
    const std::string seen = browse(server.port(), "admin", R"([
        {"form": "add_Schet_form.html", "result": "add_Schet.html", "landed": "add_Extparam_form.html",
         "fields": {"Serial": "300007", "Koef": "2.5", "idPorts": "1", "Passw": "Pw-7731xq",
                    "SysPassw": "Sy-5512zz", "NP": "07", "dt_start": "15.01.2023", "useextparam": "1"}},
        {"form": "add_Extparam_form.html?idSchet=7", "result": "add_Extparam.html", "fields": {"deep0": "31"}},
        {"form": "add_Ports_form.html", "result": "add_Ports.html",
         "fields": {"NamePorts": "(2) <b>&\"№\"", "ModemStr": "op@Mdm-9981", "PortMode": "5"}},
        {"list": "show_Schet.html", "click": "del_Schet.html?idSchet=4", "result": "del_Schet.html",
         "landed": "show_Schet.html"}])");
    // The two messages about adding differ in spelling and must be matched as each page serves
    // them. The backslash before the quote in the first text is part of the script's output, where
    // the quote is escaped.
    for (const char* shown : {"add_Extparam_form.html?idSchet=7\\\"><!--", "\"landed\":\"/add_Extparam_form.html\"",
                              "\"result\":\"Добавление выполнено\"", "\"result\":\"Добавление выполненно успешно!\"",
                              "\"result\":\"Запись удалена успешно!\"", "\"landed\":\"/show_Schet.html\""})
        EXPECT_NE(seen.find(shown), std::string::npos) << shown << "\n" << seen;

    // 15.01.2023 is midnight in the pinned zone, three hours ahead of UTC, hence 1673730000 (21:00
    // UTC the day before). NP keeps its leading zero.
    EXPECT_EQ(
        sql("SELECT idFiders, Serial, Passw, SysPassw, dt_start, NP, useextparam FROM t_Schet WHERE idSchet = 7;"),
        "6|300007|Pw-7731xq|Sy-5512zz|1673730000|07|1");
    // The ratio and the port typed for the meter are stored under its feeder, 6, not under the
    // meter.
    EXPECT_EQ(sql("SELECT ki_h FROM t_Fiders WHERE idFiders = 6; SELECT idPorts FROM t_PortDescr WHERE idFiders = 6; "
                  "SELECT idUSPD FROM t_SostavUSPD WHERE idFiders = 6;"),
              "2.5\n1\n1");
    // Depth 31 for table 0 is the value typed as deep0; the other four tables were not typed and
    // show the depths they hold without input.
    EXPECT_EQ(sql("SELECT group_concat(idTable || ':' || deep) FROM t_schetextparam WHERE idSchet = 7;"),
              "0:31,1:30,2:30,3:30,5:0");
    EXPECT_EQ(sql("SELECT NamePorts, ModemStr, PortMode, idUSPD FROM t_Ports WHERE idPorts = 4;"),
              "(2) <b>&\"№\"|op@Mdm-9981|5|1")
        << "text is stored as typed";
    // Meter 4 went; meter 3 keeps feeder 3 with its port and concentrator links.
    EXPECT_EQ(
        sql("SELECT group_concat(idSchet) FROM t_Schet WHERE idFiders = 3; "
            "SELECT count(*) FROM t_Fiders WHERE idFiders = 3; SELECT idPorts FROM t_PortDescr WHERE idFiders = 3; "
            "SELECT idUSPD FROM t_SostavUSPD WHERE idFiders = 3;"),
        "3\n1\n1\n1");

    const std::string all = logs();
    // Finding the success lines first proves that the logs were really written and read; otherwise
    // the searches for secrets below would pass on empty text.
    EXPECT_NE(all.find("Insert into t_Schet performed successfully"), std::string::npos) << all;
    EXPECT_NE(all.find("Insert into t_Ports performed successfully"), std::string::npos);
    for (const char* secret : kSecrets) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
        // A dump of raw bytes would carry a password without its readable text, so the hex forms
        // are searched for as well.
        for (const std::string& hex : web_testing::hexForms(secret)) EXPECT_EQ(all.find(hex), std::string::npos) << hex;
    }
}

TEST_P(RowWritersBrowser, ReaderIsRefusedEveryInsertAndDelete) {
    RunningWebpanel server(web, {"-l", trace});
    // Four counts joined in one string; the same statement runs again after the attempts, so one
    // comparison covers the four tables.
    const std::string before =
        sql("SELECT count(*) FROM t_Schet; SELECT count(*) FROM t_Fiders; "
            "SELECT count(*) FROM t_schetextparam; SELECT count(*) FROM d_GR;");
    // The addresses are opened directly, not reached through a form or a link, so the refusal has
    // to come from the server's handling of the request.
    const std::string seen = browse(server.port(), "guest", R"([
        {"open": "add_Schet.html?idSchet=9&Serial=1&Koef=1&idPorts=none&useextparam=0&ok=1", "result": "add_Schet.html"},
        {"open": "add_Extparam.html?idSchet=2&active0=1&ok=1", "result": "add_Extparam.html"},
        {"open": "del_Schet.html?idSchet=2", "result": "del_Schet.html"},
        {"open": "del_DataSchet.html?idFiders=1&dt_start=0&ok=1", "result": "del_DataSchet.html"}])");
    EXPECT_EQ(testing_support::countOf(seen, "\"result\":\"У вас нет прав!\""), 4u) << seen;
    EXPECT_EQ(sql("SELECT count(*) FROM t_Schet; SELECT count(*) FROM t_Fiders; "
                  "SELECT count(*) FROM t_schetextparam; SELECT count(*) FROM d_GR;"),
              before);
}

// The names replace the default numeric suffixes, so a failure reads as Full or Reduced.
// GoogleTest accepts just letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Interfaces, RowWritersBrowser, ::testing::Values("1", "0"),
                         [](const auto& info) { return std::string(info.param) == "1" ? "Full" : "Reduced"; });

}  // namespace

// Saving the edit forms in Debian's headless chromium through playwright-core:
// the shipped forms of a meter, its poll settings, its replacement, a port and
// the concentrator, filled and sent as a user does, each change read back from
// the fixture data base; a reader sends the same and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "browser_script.h"
#include "dbman_fixture.h"
#include "fixture_db.h"
#include "fixture_support.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"
#include "writer_rig.h"

using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

const char kSteps[] = R"([
    {"page": "update_Schet_form.html?idSchet=2", "fields": {"idSchet": "20", "Koef": "2.5", "idPorts": "none"}},
    {"page": "update_SchetExtparam_form.html?idSchet=20", "fields": {"deep0": "10", "active1": "0"}},
    {"page": "change_Schet_form.html?idSchet=20",
     "fields": {"idSchet": "12", "dt_start": "15.03.2024", "Serial": "120012", "Passw": "N3wPass"}},
    {"page": "update_Ports_form.html?idPorts=3", "fields": {"NamePorts": "UPPD-2"}},
    {"page": "update_SystemUSPD_form.html?idUSPD=1", "fields": {"NameUSPD": "North"}}])";

struct EditBrowser : ::testing::Test {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    std::string db = web.root.path() + "/var/sd/db/fixture.db";

    EditBrowser() {
        fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        web.root.makeDir("/var/sd/db");
        testing_support::makeFixtureDb(db);
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\nadmin:\tpw@0\nguest:\tpw@2\n");
    }

    std::string savedAs(const std::string& user, const std::string& steps = kSteps) {
        RunningWebpanel server(web, {"-l", "trace.log"});
        testing_support::RunResult run = web_testing::runBrowserScript(
            "save_pages.js", {"http://127.0.0.1:" + std::to_string(server.port()) + "/", user, "pw", steps});
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }

    std::string sql(const std::string& statement) { return testing_support::sqliteQuery(db, statement); }

    std::string allLogs() {
        return web_testing::filesBelow(web.root.path() + "/var/sd/log") +
               testing_support::readFile(web.docRoot + "/trace.log");
    }

    std::string configuration() {
        return sql("SELECT * FROM t_Schet; SELECT * FROM t_PortDescr; SELECT * FROM t_Fiders; "
                   "SELECT * FROM t_schetextparam; SELECT * FROM t_Ports; SELECT * FROM t_SystemUSPD; "
                   "SELECT * FROM t_SostavUSPD;");
    }
};

TEST_F(EditBrowser, AWriterSavesEachFormAndTheDataBaseShowsIt) {
    const std::string seen = savedAs("admin");
    for (const char* answer : {
             R"("landed":"/update_Schet.html","result":"Редактирование выполненно успешно! ")",
             R"("landed":"/update_SchetExtparam.html","result":"Редактирование выполнено")",
             R"("landed":"/change_Schet.html","result":"Замена выполненна успешно!")",
             R"("landed":"/update_Ports.html","result":"Редактирование выполненно успешно! ")",
             R"("landed":"/update_SystemUSPD.html","result":"Редактирование выполненно успешно! ")"})
        EXPECT_NE(seen.find(answer), std::string::npos) << answer << "\n" << seen;

    // The meter renumbered with its poll settings, taken off its port, ratio 2.5,
    // then replaced by meter 12 on the same feeder.
    EXPECT_EQ(sql("SELECT idSchet, idFiders, Serial, Passw, dt_end FROM t_Schet WHERE idSchet IN (2, 20, 12) "
                  "ORDER BY idSchet;"),
              "12|2|120012|N3wPass|\n20|2|100002|00000000|" +
                  std::to_string(fixture::localMidnight({2024, 3, 14})));
    EXPECT_EQ(sql("SELECT dt_start FROM t_Schet WHERE idSchet = 12;"),
              std::to_string(fixture::localMidnight({2024, 3, 15})));
    EXPECT_EQ(sql("SELECT count(*) FROM t_PortDescr WHERE idFiders = 2;"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM t_SostavUSPD WHERE idFiders = 2;"), "0");
    EXPECT_EQ(sql("SELECT ki_h FROM t_Fiders WHERE idFiders = 2;"), "2.5");
    EXPECT_EQ(sql("SELECT idTable || ':' || active || ':' || deep FROM t_schetextparam WHERE idSchet = 20 AND "
                  "idTable IN (0, 1);"),
              "0:1:10\n1:0:30");
    // The UPPD port's masked password came back and the stored login stays.
    EXPECT_EQ(sql("SELECT NamePorts, ModemStr FROM t_Ports WHERE idPorts = 3;"),
              std::string("UPPD-2|") + fixture::kUppdLogin);
    EXPECT_EQ(sql("SELECT NameUSPD FROM t_SystemUSPD WHERE idUSPD = 1;"), "North");

    const std::string logs = allLogs();
    for (const char* secret : {"N3wPass", "s3cr3t", "00000000", "11111111"}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
        for (const std::string& hex : web_testing::hexForms(secret)) EXPECT_EQ(logs.find(hex), std::string::npos) << hex;
    }
}

TEST_F(EditBrowser, AReaderIsRefusedEachSaveAndNothingChanges) {
    const std::string before = configuration();
    // Meter 2 keeps its number for a reader.
    const std::string seen = savedAs("guest", std::regex_replace(kSteps, std::regex("idSchet=20"), "idSchet=2"));
    EXPECT_NE(seen.find(R"("landed":"/update_Schet.html","result":"У вас нет прав!")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("landed":"/update_SchetExtparam.html","result":"У вас нет прав!")"), std::string::npos);
    EXPECT_NE(seen.find(R"("landed":"/change_Schet.html","result":"Нет прав!")"), std::string::npos);
    EXPECT_NE(seen.find(R"("landed":"/update_Ports.html","result":"У вас нет прав!")"), std::string::npos);
    EXPECT_NE(seen.find(R"("landed":"/update_SystemUSPD.html","result":"У вас нет прав!")"), std::string::npos);
    EXPECT_EQ(testing_support::countOf(seen, R"("button":false)"), 5u) << "a reader sees no button to save: " << seen;
    EXPECT_EQ(configuration(), before);
}

}  // namespace

// The shipped configuration pages, served by Webpanel from the fixture data
// base and read in Debian's headless chromium through playwright-core, in
// the full and the reduced interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser_script.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "supervisor_rig.h"
#include "web_rig.h"

using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

// Every page with a form that writes.
const char* const kFormPages[] = {
    "add_Schet_form.html",         "add_Extparam_form.html",      "add_Ports_form.html",
    "add_SystemUSPD_form.html",    "add_UPPDAlias_form.html",     "add_Groups_form.html",
    "change_Schet_form.html",      "del_DataSchet_form.html",     "update_Schet_form.html",
    "update_SchetExtparam_form.html", "update_SystemUSPD_form.html", "update_Ports_form.html",
    "update_FiderAlias_form.html", "update_Groups_form.html"};

struct ConfigBrowser : ::testing::TestWithParam<const char*> {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;

    std::string seen(const std::string& user = "admin") {
        fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        const std::string db = web.root.path() + "/var/sd/db/fixture.db";
        web.root.makeDir("/var/sd/db");
        testing_support::makeFixtureDb(db);
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\nadmin:\tpw@0\nguest:\tpw@2\n");
        RunningWebpanel server(web);
        testing_support::RunResult run = web_testing::runBrowserScript(
            "config_pages.js", {"http://127.0.0.1:" + std::to_string(server.port()) + "/", user, "pw", GetParam()});
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
};

// Lists and pre-filled forms. A typed secret never shows: the meter's
// passwords and a UPPD port's login@password are password fields, also on
// the new port form once the UPPD mode is chosen. Each picture of the meters
// list shows what its link does: the pencil edits, the arrows replace.
TEST_P(ConfigBrowser, ListsPrefilledFormsSecretFieldsAndPictureLinks) {
    const std::string seen = this->seen();
    const char* shown[] = {
        // Lists.
        "\"ZMD 30 минут 1 100002 01.01.2023 - 02",
        "\"1 Ethernet Опрос 0 9600 127.0.0.1 17001 - 30 Да Опрос счетчиков",
        "УППД 0 9600 127.0.0.1 17003 oper@*** 30 Нет УППД клиент",
        "\"40 1 - SL7000 - 100001 101",
        "\"40 Группа 5 500",
        "\"5 2 - ZMD - 100002 A+ -",
        "Номер УСПД 1",
        // Forms, pre-filled, with the passwords empty.
        "\"idSchet\":\"2\"",
        "\"Serial\":\"100002\"",
        "\"Passw\":\"\"",
        "\"SysPassw\":\"\"",
        "\"idTypeSchet\":\"3\"",
        "\"idPorts\":\"1\"",
        "\"active5\":\"1\"",
        "\"deep0\":\"30\"",
        "\"NameUSPD\":\"УСПД Kestrova\"",
        "\"ModemStr\":\"\"",
        "\"PortMode\":\"5\"",
        "\"FiderAlias\":\"101\"",
        "\"znak\":\"-1\"",
    };
    for (const char* text : shown) EXPECT_NE(seen.find(text), std::string::npos) << text << "\n" << seen;
    EXPECT_EQ(seen.find("s3cret"), std::string::npos);
    EXPECT_EQ(seen.find("00000000"), std::string::npos);
    EXPECT_EQ(seen.find("11111111"), std::string::npos);
    for (const char* typed : {
             R"("update_Schet_form.html":{"idSchet":"text","Serial":"text","CallNum":"text","Passw":"password","SysPassw":"password")",
             R"("IPPort":"text","ModemStr":"password")",
             R"("newPort":{"before":{"idPorts":"text","NamePorts":"text","RSPort":"text","IPAdres":"text","IPPort":"text","ModemStr":"text")",
             R"("uppd":{"idPorts":"text","NamePorts":"text","RSPort":"text","IPAdres":"text","IPPort":"text","ModemStr":"password")",
         })
        EXPECT_NE(seen.find(typed), std::string::npos) << typed << "\n" << seen;
    for (const char* page : kFormPages)
        EXPECT_NE(seen.find("\"" + std::string(page) + "\":[\""), std::string::npos) << page << " has its button";
    if (std::string(GetParam()) == "0") {
        EXPECT_NE(seen.find("\"letters\":[\"red:X\",\"green:V\",\"blue:O\""), std::string::npos) << seen;
        EXPECT_EQ(seen.find("/pic/del.png"), std::string::npos);
    } else {
        EXPECT_NE(seen.find("\"pictures\":[\"/pic/del.png\",\"/pic/add.png\",\"/pic/change.png\""), std::string::npos)
            << seen;
        for (const char* action : {R"(["Удалить","del_Schet.html","Удалить","/pic/del.png"])",
                                   R"(["Редактировать","update_Schet_form.html","Редактировать","/pic/add.png"])",
                                   R"(["Заменить","change_Schet_form.html","Заменить","/pic/change.png"])"})
            EXPECT_NE(seen.find(action), std::string::npos) << action << "\n" << seen;
    }
}

// A reader who opens a form page by its address, as from a bookmark, sees no
// button that could only be refused; a writer sees each (checked above).
TEST_P(ConfigBrowser, FormPagesOpenedByAddressShowTheirButtonsToWritersOnly) {
    const std::string reader = seen("guest");
    for (const char* page : kFormPages)
        EXPECT_NE(reader.find("\"" + std::string(page) + "\":[]"), std::string::npos) << page << "\n" << reader;
}

INSTANTIATE_TEST_SUITE_P(Interfaces, ConfigBrowser, ::testing::Values("1", "0"),
                         [](const auto& info) { return std::string(info.param) == "1" ? "Full" : "Reduced"; });

}  // namespace

// The system parameters page and the discrete inputs' log table of the
// shipped document root, in Debian's headless chromium through
// playwright-core: a writer edits a value, a reader and crafted requests
// change nothing, page values stay text.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "browser_script.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "platform.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "utils.h"
#include "web_rig.h"

using testing_support::sqliteQuery;
using testing_support::writeFile;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

const char kMarkup[] = "<img src=x onerror=window.injected=true>";

struct SysParamBrowser : ::testing::Test {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    std::string db = web.root.path() + "/var/sd/db/fixture.db";

    SysParamBrowser() {
        fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        web.root.makeDir("/var/sd/db");
        testing_support::makeFixtureDb(db);
        sqliteQuery(db, std::string("INSERT INTO t_SysParam (idParam, ParamName, Val, ParamDescr, ParamType) VALUES "
                                    "(5, 'VERSION_DB', '7', '") +
                            kMarkup + "', 1);");
        const std::string pollConf = web.root.file("Pollmaster.conf");
        writeFile(pollConf, "port1_mode:\t1\nport2_mode:\t2\n");
        writeInputLog();
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\npathtopollconf:\t" + pollConf + "\nadmin:\tpw@0\nviewer:\trpw@2\n");
    }

    // Today's log of input 2, also under tomorrow's date so that a run
    // across midnight finds it.
    void writeInputLog() const {
        for (long day : {std::time(nullptr), std::time(nullptr) + 86400}) {
            const std::string dir = web.root.makeDir("/var/sd/log/" + tools::Converter::getDateShortStr(day));
            writeFile(dir + "/PortDIN_id2.log", std::string("14_03_2026 10:00:00 : [warning]: DIOProtocol   Alarm "
                                                            "signal on input 2\r\n14_03_2026 10:05:00 : [error]: ") +
                                                    kMarkup + "\r\n");
        }
    }

    std::string seen(const std::string& user, const std::string& password, const char* face) {
        RunningWebpanel server(web);
        testing_support::RunResult run = web_testing::runBrowserScript(
            "sysparam_pages.js",
            {"http://127.0.0.1:" + std::to_string(server.port()) + "/", user, password, face, "DATABASE_DEEP", "90"});
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }

    std::string values() { return sqliteQuery(db, "SELECT idParam, Val FROM t_SysParam WHERE idParam <= 5;"); }
};

void expectAll(const std::string& seen, std::initializer_list<const char*> texts) {
    for (const char* text : texts) EXPECT_NE(seen.find(text), std::string::npos) << text << "\n" << seen;
}

// What both users see of the input log and of the read-only row: text only.
void expectTextOnly(const std::string& seen) {
    expectAll(seen, {R"("readonly":["VERSION_DB 7 <img src=x onerror=window.injected=true>"])",
                     R"("inputLog":["#CD6600 14_03_2026 10:00:00 : [warning]: DIOProtocol Alarm signal on input 2",)"
                     R"("#FF0000 14_03_2026 10:05:00 : [error]: <img src=x onerror=window.injected=true>"])",
                     R"("injected":false)", R"("images":0)", R"("errors":[])"});
}

TEST_F(SysParamBrowser, AWriterEditsAnEditableValueAndNothingElse) {
    const std::string seen = this->seen("admin", "pw", "1");
    expectTextOnly(seen);
    expectAll(seen, {R"({"name":"DATABASE_DEEP","value":"0","id":"2","button":true})",
                     R"("landed":"/update_sysparam3.html?idParam=2&Val=90&ok=)", R"("result":"Параметр сохранен успешно!")",
                     R"({"name":"DATABASE_DEEP","value":"90","id":"2","button":true})",
                     R"("craftedReadOnly":"Ошибка при сохранении параметра!")",
                     R"("craftedEditable":"Параметр сохранен успешно!")"});
    // The edit and the crafted request for an editable row are stored; the
    // read-only row is not.
    EXPECT_EQ(values(), "1|7\n2|90\n3|30\n5|7") << web_testing::programLog(web);
}

TEST_F(SysParamBrowser, AReaderSeesNoButtonAndIsRefused) {
    const std::string seen = this->seen("viewer", "rpw", "0");
    expectTextOnly(seen);
    expectAll(seen, {R"({"name":"DATABASE_DEEP","value":"0","id":"2","button":false})",
                     R"("craftedReadOnly":"Нет прав!")", R"("craftedEditable":"Нет прав!")"});
    EXPECT_EQ(seen.find("\"landed\""), std::string::npos) << seen;
    EXPECT_EQ(values(), "1|60\n2|0\n3|30\n5|7");
}

}  // namespace

// The login page of the shipped document root, served by Webpanel and loaded
// in Debian's headless chromium through playwright-core.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "browser_script.h"
#include "supervisor_rig.h"
#include "web_rig.h"

using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

TEST(Browser, TheLoginPageLoadsWithItsPicturesAndStyleSheet) {
  WebRoot web;
  // Without overwrite_existing the copy throws if a file is already there, so nothing may be put
  // into the document root before it.
  fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot,
           fs::copy_options::recursive);
  web.writeConfig();
  RunningWebpanel server(web);

  testing_support::RunResult run = web_testing::runBrowserScript(
      "load_page.js",
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/"});
  // Stops here if the script failed, as its output would then say nothing about the page.
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string &seen = run.output;
  // The output is searched as plain text, not parsed, so the order of the keys and the lack of
  // spaces must stay as the script prints them.
  EXPECT_NE(seen.find("\"title\":\"УСПД: вход\""), std::string::npos) << seen;
  // The closing bracket right after the entry makes this the page's only picture.
  EXPECT_NE(seen.find("\"images\":[{\"src\":\"pic/logo.png\",\"width\":48}]"),
            std::string::npos)
      << seen;
  // The header colour comes from style.css only.
  EXPECT_NE(seen.find("\"headerBackground\":\"rgb(30, 60, 110)\""),
            std::string::npos)
      << seen;
  EXPECT_NE(
      seen.find("\"formMethod\":\"post\",\"formAction\":\"testpass.html\""),
      std::string::npos)
      << seen;
  EXPECT_NE(
      seen.find("\"formFields\":[\"UserName\",\"pass\",\"interface\",\"ok\"]"),
      std::string::npos)
      << seen;
  EXPECT_NE(seen.find("\"failed\":[]"), std::string::npos) << seen;
}

} // namespace

namespace {

// The pages are laid out once in the constructor, but the server starts in each test, after that
// test has written the users it needs.
struct BrowserLogin : ::testing::Test {
  WebRoot web;
  BrowserLogin() {
    fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot,
             fs::copy_options::recursive |
                 fs::copy_options::overwrite_existing);
    // These pages replace shipped ones of the same name, so they are put after the copy. The
    // script follows the links by their ids, from this page to write.html and on to exit.html.
    web.put("show_SystemUSPD.html",
            "<html><head><title>USPD</title></head><body>"
            "<a id=write href=\"write.html\">w</a></body></html>");
    // The brackets mark off what the token gives, and the x after them is the link's text, so a
    // body reads as "[message]x".
    web.put("write.html",
            "<html><head><meta "
            "charset=\"utf-8\"></head><body>[##restartKestrova##]<a id=exit "
            "href=\"exit.html\">x</a></body></html>");
    web.put("exit.html", "<html><body>##exitFromWEB##bye</body></html>");
  }

  // The server lives only for this call and is stopped on return. The status is checked with
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string run(const std::string &user, const std::string &password) {
    RunningWebpanel server(web);
    testing_support::RunResult result = web_testing::runBrowserScript(
        "login_flow.js",
        {"http://127.0.0.1:" + std::to_string(server.port()) + "/",
         user, password});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
};

TEST_F(BrowserLogin, AWriterLogsInWritesByClickingAndLogsOut) {
  web.writeConfig("admin:\tpw@0\n");
  std::string seen = run("admin", "pw");
  EXPECT_NE(seen.find("\"httpOnly\":true,\"sameSite\":\"Strict\""),
            std::string::npos)
      << seen;
  EXPECT_TRUE(std::regex_search(
      seen, std::regex("\"sid\":\\{\"value\":\"[0-9a-f]{32}\"")))
      << seen;
  // The password is posted, not left in the address and the history.
  EXPECT_TRUE(std::regex_search(
      seen, std::regex("\"login\":\\{\"method\":\"POST\",\"url\":\"http://"
                       "127\\.0\\.0\\.1:[0-9]+/testpass\\.html\"\\}")))
      << seen;
  // Let through: no init script stands in here, so the restart says it failed.
  EXPECT_NE(seen.find("\"writer\":\"[Не удалось перезапустить программы!]x\""),
            std::string::npos)
      << seen;
  // The same user in the same run is refused here, so the right to write is not enough by itself:
  // it also matters how the page was reached.
  EXPECT_NE(seen.find("\"typedWriter\":\"[Нет прав!]x\""), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("\"afterLogout\":\"УСПД: вход\""), std::string::npos)
      << seen;
}

// The session's idle limit is a duration: the server's clock put ahead past
// the 30 idle minutes leaves the browser logged in; 30 minutes passing, the
// server's time hurried 2000 times for a second, send it back to the login
// page, however long the steps before took.
TEST_F(BrowserLogin, ASessionPastItsIdleLimitIsSentBackToTheLoginPageButNotByTheClockSetAhead) {
  web.writeConfig("admin:\tpw@0\n");
  const std::string ahead = web.root.file("clock_ahead");
  const std::string speedup = web.root.file("speedup");
  // A factor of 1 lets time run at its usual pace until the script changes the file. It is written
  // before the server starts, while the clock's file is only named here.
  testing_support::writeFile(speedup, "1\n");
  RunningWebpanel server(web, {}, web_testing::kHurriedWebpanel,
                         {{"KESTROVA_TEST_CLOCK_AHEAD", ahead},
                          {"KESTROVA_TEST_SPEEDUP_FILE", speedup}});
  // 1860 seconds put the clock 31 minutes ahead, just past the limit. A factor of 2000 over 1000
  // milliseconds makes about 33 minutes pass, also past it, so the two steps differ only in the
  // kind of change.
  testing_support::RunResult result = web_testing::runBrowserScript(
      "idle_session.js",
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/", "admin",
       "pw", ahead, "1860", speedup, "2000", "1000"});
  ASSERT_EQ(result.status, 0) << result.output;
  // The titles tell the pages apart: USPD in Latin letters is the test's own page behind the
  // login, the Cyrillic one the shipped login page.
  EXPECT_NE(result.output.find("{\"atOnce\":\"USPD\",\"clockSet\":\"USPD\","
                               "\"afterWait\":\"УСПД: вход\"}"),
            std::string::npos)
      << result.output;
}

TEST_F(BrowserLogin, AReaderIsRefusedTheWriterPage) {
  web.writeConfig("viewer:\tlook@2\n");
  std::string seen = run("viewer", "look");
  // This user follows the same steps as the writer above; only the entry in the configuration
  // differs.
  EXPECT_NE(seen.find("\"writer\":\"[Нет прав!]x\""), std::string::npos)
      << seen;
}

} // namespace

namespace {

// A name that is markup, refused at the login, reaches the log page as text.
TEST(BrowserLogPage, ALoginNameOfMarkupShowsAsTextOnTheLogPage) {
  WebRoot web;
  fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot,
           fs::copy_options::recursive |
               fs::copy_options::overwrite_existing);
  web.put("show_SystemUSPD.html", "<html><body>USPD</body></html>");
  web.put("log.html", "<html><head><meta charset=\"utf-8\"></head><body>"
                      "##show_logs##</body></html>");
  web.writeConfig("admin:\tpw@0\n");
  RunningWebpanel server(web);
  // The log page shows the log of one day, so it is asked for today's, in local time, where the
  // refused login will have been written.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  // The picture of the page goes to the build directory, not the temporary root, so that it
  // outlasts the test.
  const std::string artefacts = KESTROVA_BINARY_DIR "/tests/browser-artefacts";
  fs::create_directories(artefacts);

  // The first name is refused and thereby logged; the second user then logs in to open the log
  // page. Taken as markup, the name would load a missing picture and set a variable the script can
  // look for.
  testing_support::RunResult run = web_testing::runBrowserScript(
      "log_page_name.js",
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/",
       "<img src=x onerror=window.__xss=1>", "admin", "pw", date,
       artefacts + "/log_page_name.png"});
  ASSERT_EQ(run.status, 0) << run.output;
  // No script ran and no picture element came of the name. The next check is needed too, since a
  // page that left the name out would also pass this one.
  EXPECT_NE(run.output.find("\"ran\":false,\"images\":0"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("img src=x onerror=window.__xss=1"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\"errors\":[]"), std::string::npos) << run.output;
}

} // namespace

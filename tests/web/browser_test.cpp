// The login page of the shipped document root, served by Webpanel and loaded
// in Debian's headless chromium through playwright-core.
#include <gtest/gtest.h>

#include <filesystem>

#include "supervisor_rig.h"
#include "web_rig.h"

using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

// KESTROVA_SOURCE_DIR has to be a string literal, since it is joined to the path beside it while
// compiling.
const std::string kLoader = KESTROVA_SOURCE_DIR "/tests/web/browser/load_page.js";

TEST(Browser, TheLoginPageLoadsWithItsPicturesAndStyleSheet) {
    WebRoot web;
    // Without the recursive option the copy would leave out subdirectories, and pic/logo.png,
    // checked below, lies in one.
    fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
    web.writeConfig();
    RunningWebpanel server(web);

    testing_support::RunResult run = testing_support::runCaptured(
        "/usr/bin/node", {kLoader, "http://127.0.0.1:" + std::to_string(server.port()) + "/"});
    // When the script fails, the searches below would only repeat that failure, so the test stops
    // here and prints the output.
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& seen = run.output;
    EXPECT_NE(seen.find("\"title\":\"УСПД: вход\""), std::string::npos) << seen;
    // The bracket right after the first entry demands that the logo is the sole picture reported.
    EXPECT_NE(seen.find("\"images\":[{\"src\":\"pic/logo.png\",\"width\":48}]"), std::string::npos) << seen;
    // The header colour comes from style.css only.
    EXPECT_NE(seen.find("\"headerBackground\":\"rgb(30, 60, 110)\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"formMethod\":\"get\",\"formAction\":\"testpass.html\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"formFields\":[\"UserName\",\"pass\",\"interface\",\"ok\"]"), std::string::npos) << seen;
    // One failed entry inside the brackets is enough to break this match.
    EXPECT_NE(seen.find("\"failed\":[]"), std::string::npos) << seen;
}

}  // namespace

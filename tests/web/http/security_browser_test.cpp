// What a person sees of the panel's defences in Debian's headless chromium
// through playwright-core, against Webpanel run as a program with the
// shipped pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "browser_script.h"
#include "supervisor_rig.h"
#include "web_rig.h"

using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

std::string address(const RunningWebpanel& server, const std::string& path = "") {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/" + path;
}

struct SecurityBrowser : ::testing::Test {
    WebRoot web;
    SecurityBrowser() {
        fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        web.writeConfig("admin:\tpw@0\n");
    }

    std::string node(const std::string& script, const std::vector<std::string>& args) {
        testing_support::RunResult run = web_testing::runBrowserScript(script, args);
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
};

TEST_F(SecurityBrowser, EveryInterfaceOffersALogoutThatEndsTheSession) {
    RunningWebpanel server(web);
    web_testing::BrowserScript browser("logout_nav.js");
    for (const char* face : {"1", "0"}) {
        std::string seen = browser.visit({address(server), "admin", "pw", face});
        EXPECT_NE(seen.find("\"logoutLinks\":1,"), std::string::npos) << face << seen;
        EXPECT_NE(seen.find("\"afterClick\":\"Сеанс завершён.\\nВойти снова\""), std::string::npos) << face << seen;
        EXPECT_NE(seen.find("\"afterLogout\":\"УСПД: вход\""), std::string::npos) << face << seen;
    }
}

// A page of another port of the same host cannot frame the panel and so
// cannot lead a logged-in user's click onto one of its buttons.
TEST_F(SecurityBrowser, APageOfAnotherPortCannotFrameThePanel) {
    RunningWebpanel server(web);
    std::string seen = node("framed.js", {address(server)});
    EXPECT_NE(seen.find("\"panelStatus\":200"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\"framedTitle\":\"УСПД: вход\""), std::string::npos) << seen;
}

// Pictures come over connections the browser opens at once; one the server's
// queue had no room for would be retried only after a second. The figure is
// printed; the test fails only on such a retry.
TEST_F(SecurityBrowser, APageWithPicturesLoadsWithoutAWaitForARetriedConnection) {
    std::string pictures;
    for (const char* name : {"add", "change", "circle_green", "circle_red", "del", "logo"})
        pictures += std::string("<img src=\"pic/") + name + ".png\" alt=\"\">";
    web.put("index.html", "<!DOCTYPE html><html><head><title>p</title><link rel=\"stylesheet\" href=\"style.css\">"
                          "</head><body>" + pictures + "</body></html>");
    RunningWebpanel server(web);
    std::string seen = node("picture_page.js", {address(server)});
    std::cout << "page with pictures: " << seen;
    // A connection the server did not take at once is set up only by the
    // client's second SYN, a whole second later. Setting one up on loopback
    // is the kernel's work, so a loaded machine does not come near that; the
    // load time itself depends on the load and is only shown.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(seen, match, std::regex("\"slowestConnectMs\":([0-9]+)"))) << seen;
    EXPECT_LT(std::stol(match[1]), 1000) << seen;
    EXPECT_NE(seen.find("\"pictures\":6"), std::string::npos) << seen;
}

}  // namespace

// The reduced interface through Webpanel on loopback, from the shipped
// document root: small/ holds only the files that differ from the full
// interface's, and every file it held before answers as it did.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>

#include "argv_recorder.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "platform.h"
#include "temp_root.h"
#include "web_rig.h"

using testing_support::writeFile;
using web_testing::getPage;
using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

const fs::path kShipped = KESTROVA_SOURCE_DIR "/www";
const char kReducedMark[] = "(сокращённый интерфейс)";

// What small/ held when it had to hold every file: its own versions...
const char* const kOwnFiles[] = {
    "add_Extparam.html", "add_Extparam_form.html", "add_Groups.html", "add_Groups_form.html",
    "add_Ports.html", "add_Ports_form.html", "add_Schet.html", "add_Schet_form.html",
    "add_SystemUSPD.html", "add_SystemUSPD_form.html", "add_UPPDAlias.html", "add_UPPDAlias_form.html",
    "change_Schet.html", "change_Schet_form.html", "confnav.inc", "del_DataSchet.html",
    "del_DataSchet_form.html", "del_FiderAlias.html", "del_Groups.html", "del_Ports.html",
    "del_Schet.html", "save_FiderAlias.html", "save_Groups.html", "send_Maket.html",
    "show_Groups.html", "show_Ports.html", "show_Ports_Schet.html", "show_Schet.html",
    "show_SystemUSPD.html", "show_UPPD.html", "show_data.html", "show_logs.html",
    "show_vectorDiagr.html", "sim_balans.html", "test_Schet.html", "update_FiderAlias_form.html",
    "update_Groups_form.html", "update_Ports.html", "update_Ports_form.html", "update_Schet.html",
    "update_SchetExtparam.html", "update_SchetExtparam_form.html", "update_Schet_form.html",
    "update_SystemUSPD.html", "update_SystemUSPD_form.html",
};

// ... and byte-for-byte copies of (or links to) the full interface's.
const char* const kSharedFiles[] = {
    "conf_Pollmaster.html", "conf_Relaymaster.html", "exit.html", "favicon.ico",
    "gprs.html", "index.html", "js/graph.js", "js/vector.js",
    "jsgraph0.html", "jsgraph1.html", "jsgraph2.html", "nav.inc",
    "network.html", "pic/add.png", "pic/change.png", "pic/circle_green.png",
    "pic/circle_red.png", "pic/del.png", "pic/logo.png", "reboot.html",
    "reset_digPort.html", "restart.html", "save_Pollmaster.html", "save_Relaymaster.html",
    "set_date.html", "set_dns.html", "set_gateway.html", "set_gprs.html",
    "set_gprs2.html", "set_gprsport.html", "set_network.html", "show_digPorts.html",
    "status.html", "style.css", "sysparam.html", "system.html",
    "testpass.html", "update_sysparam3.html", "versions.html",
};

// An included piece, never served as a page in either interface.
bool isIncludedPiece(const std::string& name) { return fs::path(name).extension() == ".inc"; }

// The day of the year here: the pages show today's date.
int today() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts.tm_yday;
}

// A writer and a reader, both in the reduced interface, asking the shipped
// pages of a Webpanel whose requests could act on nothing of the host.
struct ReducedInterface : ::testing::Test {
    WebRoot web;
    testing_support::ArgvRecorder recorder;
    std::unique_ptr<RunningWebpanel> server;

    ReducedInterface() {
        fs::copy(kShipped, web.docRoot, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (const char* program : {"reboot", "date", "hwclock"}) recorder.installFirstInPath(program);
        for (const char* script : {"/etc/init.d/kestrova", "/etc/init.d/networking"})
            recorder.installAt(tools::platformPath(script));
        const std::string pollConf = web.root.file("Pollmaster.conf");
        writeFile(pollConf, "loglevel:\tnormal\nport1_mode:\t1\n");
        const std::string db = web.root.file("kestrova.db");
        testing_support::makeFixtureDb(db);
        web.writeConfig("admin:\tpw@0\nguest:\tpw@2\npathtopollconf:\t" + pollConf + "\npathtodb:\t" + db +
                        "\npathtos3:\t" + testing_support::sqliteLibraryPath() + "\n");
        server = std::make_unique<RunningWebpanel>(web);
    }

    // A login into the reduced interface ("0") or the full one ("1").
    static std::string loginQuery(const std::string& user, const std::string& interface = "0") {
        return "testpass.html?UserName=" + user + "&pass=pw&interface=" + interface + "&";
    }

    struct Client {
        std::string user;
        std::string sid;
    };

    Client logIn(const std::string& user, const std::string& interface = "0") {
        Reply login = getPage(server->port(), "", loginQuery(user, interface));
        std::smatch match;
        std::regex_search(login.head, match, std::regex("sid=([0-9a-f]{32})"));
        return {user, match.empty() ? "" : match[1].str()};
    }

    // The whole reply to name, a new session's token masked. The login
    // template is asked with the client's own login; the logout ends the
    // session, so the client logs in again after it.
    std::string ask(Client& client, const std::string& name) {
        Reply reply = getPage(server->port(), client.sid, name == "testpass.html" ? loginQuery(client.user) : name);
        if (name == "exit.html") client = logIn(client.user);
        return std::regex_replace(reply.head, std::regex("sid=[0-9a-f]{32}"), "sid=*") + reply.body;
    }

    fs::path reducedCopy(const std::string& name) const { return fs::path(web.docRoot) / "small" / name; }
};

TEST_F(ReducedInterface, EachFileItSharesWithTheFullOneAnswersAsItsOwnCopyDid) {
    for (const std::string user : {"admin", "guest"}) {
        Client client = logIn(user);
        ASSERT_FALSE(client.sid.empty()) << user;
        for (const std::string name : kSharedFiles) {
            SCOPED_TRACE(user + " " + name);
            const fs::path copy = reducedCopy(name);
            std::string shared, copied;
            int day;
            do {
                day = today();
                fs::remove(copy);
                shared = ask(client, name);
                fs::create_directories(copy.parent_path());
                fs::copy_file(kShipped / name, copy);
                copied = ask(client, name);
                fs::remove(copy);
            } while (day != today());
            EXPECT_EQ(shared, copied);
            // Served, not refused, but for the included pieces.
            const char* status = isIncludedPiece(name) ? "HTTP/1.0 400 Bad request" : "HTTP/1.0 200 OK";
            EXPECT_EQ(shared.rfind(status, 0), 0u) << shared;
        }
        EXPECT_FALSE(client.sid.empty()) << user;
    }
    // No page asked for acted on the host.
    EXPECT_EQ(recorder.starts(), "");
}

TEST_F(ReducedInterface, EachFileOfItsOwnIsStillServedFromSmall) {
    for (const std::string user : {"admin", "guest"}) {
        Client client = logIn(user);
        ASSERT_FALSE(client.sid.empty()) << user;
        for (const std::string name : kOwnFiles) {
            SCOPED_TRACE(user + " " + name);
            ASSERT_TRUE(fs::exists(kShipped / "small" / name));
            const std::string reply = ask(client, name);
            if (isIncludedPiece(name)) {
                EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad request", 0), 0u) << reply;
                continue;
            }
            EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK", 0), 0u) << reply;
            EXPECT_NE(reply.find(kReducedMark), std::string::npos) << reply;
        }
    }
}

// A client of the full interface that asks for small/ by name is answered as
// before too; what names no file below small/ stays unanswered.
TEST_F(ReducedInterface, AskedByNameTheSmallFolderAnswersItsOwnAndTheSharedFilesAndNothingElse) {
    const std::string sid = logIn("admin", "1").sid;
    ASSERT_FALSE(sid.empty());
    EXPECT_NE(getPage(server->port(), sid, "small/show_Schet.html").body.find(kReducedMark), std::string::npos);
    EXPECT_EQ(getPage(server->port(), sid, "small/pic/logo.png").body,
              testing_support::readFile(kShipped / "pic/logo.png"));
    EXPECT_EQ(getPage(server->port(), sid, "small/system.html").body, getPage(server->port(), sid, "system.html").body);
    for (const char* nothing : {"small/small/show_Schet.html", "small/small/system.html", "small/missing.html"})
        EXPECT_EQ(getPage(server->port(), sid, nothing).body, "404 Not found") << nothing;
    // The reduced interface itself cannot reach the folder by name either.
    Client reduced = logIn("admin");
    for (const char* nothing : {"small/show_Schet.html", "small/system.html", "small/pic/logo.png"})
        EXPECT_EQ(getPage(server->port(), reduced.sid, nothing).body, "404 Not found") << nothing;
}

}  // namespace

// The forms of the on-demand pages (maket, meter test, SIM messages), whose
// writers would only refuse a reader, served by a running Webpanel over
// loopback HTTP in the full and in the reduced interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "dbman_fixture.h"
#include "sqlite_cli.h"
#include "web_rig.h"

using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

struct OnDemandPage {
    const char* path;
    const char* form;      // present only in the writer-only form
    const char* defaults;  // the form's default value, as a writer gets it
};

const OnDemandPage kPages[] = {
    {"send_Maket.html", "<form action=\"send_Maket.html\"",
     R"(name="dateMaket" value="\d{4}-\d{2}-\d{2}" required)"},
    {"test_Schet.html?idSchet=7&", "<form action=\"test_Schet.html\"", R"(name="idSchet" value="7" required)"},
    {"sim_balans.html?idPorts=4&", "name=\"sms\"",
     R"(name="idPorts" value="4" required>\n</label>\n<input type="hidden" name="sms")"},
};

struct WriterOnlyForms : ::testing::Test {
    WriterOnlyForms() {
        fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        web.put("testpass.html", "##testpass##");
        testing_support::makeSchemaDb(db);
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\nadmin:\tpw@0\nguest:\tpw@2\n");
        server = std::make_unique<RunningWebpanel>(web);
    }

    // Logs user in; interface "0" chooses the reduced pages.
    std::string logIn(const std::string& user, const std::string& interface) {
        const Reply login(get("", "testpass.html?UserName=" + user + "&pass=pw&interface=" + interface + "&"));
        std::smatch match;
        return std::regex_search(login.head, match, std::regex("sid=([0-9a-f]{32})")) ? match[1].str() : "";
    }

    // A request as a link of this server's own pages sends it.
    Reply get(const std::string& sid, const std::string& path) {
        const std::string host = "127.0.0.1:" + std::to_string(server->port());
        std::string request = "GET /" + path + " HTTP/1.0\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\n";
        if (!sid.empty()) request += "Cookie: sid=" + sid + "\r\n";
        return Reply(web_testing::exchange(server->port(), request + "\r\n"));
    }

    WebRoot web;
    const std::string db = web.root.file("kestrova.db");
    std::unique_ptr<RunningWebpanel> server;
};

TEST_F(WriterOnlyForms, AWriterGetsEachFormWithItsDefaultsAndAReaderNone) {
    for (const char* interface : {"1", "0"}) {
        const std::string writer = logIn("admin", interface);
        const std::string reader = logIn("guest", interface);
        ASSERT_FALSE(writer.empty());
        ASSERT_FALSE(reader.empty());
        const bool reduced = std::string(interface) == "0";
        for (const OnDemandPage& page : kPages) {
            SCOPED_TRACE(std::string(page.path) + " interface " + interface);
            const std::string forWriter = get(writer, page.path).body;
            const std::string forReader = get(reader, page.path).body;
            EXPECT_EQ(forWriter.find("(сокращённый интерфейс)") != std::string::npos, reduced) << forWriter;
            EXPECT_NE(forWriter.find(page.form), std::string::npos) << forWriter;
            EXPECT_TRUE(std::regex_search(forWriter, std::regex(page.defaults))) << forWriter;
            EXPECT_NE(forReader.find("</main>"), std::string::npos) << forReader;
            EXPECT_EQ(forReader.find(page.form), std::string::npos) << forReader;
            EXPECT_EQ(forReader.find("writer_only"), std::string::npos) << forReader;
        }
    }
}

}  // namespace

#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "http/server.h"
#include "sqlite_cli.h"
#include "temp_root.h"
#include "web_rig.h"

namespace web_testing {

// The forms a dump of text's bytes could take in a log: contiguous or
// spaced hex, either case.
inline std::vector<std::string> hexForms(const std::string& text) {
    std::string lower, upper, spacedLower, spacedUpper;
    for (unsigned char c : text) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", c);
        lower += byte;
        spacedLower += (spacedLower.empty() ? "" : " ") + std::string(byte);
        std::snprintf(byte, sizeof byte, "%02X", c);
        upper += byte;
        spacedUpper += (spacedUpper.empty() ? "" : " ") + std::string(byte);
    }
    return {lower, upper, spacedLower, spacedUpper};
}

// Every file below directory, one after the other.
inline std::string filesBelow(const std::string& directory) {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
    return text;
}

// The fixture data base served to the page generator in this process, on a
// fake clock, with the web server's and the data-base layer's logs below a
// platform root of the test's own.
struct WriterRig : ::testing::Test {
    // 12:00 local on 2024-03-15, a day the fixture year does not touch.
    static constexpr long kNow = 1710493200;

    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{kNow};
    testing_support::TempRoot root;
    const std::string logDir = root.makeDir("/var/sd/log");
    const std::string db = root.makeDir("/var/sd/db") + "/fixture.db";

    WriterRig() {
        testing_support::makeFixtureDb(db);
        Server::pathtodb = db;
        Server::pathtos3so = testing_support::sqliteLibraryPath();
        Server::pathtoLogdir = logDir;
    }

    std::string token(const std::string& name, const RequestParams& params, bool writer = true) const {
        return tokenInProcess(name, params, writer);
    }
    // What the sqlite3 shell prints for sql, outside the code under test.
    std::string sql(const std::string& statement) const { return testing_support::sqliteQuery(db, statement); }
    std::string webLog() const { return programLogIn(logDir); }
    // Every log of the web server and of its data-base layer.
    std::string allLogs() const { return filesBelow(logDir); }
};

// Webpanel as a program over loopback, serving the shipped pages and the
// fixture data base, with a user logged in whose requests come from the
// server's own pages.
struct LoopbackWriters : ::testing::Test {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    std::string db = web.root.path() + "/var/sd/db/fixture.db";
    std::unique_ptr<RunningWebpanel> server;
    std::string sid;

    // program: the web server to run, Webpanel or a launcher of it.
    void start(const std::string& user = "admin", const std::string& program = kWebpanel) {
        std::filesystem::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, std::filesystem::copy_options::recursive);
        web.root.makeDir("/var/sd/db");
        testing_support::makeFixtureDb(db);
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\nadmin:\tpw@0\nguest:\tpw@2\n");
        restart(user, program);
    }

    // The web server started (again) with extra environment entries, and the
    // user logged in anew.
    void restart(const std::string& user, const std::string& program = kWebpanel,
                 const testing_support::Environment& env = {}) {
        server.reset();
        sid.clear();
        server = std::make_unique<RunningWebpanel>(web, std::vector<std::string>{"-l", "trace.log"}, program, env);
        Reply login(get("testpass.html?UserName=" + user + "&pass=pw&interface=1&"));
        std::smatch match;
        ASSERT_TRUE(std::regex_search(login.head, match, std::regex("sid=([0-9a-f]{32})")));
        sid = match[1];
    }

    // A request as a form of this server's own pages sends it.
    Reply get(const std::string& path) {
        const std::string host = "127.0.0.1:" + std::to_string(server->port());
        std::string request = "GET /" + path + " HTTP/1.0\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\n";
        if (!sid.empty()) request += "Cookie: sid=" + sid + "\r\n";
        return Reply(exchange(server->port(), request + "\r\n"));
    }

    // What a saving page answered: the first paragraph of its main part.
    std::string save(const std::string& page, const std::string& query) {
        const std::string body = get(page + "?" + query).body;
        const size_t paragraph = body.find("<p", body.find("<main>"));
        if (paragraph == std::string::npos) return "no answer in: " + body;
        const size_t start = body.find('>', paragraph) + 1;
        return body.substr(start, body.find("</p>", start) - start);
    }

    std::string sql(const std::string& statement) { return testing_support::sqliteQuery(db, statement); }

    // Every log the server wrote: its day logs, the data-base layer's and the trace log.
    std::string allLogs() {
        return filesBelow(web.root.path() + "/var/sd/log") + testing_support::readFile(web.docRoot + "/trace.log");
    }
};

}  // namespace web_testing

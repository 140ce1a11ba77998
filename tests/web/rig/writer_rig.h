#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

}  // namespace web_testing

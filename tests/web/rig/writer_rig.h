#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "server.h"
#include "sqlite_cli.h"
#include "temp_root.h"
#include "web_rig.h"

namespace web_testing {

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
};

}  // namespace web_testing

// The outcome lines of the writers: the statement with its bound values in
// place and no secret value, run against a real data base.
#include <gtest/gtest.h>

#include <string>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "http/server.h"
#include "sqlite_cli.h"
#include "templates/dbcall.h"
#include "templates/replacement.h"
#include "web_rig.h"
#include "writers/writtenstatement.h"

namespace {

// Needs no data base: it compares the text statementForLog builds with the expected line. Values
// pair with placeholders by position, and the column name given beside a value decides whether it
// is shown or its question mark stays.
TEST(StatementForLog, ShowsEachBoundValueInPlaceAndLeavesSecretsOut) {
    struct Case {
        const char* what;
        const char* sql;
        std::vector<BoundColumn> bound;
        const char* shown;
    } cases[] = {
        {"numbers, texts and null", "INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?)",
         {{"a", 7}, {"b", "x"}, {"c", tools::SqlValue()}, {"d", 2.5}},
         "INSERT INTO t (a, b, c, d) VALUES (7, 'x', NULL, 2.5)"},
        {"an apostrophe is doubled, a semicolon stays text", "UPDATE t SET Descr = ? WHERE id = ?",
         {{"Descr", "it's; DROP TABLE t"}, {"id", 1}},
         "UPDATE t SET Descr = 'it''s; DROP TABLE t' WHERE id = 1"},
        {"meter passwords", "UPDATE t_Schet SET Passw = ?, SysPassw = ?, Serial = ? WHERE idSchet = ?",
         {{"Passw", "123456"}, {"SysPassw", "654321"}, {"Serial", "42"}, {"idSchet", 3}},
         "UPDATE t_Schet SET Passw = ?, SysPassw = ?, Serial = '42' WHERE idSchet = 3"},
        {"other secrets", "UPDATE c SET smtp_pass = ?, ModemStr = ?, sid = ?, UserPassword = ?",
         {{"smtp_pass", "m"}, {"ModemStr", "user@pw"}, {"sid", "0123"}, {"UserPassword", "p"}},
         "UPDATE c SET smtp_pass = ?, ModemStr = ?, sid = ?, UserPassword = ?"},
        {"a question mark inside quoted text is no placeholder", "SELECT '?', \"?\" FROM t WHERE a = ?",
         {{"a", "v"}}, "SELECT '?', \"?\" FROM t WHERE a = 'v'"},
        {"more placeholders than values keep the rest", "UPDATE t SET a = ?, b = ?", {{"a", 1}},
         "UPDATE t SET a = 1, b = ?"},
    };
    // The case's description is printed on a mismatch, and the loop goes on to the remaining
    // cases.
    for (const Case& c : cases) EXPECT_EQ(c.shown, statementForLog(c.sql, c.bound)) << c.what;
}

// Gives each test a fixture data base and a login filled in by hand, so that Replacement::write
// can be called without a running server or browser.
struct Writer : ::testing::Test {
    web_testing::WebRoot web;
    std::string db = web.root.path() + "/kestrova.db";
    LoginState login;

    // The Server paths are static and outlive the test, so they are set again for each one. The
    // user name set here is the one expected in the log line.
    Writer() {
        testing_support::makeFixtureDb(db);
        Server::pathtos3so = testing_support::sqliteLibraryPath();
        Server::pathtoLogdir = "";
        login.passOk = true;
        login.valueAccess = 0;
        login.userName = "admin";
        login.sameOrigin = true;
    }
    std::string logText() const { return web_testing::programLog(web); }
    // Reads the data base apart from the DbCall under test, so a check sees what was stored and
    // not what the call reports.
    std::string sql(const std::string& statement) const { return testing_support::sqliteQuery(db, statement); }
};

TEST_F(Writer, LogsAStoredWriteWithItsStatementAndNoPassword) {
    // Used just as the message of the comparison below, to show the serial as it was before the
    // update.
    const std::string serial = sql("select Serial from t_Schet where idSchet = 1;");
    Replacement page(login);
    DbCall call(db);
    ASSERT_TRUE(call.open());
    // The serial holds an apostrophe and a semicolon on purpose: bound as a value it must be
    // stored unchanged, while the log has to show it as a quoted literal, 'O''Brien;'.
    EXPECT_TRUE(page.write(call, "Update t_Schet table", "UPDATE t_Schet SET Passw = ?, Serial = ? WHERE idSchet = ?",
                           {{"Passw", "S3cr3tPw"}, {"Serial", "O'Brien;"}, {"idSchet", 1}}));
    EXPECT_EQ("O'Brien;|S3cr3tPw", sql("select Serial, Passw from t_Schet where idSchet = 1;")) << serial;
    const std::string log = logText();
    EXPECT_NE(log.find("WebServer. User: admin"), std::string::npos) << log;
    EXPECT_NE(log.find("[info]:"), std::string::npos) << log;
    EXPECT_NE(log.find("Update t_Schet table performed successfully. With SQL: "
                       "UPDATE t_Schet SET Passw = ?, Serial = 'O''Brien;' WHERE idSchet = 1"),
              std::string::npos)
        << log;
    // The password is known to be stored by the check above, so its absence here shows that the
    // log left it out.
    EXPECT_EQ(log.find("S3cr3tPw"), std::string::npos);
}

TEST_F(Writer, AWriteTheDataBaseRefusesIsLoggedAsAFault) {
    Replacement page(login);
    DbCall call(db);
    ASSERT_TRUE(call.open());
    // The NOT NULL column gives the data base itself a reason to refuse the write: the statement
    // is well formed and fails on its value.
    sql("create table guarded (id integer primary key, v text not null);");
    // A default SqlValue binds as null, which the log shows as NULL.
    EXPECT_FALSE(page.write(call, "Insert into guarded", "INSERT INTO guarded (id, v) VALUES (?, ?)",
                            {{"id", 1}, {"v", tools::SqlValue()}}));
    EXPECT_EQ("0", sql("select count(*) from guarded;"));
    const std::string log = logText();
    // A refused write has to appear at error level with its statement, where a stored one is
    // logged as info.
    EXPECT_NE(log.find("[error]:"), std::string::npos) << log;
    EXPECT_NE(log.find("Insert into guarded attempt fault. With SQL: INSERT INTO guarded (id, v) VALUES (1, NULL)"),
              std::string::npos)
        << log;
}

}  // namespace

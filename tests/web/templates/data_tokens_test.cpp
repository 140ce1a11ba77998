// The dispatcher and the data tokens, through pages of a running Webpanel
// over loopback HTTP, on a fixture data base.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "loopback.h"
#include "sqlite_cli.h"
#include "temp_root.h"
#include "web_rig.h"

using web_testing::kTableStart;
using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

// Each test runs a Webpanel on a temporary document root, logs in as admin over HTTP, writes a
// small template with the tokens under test and compares the returned page with exact text.
// start() must come before page() and get(), which need its port and session id. Members are
// destroyed in reverse order, so the server goes before the root it serves. Brackets around a
// token make an empty answer visible as "[]".
struct Tokens : ::testing::Test {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    std::unique_ptr<RunningWebpanel> server;
    std::string sid;

    // The database, pages and configuration are written before the server is built from the root.
    // With withDatabase false the configuration still names fixture.db, but no such file is made.
    void start(bool withDatabase = true) {
        std::string db = web.root.path() + "/var/sd/db/fixture.db";
        web.root.makeDir("/var/sd/db");
        if (withDatabase) testing_support::makeFixtureDb(db);
        web.put("index.html", "START");
        web.put("testpass.html", "##testpass##");
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\nadmin:\tpw@0\n");
        server = std::make_unique<RunningWebpanel>(web);
        sid = web_testing::logIn(server->port(), "admin", "pw");
        // A fatal assertion leaves start() only: the calling test goes on, then with an empty sid.
        ASSERT_FALSE(sid.empty());
    }

    // The query is appended as it stands, so it brings its own "?" and the "&" that ends its last
    // pair. The template is written anew on every call, so one name can serve several texts.
    std::string page(const std::string& name, const std::string& text, const std::string& query = "") {
        web.put(name, text);
        return get(name + query).body;
    }

    Reply get(const std::string& path) { return web_testing::getPage(server->port(), sid, path); }
};

TEST_F(Tokens, ShowTableWritesHeaderRowsDashesForEmptyCellsAndEscapesValues) {
    start();
    // NULL and '' both come out as "-". The first SELECT names the columns, and the second adds a
    // row but no header.
    EXPECT_EQ(page("t.html", "##show_table SELECT 1 AS a, NULL AS b, '<i>' AS c UNION ALL SELECT 2, '', 'x'##"),
              std::string(kTableStart) +
                  "<tr align=center bgcolor=grey><td><b><font size=2>a</b></td><td><b><font size=2>b</b></td>"
                  "<td><b><font size=2>c</b></td></tr>"
                  "<tr align = center><td><font size=2>1</td>\n<td><font size=2>-</td>\n"
                  "<td><font size=2>&lt;i&gt;</td>\n</tr>\n"
                  "<tr align = center><td><font size=2>2</td>\n<td><font size=2>-</td>\n"
                  "<td><font size=2>x</td>\n</tr>\n</table>");
    // Without a row there is not even a header row, only the table's start and end.
    EXPECT_EQ(page("e.html", "##show_table SELECT 1 WHERE 0##"), std::string(kTableStart) + "</table>");
    // A query that cannot be read is a failed read, not a table without rows.
    EXPECT_EQ(page("bad.html", "##show_table SELEC nonsense##"), "Не удалось получить данные из БД.");
}

TEST_F(Tokens, DataTokensAnswerTheDatabaseFailureWhenTheFileIsMissing) {
    start(false);
    EXPECT_EQ(page("m.html", "[##show_table SELECT 1##][##show_pole SELECT 1##][##show_pole_schet Serial##]",
                   "?idSchet=1&"),
              "[Невозможно открыть файл базы данных!][Невозможно открыть файл базы данных!]"
              "[Невозможно открыть файл базы данных!]");
}

TEST_F(Tokens, MeterColumnIsBoundToTheRequestedMeterOnly) {
    start();
    // Serial and id are read with the same order and LIMIT 1, so both belong to one meter whatever
    // the fixture holds.
    std::string serial = page("s.html", "##show_pole SELECT Serial FROM t_Schet ORDER BY idSchet LIMIT 1##");
    std::string id = page("i.html", "##show_pole SELECT idSchet FROM t_Schet ORDER BY idSchet LIMIT 1##");
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(page("p.html", "##show_pole_schet Serial##", "?idSchet=" + id + "&"), serial);
    // Decoded, the value is the id followed by ' OR '1'='1. Pasted into the SQL it would match
    // every row; as one bound value it equals no idSchet.
    EXPECT_EQ(page("q.html", "[##show_pole_schet Serial##]", "?idSchet=" + id + "'+OR+'1'%3D'1&"), "[]");
    // Here the extra SQL stands in the column name, with "--" to cut off what follows; the answer
    // is empty, not another table's cell.
    EXPECT_EQ(page("r.html", "[##show_pole_schet Serial FROM t_Ports --##]", "?idSchet=" + id + "&"), "[]");
}

// A cell whose read failed was an empty cell. The two failures come from
// sessions of their own: the log writes a session's repeated line once in a gap.
TEST_F(Tokens, ACellWhoseReadFailedIsShownAndLoggedAsAFailedRead) {
    start();
    EXPECT_EQ(page("e.html", "[##show_pole SELECT Serial FROM t_Schet WHERE idSchet = -1##]"), "[]")
        << "no row is no failure";
    EXPECT_EQ(page("f.html", "[##show_pole SELECT Serial FROM t_NoSuchTable##]"), "[Не удалось получить данные из БД.]");
    testing_support::sqliteQuery(web.root.path() + "/var/sd/db/fixture.db",
                                 "ALTER TABLE t_Schet RENAME TO t_SchetGone;");
    sid = web_testing::logIn(server->port(), "admin", "pw");
    EXPECT_EQ(page("g.html", "[##show_pole_schet Serial##]", "?idSchet=1&"), "[Не удалось получить данные из БД.]");
    // One line comes from f.html and one from g.html; the empty answer of e.html adds none.
    EXPECT_EQ(testing_support::countOf(web_testing::programLog(web), "Error reading the cell of a template's query."),
              2u)
        << web_testing::programLog(web);
}

TEST_F(Tokens, IncludeKeepsThreeThousandBytesAndStopsAtAZeroByte) {
    start();
    std::string exact(3000, 'a');
    web.put("exact.txt", exact);
    web.put("long.txt", exact + "b");
    // The zero is appended as a char, since a literal with it inside would end there and lose the
    // tail.
    web.put("nul.txt", std::string("0123456789") + '\0' + "tail");
    EXPECT_EQ(page("inc.html", "[##include exact.txt##][##include long.txt##][##include nul.txt##][##include no.txt##]"),
              "[" + exact + "][" + exact + "][0123456789][]");
}

TEST_F(Tokens, GraphScriptsAreIncludedOnlyOnGraphPages) {
    start();
    web.put("jsgraph1.html", "GRAPH");
    EXPECT_EQ(page("g.html", "[##include jsgraph1.html##]", "?show=graph&"), "[GRAPH]");
    EXPECT_EQ(page("g.html", "[##include jsgraph1.html##]", "?show=table&"), "[]");
}

TEST_F(Tokens, DispatcherRulesForScriptsParametersAndUnknownTokens) {
    start();
    const char kScript[] = "<script type=\"text/javascript\" src=\"js/graph.js\"></script>";
    const struct {
        const char* query;
        const char* expected;
    } cases[] = {
        {"?show_mode=grp&", kScript},
        {"?show_mode=tab&", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page("js.html", "##add_js_script js/graph.js##", c.query), c.expected) << c.query;
    // An unknown command answers with the text after its first blank: "nosuch a b" gives "a b",
    // and "nosuch" alone gives nothing.
    EXPECT_EQ(page("u.html", "[##nosuch##][##nosuch a b##][##show x##][##close_Conf##]"), "[][a b][x][]");
    EXPECT_EQ(page("v.html", "[##show_param v##][##show_param none##]", "?v=<b>\"'&"), "[&lt;b&gt;&quot;&#39;][]");
}

}  // namespace

// The shipped pages of collected data, served by Webpanel from the fixture
// data base and used in Debian's headless chromium through playwright-core:
// the data table, the load-profile graph, the vector diagram and the log
// page, each reached through its form. Screenshots are kept below
// build/tests/browser-artefacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

// A 10-day and a 31-day period around the fixture's odd day.
const char kTenDays[] = "start_date=2023-06-10&end_date=2023-06-20";
// The end date is exclusive: 1 June up to 2 July is 31 days, so the last half hour asked for
// begins on 1 July at 23:30. That is the longest period the graph accepts.
const char kMonth[] = "start_date=2023-06-01&end_date=2023-07-02";

// Each test gets its own web root, holding a copy of the shipped pages and a fresh data base, so a
// test may change rows without touching another's. No server runs here: seen starts one when a
// page is wanted, after the test has put its data in place.
struct DataPages : ::testing::Test {
    // POSIX writes the offset with the opposite sign, so MSK-3 is three hours ahead of UTC. The
    // '-3 hours' in the SQL below relies on the same offset.
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    // Built from web.root, as is programLogs, so both must stay declared after web.
    std::string db = web.root.path() + "/var/sd/db/fixture.db";
    std::string programLogs = web.root.path() + "/programlogs/";

    void SetUp() override {
        fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        web.root.makeDir("/var/sd/db");
        testing_support::makeFixtureDb(db);
        const std::string relayConf = web.root.path() + "/Relaymaster.conf";
        testing_support::writeFile(relayConf, "pathtologdir:\t" + programLogs + "\n");
        // Written last, when the files it names have their paths. The admin password here is the
        // one seen hands to the browser script; change them together.
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\npathtorelayconf:\t" + relayConf + "\nadmin:\tpw@0\n");
    }

    // What the browser saw of the page after sending its form with query, in
    // the full interface (1) or the reduced one (0).
    std::string seen(const std::string& page, const std::string& query, const std::string& face = "1") {
        // Lives for this call only, so every call starts a server that reads the configuration and
        // data base as they are now, and stops it on return.
        RunningWebpanel server(web);
        const std::string artefacts = KESTROVA_BINARY_DIR "/tests/browser-artefacts";
        fs::create_directories(artefacts);
        // The script takes its arguments by position: address, login, password, page, query,
        // screenshot path, interface. The reduced interface gets its own file name, otherwise its
        // screenshot would overwrite that of the full one.
        testing_support::RunResult run = testing_support::runCaptured(
            "/usr/bin/node", {KESTROVA_SOURCE_DIR "/tests/web/browser/data_pages.js",
                              "http://127.0.0.1:" + std::to_string(server.port()) + "/", "admin", "pw", page, query,
                              artefacts + "/data_pages_" + page + (face == "1" ? "" : "_reduced") + ".png", face});
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
        // stand in a function returning a string. The caller's checks therefore still run after a
        // failure here.
        EXPECT_EQ(run.status, 0) << run.output;
        // Holds for every page opened through seen, so the tests need not look for script errors
        // themselves.
        EXPECT_NE(run.output.find("\"errors\":[]"), std::string::npos) << run.output;
        return run.output;
    }

    std::string shell(const std::string& sql) { return testing_support::sqliteQuery(db, sql); }

    // "DT >= a AND DT < b" of local dates written YYYY-MM-DD.
    static std::string between(const std::string& column, const std::string& from, const std::string& to) {
        // SQLite reads a bare date as midnight UTC; taking off three hours gives local midnight.
        // For 2023-06-10 the bound is 9 June 21:00 UTC. The upper bound is excluded, as the end
        // date of the pages is.
        return column + " >= strftime('%s', '" + from + "', '-3 hours') AND " + column + " < strftime('%s', '" + to +
               "', '-3 hours')";
    }
};

// Reads the number behind the first occurrence of label, stopping at the first character that is
// no digit: "points":1487, gives 1487. A missing label gives -1, which fails the comparisons made
// with it; a label followed by something other than a number makes stol throw.
long numberAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::stol(text.substr(at + label.size()));
}

TEST_F(DataPages, TheTableOfTenDaysOfProfileListsEveryIntervalOfTheDirection) {
    std::string out = seen("table", std::string("idSchet=1&nameTable=d_GR&Dr=1&show=table&") + kTenDays);
    std::string rows = shell("SELECT count(*) FROM d_GR WHERE idFiders = 1 AND Dr = 1 AND " +
                             between("DT", "2023-06-10", "2023-06-20"));
    // Pinning the count keeps the test from passing when the query and the page are both empty.
    EXPECT_EQ(rows, "479") << "ten days of 48 intervals less the odd day's missing 12:30";
    // The comma ends the number, so 479 cannot match the beginning of a longer one such as 4790.
    EXPECT_NE(out.find("\"rows\":" + rows + ","), std::string::npos) << out;
    EXPECT_NE(out.find("\"header\":[\"Фидер\",\"Дата\",\"Время\",\"Направление\","), std::string::npos) << out;
    // The row starting exactly at local midnight of 10 June, which the page has to show first. Its
    // value stays text, so the page must print the digits the sqlite3 shell prints.
    std::string first = shell("SELECT VAL FROM d_GR WHERE idFiders = 1 AND Dr = 1 AND DT = strftime('%s', "
                              "'2023-06-10', '-3 hours')");
    // The first cell joins the feeder's number and name with two spaces, and the time cell runs
    // from the row's DT to half an hour later.
    EXPECT_NE(out.find("\"first\":[\"1  " + shell("SELECT NameFider FROM t_Fiders WHERE idFiders = 1") +
                       "\",\"10.06.2023\",\"00:00:00 - 00:30:00\",\"A+\",\"" + first + "\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"last\":[\"1  "), std::string::npos) << out;
    // With 20 June excluded, the closing interval starts on 19 June at 23:30 and its end wraps to
    // 00:00:00 under the same date.
    EXPECT_NE(out.find("\"19.06.2023\",\"23:30:00 - 00:00:00\",\"A+\""), std::string::npos) << out;
    EXPECT_EQ(out.find("Слишком много данных"), std::string::npos) << out;
}

// The parameter is the face argument of seen, so the same expectations are checked in both
// interfaces.
struct DataPagesInBothInterfaces : DataPages, ::testing::WithParamInterface<const char*> {};

TEST_P(DataPagesInBothInterfaces, TheGraphDrawsEveryProfileValueOfTheMonthAndZoomsToAStretch) {
    std::string out = seen("graph", std::string("idSchet=1&nameTable=d_GR&Dr=1&show=graph&") + kMonth, GetParam());
    // One row of five figures, which the shell parts with |. Times are multiplied by 1000 because
    // the page's script works in milliseconds while DT holds seconds.
    std::string expected = shell("SELECT count(*), sum(VAL), min(DT) * 1000, max(DT) * 1000, max(VAL) FROM d_GR "
                                 "WHERE idFiders = 1 AND Dr = 1 AND " + between("DT", "2023-06-01", "2023-07-02"));
    std::smatch figures;
    // The groups are count, sum, first time, last time and highest value. They point into
    // expected, which must therefore outlive figures unchanged.
    ASSERT_TRUE(std::regex_match(expected, figures, std::regex("(\\d+)\\|([\\d.]+)\\|(\\d+)\\|(\\d+)\\|([\\d.]+)")))
        << expected;
    EXPECT_EQ(figures[1].str(), "1487") << "31 days of 48 intervals less the odd day's missing 12:30";
    EXPECT_EQ(numberAfter(out, "\"points\":"), 1487) << out;
    // The script got the [DT*1000, VAL] pairs of the data base.
    EXPECT_NE(out.find("\"first\":[" + figures[3].str() + ","), std::string::npos) << out;
    EXPECT_NE(out.find("\"last\":[" + figures[4].str() + ","), std::string::npos) << out;
    std::smatch sum;
    ASSERT_TRUE(std::regex_search(out, sum, std::regex("\"sum\":([\\d.]+)"))) << out;
    // The sum catches a wrong value in the middle of the month, which the count and the two end
    // points would miss. Compared as doubles, because the two sides may write the same number with
    // different digits.
    EXPECT_DOUBLE_EQ(std::stod(sum[1].str()), std::stod(figures[2].str()));

    // Drawn: axes, grid, labels and a line of the profile's colour.
    EXPECT_GT(numberAfter(out, "\"drawn\":"), 5000) << out;
    EXPECT_GT(numberAfter(out, "\"line\":{\"count\":"), 2000) << out;
    double highest = std::stod(figures[5].str());
    // A stream writes a double with six significant digits and no trailing zeros, so 12.50 becomes
    // 12.5; the caption has to show the highest value in that form.
    std::ostringstream caption;
    caption << "01.06.2023 00:00 – 01.07.2023 23:30: значений 1487, наибольшее " << highest;
    EXPECT_NE(out.find("\"caption\":\"" + caption.str() + "\""), std::string::npos) << out;

    // A drag across a fifth of the canvas shows that stretch alone; the button the whole month again.
    std::smatch stretch;
    // The [^"]* cannot leave the quoted caption, so the count is taken from the zoomed caption and
    // not from a later one.
    ASSERT_TRUE(std::regex_search(out, stretch, std::regex("\"zoomed\":\"[^\"]*значений (\\d+)"))) << out;
    long shown = std::stol(stretch[1].str());
    // A fifth of 1487 values is about 297. The bounds, 100 and 743, leave room for where the drag
    // lands, yet fail if nothing was zoomed or almost nothing is left.
    EXPECT_GT(shown, 100) << out;
    EXPECT_LT(shown, 1487 / 2) << out;
    EXPECT_NE(out.find("\"whole\":\"" + caption.str() + "\""), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Interfaces, DataPagesInBothInterfaces, ::testing::Values("1", "0"),
                         [](const auto& info) { return std::string(info.param) == "1" ? "Full" : "Reduced"; });

// A graph that cannot be drawn leaves its text and no broken script; one
// without rows says so on the page, and a page without dates asks for them.
TEST_F(DataPages, AGraphWithoutDataSaysWhyWithoutAScriptError) {
    const struct {
        std::string query;
        std::string text;
        // 0 where the page answers with text alone, 1 where the graph page is built but finds no
        // rows to draw. The too-long case, 1 June to 3 July, is 32 days, one more than kMonth.
        int canvases;
    } cases[] = {
        {std::string("idSchet=1&nameTable=d_multim&Dr=1&show=graph&") + kMonth,
         "Для данной таблицы не предусмотрено графического режима", 0},
        {"idSchet=1&nameTable=d_GR&Dr=1&show=graph&start_date=2023-06-01&end_date=2023-07-03",
         "Период времени для этих данных не может превышать 31 день!", 0},
        {std::string("idSchet=1&nameTable=d_GR&Dr=all&show=graph&") + kMonth,
         "Нет данных для графика: выберите одно направление и период, за который есть данные.", 1},
        // Opened without dates, the page asks for a period instead of calling it too long.
        {"idSchet=1&nameTable=d_GR&Dr=1&show=graph", "Укажите период: дату начала и дату окончания, не более 31 дня.",
         0},
        {"idSchet=1&nameTable=d_GR&Dr=1&show=table", "Укажите период: дату начала и дату окончания, не более 10 дней.",
         0},
        {"idSchet=1&nameTable=d_multim&Dr=all&show=table&end_date=2023-06-16",
         "Укажите период: дату начала и дату окончания, не более 10 дней.", 0},
    };
    for (const auto& c : cases) {
        std::string out = seen("refusal", c.query);
        EXPECT_NE(out.find(c.text), std::string::npos) << c.query << "\n" << out;
        EXPECT_NE(out.find("\"canvases\":" + std::to_string(c.canvases)), std::string::npos) << c.query << "\n" << out;
    }
}

// SQLite keeps an infinite value, which the data text writes as inf: that
// point is left out, the others drawn.
TEST_F(DataPages, AnInfiniteProfileValueIsLeftOutOfTheGraph) {
    // 9e999 is beyond the range of a double, so SQLite stores infinity. One of the 479 values of
    // the ten days is changed, which leaves 478 to draw.
    shell("UPDATE d_GR SET VAL = 9e999 WHERE idFiders = 1 AND Dr = 1 AND DT = strftime('%s', '2023-06-12 10:00', "
          "'-3 hours')");
    std::string out = seen("refusal", std::string("idSchet=1&nameTable=d_GR&Dr=1&show=graph&") + kTenDays);
    EXPECT_NE(out.find(": значений 478, наибольшее "), std::string::npos) << out;
    EXPECT_NE(out.find("\"canvases\":1"), std::string::npos) << out;
}

TEST_F(DataPages, TheVectorDiagramDrawsThePhaseAnglesOfTheChosenMeasurement) {
    std::string out = seen("vector", "idSchet=1&start_date=2023-06-15&end_date=2023-06-16");
    auto rows = testing_support::sqliteRows(
        db, "SELECT PFANGA, PFANGB, PFANGC, PHANGB, PHANGC FROM d_multim WHERE idFiders = 1 AND " +
                between("dt", "2023-06-15", "2023-06-16") + " ORDER BY dt");
    // Stops the test here on a wrong count, since rows[0] and rows[1] are read below.
    ASSERT_EQ(rows.size(), 48u);
    // An option's value is the five angles parted by single spaces, in the column order of the
    // SELECT above and with the digits of the data base.
    auto value = [&](size_t i) {
        return rows[i][0] + " " + rows[i][1] + " " + rows[i][2] + " " + rows[i][3] + " " + rows[i][4];
    };
    EXPECT_NE(out.find("\"options\":[[\"" + value(0) + "\",\"15.06.2023 00:00:00\"],[\"" + value(1) +
                       "\",\"15.06.2023 00:30:00\"]"),
              std::string::npos)
        << out;
    EXPECT_EQ(numberAfter(out, "\"count\":"), 48) << out;

    // The caption shows angles as numbers, not as stored text: 30.0 in the data base reads 30
    // there, while the option's value keeps 30.0.
    auto degrees = [](const std::string& text) {
        std::ostringstream shown;
        shown << std::stod(text);
        return shown.str();
    };
    EXPECT_NE(out.find("\"caption\":\"15.06.2023 00:00:00: φA " + degrees(rows[0][0]) + "°, φB " +
                       degrees(rows[0][1]) + "°, φC " + degrees(rows[0][2]) + "°, угол (Ua, Ub) " +
                       degrees(rows[0][3]) + "°, угол (Ua, Uc) " + degrees(rows[0][4]) + "°\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"second\":\"15.06.2023 00:30:00: φA " + degrees(rows[1][0]) + "°"), std::string::npos)
        << out;

    // Ua and Ia near the top, Ub (120°) to the lower right, Uc (240°) to the lower left.
    std::smatch phase;
    // Expected side of the diagram's centre for each phase. Canvas y grows downwards, so a
    // positive y is below. The right field is not consulted for a centred phase.
    const struct {
        const char* name;
        bool right;
        bool below;
        bool centred;
    } places[] = {{"a", false, false, true}, {"b", true, true, false}, {"c", false, true, false}};
    for (const auto& place : places) {
        ASSERT_TRUE(std::regex_search(
            out, phase, std::regex(std::string("\"") + place.name + "\":\\{\"count\":(\\d+),\"x\":(-?\\d+),\"y\":(-?\\d+)")))
            << out;
        EXPECT_GT(std::stol(phase[1].str()), 300) << place.name;
        long x = std::stol(phase[2].str());
        long y = std::stol(phase[3].str());
        // Phase a points almost straight up, where the sign of x could fall either way; it only
        // has to lie nearer the vertical than the horizontal.
        if (place.centred) EXPECT_LT(std::abs(x), std::abs(y)) << place.name << " " << out;
        else EXPECT_EQ(x > 0, place.right) << place.name << " " << out;
        EXPECT_EQ(y > 0, place.below) << place.name << " " << out;
    }
}

TEST_F(DataPages, TheLogPageShowsTheDaysLinesColouredAndAsText) {
    // The directory writes the day with underscores, the form's query with dashes.
    fs::create_directories(programLogs + "2023_06_15");
    testing_support::writeFile(programLogs + "2023_06_15/Pollworker_id01.log",
                               "10:00:01 [info] Poll started\r\n"
                               "10:00:02 [warning] Slow answer\r\n"
                               "10:00:03 [error] Meter <img src=x onerror=window.__xss=1> & <b>1</b>\r\n"
                               "10:00:04 [fatal error] Stopped\r\n"
                               "10:00:05 [debug] Frame\r\n");
    std::string out = seen("log", "date=2023-06-15&idPorts=1");
    // The third line's markup must arrive as text: no image element is made and its onerror
    // handler does not run.
    EXPECT_NE(out.find("\"ran\":false,\"images\":0"), std::string::npos) << out;
    // Colours as the browser computes them: rgb(205, 102, 0) is the #CD6600 of the log table. Only
    // the fatal error is bold, and a tag without a colour of its own stays black.
    const char* rows[] = {
        "{\"text\":\"10:00:01 [info] Poll started\",\"colour\":\"rgb(0, 100, 0)\",\"strong\":false}",
        "{\"text\":\"10:00:02 [warning] Slow answer\",\"colour\":\"rgb(205, 102, 0)\",\"strong\":false}",
        "{\"text\":\"10:00:03 [error] Meter <img src=x onerror=window.__xss=1> & <b>1</b>\",\"colour\":\"rgb(255, 0, "
        "0)\",\"strong\":false}",
        "{\"text\":\"10:00:04 [fatal error] Stopped\",\"colour\":\"rgb(139, 0, 0)\",\"strong\":true}",
        "{\"text\":\"10:00:05 [debug] Frame\",\"colour\":\"rgb(0, 0, 0)\",\"strong\":false}",
    };
    std::string all = "\"rows\":[";
    // Joins the rows with commas as the script's output does. The bracket added in the check
    // closes the list, so a sixth row would fail it.
    for (const char* row : rows) all += std::string(all.back() == '[' ? "" : ",") + row;
    EXPECT_NE(out.find(all + "]"), std::string::npos) << out;
}

}  // namespace

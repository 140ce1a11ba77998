// The stored-data table, the load-profile graph and the vector-diagram
// options, through pages of a running Webpanel over loopback HTTP, on the
// fixture data base.
#include <gtest/gtest.h>

#include <ctime>
#include <list>
#include <memory>
#include <regex>
#include <string>

#include "data/graph.h"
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

// The page adds this note straight after the table when a period holds more rows than it shows.
// Tests compare it byte for byte, so the text and its UTF-8 encoding matter.
const char kTooMuch[] = "Слишком много данных, попробуйте задать меньший промежуток времени!";

// The search resumes one byte past the start of each match, so overlapping matches count too: "aa"
// is found twice in "aaa". The part must not be empty, as an empty one matches at every position.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// "start_date=...&start_time=..." of a local time.
std::string formMoment(const std::string& prefix, long time) {
    std::time_t seconds = time;
    std::tm parts{};
    // Breaks the time down in the process's time zone, so the result depends on the zone the
    // fixture pins.
    localtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "_date=%Y-%m-%d&", &parts);
    std::string form = prefix + text;
    // The doubled percent signs leave a literal %3A, the colon as a query string carries it:
    // 10:00:00 becomes 10%3A00%3A00. The closing & lets these pieces be joined without further
    // separators.
    std::strftime(text, sizeof text, "_time=%H%%3A%M%%3A%S&", &parts);
    return form + prefix + text;
}

// Member order matters. The zone is pinned before oddDay is worked out, so that midnight is one at
// UTC+3, and web comes before db, which is built from its path. The server is declared after web
// and so is stopped before the document root goes away.
struct StoredData : ::testing::Test {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    // A pointer, because the server can start only once SetUp has written the database, the pages
    // and the configuration.
    std::unique_ptr<RunningWebpanel> server;
    std::string db = web.root.path() + "/var/sd/db/fixture.db";
    std::string sid;
    const long oddDay = fixture::localMidnight(fixture::kOddDay);

    // Everything the server reads is put in place before it starts, and the login comes last
    // because it needs the running server. A failed assertion here keeps the test's body from
    // running with an empty session.
    void SetUp() override {
        web.root.makeDir("/var/sd/db");
        testing_support::makeFixtureDb(db);
        web.put("testpass.html", "##testpass##");
        // The page is nothing but the token, so its body is exactly what the token gives and can
        // be compared whole.
        web.put("data.html", "##show_dataFromSchet##");
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\nadmin:\tpw@0\n");
        server = std::make_unique<RunningWebpanel>(web);
        sid = web_testing::logIn(server->port(), "admin", "pw");
        ASSERT_FALSE(sid.empty());
    }

    Reply get(const std::string& path) { return web_testing::getPage(server->port(), sid, path); }

    std::string data(const std::string& query) { return get("data.html?" + query).body; }

    // The tests rely on the start belonging to the period and the end not: a day from midnight to
    // midnight holds 48 half hours, without the one that begins the next day.
    std::string period(long from, long to) { return formMoment("start", from) + formMoment("end", to); }

    // Asks the database directly, past the server, for the values a page is expected to show.
    // Columns come separated by a vertical bar.
    std::string shell(const std::string& sql) { return testing_support::sqliteQuery(db, sql); }
};

TEST_F(StoredData, ProfileRowShowsCaptionsFeederNameDirectionAndItsIntervalTimes) {
    long ten = oddDay + 10 * 3600;
    // The product with ki_h is computed by SQLite, so the test holds no figures of its own that
    // would have to follow the fixture data.
    std::string value = shell("SELECT VAL, VAL * ki_h, NameFider FROM d_GR a, t_Fiders b WHERE a.idFiders = 1 AND "
                              "b.idFiders = 1 AND Dr = 1 AND DT = " + std::to_string(ten));
    std::smatch cells;
    // The pattern allows exactly two bars, so a query that finds no row or several fails here,
    // before its cells are used below.
    ASSERT_TRUE(std::regex_match(value, cells, std::regex("([^|]*)\\|([^|]*)\\|([^|]*)")));
    // Half an hour from 10:00 holds a single interval. Were the end included, the row of 10:30
    // would show as well.
    EXPECT_EQ(data("idSchet=1&nameTable=d_GR&Dr=1&" + period(ten, ten + 1800)),
              std::string(kTableStart) +
                  "<tr align=center bgcolor=grey><td><b><font size=2>Фидер</b></td>"
                  "<td><b><font size=2>Дата</b></td><td><b><font size=2>Время</b></td>"
                  "<td><b><font size=2>Направление</b></td>"
                  "<td><b><font size=2>Потребление.<br>(кВт*ч, кВар*ч) без коэф.</b></td>"
                  "<td><b><font size=2>Потребление<br>(кВт*ч, кВар*ч) с коэф.</b></td></tr>"
                  "<tr align = center><td><font size=2>1  " + cells[3].str() + "</td>\n"
                  "<td><font size=2>15.06.2023</td>\n<td><font size=2>10:00:00 - 10:30:00</td>\n"
                  "<td><font size=2>A+</td>\n<td><font size=2>" + cells[1].str() + "</td>\n"
                  "<td><font size=2>" + cells[2].str() + "</td>\n</tr>\n</table>");
}

TEST_F(StoredData, EachTableListsItsRowsInTimeOrderWithItsOwnCellFormats) {
    std::string day = period(oddDay, oddDay + 86400);
    std::string profile = data("idSchet=1&nameTable=d_GR&Dr=all&" + day);
    // 48 intervals on 4 channels, less the missing 12:30 and channel 3's four.
    EXPECT_EQ(countOf(profile, "<tr align = center>"), 4u * 47 - 4);
    // Each time is looked up at its first appearance, and the day's last interval is written as
    // ending at 00:00:00.
    EXPECT_LT(profile.find("00:00:00 - 00:30:00"), profile.find("23:30:00 - 00:00:00"));
    // The full 47 show that this direction is not channel 3, which lacks four intervals more.
    EXPECT_EQ(countOf(profile, "<td><font size=2>R-</td>"), 47u);

    std::string multim = data("idSchet=1&nameTable=d_multim&Dr=1&" + day);
    EXPECT_EQ(countOf(multim, "<tr align = center>"), 48u) << "Dr is ignored";
    EXPECT_NE(multim.find("<td><b><font size=2>Угол(Ua, Ub)</b></td>"), std::string::npos);
    EXPECT_LT(multim.find("15.06.2023 00:00:00"), multim.find("15.06.2023 23:30:00"));

    std::string journal = data("idSchet=1&nameTable=d_Jurnal&" + day);
    EXPECT_NE(journal.find("<td><font size=2>15.06.2023 09:20:30</td>"), std::string::npos);
    EXPECT_EQ(countOf(journal, "<tr align = center>"), 3u);

    // With Dr=2 only A- rows may come, so the count of A+ cells below proves the filter works on
    // this table, unlike on d_multim.
    std::string readings = data("idSchet=1&nameTable=d_AUTOREAD&Dr=2&" + day);
    EXPECT_NE(readings.find("<td><b><font size=2>Тариф общий</b></td>"), std::string::npos);
    EXPECT_NE(readings.find("<td><font size=2>15.06.2023 00:00:00</td>\n<td><font size=2>A-</td>"),
              std::string::npos);
    EXPECT_EQ(countOf(readings, "<td><font size=2>A+</td>"), 0u);
}

TEST_F(StoredData, FormFaultsGiveTheirTextsAndLogLines) {
    std::string day = period(oddDay, oddDay + 86400);
    // The limits are tried one second over: 864001 is ten days and a second. An end before the
    // start gets the same text for d_GR, while d_Jurnal, which has no ten-day limit, gives an
    // empty table. An unknown table gives an empty page, and an unknown direction a table without
    // rows.
    const struct {
        std::string query;
        std::string expected;
    } cases[] = {
        {"idSchet=1&nameTable=t_Users&" + day, ""},
        {"nameTable=d_GR&" + day, "Не удалось получить данные из БД."},
        {"idSchet=77&nameTable=d_GR&" + day, "Не удалось получить данные из БД."},
        {"idSchet=1&nameTable=d_GR&start_date=2023-13-40&end_date=2023-06-16&", "Неправильно введены даты!"},
        {"idSchet=1&nameTable=d_multim&" + period(oddDay, oddDay + 864001),
         "Период времени для этих данных не может превышать 10 дней!"},
        {"idSchet=1&nameTable=d_GR&" + period(oddDay, oddDay - 1),
         "Период времени для этих данных не может превышать 10 дней!"},
        {"idSchet=1&nameTable=d_GR&end_date=2023-06-16&", "Укажите период: дату начала и дату окончания, не более 10 дней."},
        {"idSchet=1&nameTable=d_GR&", "Укажите период: дату начала и дату окончания, не более 10 дней."},
        {"idSchet=1&nameTable=d_Jurnal&" + period(oddDay, oddDay - 1), std::string(kTableStart) + "</table>"},
        {"idSchet=1&nameTable=d_GR&Dr=x&" + day, std::string(kTableStart) + "</table>"},
    };
    for (const auto& c : cases) EXPECT_EQ(data(c.query), c.expected) << c.query;
    // Read after all the cases, since one server has served them all. A missing idSchet and an
    // unknown one look the same on the page, but the log holds two different lines.
    std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("Read data from meter attempt fault. Meter not found."), std::string::npos);
    EXPECT_NE(log.find("Read data from meter attempt fault. Fider not found."), std::string::npos);
}

TEST_F(StoredData, ShortDatesCountAsNotGivenAndTenDaysExactlyAreShown) {
    // The start date has eight characters instead of ten. Had it been taken as 5 January, the
    // event of 1 January looked for below would be left out.
    std::string journal = data("idSchet=1&nameTable=d_Jurnal&start_date=2023-1-5&" + formMoment("end", oddDay));
    EXPECT_NE(journal.find("<td><font size=2>01.01.2023 01:10:00</td>"), std::string::npos);
    // 864000 seconds are exactly ten days, the longest period accepted, and at 48 rows a day give
    // 480.
    std::string tenDays = data("idSchet=1&nameTable=d_multim&" + period(oddDay - 864000, oddDay));
    EXPECT_EQ(countOf(tenDays, "<tr align = center>"), 480u);
    EXPECT_EQ(tenDays.find(kTooMuch), std::string::npos);
}

TEST_F(StoredData, RowCapShowsTheFirst1001RowsOfThePeriodThenTheNote) {
    // The 1,002nd event of feeder 1 from the start of the data on.
    long last = std::stol(shell("SELECT dt FROM d_Jurnal WHERE idFiders = 1 ORDER BY dt LIMIT 1 OFFSET 1001"));
    // The end is not part of the period, so ending at the 1,002nd event leaves exactly 1,001 rows,
    // which still fit without the note.
    std::string all1001 = data("idSchet=1&nameTable=d_Jurnal&" + formMoment("end", last));
    EXPECT_EQ(countOf(all1001, "<tr align = center>"), 1001u);
    EXPECT_EQ(all1001.find(kTooMuch), std::string::npos);
    // One second more takes in the 1,002nd event. The table must stay as it was, with only the
    // note added after it.
    std::string capped = data("idSchet=1&nameTable=d_Jurnal&" + formMoment("end", last + 1));
    EXPECT_EQ(countOf(capped, "<tr align = center>"), 1001u);
    EXPECT_EQ(capped.substr(capped.size() - std::string(kTooMuch).size()), kTooMuch);
    EXPECT_EQ(capped.substr(0, capped.size() - std::string(kTooMuch).size()), all1001);
    EXPECT_NE(all1001.find("<td><font size=2>01.01.2023 01:10:00</td>"), std::string::npos);
}

TEST(GraphArray, ElementsAreMillisecondsAndDefaultFormattedFloats) {
    std::list<DGR> rows(3);
    const float values[] = {12.5f, 0.001f, 1e6f};
    int i = 0;
    for (DGR& row : rows) {
        // The counter moves on only in the next line, so both fields of a row use the same index.
        // The first time is 10:00 on 15.06.2023 at UTC+3, the others half an hour apart.
        row.DT = 1686812400 + 1800 * i;
        row.VAL = values[i++];
    }
    // Seconds become milliseconds by a factor of 1000, and a million comes out as 1e+06, the
    // six-digit default form of a float.
    EXPECT_EQ(Graph(&rows).getGraphArrayForZoom(),
              "[1686812400000, 12.5],[1686814200000, 0.001],[1686816000000, 1e+06]");
    std::list<DGR> none;
    EXPECT_EQ(Graph(&none).getGraphArrayForZoom(), "");
}

TEST_F(StoredData, GraphHoldsOneElementPerProfileRowOfTheDirection) {
    long from = oddDay - 20 * 86400;
    // 2678400 seconds are 31 days, the longest period a graph accepts; one second more is refused
    // in the test of the faults.
    std::string graph = data("show=graph&idSchet=1&nameTable=d_GR&Dr=3&" + period(from, from + 2678400));
    std::string rows = shell("SELECT count(*) FROM d_GR WHERE idFiders = 1 AND Dr = 3 AND DT >= " +
                             std::to_string(from) + " AND DT < " + std::to_string(from + 2678400));
    EXPECT_EQ(countOf(graph, "["), std::stoul(rows));
    // Appending 000 to the seconds as text gives the milliseconds without arithmetic, in the form
    // the graph's elements have.
    std::string first = shell("SELECT DT || '000, ' || VAL FROM d_GR WHERE idFiders = 1 AND Dr = 3 AND DT >= " +
                              std::to_string(from) + " ORDER BY DT LIMIT 1");
    EXPECT_EQ(graph.substr(0, first.size() + 1), "[" + first);
    // Elements are joined by commas with none at the end, so n rows have n - 1 joints.
    EXPECT_EQ(countOf(graph, "],["), std::stoul(rows) - 1);
    EXPECT_EQ(graph.back(), ']');
}

TEST_F(StoredData, GraphFaultsBeginWithTheScriptCloserAndLeaveOutTheGraphScripts) {
    web.put("jsgraph1.html", "GRAPH");
    // What stands after the bar tells whether the include was carried out: GRAPH if it was,
    // nothing after a fault.
    web.put("graph.html", "##show_dataFromSchet##|##include jsgraph1.html##");
    auto graph = [&](const std::string& query) { return get("graph.html?show=graph&" + query).body; };
    std::string day = period(oddDay, oddDay + 86400);
    // Only faults of the form suppress the scripts. Dr=all, an unknown meter and an unknown table
    // give no elements and no message, yet the scripts still follow.
    const struct {
        std::string query;
        std::string expected;
    } cases[] = {
        {"idSchet=1&nameTable=d_multim&Dr=1&" + day,
         "</script><br>Для данной таблицы не предусмотрено графического режима|"},
        {"idSchet=1&nameTable=d_GR&Dr=1&" + period(oddDay, oddDay + 2678401),
         "</script><br>Период времени для этих данных не может превышать 31 день!|"},
        {"idSchet=1&nameTable=d_GR&Dr=1&start_date=2023-13-01&", "</script><br>Неправильно введены даты!|"},
        {"idSchet=1&nameTable=d_GR&Dr=1&",
         "</script><br>Укажите период: дату начала и дату окончания, не более 31 дня.|"},
        {"idSchet=1&nameTable=d_GR&Dr=all&" + day, "|GRAPH"},
        {"idSchet=77&nameTable=d_GR&Dr=1&" + day, "|GRAPH"},
        {"idSchet=1&nameTable=other&Dr=1&" + day, "|GRAPH"},
    };
    for (const auto& c : cases) EXPECT_EQ(graph(c.query), c.expected) << c.query;
}

TEST_F(StoredData, VectorOptionsCarryFiveAnglesWithNominalPlacesForPhasesWithVoltage) {
    web.put("vector.html", "##show_optionForVectorDiagr##");
    // The first row is at 01:00 and has voltage on phase B only, the second at 01:30 on phase C
    // only. Both store 0 for the two angles between phases: where there is voltage the option says
    // 120 or 240, elsewhere the stored 0.0.
    long t = oddDay + 3600;
    // Meter 5 on feeder 4 has no data of its own.
    shell("INSERT INTO d_multim (idFiders, dt, UB, UC, PFANGA, PFANGB, PFANGC, PHANGB, PHANGC) VALUES "
          "(4, " + std::to_string(t) + ", 230, 0, 15.5, 16, 17, 0, 0), (4, " + std::to_string(t + 1800) +
          ", 0, 231, 1, 2, 3, 0, 0)");
    auto options = [&](const std::string& query) { return get("vector.html?" + query).body; };
    EXPECT_EQ(options("idSchet=5&start_date=2023-06-15&end_date=2023-06-16&"),
              "<option value=\"15.5 16.0 17.0 120 0.0\">15.06.2023 01:00:00</option>\n"
              "<option value=\"1.0 2.0 3.0 0.0 240\">15.06.2023 01:30:00</option>\n");
    // Equal dates make an empty period, since both mean midnight. A short date is an error here,
    // whereas the data table takes it as not given.
    const struct {
        const char* query;
        const char* expected;
    } cases[] = {
        {"idSchet=5&start_date=2023-06-15&end_date=2023-06-15&", ""},
        {"idSchet=5&start_date=2023-06-15&", ""},
        {"", ""},
        {"idSchet=5&start_date=2023-06-32&end_date=2023-06-16&", "<option disabled>Неправильно введены даты!</option>"},
        {"idSchet=5&start_date=2023-6-1&end_date=2023-06-16&", "<option disabled>Неправильно введены даты!</option>"},
        {"idSchet=77&start_date=2023-06-15&end_date=2023-06-16&", "<option disabled>Нет фидера!</option>"},
    };
    for (const auto& c : cases) EXPECT_EQ(options(c.query), c.expected) << c.query;
    std::string fixtureDay = options("idSchet=1&start_date=2023-06-15&end_date=2023-06-16&");
    EXPECT_EQ(countOf(fixtureDay, "<option value="), 48u);
    // Here the angles between phases carry a decimal, unlike the bare 120 and 240 filled in above
    // for a stored zero.
    EXPECT_TRUE(std::regex_search(fixtureDay, std::regex("^<option value=\"[0-9.]+ [0-9.]+ [0-9.]+ 120.0 240.0\">"
                                                         "15.06.2023 00:00:00</option>\n")));
}

}  // namespace

// Reads of the pages while another program holds the data base: a lock that
// begins between a page's first statements and its rows is waited out at
// every step as a query's prepare is, and one past the data-base layer's
// waits is shown and logged as a failed read, never as an empty page or a
// damaged table. In-process on the fixture data base, with the lock taken by
// the sqlite3 shell the moment the page's row statement begins to run.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dbman_fixture.h"
#include "http/floodedwarning.h"
#include "statement_lock.h"
#include "writer_rig.h"

using testing_support::LockAtStatement;
using web_testing::WriterRig;

namespace {

const char kReadFailed[] = "Не удалось получить данные из БД.";
const char kLockedNote[] = " The data base stayed locked by another program.";
// Just past the second SQLite waits on its own, and past one of the layer's tries.
const long kPastSqlitesOwnWait = 1500;
const long kPastOneTry = 7000 + 100;
// Reads a gap apart: the log writes a session's repeated line once in a gap.
const long kGapApart = FloodedWarning::kGap.count();

struct PageRead {
    const char* what;
    const char* token;
    RequestParams params;
    const char* rowStatement;  // a part of the text of the statement that reads the rows
    std::function<void(const std::string& html, WriterRig& rig)> fullRows;
    const char* logged;  // the error line, without the lock's note
    // The lists of meters and groups close their table after a failed read.
    const char* afterFailure = "";
};

void expectRowsOfEveryMeter(const std::string& html, const char* perRow, WriterRig& rig) {
    EXPECT_EQ(std::to_string(testing_support::countOf(html, perRow)), rig.sql("SELECT count(*) FROM t_Schet;")) << html;
}

struct LockedReads : WriterRig {};

const std::vector<PageRead>& pageReads() {
    static const std::vector<PageRead> reads = {
        {"stored-data table",
         "show_dataFromSchet",
         {{"nameTable", "d_GR"}, {"idSchet", "1"}, {"Dr", "all"}, {"start_date", "2023-06-15"},
          {"end_date", "2023-06-16"}},
         "JOIN d_GR a",
         [](const std::string& html, WriterRig& rig) {
             const long from = testing_support::localTime(2023, 6, 15);
             EXPECT_EQ(std::to_string(testing_support::countOf(html, "<tr align = center>")),
                       rig.sql("SELECT count(*) FROM d_GR WHERE idFiders = 1 AND DT >= " + std::to_string(from) +
                               " AND DT < " + std::to_string(from + 86400) + ";"));
             EXPECT_NE(html.find("</table>"), std::string::npos);
         },
         "Error reading data from meter. Table: d_GR."},
        {"a template's table",
         "show_table SELECT idSchet, Serial FROM t_Schet ORDER BY idSchet",
         {},
         "FROM t_Schet ORDER BY idSchet",
         [](const std::string& html, WriterRig& rig) { expectRowsOfEveryMeter(html, "<tr align = center>", rig); },
         "Error reading the rows of a table."},
        {"vector-diagram options",
         "show_optionForVectorDiagr",
         {{"idSchet", "1"}, {"start_date", "2023-06-15"}, {"end_date", "2023-06-16"}},
         "FROM d_multim",
         [](const std::string& html, WriterRig&) { EXPECT_EQ(testing_support::countOf(html, "<option value="), 48u) << html; },
         "Error reading table t_Schet."},
        {"meter list",
         "show t_Schet",
         {},
         "FROM t_Schet a",
         [](const std::string& html, WriterRig& rig) { expectRowsOfEveryMeter(html, "del_Schet.html?idSchet=", rig); },
         "Error reading table t_Schet.",
         "</table>"},
        {"group list",
         "show t_Groups",
         {},
         "from gr_sostav",
         [](const std::string& html, WriterRig& rig) {
             EXPECT_EQ(std::to_string(testing_support::countOf(html, "del_Groups.html?idGR=")),
                       rig.sql("SELECT count(*) FROM gr_sostav;"))
                 << html;
         },
         "Error reading table gr_sostav.",
         "</table>"},
        {"free number of a new row",
         "show_freeid t_Schet",
         {},
         "SELECT idSchet FROM t_Schet",
         [](const std::string& html, WriterRig&) { EXPECT_EQ(html, "7"); },
         "Error reading the numbers of table t_Schet."},
    };
    return reads;
}

TEST_F(LockedReads, ALockBegunBeforeAPagesRowsIsWaitedOutAndEveryRowShown) {
    for (const long holdMs : {kPastSqlitesOwnWait, kPastOneTry})
        for (const PageRead& read : pageReads()) {
            SCOPED_TRACE(std::string(read.what) + ", lock of " + std::to_string(holdMs) + " ms");
            std::string html;
            {
                LockAtStatement lock(kNow, db, read.rowStatement, holdMs);
                html = token(read.token, read.params);
                ASSERT_TRUE(lock.taken()) << "the rows' statement never ran";
                EXPECT_GE(lock.heldMs(), holdMs) << "the page went on before the lock ended";
            }
            read.fullRows(html, *this);
            EXPECT_EQ(webLog().find(read.logged), std::string::npos) << webLog();
        }
}

TEST_F(LockedReads, ALockPastTheLayersWaitsIsAFailedReadShownAndLoggedNeverADamagedTable) {
    long now = kNow;
    for (const PageRead& read : pageReads()) {
        SCOPED_TRACE(read.what);
        const std::string logged = std::string(read.logged) + kLockedNote;
        const size_t loggedBefore = testing_support::countOf(webLog(), logged);
        LockAtStatement lock(now += kGapApart, db, read.rowStatement, LockAtStatement::kForGood);
        const std::string html = token(read.token, read.params);
        ASSERT_TRUE(lock.taken()) << "the rows' statement never ran";
        EXPECT_EQ(html, std::string(kReadFailed) + read.afterFailure);
        EXPECT_EQ(html.find("повреждена"), std::string::npos);
        EXPECT_EQ(testing_support::countOf(webLog(), logged), loggedBefore + 1) << webLog();
    }
}

// The graph read its profile through the layer and drew a failed read as a
// graph without data; a failed read of the meter's feeder was an empty page,
// and not logged.
TEST_F(LockedReads, AGraphWhoseFeederOrProfileReadFailedSaysSoInsteadOfDrawingNoData) {
    const RequestParams graph = {{"nameTable", "d_GR"}, {"idSchet", "1"},           {"Dr", "1"},
                                 {"show", "graph"},     {"start_date", "2023-06-15"}, {"end_date", "2023-06-16"}};
    const std::string drawn = token("show_dataFromSchet", graph);
    ASSERT_NE(drawn.find("["), std::string::npos) << drawn;
    const std::string logged = std::string("Read graph data attempt fault.") + kLockedNote;
    size_t loggedBefore = 0;
    long now = kNow;
    for (const char* statement : {"SELECT idFiders FROM t_Schet WHERE idSchet", "join d_GR g"}) {
        SCOPED_TRACE(statement);
        LockAtStatement lock(now += kGapApart, db, statement, LockAtStatement::kForGood);
        const std::string html = token("show_dataFromSchet", graph);
        ASSERT_TRUE(lock.taken()) << "the statement never ran";
        EXPECT_NE(html.find(kReadFailed), std::string::npos) << html;
        EXPECT_EQ(testing_support::countOf(webLog(), logged), ++loggedBefore) << webLog();
    }
}

// The form's optional column and port are looked up before the insert's
// transaction: a lock there is waited out, or refuses the insert as a read
// that failed, never as a field the table lacks.
TEST_F(LockedReads, AWritersLookUpWaitsOutALockAndOnePastTheWaitsStoresNothing) {
    const RequestParams meter = {{"idSchet", "7"},  {"idTypeSchet", "1"}, {"idGRCOM", "1"},      {"idPorts", "1"},
                                 {"Koef", "2.5"},   {"Serial", "300007"}, {"NP", "07"},          {"DayCount", "30"},
                                 {"useextparam", "0"}, {"ok", "Добавить"}};
    {
        LockAtStatement lock(kNow, db, "pragma_table_info", LockAtStatement::kForGood);
        EXPECT_EQ(token("exec_insert t_Schet", meter), kReadFailed);
        ASSERT_TRUE(lock.taken());
    }
    EXPECT_EQ(sql("SELECT count(*) FROM t_Schet WHERE idSchet = 7;"), "0");
    EXPECT_NE(webLog().find(std::string("Insert into t_Schet attempt fault. Unable to read the data base.") +
                            kLockedNote),
              std::string::npos)
        << webLog();
    {
        LockAtStatement lock(kNow, db, "pragma_table_info", kPastSqlitesOwnWait);
        EXPECT_EQ(token("exec_insert t_Schet", meter).find("Ошибка"), std::string::npos);
        ASSERT_TRUE(lock.taken());
    }
    EXPECT_EQ(sql("SELECT DayCount FROM t_Schet WHERE idSchet = 7;"), "30");
}

}  // namespace

// Row deletion of the configuration pages and of a feeder's collected data:
// the "exec_delete" and "exec_deleteDataSchet" tokens in-process on the
// fixture data base, checked through the sqlite3 shell.
#include <gtest/gtest.h>

#include <string>

#include "writer_rig.h"

using web_testing::WriterRig;

namespace {

// These tests delete rows through the page tokens and compare three things: the answer, the rows
// left in the data base and the lines written to the web log. RowDelete covers configuration rows,
// where a meter, port or concentrator takes dependent rows with it, and DataDelete builds on it
// for collected data bounded by time. Deletions add up within a test, so later expected counts
// depend on the earlier calls. Where the fixture's numbers are not fixed in the test, they are
// read before the delete and compared afterwards.
const char kDeleted[] = "Запись удалена успешно!";
const char kFailed[] = "Ошибка при удалении!";

struct RowDelete : WriterRig {
    // A meter's rows and those of its feeder, as one text.
    std::string meterRows(const std::string& meter, const std::string& feeder) {
        // Gives five counts, one per line: the meter, its poll settings, its feeder, the feeder's
        // port link and its concentrator link. An untouched meter reads "1\n5\n1\n1\n1", so a
        // single comparison shows which part went or stayed.
        return sql("SELECT count(*) FROM t_Schet WHERE idSchet = " + meter +
                   "; SELECT count(*) FROM t_schetextparam WHERE idSchet = " + meter +
                   "; SELECT count(*) FROM t_Fiders WHERE idFiders = " + feeder +
                   "; SELECT count(*) FROM t_PortDescr WHERE idFiders = " + feeder +
                   "; SELECT count(*) FROM t_SostavUSPD WHERE idFiders = " + feeder + ";");
    }
};

// Meters 3 and 4 share feeder 3 (a replacement).
TEST_F(RowDelete, MeterSharingItsFeederGoesAloneAndTheLastOneTakesTheFeederWithIt) {
    const std::string data = sql("SELECT count(*) FROM d_GR WHERE idFiders = 3;");
    // Meter 4 goes first, while meter 3 still uses feeder 3. Its own row and poll settings drop to
    // 0, but the feeder and both links must still count 1.
    EXPECT_EQ(token("exec_delete t_Schet", {{"idSchet", "4"}}), kDeleted);
    EXPECT_EQ(meterRows("4", "3"), "0\n0\n1\n1\n1");
    EXPECT_EQ(meterRows("3", "3"), "1\n5\n1\n1\n1");

    // No meter is left on feeder 3 after this one, so all five counts must fall to 0.
    EXPECT_EQ(token("exec_delete t_Schet", {{"idSchet", "3"}}), kDeleted);
    EXPECT_EQ(meterRows("3", "3"), "0\n0\n0\n0\n0");
    EXPECT_EQ(sql("SELECT count(*) FROM d_GR WHERE idFiders = 3;"), data) << "collected data stay";
    const std::string log = webLog();
    EXPECT_NE(log.find("Delete from t_Schet performed successfully. With SQL: DELETE FROM t_Schet WHERE idSchet = '3'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Delete fider performed successfully when delete meter. idFider: 3"), std::string::npos);
    EXPECT_NE(log.find("Delete from t_PortDescr performed successfully when delete meter. idFider: 3"),
              std::string::npos);
    EXPECT_NE(log.find("Delete from t_SostavUspd performed successfully when delete meter. idFider: 3"),
              std::string::npos);
    EXPECT_NE(log.find("Delete from t_schetextparam performed successfully where idSchet=3"), std::string::npos);
}

TEST_F(RowDelete, OnlyTheTablesOwnKeyChoosesTheRow) {
    // Meters 1 and 5 share serial 100001: a Serial parameter must not choose them.
    EXPECT_EQ(token("exec_delete t_Schet", {{"Serial", "100001"}}), kFailed);
    // An empty key is refused like a missing one; the count of 6 below shows that neither call
    // removed a meter.
    EXPECT_EQ(token("exec_delete t_Schet", {{"idSchet", ""}}), kFailed);
    EXPECT_EQ(sql("SELECT count(*) FROM t_Schet;"), "6");
    // With the key present, the extra Serial is ignored: meter 2 goes, while meters 1 and 5, which
    // carry that serial, stay.
    EXPECT_EQ(token("exec_delete t_Schet", {{"Serial", "100001"}, {"idSchet", "2"}}), kDeleted);
    EXPECT_EQ(sql("SELECT group_concat(idSchet) FROM t_Schet;"), "1,3,4,5,6");
    EXPECT_EQ(token("exec_delete t_PortsTask", {{"idPort", "1"}, {"idTask", "1"}}), kDeleted);
    EXPECT_EQ(sql("SELECT count(*) FROM t_PortsTask;"), "0");
    // The identifiers themselves are compared, not their number, so the loss of any one feeder
    // would show by name.
    const std::string feeders = sql("SELECT group_concat(idFiders) FROM t_Fiders;");
    // These tables exist but are not served by the token. t_Fiders is refused even though the
    // request holds a valid key of its own.
    for (const char* table : {"t_Fiders", "sqlite_master", "t_SysParam"})
        EXPECT_EQ(token(std::string("exec_delete ") + table, {{"idFiders", "1"}}), kFailed) << table;
    EXPECT_EQ(sql("SELECT group_concat(idFiders) FROM t_Fiders;"), feeders);
}

TEST_F(RowDelete, MeterWhoseDependentRowIsRefusedStaysWhole) {
    // Each round lets a different dependent table refuse its delete. The trigger name is reused,
    // so the previous round's trigger is dropped first; otherwise two refusals would overlap and
    // the round would not show which table was at work.
    for (const char* table : {"t_schetextparam", "t_Fiders", "t_SostavUSPD"}) {
        sql(std::string("DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE DELETE ON ") + table +
            " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        EXPECT_EQ(token("exec_delete t_Schet", {{"idSchet", "2"}}), kFailed) << table;
        // Everything must be back after each refusal, including rows deleted before the refused
        // one. The next round relies on this, as it deletes meter 2 again.
        EXPECT_EQ(meterRows("2", "2"), "1\n5\n1\n1\n1") << table;
    }
    EXPECT_NE(webLog().find("Delete from t_Schet attempt fault. With SQL: DELETE FROM t_Schet WHERE idSchet = '2'"),
              std::string::npos);
    EXPECT_NE(webLog().find("Delete from t_Schet undone as a whole."), std::string::npos);
}

// The look-up of a meter's feeder runs inside the delete's own transaction,
// where no other program's lock can reach it: a column the statement cannot
// find makes it a read that fails. It deleted the meter and left its feeder.
TEST_F(RowDelete, MeterWhoseFeederLookUpFailedStaysWholeAndTheFailedReadIsLogged) {
    // The delete itself chooses by idSchet and would still run after the renaming, so a failure
    // here can come only from a statement that names idFiders.
    sql("ALTER TABLE t_Schet RENAME COLUMN idFiders TO idFidersUnread;");
    EXPECT_EQ(token("exec_delete t_Schet", {{"idSchet", "2"}}), kFailed);
    EXPECT_EQ(sql("SELECT count(*) FROM t_Schet WHERE idSchet = 2; SELECT count(*) FROM t_schetextparam WHERE "
                  "idSchet = 2; SELECT count(*) FROM t_Fiders WHERE idFiders = 2;"),
              "1\n5\n1");
    // A failed read has its own log text, without a statement, which tells it from the refused
    // delete of the previous test.
    EXPECT_NE(webLog().find("Delete from t_Schet attempt fault. Unable to read the data base."), std::string::npos)
        << webLog();
    EXPECT_NE(webLog().find("Delete from t_Schet undone as a whole."), std::string::npos);
}

TEST_F(RowDelete, PortGoesWithItsFeederLinksPollWindowsAndConcentratorWithItsFeederList) {
    // The poll window must exist beforehand, or the count of 0 after the delete would prove
    // nothing.
    ASSERT_EQ(sql("SELECT count(*) FROM t_PortsTask WHERE idPort = 1;"), "1");
    EXPECT_EQ(token("exec_delete t_Ports", {{"idPorts", "1"}}), kDeleted);
    // The port links of all feeders were on port 1, so the table is empty once that port is gone.
    // The feeders themselves remain, as the count of 5 below shows.
    EXPECT_EQ(sql("SELECT group_concat(idPorts) FROM t_Ports; SELECT count(*) FROM t_PortDescr;"), "2,3\n0");
    EXPECT_EQ(sql("SELECT count(*) FROM t_PortsTask;"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM t_Fiders;"), "5");

    EXPECT_EQ(token("exec_delete t_SystemUSPD", {{"idUSPD", "1"}}), kDeleted);
    EXPECT_EQ(sql("SELECT count(*) FROM t_SystemUSPD; SELECT count(*) FROM t_SostavUSPD;"), "0\n0");
    // DISTINCT folds the remaining ports into one row, so "1" means that each still carries the
    // number of the deleted concentrator.
    EXPECT_EQ(sql("SELECT DISTINCT idUSPD FROM t_Ports;"), "1") << "the ports keep the number";
    EXPECT_NE(webLog().find("Delete from t_SostavUSPD performed successfully where idUSPD=1"), std::string::npos);
}

TEST_F(RowDelete, AliasesAndGroupMembersGoByAllThreeOfTheirKeys) {
    // The keys arrive in lower case while the table spells ObjectAlias. The fideralias sent along
    // is not needed to choose the row.
    EXPECT_EQ(token("exec_delete t_uppd",
                    {{"objectalias", "40"}, {"idfiders", "1"}, {"isgroup", "0"}, {"fideralias", "101"}}),
              "Запись удалена успешно!");
    EXPECT_EQ(sql("SELECT count(*) FROM t_uppd WHERE ObjectAlias = 40 AND idFiders = 1;"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM t_uppd WHERE idFiders = 1;"), "2") << "other objects keep theirs";
    // Group 5 also holds feeder 1 under the same idGR, so the answer "1" below shows that the
    // group number alone did not decide what was deleted.
    EXPECT_EQ(token("exec_delete gr_sostav", {{"idGR", "5"}, {"idFiders", "2"}, {"Dr", "1"}}),
              "Запись удалена успешно!");
    EXPECT_NE(webLog().find("Delete from gr_sostav performed successfully. With SQL: DELETE FROM gr_sostav WHERE "),
              std::string::npos);
    EXPECT_EQ(sql("SELECT idFiders FROM gr_sostav WHERE idGR = 5;"), "1");

    // Joined into a statement as it stands, this text would make the condition true for every row.
    // It is refused as a key, and so is the empty feeder below; both tables keep the counts left
    // by the deletions above.
    EXPECT_EQ(token("exec_delete t_uppd", {{"objectalias", "40"}, {"idfiders", "2 OR 1=1"}, {"isgroup", "0"}}),
              kFailed);
    EXPECT_EQ(token("exec_delete gr_sostav", {{"idGR", "5"}, {"idFiders", ""}, {"Dr", "1"}}), kFailed);
    EXPECT_EQ(sql("SELECT count(*) FROM t_uppd; SELECT count(*) FROM gr_sostav;"), "7\n3");
}

TEST_F(RowDelete, ReadersAreRefusedAndAMissingDataBaseIsAnswered) {
    EXPECT_EQ(token("exec_delete t_Schet", {{"idSchet", "2"}}, false), "У вас нет прав!");
    EXPECT_EQ(token("exec_deleteDataSchet", {{"idFiders", "1"}, {"dt_start", "0"}}, false), "У вас нет прав!");
    EXPECT_EQ(sql("SELECT count(*) FROM t_Schet; SELECT count(*) FROM d_GR WHERE idFiders = 1 AND DT < 0;"), "6\n0");
    // A start of 0 with no end would cover the feeder's whole history, so rows still being there
    // shows that the refusal came before any delete.
    EXPECT_NE(sql("SELECT count(*) FROM d_GR WHERE idFiders = 1;"), "0");
    const std::string log = webLog();
    EXPECT_NE(log.find("Delete from t_Schet attempt fault. Not enought rights"), std::string::npos);
    EXPECT_EQ(log.find("Delete data"), std::string::npos);
    // A request without parameters gets an empty answer, not an error, even with the right to
    // write.
    EXPECT_EQ(token("exec_delete t_Schet", {}), "");

    // This step comes last because every token call after it looks for a file that does not exist.
    Server::pathtodb = root.path() + "/var/sd/db/missing.db";
    EXPECT_EQ(token("exec_delete t_Schet", {{"idSchet", "2"}}), "Не возможно открыть файл базы данных!");
    EXPECT_EQ(token("exec_deleteDataSchet", {{"idFiders", "1"}, {"dt_start", "0"}}),
              "Не возможно открыть файл базы данных!");
}

struct DataDelete : RowDelete {
    // The first second of the day the tests write as 15.06.2023. It must be declared before
    // nextDay, which is computed from it when the fixture is constructed.
    const long day = fixture::localMidnight(fixture::kOddDay);
    const long nextDay = day + 86400;

    // Rows of feeder 1 in [from, to] in the four data tables.
    long rowsBetween(long from, long to) {
        // BETWEEN includes both ends, so a whole day is asked for as day to nextDay - 1; nextDay
        // itself would count the first second of the following day.
        const std::string range = std::to_string(from) + " AND " + std::to_string(to);
        return std::stol(sql("SELECT (SELECT count(*) FROM d_multim WHERE idFiders = 1 AND dt BETWEEN " + range +
                             ") + (SELECT count(*) FROM d_GR WHERE idFiders = 1 AND DT BETWEEN " + range +
                             ") + (SELECT count(*) FROM d_AUTOREAD WHERE idFiders = 1 AND DT BETWEEN " + range +
                             ") + (SELECT count(*) FROM d_Jurnal WHERE idFiders = 1 AND dt BETWEEN " + range + ");"));
    }
    std::string deleted(long rows) { return "Данные удалены! Удалено записей: " + std::to_string(rows); }
};

TEST_F(DataDelete, DatesBoundWholeDaysBothIncluded) {
    const long inDay = rowsBetween(day, nextDay - 1);
    // This range reaches a day further on both sides. After the delete it must have shrunk by
    // exactly inDay, which shows that the neighbouring days lost nothing.
    const long around = rowsBetween(day - 86400, nextDay + 86400);
    ASSERT_GT(inDay, 0);
    EXPECT_EQ(token("exec_deleteDataSchet", {{"idFiders", "1"}, {"dt_start", "15.06.2023"}, {"dt_end", "15.06.2023"}}),
              deleted(inDay));
    EXPECT_EQ(rowsBetween(day, nextDay - 1), 0);
    EXPECT_EQ(rowsBetween(day - 86400, nextDay + 86400), around - inDay);
    const std::string log = webLog();
    EXPECT_NE(log.find("Delete data from meter. idFider: 1"), std::string::npos);
    EXPECT_NE(log.find("Delete data from d_GR performed successfully. Rows: "), std::string::npos) << log;
}

TEST_F(DataDelete, UnixSecondsBoundExactlyAndWithoutAnEndEverythingFromTheStartGoes) {
    // The bounds are 00:30 and 02:00 of the day. Rows lying exactly on a bound are counted
    // separately, and at least one must exist, or the test could not tell an inclusive bound from
    // an exclusive one.
    const long from = day + 1800, to = day + 7200;
    const long between = rowsBetween(from, to);
    const long edges = rowsBetween(from, from) + rowsBetween(to, to);
    ASSERT_GT(edges, 0);
    EXPECT_EQ(token("exec_deleteDataSchet",
                    {{"idFiders", "1"}, {"dt_start", std::to_string(from)}, {"dt_end", std::to_string(to)}}),
              deleted(between));
    EXPECT_EQ(rowsBetween(from, to), 0);
    // Rows from 00:00:00 to 00:29:59 lie just before the start and must survive.
    EXPECT_GT(rowsBetween(from - 1800, from - 1), 0);

    // The large end stands in for "no end" when counting. The answer must report the same number,
    // so no row may lie beyond it.
    const long later = rowsBetween(nextDay, 2000000000);
    EXPECT_EQ(token("exec_deleteDataSchet", {{"idFiders", "1"}, {"dt_start", std::to_string(nextDay)}}),
              deleted(later));
    EXPECT_EQ(rowsBetween(nextDay, 2000000000), 0);
    EXPECT_GT(rowsBetween(day, nextDay - 1), 0);
}

TEST_F(DataDelete, AnythingButSecondsOrADateIsRefusedAndNothingGoes) {
    const long all = rowsBetween(0, 2000000000);
    // The list holds a date in another order, a two-digit year, trailing text, an exponent, a day
    // that does not exist as the end of a valid start, and a feeder that is not a plain number.
    const RequestParams refused[] = {
        {{"idFiders", "1"}, {"dt_start", "2023-06-15"}},
        {{"idFiders", "1"}, {"dt_start", "15.06.23"}},
        {{"idFiders", "1"}, {"dt_start", "0 OR 1=1"}},
        {{"idFiders", "1"}, {"dt_start", "1e9"}},
        {{"idFiders", "1"}, {"dt_start", "15.06.2023"}, {"dt_end", "32.06.2023"}},
        {{"idFiders", "1 OR 1=1"}, {"dt_start", "0"}},
    };
    for (const RequestParams& params : refused)
        EXPECT_EQ(token("exec_deleteDataSchet", params), kFailed) << params.at("dt_start");
    // The feeder and the start are both required; only dt_end may be left out.
    EXPECT_EQ(token("exec_deleteDataSchet", {{"idFiders", "1"}}), kFailed);
    EXPECT_EQ(token("exec_deleteDataSchet", {{"dt_start", "0"}}), kFailed);
    EXPECT_EQ(rowsBetween(0, 2000000000), all);
    EXPECT_NE(webLog().find("Delete data from meter attempt fault. No required parameters."), std::string::npos);
}

TEST_F(DataDelete, ARefusedTableIsNamedAndTheOthersAreStillDeleted) {
    sql("CREATE TRIGGER refuse BEFORE DELETE ON d_GR BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const long profile =
        std::stol(sql("SELECT count(*) FROM d_GR WHERE idFiders = 1 AND DT >= " + std::to_string(day) + ";"));
    // Taking the profile's rows from the total leaves those of the other three tables. With 100
    // rows in all and 40 of them in d_GR, the answer must report 60.
    const long others = rowsBetween(day, 2000000000) - profile;
    EXPECT_EQ(token("exec_deleteDataSchet", {{"idFiders", "1"}, {"dt_start", "15.06.2023"}}),
              "Ошибка при удалении данных d_GR<br>" + deleted(others));
    // What remains is exactly the refused table's rows. Each data table is deleted on its own,
    // unlike a meter, whose rows are undone together.
    EXPECT_EQ(rowsBetween(day, 2000000000), profile);
    // The profile's rows are reached channel by channel: the statement as run, its values in place.
    const std::string log = webLog();
    const std::size_t said = log.find("Delete data from d_GR attempt fault. With SQL: DELETE FROM d_GR WHERE ");
    ASSERT_NE(said, std::string::npos) << log;
    // Cuts the one log line out, from the message to its line end, so that the checks below cannot
    // be met by text from another line.
    const std::string line = log.substr(said, log.find('\n', said) - said);
    EXPECT_NE(line.find("SELECT 1 AS feeder"), std::string::npos) << line;
    EXPECT_NE(line.find("DT >= " + std::to_string(day)), std::string::npos) << line;
}

}  // namespace

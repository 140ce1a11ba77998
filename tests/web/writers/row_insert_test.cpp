// Row insertion of the configuration pages: the "exec_insert",
// "insert_SchetExtparam" and "show_freeid" tokens in-process on the fixture
// data base, checked through the sqlite3 shell.
#include <gtest/gtest.h>

#include <string>

#include "writer_rig.h"

using web_testing::WriterRig;

namespace {

// These tests add rows through the page tokens and check the answer, the stored rows and the log.
// Most start from newMeter(), a request that is stored as it stands, and change one field with
// with() or without(), so a refusal can be traced to that field. RowInsert counts the four tables
// a meter insert writes before the test body runs, and refused inserts are compared with that
// count. Inserts stay in place within a test, so later steps use a new number where the earlier
// one was stored, or repeat it to provoke a duplicate.
const char kRedirectToPollSettings[] =
    "<META HTTP-EQUIV = \"refresh\" content = \" 1; URL = add_Extparam_form.html?idSchet=7\"><!--";
const char kInserted[] = "Добавление выполненно успешно!";
// A refusal by the data base gives this text alone; a refused value or field name adds its reason
// after it.
const char kInsertFailed[] = "Ошибка при добавлении!";

// The fixture has meters 1-6 on feeders 1-5; feeders 1-4 are on port 1 and
// concentrator 1.
RequestParams newMeter() {
    // Not every entry becomes a column of t_Schet: Koef goes to the new feeder, idPorts to the
    // port link, and ok is the form's button. useextparam decides which page the answer leads to.
    return {{"idSchet", "7"},
            {"idTypeSchet", "1"},
            {"idGRCOM", "1"},
            {"idPorts", "1"},
            {"Koef", "2.5"},
            {"Serial", "300007"},
            {"CallNum", "7"},
            {"Passw", "Pw-7731xq"},
            {"SysPassw", "Sy-5512zz"},
            {"NeedSync", "1"},
            {"MinSync", "5"},
            {"MaxSync", "60"},
            {"NP", "07"},
            {"dt_start", "15.01.2023"},
            {"dt_end", ""},
            {"useextparam", "1"},
            {"ok", "Добавить"}};
}

RequestParams with(RequestParams params, const std::string& name, const std::string& value) {
    // The map is a copy, so calls can be nested and the caller's request stays as it was. A name
    // in another case is a second entry, not a replacement: "serial" stands beside "Serial".
    params[name] = value;
    return params;
}

RequestParams without(RequestParams params, const std::string& name) {
    // A field left out is not the same as a field sent empty, so both helpers are needed.
    params.erase(name);
    return params;
}

struct RowInsert : WriterRig {
    // Everything a meter insert may write, as one text.
    std::string meterRows() {
        return sql(
            "SELECT count(*) FROM t_Schet; SELECT count(*) FROM t_Fiders; SELECT count(*) FROM t_PortDescr; "
            "SELECT count(*) FROM t_SostavUSPD;");
    }
    // Filled while the fixture is constructed, after the WriterRig base and before the test body,
    // so it holds the counts of the untouched data base.
    const std::string before = meterRows();
};

TEST_F(RowInsert, FreeIdentifierIsTheSmallestPositiveNumberNotInUse) {
    // Gaps are filled before the end is extended: 1, 2, 3, 5 gives 4. Zero and negative
    // identifiers do not count, so 0, 1 gives 2 and -4, 1, 3 gives 2 as well.
    const struct {
        const char* ids;
        const char* free;
    } cases[] = {{"", "1"}, {"(1),(2),(3),(5)", "4"}, {"(2),(3)", "1"}, {"(0),(1)", "2"}, {"(-4),(1),(3)", "2"}};
    for (const auto& c : cases) {
        // For the empty case only the DELETE runs, because an INSERT with nothing after VALUES
        // would be a syntax error.
        sql(std::string("DELETE FROM t_PortsTask;") +
            (*c.ids ? std::string("INSERT INTO t_PortsTask (idTask) VALUES ") + c.ids + ";" : ""));
        EXPECT_EQ(token("show_freeid t_PortsTask", {}), c.free) << c.ids;
    }
    EXPECT_EQ(token("show_freeid t_Schet", {}), "7");
    EXPECT_EQ(token("show_freeid t_SystemUSPD", {}), "2");
    EXPECT_EQ(token("show_freeid t_Ports", {}), "4");
    // Tables without a free number to offer get an empty answer, not an error text.
    EXPECT_EQ(token("show_freeid t_uppd", {}), "");
    EXPECT_EQ(token("show_freeid sqlite_master", {}), "");
}

TEST_F(RowInsert, MeterGetsANewFeederLinkedToItsPortAndConcentratorThenItsPollSettingsForm) {
    EXPECT_EQ(token("exec_insert t_Schet", newMeter()), kRedirectToPollSettings);
    // Feeders 1-5 are in use, so the new one is 6. The start date becomes local midnight in Unix
    // seconds, while an empty end date is kept as empty text, which quote() makes visible.
    EXPECT_EQ(sql("SELECT idSchet, idFiders, Serial, Passw, SysPassw, dt_start, quote(dt_end), NP, modify_date FROM "
                  "t_Schet WHERE idSchet = 7;"),
              "7|6|300007|Pw-7731xq|Sy-5512zz|1673730000|''|07|1710493200");
    // The ratio 2.5 is stored in ki_h, and the other three factors are set to 1.
    EXPECT_EQ(sql("SELECT ki_h, ki_l, ku_h, ku_l FROM t_Fiders WHERE idFiders = 6;"), "2.5|1|1|1");
    EXPECT_EQ(sql("SELECT idPorts FROM t_PortDescr WHERE idFiders = 6;"), "1");
    EXPECT_EQ(sql("SELECT idUSPD FROM t_SostavUSPD WHERE idFiders = 6;"), "1");
    const std::string log = webLog();
    EXPECT_NE(log.find("Add fider when add meter performed successfully. idFders: 6"), std::string::npos) << log;
    EXPECT_NE(log.find("Insert into t_PortDescr performed successfully. idPorts: 1. idFiders: 6"), std::string::npos);
    EXPECT_NE(log.find("Insert into t_SostavUSPD performed successfully when add meter. idUSPD: 1. idFiders: 6"),
              std::string::npos);
    // The columns stand in the order of the request's names, with the two the program adds,
    // idFiders and modify_date, at the end. Both passwords appear as ? while the other values are
    // written out.
    EXPECT_NE(log.find("Insert into t_Schet performed successfully. With SQL: INSERT INTO t_Schet (CallNum, "
                       "MaxSync, MinSync, NP, NeedSync, Passw, Serial, SysPassw, dt_end, dt_start, idGRCOM, "
                       "idSchet, idTypeSchet, useextparam, idFiders, modify_date) VALUES ('7', '60', '5', '07', "
                       "'1', ?, '300007', ?, '', '1673730000', '1', '7', '1', '1', '6', '1710493200')"),
              std::string::npos)
        << log;

    // A second meter takes the next free feeder, never one in use.
    EXPECT_EQ(token("exec_insert t_Schet", with(with(newMeter(), "idSchet", "8"), "useextparam", "0")),
              "<META HTTP-EQUIV = \"refresh\" content = \" 1; URL = show_Schet.html\">");
    // With useextparam 0 the answer leads to the meter list, not to the poll settings form. Feeder
    // 6 now belongs to meter 7, so this meter gets 7.
    EXPECT_EQ(sql("SELECT idFiders FROM t_Schet WHERE idSchet = 8;"), "7");
}

TEST_F(RowInsert, MeterWithoutAPortGetsItsFeederOnly) {
    // The word "none" is how the form says that there is no port. An empty idPorts is not the same
    // and is refused, as a later test shows.
    EXPECT_EQ(token("exec_insert t_Schet", with(newMeter(), "idPorts", "none")), kRedirectToPollSettings);
    EXPECT_EQ(sql("SELECT idFiders FROM t_Schet WHERE idSchet = 7;"), "6");
    EXPECT_EQ(sql("SELECT count(*) FROM t_PortDescr WHERE idFiders = 6; "
                  "SELECT count(*) FROM t_SostavUSPD WHERE idFiders = 6;"),
              "0\n0");
}

TEST_F(RowInsert, MeterWithoutAConcentratorIsLinkedToItsPortOnly) {
    // With no concentrator in the data base there is nothing to link to; the meter is still
    // stored, with its port link.
    sql("DELETE FROM t_SystemUSPD;");
    EXPECT_EQ(token("exec_insert t_Schet", newMeter()), kRedirectToPollSettings);
    EXPECT_EQ(sql("SELECT count(*) FROM t_PortDescr WHERE idFiders = 6; "
                  "SELECT count(*) FROM t_SostavUSPD WHERE idFiders = 6;"),
              "1\n0");
}

// The feeder, its two links and the meter row are stored together or not at all.
TEST_F(RowInsert, MeterWhoseLaterRowIsRefusedLeavesNothingBehind) {
    // Each case fails at a different row of the same insert: the meter itself, the concentrator
    // link or the port link.
    const struct {
        const char* why;
        const char* setUp;
        RequestParams params;
    } cases[] = {
        {"the meter row's key is taken", "", with(newMeter(), "idSchet", "3")},
        {"a constraint refuses the concentrator link",
         "CREATE TRIGGER refuse BEFORE INSERT ON t_SostavUSPD BEGIN SELECT RAISE(ABORT, 'refused'); END;", newMeter()},
        {"a constraint refuses the port link",
         "CREATE TRIGGER refuse BEFORE INSERT ON t_PortDescr BEGIN SELECT RAISE(ABORT, 'refused'); END;", newMeter()},
    };
    for (const auto& c : cases) {
        // The trigger of the previous case is dropped first. For the first case setUp is empty, so
        // no trigger is active and the taken key alone causes the failure.
        sql(std::string("DROP TRIGGER IF EXISTS refuse;") + c.setUp);
        EXPECT_EQ(token("exec_insert t_Schet", c.params), kInsertFailed) << c.why;
        EXPECT_EQ(meterRows(), before) << c.why;
        // Feeder 6 is the number the insert would have taken. Its absence shows that the new
        // feeder was undone along with the rest.
        EXPECT_EQ(sql("SELECT count(*) FROM t_Fiders WHERE idFiders = 6;"), "0") << c.why;
    }
    EXPECT_NE(webLog().find("Insert into t_Schet attempt fault. With SQL: INSERT INTO t_Schet ("), std::string::npos);
    EXPECT_NE(webLog().find("Insert into t_Schet undone as a whole."), std::string::npos);
    // A port that is not there is refused before anything is written.
    for (const char* port : {"", "9", "x"}) {
        // The trigger on t_PortDescr from the last case is still in place. The answer nevertheless
        // names idPorts, so the port was checked before its link was tried.
        EXPECT_EQ(token("exec_insert t_Schet", with(newMeter(), "idPorts", port)),
                  std::string(kInsertFailed) + " Неверное значение поля idPorts: нет такого порта.")
            << port;
        EXPECT_EQ(meterRows(), before) << port;
        EXPECT_EQ(sql("SELECT count(*) FROM t_Fiders WHERE idFiders = 6;"), "0") << port;
    }
}

TEST_F(RowInsert, MeterWithoutAUsableRatioIsRefusedNamingTheRatioAndGetsNoFeeder) {
    // Besides empty and non-numeric text, the list has a decimal comma, a trailing letter, an
    // exponent, zero, a negative number and 1000000.5, just above the upper limit.
    for (const char* koef : {"", "abc", "1,5", "2.5x", "1e3", "0", "-2", "1000000.5"}) {
        EXPECT_EQ(token("exec_insert t_Schet", with(newMeter(), "Koef", koef)),
                  "Ошибка при добавлении! Неверное значение поля Koef: ожидается число больше 0 и не больше 1000000.")
            << koef;
        EXPECT_EQ(meterRows(), before) << koef;
    }
    // The log gives the reason in place of a statement, because the insert stopped before any SQL
    // was run.
    EXPECT_NE(webLog().find("Insert into t_Schet attempt fault. Неверное значение поля Koef"), std::string::npos);
}

// Each value is checked by its column's kind before anything is written, and
// the answer names the field.
TEST_F(RowInsert, ValuesOutsideTheirColumnsKindAreRefusedNamingTheField) {
    // A port that is stored as it stands. The negative TimeOffset is deliberate: this number may
    // be below zero, while ReadTm may not.
    const RequestParams port = {{"idPorts", "9"}, {"NamePorts", "p"}, {"IPAdres", "10.0.0.9"}, {"IPPort", "4001"},
                                {"ReadTm", "1000"}, {"RepeatCnt", "3"}, {"active", "1"}, {"TimeOffset", "-30"}};
    const RequestParams member = {{"idGR", "6"}, {"idFiders", "1"}, {"Dr", "1"}, {"znak", "-1"}};
    // Numbers are tried on both sides of a range, as with IPPort 0 and 99999. Others have the
    // right form but an impossible value, such as an hour of 25.
    const struct {
        const char* table;
        RequestParams params;
        const char* field;
    } cases[] = {
        {"t_Ports", with(port, "IPAdres", "999.1.1.1"), "IPAdres"},
        {"t_Ports", with(port, "IPAdres", "10.0.0"), "IPAdres"},
        {"t_Ports", with(port, "IPPort", "99999"), "IPPort"},
        {"t_Ports", with(port, "IPPort", "0"), "IPPort"},
        {"t_Ports", with(port, "ReadTm", "-5"), "ReadTm"},
        {"t_Ports", with(port, "RepeatCnt", "three"), "RepeatCnt"},
        {"t_Ports", with(port, "active", "2"), "active"},
        {"t_Ports", with(port, "idPorts", ""), "idPorts"},
        {"gr_sostav", with(member, "idFiders", "abc"), "idFiders"},
        {"gr_sostav", with(member, "Dr", ""), "Dr"},
        {"gr_sostav", with(member, "Dr", "11"), "Dr"},
        {"gr_sostav", with(member, "znak", "0"), "znak"},
        {"t_Schet", with(newMeter(), "MaxSync", "1 hour"), "MaxSync"},
        {"t_SystemUSPD", {{"idUSPD", "2"}, {"ASDU", "70000"}}, "ASDU"},
        {"t_PortsTask", {{"idTask", "9"}, {"idPort", "1"}, {"StartTime", "25:00:00"}}, "StartTime"},
    };
    // t_Fiders is counted too, because a meter insert also creates a feeder, and a refused MaxSync
    // must not leave one behind.
    const char kRows[] =
        "SELECT count(*) FROM t_Ports; SELECT count(*) FROM gr_sostav; SELECT count(*) FROM t_Schet; "
        "SELECT count(*) FROM t_SystemUSPD; SELECT count(*) FROM t_PortsTask; SELECT count(*) FROM t_Fiders;";
    const std::string rows = sql(kRows);
    for (const auto& c : cases) {
        const std::string answer = token(std::string("exec_insert ") + c.table, c.params);
        // Only the beginning is compared, since the text after "ожидается" depends on the column's
        // kind. Searching with rfind from position 0 tests for a prefix.
        EXPECT_EQ(answer.rfind(std::string(kInsertFailed) + " Неверное значение поля " + c.field + ": ожидается ", 0), 0u)
            << c.field << ": " << answer;
        EXPECT_EQ(sql(kRows), rows) << c.field;
    }
    // A port without its RS or IP part leaves them unset.
    EXPECT_EQ(token("exec_insert t_Ports", with(with(with(port, "IPAdres", ""), "IPPort", ""), "RSPort", "")),
              kInserted);
    // The unchanged group member is accepted, which shows that the refusals above came from the
    // altered field and not from the rest of the request.
    EXPECT_EQ(token("exec_insert gr_sostav", member), kInserted);
    // The shell prints NULL and empty text alike, so the two leading bars only show that neither
    // IP field holds a value.
    EXPECT_EQ(sql("SELECT IPAdres, IPPort, ReadTm, TimeOffset FROM t_Ports WHERE idPorts = 9; "
                  "SELECT idFiders, Dr, znak FROM gr_sostav WHERE idGR = 6;"),
              "||1000|-30\n1|1|-1");
}

TEST_F(RowInsert, DatesAreStoredAsTimesAndAnInvalidOneRefusesTheMeter) {
    EXPECT_EQ(token("exec_insert t_Schet", with(newMeter(), "dt_end", "31.01.2023")), kRedirectToPollSettings);
    // Both dates are stored as local midnight: 31.01.2023 becomes 1675112400, 16 days of 86400
    // seconds after the start.
    EXPECT_EQ(sql("SELECT dt_start, dt_end FROM t_Schet WHERE idSchet = 7;"), "1673730000|1675112400");
    // A typo must not put a removed meter back in service.
    for (const char* date : {"31.02.2023", "1.1.2023", "2023-01-31", "31.01.2O23", "x"}) {
        // The refused forms are a day that does not exist, single digits, another order, a letter
        // O in the year and plain text. Number 8 is used because meter 7 is already stored, so a
        // taken key cannot be the cause.
        EXPECT_EQ(token("exec_insert t_Schet", with(with(newMeter(), "idSchet", "8"), "dt_end", date)),
                  std::string(kInsertFailed) + " Неверное значение поля dt_end: ожидается дата ДД.ММ.ГГГГ.")
            << date;
        // Six feeders are the fixture's five and the one of meter 7; a seventh would mean that a
        // refused date had still created one.
        EXPECT_EQ(sql("SELECT count(*) FROM t_Schet WHERE idSchet = 8; SELECT count(*) FROM t_Fiders;"), "0\n6")
            << date;
    }
}

TEST_F(RowInsert, ParametersOutsideTheTablesColumnsRefuseTheWholeInsertNamingTheField) {
    const std::string notAField = " не может быть задано этой формой.";
    // idFiders and modify_date are real columns of t_Schet, but the program fills them, so a
    // request may not. The unknown name comes back with its quote and angle brackets escaped,
    // because the answer is shown as HTML. The last two tables are refused without a field name.
    const struct {
        const char* table;
        RequestParams params;
        std::string answer;
    } cases[] = {
        {"t_Schet", with(newMeter(), "idFiders", "1"), " Поле idFiders" + notAField},
        {"t_Schet", with(newMeter(), "modify_date", "0"), " Поле modify_date" + notAField},
        {"t_Schet", with(newMeter(), "Serial\"><b>) VALUES (1);--", "1"),
         " Поле Serial&quot;&gt;&lt;b&gt;) VALUES (1);--" + notAField},
        {"t_Schet", with(newMeter(), "serial", "300008"), " Поле Serial задано дважды."},
        {"t_Ports", {{"idPorts", "9"}, {"NamePorts", "x"}, {"idFiders", "1"}}, " Поле idFiders" + notAField},
        {"t_Ports", {{"idPorts", "9"}, {"PortsIec", "1"}}, " Поле PortsIec" + notAField},
        {"t_SystemUSPD", {{"idUSPD", "2"}, {"use101", "1"}}, " Поле use101" + notAField},
        {"sqlite_master", {{"name", "x"}}, ""},
        {"t_Fiders", {{"idFiders", "9"}}, ""},
    };
    const std::string ports = sql("SELECT count(*) FROM t_Ports; SELECT count(*) FROM t_SystemUSPD;");
    for (const auto& c : cases) {
        // On a failure the message shows the last parameter name in map order, which is enough to
        // tell the cases apart.
        EXPECT_EQ(token(std::string("exec_insert ") + c.table, c.params), kInsertFailed + c.answer)
            << c.params.rbegin()->first;
        EXPECT_EQ(meterRows(), before);
        EXPECT_EQ(sql("SELECT count(*) FROM t_Ports; SELECT count(*) FROM t_SystemUSPD;"), ports);
    }
    EXPECT_NE(webLog().find("Insert into sqlite_master attempt fault. The table is not written here."),
              std::string::npos);
}

TEST_F(RowInsert, ColumnNamesAreTakenInTheTablesOwnSpellingWhateverTheirCase) {
    // The usual spellings are removed first; otherwise SERIAL and np would count as fields given
    // twice and the insert would be refused.
    RequestParams meter = without(without(newMeter(), "Serial"), "NP");
    meter["SERIAL"] = "300009";
    // The quote, semicolon and dashes must reach the column as plain text, unchanged.
    meter["np"] = "O'B; DROP TABLE x;--";
    meter["dayCount"] = "90";
    EXPECT_EQ(token("exec_insert t_Schet", meter), kRedirectToPollSettings);
    EXPECT_EQ(sql("SELECT Serial, NP, DayCount FROM t_Schet WHERE idSchet = 7;"), "300009|O'B; DROP TABLE x;--|90");
    // The names are written in the table's spelling but sorted by the request's: SERIAL comes
    // before SysPassw, dayCount comes after it because lower case sorts later, and np follows
    // idTypeSchet.
    EXPECT_NE(webLog().find("INSERT INTO t_Schet (CallNum, MaxSync, MinSync, NeedSync, Passw, Serial, SysPassw, "
                            "DayCount, dt_end, dt_start, idGRCOM, idSchet, idTypeSchet, NP,"),
              std::string::npos)
        << webLog();
}

TEST_F(RowInsert, ColumnsOfNewerDataBasesAreAcceptedOnlyWhereTheTableHasThem) {
    const RequestParams port{
        {"idPorts", "4"}, {"NamePorts", "Новый"}, {"HandHTm", "7000"}, {"PortMode", "0"}, {"ok", "Добавить"}};
    EXPECT_EQ(token("exec_insert t_Ports", port), kInserted);
    EXPECT_EQ(sql("SELECT NamePorts, HandHTm, PortMode, modify_date FROM t_Ports WHERE idPorts = 4;"),
              "Новый|7000|0|1710493200");
    // Without the column, the very field accepted a moment ago is refused by name. The allowed
    // fields therefore depend on the table as it is, not on a fixed list alone.
    sql("ALTER TABLE t_Ports DROP COLUMN HandHTm;");
    EXPECT_EQ(token("exec_insert t_Ports", with(port, "idPorts", "5")),
              std::string(kInsertFailed) + " Поле HandHTm не может быть задано этой формой.");
    EXPECT_EQ(sql("SELECT count(*) FROM t_Ports WHERE idPorts = 5;"), "0");
}

TEST_F(RowInsert, NewConcentratorTakesEveryPortAndEveryFeederOnce) {
    EXPECT_EQ(
        token("exec_insert t_SystemUSPD", {{"idUSPD", "2"}, {"NameUSPD", "Второе"}, {"ASDU", "9"}, {"ok", "Добавить"}}),
        kInserted);
    // Fields missing from the request get set values, here 0 for use101, DBType and idPorts and 1
    // for EType; both time columns get the current time.
    EXPECT_EQ(sql("SELECT NameUSPD, ASDU, use101, DBType, idPorts, EType, last_update, modify_date FROM t_SystemUSPD "
                  "WHERE idUSPD = 2;"),
              "Второе|9|0|0|0|1|1710493200|1710493200");
    EXPECT_EQ(sql("SELECT DISTINCT idUSPD FROM t_Ports;"), "2");
    // The query does not filter by concentrator, so five rows numbered 2 mean that the links of
    // concentrator 1 are gone and no feeder is listed twice. Feeder 5, which was not on
    // concentrator 1, is included.
    EXPECT_EQ(sql("SELECT idUSPD || ':' || idFiders FROM t_SostavUSPD ORDER BY idFiders;"), "2:1\n2:2\n2:3\n2:4\n2:5");
    EXPECT_EQ(sql("SELECT count(*) FROM t_SystemUSPD;"), "2");
    EXPECT_NE(webLog().find("Insert into t_SostavUSPD performed successfully when add SystemUSPD. idFiders: 5"),
              std::string::npos);

    // A refused concentrator row moves nothing.
    EXPECT_EQ(token("exec_insert t_SystemUSPD", {{"idUSPD", "1"}, {"NameUSPD", "Дубль"}}), kInsertFailed);
    // Had the refused insert moved the ports before its own row failed, they would now read 1.
    EXPECT_EQ(sql("SELECT DISTINCT idUSPD FROM t_Ports;"), "2");
}

TEST_F(RowInsert, PortTaskTimesAreTodayAtThatTime) {
    EXPECT_EQ(token("exec_insert t_PortsTask",
                    {{"idTask", "2"}, {"idPort", "1"}, {"StartTime", "01:30:00"}, {"EndTime", ""}, {"isdefault", "0"}}),
              kInserted);
    // 01:30:00 is 5400 seconds after local midnight of the current day, 1710450000, which gives
    // 1710455400. An empty time stays empty text.
    EXPECT_EQ(sql("SELECT StartTime, quote(EndTime) FROM t_PortsTask WHERE idTask = 2;"), "1710455400|''");
    EXPECT_EQ(token("exec_insert t_PortsTask", {{"idTask", "3"}, {"StartTime", "25:00:00"}}),
              std::string(kInsertFailed) + " Неверное значение поля StartTime: ожидается время ЧЧ:ММ:СС.");
    EXPECT_EQ(token("exec_insert gr_sostav", {{"idGR", "8"}, {"idFiders", "1"}, {"Dr", "2"}, {"znak", "-1"}}),
              kInserted);
    EXPECT_EQ(sql("SELECT idFiders, Dr, znak FROM gr_sostav WHERE idGR = 8;"), "1|2|-1");
}

TEST_F(RowInsert, UppdAliasNamesAFeederOrAGroupAboveOneMillion) {
    // A number above one million means a group: 1000003 is stored as 3 with isgroup 1, while
    // 999999 is kept whole as a feeder. Success is answered with an empty text.
    EXPECT_EQ(token("exec_insert t_uppd", {{"objectalias", "41"}, {"fideralias", "7"}, {"idfiders", "1000003"}}), "");
    EXPECT_EQ(token("exec_insert t_uppd", {{"objectalias", "41"}, {"fideralias", "8"}, {"idfiders", "999999"}}), "");
    EXPECT_EQ(sql("SELECT FiderAlias, idFiders, isgroup FROM t_uppd WHERE ObjectAlias = 41 ORDER BY FiderAlias;"),
              "7|3|1\n8|999999|0");
    const std::string wholeNumber = ": ожидается целое число от 0 до 2147483647.";
    // The request's names are in lower case, but each answer uses the column's own spelling. An
    // empty number is refused here too, since each of the three is needed.
    const std::pair<RequestParams, std::string> refused[] = {
        {{{"objectalias", "x"}, {"fideralias", "9"}, {"idfiders", "1"}}, "ObjectAlias"},
        {{{"objectalias", "41"}, {"fideralias", "12abc"}, {"idfiders", "1"}}, "FiderAlias"},
        {{{"objectalias", "41"}, {"fideralias", "9"}, {"idfiders", "1x"}}, "idFiders"},
        {{{"objectalias", "41"}, {"fideralias", ""}, {"idfiders", "1"}}, "FiderAlias"},
        {{{"objectalias", "41"}, {"fideralias", "-9"}, {"idfiders", "1"}}, "FiderAlias"},
    };
    for (const auto& [bad, field] : refused)
        EXPECT_EQ(token("exec_insert t_uppd", bad), std::string(kInsertFailed) + " Неверное значение поля " + field + wholeNumber);
    EXPECT_EQ(sql("SELECT count(*) FROM t_uppd WHERE ObjectAlias = 41;"), "2");
    // The index makes the pair 41 and 7 a duplicate. The values pass their checks, so the refusal
    // comes from the data base and the answer names no field.
    sql("CREATE UNIQUE INDEX alias ON t_uppd (ObjectAlias, FiderAlias);");
    EXPECT_EQ(token("exec_insert t_uppd", {{"objectalias", "41"}, {"fideralias", "7"}, {"idfiders", "2"}}), kInsertFailed);
    EXPECT_EQ(sql("SELECT count(*) FROM t_uppd WHERE ObjectAlias = 41;"), "2");
    EXPECT_NE(webLog().find("Insert into t_uppd attempt fault. With SQL: INSERT INTO t_uppd (objectalias, fideralias, "
                            "idfiders, isgroup) VALUES (41, 7, 2, 0)"),
              std::string::npos);
}

TEST_F(RowInsert, PollSettingsAreFiveRowsEachSavedOnItsOwn) {
    // The digit in a name is the idTable of its row. Row 5 has only active5, without a deep or
    // period field.
    RequestParams settings{{"idSchet", "7"}, {"active5", "1"}};
    for (const char* n : {"0", "1", "2", "3"}) {
        settings[std::string("active") + n] = "1";
        settings[std::string("deep") + n] = std::string("3") + n;
        settings[std::string("period") + n] = "30";
    }
    EXPECT_EQ(token("insert_SchetExtparam", without(settings, "deep1")), "Добавление выполнено");
    // The row without deep1 is still stored, with empty text there: joining a NULL with || would
    // have blanked the whole line. Row 5 gets 0 for both numbers it was not given.
    EXPECT_EQ(sql("SELECT idTable || ':' || active || ':' || deep || ':' || period FROM t_schetextparam WHERE "
                  "idSchet = 7 ORDER BY idTable;"),
              "0:1:30:30\n1:1::30\n2:1:32:30\n3:1:33:30\n5:1:0:0");
    EXPECT_NE(webLog().find("Insert into t_schetextparam. idSchet: 7"), std::string::npos);

    // Rows 3 and 5 are refused and rows 0, 1 and 2 are kept. The answer has one error line for
    // each refused row and still ends with the usual text.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON t_schetextparam WHEN NEW.idTable >= 3 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(token("insert_SchetExtparam", with(settings, "idSchet", "8")),
              "Ошибка при добавлении для таблицы d_Jurnal!<br>Ошибка при добавлении для таблицы d_Jurnal!<br>"
              "Добавление выполнено");
    EXPECT_EQ(sql("SELECT count(*) FROM t_schetextparam WHERE idSchet = 8;"), "3");
}

TEST_F(RowInsert, PollSettingsOutsideTheirRangeRefuseAllFiveRowsNamingTheTable) {
    RequestParams settings{{"idSchet", "7"}, {"active5", "1"}};
    for (const char* n : {"0", "1", "2", "3"}) {
        settings[std::string("active") + n] = "1";
        settings[std::string("deep") + n] = "30";
        settings[std::string("period") + n] = "30";
    }
    // The digit chooses the table named in the answer, 2 for d_multim, 0 for d_GR and 5 for
    // d_Jurnal, and is left off the field's name.
    const struct {
        const char* name;
        const char* value;
        const char* fault;
    } refused[] = {
        {"deep2", "-1", "Таблица d_multim. Неверное значение поля deep: ожидается целое число от 0 до 36500."},
        {"period0", "abc", "Таблица d_GR. Неверное значение поля period: ожидается целое число от 0 до 525600."},
        {"active5", "yes", "Таблица d_Jurnal. Неверное значение поля active: ожидается целое число от 0 до 1."},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(token("insert_SchetExtparam", with(settings, r.name, r.value)), std::string(kInsertFailed) + " " + r.fault);
        // One bad value keeps all five rows out, because the values are checked before the first
        // row is written. A row refused by the data base, as in the test above, does not hold back
        // the others.
        EXPECT_EQ(sql("SELECT count(*) FROM t_schetextparam WHERE idSchet = 7;"), "0") << r.name;
    }
}

TEST_F(RowInsert, ReadersAreRefusedAndAnEmptyRequestDoesNothing) {
    EXPECT_EQ(token("exec_insert t_Schet", newMeter(), false), "У вас нет прав!");
    EXPECT_EQ(token("insert_SchetExtparam", {{"idSchet", "7"}, {"active0", "1"}}, false), "У вас нет прав!");
    EXPECT_EQ(meterRows(), before);
    EXPECT_EQ(sql("SELECT count(*) FROM t_schetextparam WHERE idSchet = 7;"), "0");
    const std::string log = webLog();
    EXPECT_NE(log.find("Insert into t_Schet attempt fault. Not enought rights"), std::string::npos);
    EXPECT_NE(log.find("Insert into t_schetextparam attempt fault. Not enought rights"), std::string::npos);

    EXPECT_EQ(token("exec_insert t_Schet", {}), "");
    EXPECT_EQ(token("insert_SchetExtparam", {}), "");
    // The log was read before the two empty requests, so equality means that they wrote no line at
    // all.
    EXPECT_EQ(webLog(), log);
}

TEST_F(RowInsert, NoMeterPasswordOrModemStringReachesALogOnAnyPath) {
    // The calls go through the different outcomes: stored, duplicate key, bad date, bad ratio, the
    // same port twice, a refusing trigger and missing rights. Their answers are not checked here,
    // only what they leave in the logs.
    token("exec_insert t_Schet", newMeter());
    token("exec_insert t_Schet", newMeter());
    token("exec_insert t_Schet", with(with(newMeter(), "idSchet", "8"), "dt_end", "x"));
    token("exec_insert t_Schet", with(with(newMeter(), "idSchet", "9"), "Koef", ""));
    token("exec_insert t_Ports", {{"idPorts", "4"}, {"ModemStr", "op@Mdm-9981"}});
    token("exec_insert t_Ports", {{"idPorts", "4"}, {"ModemStr", "op@Mdm-9981"}});
    // From here on every meter insert that reaches the table fails there, which makes the full
    // statement, passwords included, a candidate for the fault log.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON t_Schet BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    token("exec_insert t_Schet", with(newMeter(), "idSchet", "10"));
    token("exec_insert t_Schet", newMeter(), false);
    const std::string logs = allLogs();
    // Shows that the failed statement was really logged, with ? in place of the modem string.
    // Without this, an empty log would pass the search below.
    EXPECT_NE(logs.find("Insert into t_Ports attempt fault. With SQL: INSERT INTO t_Ports (ModemStr, idPorts, "
                        "modify_date) VALUES (?, '4', '1710493200')"),
              std::string::npos)
        << logs;
    for (const char* secret : {"Pw-7731xq", "Sy-5512zz", "Mdm-9981"}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
        // The same text is also searched for in hexadecimal, since a value written in that form
        // would escape the plain search.
        for (const std::string& hex : web_testing::hexForms(secret)) EXPECT_EQ(logs.find(hex), std::string::npos);
    }
}

TEST_F(RowInsert, MissingDataBaseIsAnswered) {
    // Comes first in this test, so both the writing and the reading token meet the missing file
    // and must answer with a message.
    Server::pathtodb = root.path() + "/var/sd/db/missing.db";
    EXPECT_EQ(token("exec_insert t_Schet", newMeter()), "Невозможно открыть файл базы данных!");
    EXPECT_EQ(token("show_freeid t_Schet", {}), "Невозможно открыть файл базы данных!");
    EXPECT_NE(webLog().find("Insert into t_Schet attempt fault. Unable to open database file."), std::string::npos);
}

}  // namespace

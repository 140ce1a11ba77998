// The system parameters page token by token on a real data-base file: the
// read-only and the editable rows, and the saver with its refusals.
#include <gtest/gtest.h>

#include <string>

#include "dbman_fixture.h"
#include "http/server.h"
#include "pagefamilies.h"
#include "sqlite_cli.h"
#include "temp_root.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "web_rig.h"

using testing_support::sqliteQuery;

namespace {

const char kRows[] =
    "INSERT INTO t_SysParam (idParam, ParamName, Val, ParamDescr, ParamType) VALUES "
    "(1, 'DEFAULT_REQUEST_DEEP', '60', 'Глубина первого опроса, сут', 3), "
    "(2, 'DATABASE_DEEP', '', '<b>дни</b>', 3), "
    "(5, 'VERSION_DB', '7', '', 1), "
    "(6, 'SERIAL', '<i>x\"', NULL, 1), "
    "(10, 'PORTMODE', '0', 'Опрос счетчиков', 2);";

struct SysParamPage : ::testing::Test {
    testing_support::TempRoot root;
    LoginState login;
    std::string db = root.file("kestrova.db");

    SysParamPage() {
        login.passOk = true;
        login.valueAccess = 1;
        login.userName = "tester";
        login.sameOrigin = true;
        root.makeDir("/var/sd/log");
        testing_support::makeSchemaDb(db);
        sqliteQuery(db, kRows);
        Server::pathtos3so = testing_support::sqliteLibraryPath();
        Server::pathtodb = db;
    }

    std::string token(const std::string& name, const RequestParams& params = {}) {
        registerPageFamilies();
        Replacement page(login);
        page.setParam(params);
        return page.replace(name);
    }

    std::string values() { return sqliteQuery(db, "SELECT idParam, Val FROM t_SysParam ORDER BY idParam;"); }
    std::string log() const { return web_testing::programLogIn(root.file("var/sd/log")); }
};

const char kUntouched[] = "1|60\n2|\n5|7\n6|<i>x\"\n10|0";

TEST_F(SysParamPage, ReadOnlyRowsShowDashForEmptyNullAsTextAndEscapeMarkup) {
    EXPECT_EQ(token("show_sysparam1"),
              "<tr><td><font size=2>VERSION_DB</font></td><td><font size=2>7</font></td>"
              "<td><font size=2>-</font></td></tr>\n"
              "<tr><td><font size=2>SERIAL</font></td><td><font size=2>&lt;i&gt;x&quot;</font></td>"
              "<td><font size=2>NULL</font></td></tr>\n");
}

TEST_F(SysParamPage, EditableRowsCarryTheirKeyAndTheButtonOnlyForTheWritingLevels) {
    const std::string row1 =
        "<tr><form ACTION=\"update_sysparam3.html\" METHOD=GET><td><font size=2>DEFAULT_REQUEST_DEEP</font></td>"
        "<td><font size=2><input type=\"hidden\" name=\"idParam\" value=\"1\" size=10>"
        "<input type=\"text\" name=\"Val\" value=\"60\"size=8 maxlength=8>";
    const std::string row1End = "<td><font size=2>Глубина первого опроса, сут</font></td></tr></form>\n";
    // The empty value stays empty in its field: sent back unchanged it stores nothing new.
    const std::string row2 =
        "<tr><form ACTION=\"update_sysparam3.html\" METHOD=GET><td><font size=2>DATABASE_DEEP</font></td>"
        "<td><font size=2><input type=\"hidden\" name=\"idParam\" value=\"2\" size=10>"
        "<input type=\"text\" name=\"Val\" value=\"\"size=8 maxlength=8>";
    const std::string row2End = "<td><font size=2>&lt;b&gt;дни&lt;/b&gt;</font></td></tr></form>\n";
    const std::string button = "<input type=\"submit\" value=\"Применить\" name=\"ok\"></font></td>";

    EXPECT_EQ(token("show_sysparam3"), row1 + button + row1End + row2 + button + row2End);
    login.valueAccess = 2;
    EXPECT_EQ(token("show_sysparam3"), row1 + "</font></td>" + row1End + row2 + "</font></td>" + row2End);

    sqliteQuery(db, "DELETE FROM t_SysParam WHERE ParamType = 3;");
    EXPECT_EQ(token("show_sysparam3"), "");
}

TEST_F(SysParamPage, SavesTheExactTextOfAFreeTextParameterAndLogsTheStatement) {
    sqliteQuery(db, "INSERT INTO t_SysParam VALUES (3, 'OPERATOR', 'a', 'Оператор', 3);");
    const char* stored[] = {"90", "it's", "'; DROP TABLE t_SysParam; --", ""};
    for (const char* value : stored) {
        EXPECT_EQ(token("exec_updateSysParam", {{"idParam", "3"}, {"Val", value}, {"ok", "Применить"}}),
                  "Параметр сохранен успешно!")
            << value;
        EXPECT_EQ(sqliteQuery(db, "SELECT Val FROM t_SysParam WHERE idParam = 3;"), value);
    }
    EXPECT_EQ(sqliteQuery(db, "SELECT count(*) FROM t_SysParam;"), "6");
    EXPECT_NE(log().find("[info]: WebServer. User: tester   Update system parameters performed successfully. "
                         "With SQL: UPDATE t_SysParam SET Val = 'it''s' WHERE idParam = '3' AND ParamType = 3"),
              std::string::npos)
        << log();
}

TEST_F(SysParamPage, RefusedRequestsChangeNothing) {
    struct Refused {
        const char* why;
        RequestParams params;
        const char* answer;
        const char* logged;
    };
    const Refused refused[] = {
        {"a read-only parameter", {{"idParam", "5"}, {"Val", "8"}}, "Ошибка при сохранении параметра!",
         "Update system parameters attempt fault. No editable parameter has this idParam."},
        {"a list parameter", {{"idParam", "10"}, {"Val", "8"}}, "Ошибка при сохранении параметра!",
         "Update system parameters attempt fault. No editable parameter has this idParam."},
        {"a key that is an expression", {{"idParam", "1 OR 1=1"}, {"Val", "8"}}, "Ошибка при сохранении параметра!",
         "Update system parameters attempt fault. No editable parameter has this idParam."},
        {"no row", {{"idParam", "99"}, {"Val", "8"}}, "Ошибка при сохранении параметра!",
         "Update system parameters attempt fault. No editable parameter has this idParam."},
        {"no value", {{"idParam", "1"}}, "Ошибка при сохранении параметра!",
         "Update system parameters attempt fault. The request lacks idParam or Val."},
        {"no key", {{"Val", "8"}}, "Ошибка при сохранении параметра!",
         "Update system parameters attempt fault. The request lacks idParam or Val."},
    };
    for (const Refused& request : refused) {
        EXPECT_EQ(token("exec_updateSysParam", request.params), request.answer) << request.why;
        EXPECT_EQ(values(), kUntouched) << request.why;
        EXPECT_NE(log().find(std::string("[error]: WebServer. User: tester   ") + request.logged), std::string::npos)
            << request.why;
    }
    // Without any parameter the token does nothing at all.
    EXPECT_EQ(token("exec_updateSysParam"), "");
    EXPECT_EQ(values(), kUntouched);
}

// The programs read these as days: only a whole number in a sane range is kept.
TEST_F(SysParamPage, DayCountsTakeOnlyWholeNumbersInRangeAndTheRefusalNamesTheParameter) {
    sqliteQuery(db, "INSERT INTO t_SysParam VALUES (4, 'LOGS_DEEP', '30', 'Логи, сут', 3);");
    const struct {
        const char* id;
        const char* value;
        const char* fault;
    } refused[] = {
        {"2", "abc", "DATABASE_DEEP: ожидается целое число от 0 до 36500."},
        {"2", "", "DATABASE_DEEP: ожидается целое число от 0 до 36500."},
        {"2", "-1", "DATABASE_DEEP: ожидается целое число от 0 до 36500."},
        {"1", "1e3", "DEFAULT_REQUEST_DEEP: ожидается целое число от 0 до 3650."},
        {"1", "99999", "DEFAULT_REQUEST_DEEP: ожидается целое число от 0 до 3650."},
        {"4", "0", "LOGS_DEEP: ожидается целое число от 1 до 3650."},
        {"4", "7 days", "LOGS_DEEP: ожидается целое число от 1 до 3650."},
    };
    const std::string before = values();
    for (const auto& r : refused) {
        EXPECT_EQ(token("exec_updateSysParam", {{"idParam", r.id}, {"Val", r.value}}),
                  std::string("Ошибка при сохранении параметра! Неверное значение параметра ") + r.fault)
            << r.value;
        EXPECT_EQ(values(), before) << r.value;
    }
    EXPECT_NE(log().find("Update system parameters attempt fault. Неверное значение параметра LOGS_DEEP"),
              std::string::npos);
    for (const auto& [id, value] : {std::pair<const char*, const char*>{"2", "0"}, {"1", "90"}, {"4", "3650"}})
        EXPECT_EQ(token("exec_updateSysParam", {{"idParam", id}, {"Val", value}}), "Параметр сохранен успешно!");
    EXPECT_EQ(values(), "1|90\n2|0\n4|3650\n5|7\n6|<i>x\"\n10|0");
}

// A table that cannot be read at all (not a data base) is a read error,
// never an empty list.
TEST_F(SysParamPage, ADataBaseThatCannotBeReadGivesTheReadErrorText) {
    testing_support::writeFile(db, std::string(4096, 'x'));
    const std::string readError = "Ошибка чтения таблицы параметров. Возможно таблица повреждена.";
    EXPECT_EQ(token("show_sysparam1"), readError);
    EXPECT_EQ(token("show_sysparam3"), readError);
}

TEST_F(SysParamPage, ReaderAndForeignOriginAreRefused) {
    login.valueAccess = 2;
    EXPECT_EQ(token("exec_updateSysParam", {{"idParam", "1"}, {"Val", "8"}}), "Нет прав!");
    login.valueAccess = 0;
    login.sameOrigin = false;
    EXPECT_EQ(token("exec_updateSysParam", {{"idParam", "1"}, {"Val", "8"}}), "Нет прав!");
    EXPECT_EQ(values(), kUntouched);
    EXPECT_NE(log().find("[error]: WebServer. User: tester   Update system parameters attempt fault. "
                         "Not enought rights."),
              std::string::npos);
}

TEST_F(SysParamPage, AConstraintRefusalIsAFailure) {
    sqliteQuery(db,
                "CREATE TRIGGER refused_deep BEFORE UPDATE OF Val ON t_SysParam WHEN NEW.Val = '45' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(token("exec_updateSysParam", {{"idParam", "1"}, {"Val", "45"}}), "Ошибка при сохранении параметра!");
    EXPECT_EQ(values(), kUntouched);
    EXPECT_NE(log().find("[error]: WebServer. User: tester   Update system parameters attempt fault. With SQL: "
                         "UPDATE t_SysParam SET Val = '45' WHERE idParam = '1' AND ParamType = 3"),
              std::string::npos)
        << log();
}

TEST_F(SysParamPage, AMissingDataBaseGivesTheOpenErrorAndOnlyTheWriterLogsIt) {
    Server::pathtodb = root.file("missing.db");
    EXPECT_EQ(token("show_sysparam1"), cERROR_OPEN_DB);
    EXPECT_EQ(token("show_sysparam3"), cERROR_OPEN_DB);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(token("exec_updateSysParam", {{"idParam", "1"}, {"Val", "8"}}), cERROR_OPEN_DB);
    EXPECT_NE(log().find("Update system parameters attempt fault. Unable to open database file."), std::string::npos);
}

TEST_F(SysParamPage, ATableThatFailsWhileReadGivesTheReadErrorText) {
    // A view whose value overflows when its row is stepped: the statement
    // prepares, its first step reports an SQL error.
    sqliteQuery(db,
                "DROP TABLE t_SysParam; CREATE VIEW t_SysParam AS SELECT 1 AS idParam, 'X' AS ParamName, "
                "abs(-9223372036854775807 - 1) AS Val, 'd' AS ParamDescr, 1 AS ParamType UNION ALL "
                "SELECT 2, 'Y', abs(-9223372036854775807 - 1), 'd', 3;");
    const std::string readError = "Ошибка чтения таблицы параметров. Возможно таблица повреждена.";
    EXPECT_EQ(token("show_sysparam1"), readError);
    EXPECT_EQ(token("show_sysparam3"), readError);
    EXPECT_NE(log().find("[error]: WebServer. User: tester   Error reading table t_SysParam."), std::string::npos);
}

// A type that could not be read was logged as a parameter that is not there.
TEST_F(SysParamPage, ASaveWhoseLookUpFailedIsLoggedAsAFailedReadNeverAMissingParameter) {
    sqliteQuery(db,
                "DROP TABLE t_SysParam; CREATE TABLE keys (idParam INTEGER); INSERT INTO keys VALUES (3); "
                "CREATE VIEW t_SysParam AS SELECT idParam, 'OPERATOR' AS ParamName, 'a' AS Val, 'd' AS ParamDescr, "
                "abs(-9223372036854775807 - 1) AS ParamType FROM keys;");
    EXPECT_EQ(token("exec_updateSysParam", {{"idParam", "3"}, {"Val", "b"}}), "Ошибка при сохранении параметра!");
    EXPECT_NE(log().find("[error]: WebServer. User: tester   Update system parameters attempt fault. Unable to read "
                         "the data base."),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("No editable parameter"), std::string::npos) << log();
}

}  // namespace

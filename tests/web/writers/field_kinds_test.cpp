// Every value a page writes is checked by its column's kind before it is
// stored. The columns come from db/schema.sql itself, so a column added there
// without a check is found: each is offered, through the shipped saving pages
// of a running Webpanel, a value no kind takes, and must be refused with an
// answer that names it and a table left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sqlite_cli.h"
#include "temp_root.h"
#include "web_rig.h"
#include "writer_rig.h"
#include "writers/columnvalues.h"

namespace {

using Params = std::map<std::string, std::string>;

// Values no kind takes: a control character (as a browser sends it, escaped)
// and a text longer than any field.
const std::vector<std::string> kForeignValues = {"7%01", std::string(300, '9')};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::map<std::string, std::vector<std::string>> readSchemaColumns() {
    testing_support::TempDir dir;
    const std::string db = dir.file("schema.db");
    testing_support::makeSchemaDb(db);
    std::map<std::string, std::vector<std::string>> tables;
    for (const std::string& row : lines(testing_support::sqliteQuery(
             db, "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
                 "ORDER BY m.name, p.cid;"))) {
        const size_t bar = row.find('|');
        tables[row.substr(0, bar)].push_back(row.substr(bar + 1));
    }
    return tables;
}

// The tables of db/schema.sql with their columns, read once by the sqlite3 shell.
const std::map<std::string, std::vector<std::string>>& schemaColumns() {
    static const std::map<std::string, std::vector<std::string>> tables = readSchemaColumns();
    return tables;
}

// Collected data and reference lists are written by the programs alone.
bool onlyProgramsWrite(const std::string& table) { return table.rfind("d_", 0) == 0 || table.rfind("sp_", 0) == 0; }

std::string query(const Params& params) {
    std::string text;
    for (const auto& [name, value] : params) text += name + "=" + value + "&";
    return text;
}

TEST(FieldKinds, EveryColumnOfEveryTableAPageMayWriteHasAKindThatRefusesAForeignValue) {
    const auto& tables = schemaColumns();
    ASSERT_GT(tables.size(), 10u);
    for (const auto& [table, columns] : tables) {
        if (onlyProgramsWrite(table)) continue;
        for (const std::string& column : columns)
            for (std::string value : {std::string("7\x01"), std::string(300, '9')}) {
                const std::string fault = columnValueFault(table, column, value);
                EXPECT_EQ(fault.rfind("Неверное значение поля ", 0), 0u)
                    << table << "." << column << " has no kind: " << fault;
            }
    }
}

struct SavingPages : web_testing::LoopbackWriters {
    // Offers every column of table, one at a time, a foreign value on top of
    // base, a request the page stores; each is refused naming the column and
    // leaves table as it was. Then base alone is stored.
    void walk(const std::string& page, const std::string& table, const Params& base, const std::string& stored) {
        const auto& tables = schemaColumns();
        ASSERT_EQ(tables.count(table), 1u) << table;
        const std::string rows = "SELECT * FROM " + table + " ORDER BY rowid;";
        const std::string before = sql(rows);
        for (const std::string& column : tables.at(table))
            for (const std::string& value : kForeignValues) {
                Params request = base;
                for (auto at = request.begin(); at != request.end();)
                    at = lower(at->first) == lower(column) ? request.erase(at) : std::next(at);
                request[column] = value;
                const std::string answer = save(page, query(request));
                SCOPED_TRACE(page + " " + column + "=" + value.substr(0, 8));
                EXPECT_EQ(answer.rfind("Ошибка", 0), 0u) << answer;
                EXPECT_NE(lower(answer).find(lower(column)), std::string::npos) << "the answer names the field: " << answer;
            }
        EXPECT_EQ(sql(rows), before) << page << " stored a refused value";
        EXPECT_NE(save(page, query(base)).find(stored), std::string::npos) << page << " stores its base request";
        EXPECT_NE(sql(rows), before);
    }
};

TEST_F(SavingPages, EveryColumnTheRowWritersServeRefusesAForeignValueNamingIt) {
    start();
    walk("update_Schet.html", "t_Schet", {{"idSchetOLD", "2"}, {"Serial", "100222"}, {"Koef", "1"}, {"ok", "ok"}},
         "успешно");
    walk("change_Schet.html", "t_Schet",
         {{"idSchetOLD", "1"}, {"idSchet", "8"}, {"dt_start", "01.03.2024"}, {"Serial", "300008"}, {"ok", "ok"}},
         "успешно");
    walk("add_Schet.html", "t_Schet",
         {{"idSchet", "7"}, {"Serial", "300007"}, {"Koef", "1"}, {"idPorts", "none"}, {"useextparam", "0"},
          {"ok", "ok"}},
         "show_Schet.html");
    walk("update_Ports.html", "t_Ports", {{"idPortsOLD", "1"}, {"NamePorts", "Опрос 1"}, {"ok", "ok"}}, "успешно");
    walk("add_Ports.html", "t_Ports", {{"idPorts", "9"}, {"NamePorts", "Новый"}, {"ok", "ok"}}, "успешно");
    walk("update_SystemUSPD.html", "t_SystemUSPD", {{"idUSPDOLD", "1"}, {"NameUSPD", "Северная"}, {"ok", "ok"}},
         "успешно");
    walk("add_SystemUSPD.html", "t_SystemUSPD", {{"idUSPD", "2"}, {"NameUSPD", "Второе"}, {"ok", "ok"}}, "успешно");
    walk("add_Groups.html", "gr_sostav", {{"idGR", "6"}, {"idFiders", "1"}, {"Dr", "1"}, {"znak", "1"}, {"ok", "ok"}},
         "успешно");
    walk("add_UPPDAlias.html", "t_uppd", {{"objectalias", "41"}, {"fideralias", "9"}, {"idfiders", "1"}, {"ok", "ok"}},
         "");
}

// The fault the issue found: a serial number and a call number in INTEGER
// columns took any text and the page said the edit succeeded.
TEST_F(SavingPages, SerialAndCallNumberTakeOnlyWholeNumbers) {
    start();
    const std::string meter = "SELECT Serial, CallNum, typeof(Serial), typeof(CallNum) FROM t_Schet WHERE idSchet = 2;";
    const std::string before = sql(meter);
    for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
             {"Serial", "abc"}, {"CallNum", "x17"}, {"Serial", "12abc"}, {"CallNum", "17.5"}, {"Serial", "-1"},
             {"CallNum", "2147483648"}, {"Serial", "%2012"}}) {
        const std::string answer = save("update_Schet.html", "idSchetOLD=2&" + field + "=" + value + "&ok=ok");
        EXPECT_EQ(answer, "Ошибка при редактировании! Неверное значение поля " + field +
                              ": ожидается целое число от 0 до 2147483647.")
            << value;
        EXPECT_EQ(sql(meter), before) << value;
        const std::string added = save("add_Schet.html", "idSchet=7&Koef=1&idPorts=none&useextparam=0&" + field + "=" +
                                                             value + "&ok=ok");
        EXPECT_EQ(added, "Ошибка при добавлении! Неверное значение поля " + field +
                             ": ожидается целое число от 0 до 2147483647.")
            << value;
        EXPECT_EQ(sql("SELECT count(*) FROM t_Schet WHERE idSchet = 7;"), "0") << value;
    }
    EXPECT_EQ(save("update_Schet.html", "idSchetOLD=2&Serial=40001234&CallNum=17&Koef=1&ok=ok"),
              "Редактирование выполненно успешно! ");
    EXPECT_EQ(sql(meter), "40001234|17|integer|integer");
}

// An empty number is no number: the field is stored as no value, not as the
// empty text in an INTEGER column (a port's numbers as well as the meter's).
TEST_F(SavingPages, AnEmptyNumberIsStoredAsNoValue) {
    start();
    EXPECT_EQ(save("update_Schet.html", "idSchetOLD=2&Serial=&CallNum=&Koef=1&ok=ok"), "Редактирование выполненно успешно! ");
    EXPECT_EQ(sql("SELECT quote(Serial), quote(CallNum) FROM t_Schet WHERE idSchet = 2;"), "NULL|NULL");
    save("add_Schet.html", "idSchet=7&Serial=&CallNum=&Koef=1&idPorts=none&useextparam=0&ok=ok");
    EXPECT_EQ(sql("SELECT quote(Serial), quote(CallNum) FROM t_Schet WHERE idSchet = 7;"), "NULL|NULL");
    EXPECT_EQ(save("update_Ports.html", "idPortsOLD=1&RSPort=&IPPort=&ok=ok"), "Редактирование выполненно успешно! ");
    EXPECT_EQ(sql("SELECT quote(RSPort), quote(IPPort) FROM t_Ports WHERE idPorts = 1;"), "NULL|NULL");
    // An empty text stays the empty text.
    EXPECT_EQ(save("update_Schet.html", "idSchetOLD=2&NP=&Koef=1&ok=ok"), "Редактирование выполненно успешно! ");
    EXPECT_EQ(sql("SELECT quote(NP) FROM t_Schet WHERE idSchet = 2;"), "''");
}

// The meter's passwords are copied into 20-byte fields when it is called: a
// longer one would be cut to a password nobody typed.
TEST_F(SavingPages, MeterPasswordsTakeTwentyBytesAndNotOneMore) {
    start();
    const std::string cyrillicTen = [] {
        std::string text;
        for (int i = 0; i < 10; ++i) text += "%D0%B6";  // "ж", two bytes
        return text;
    }();
    for (const char* field : {"Passw", "SysPassw"}) {
        const std::string refused = "Ошибка при редактировании! Неверное значение поля " + std::string(field) +
                                    ": ожидается текст без управляющих символов, не длиннее 20 байт.";
        const struct {
            std::string value;
            bool taken;
        } rows[] = {{std::string(20, 'p'), true}, {std::string(21, 'p'), false}, {cyrillicTen, true},
                    {cyrillicTen + "p", false}};
        for (const auto& row : rows) {
            const std::string answer = save("update_Schet.html", "idSchetOLD=2&Koef=1&" + std::string(field) + "=" + row.value + "&ok=ok");
            EXPECT_EQ(answer, row.taken ? "Редактирование выполненно успешно! " : refused) << field << " " << row.value;
        }
    }
}

// The pages that write their tables themselves: each field is refused by its
// column's kind, naming it, and nothing is stored.
TEST_F(SavingPages, TheFormsWithWritersOfTheirOwnRefuseAForeignValueNamingTheField) {
    start();
    const struct {
        const char* page;
        const char* table;
        Params base;
        std::vector<std::string> fields;
    } forms[] = {
        {"save_FiderAlias.html", "t_uppd", {{"FiderAlias", "107"}, {"objalias", "40"}, {"idfider", "1"}, {"isgroup", "0"}},
         {"FiderAlias"}},
        {"save_Groups.html", "gr_sostav", {{"znak", "1"}, {"idGR", "5"}, {"idFider", "2"}, {"Dr", "1"}}, {"znak"}},
        {"add_Extparam.html",
         "t_schetextparam",
         {{"idSchet", "6"}, {"active0", "1"}, {"deep0", "30"}, {"period0", "30"}, {"ok", "ok"}},
         {"idSchet", "active0", "deep0", "period0"}},
        {"update_SchetExtparam.html",
         "t_schetextparam",
         {{"idSchet", "1"}, {"active0", "1"}, {"deep0", "31"}, {"ok", "ok"}},
         {"active0", "deep0"}},
        {"update_sysparam3.html", "t_SysParam", {{"idParam", "3"}, {"Val", "31"}, {"ok", "ok"}}, {"Val"}},
    };
    for (const auto& form : forms) {
        const std::string rows = std::string("SELECT * FROM ") + form.table + " ORDER BY rowid;";
        const std::string before = sql(rows);
        for (const std::string& field : form.fields)
            for (const std::string& value : kForeignValues) {
                Params request = form.base;
                request[field] = value;
                const std::string answer = save(form.page, query(request));
                SCOPED_TRACE(std::string(form.page) + " " + field);
                EXPECT_EQ(answer.rfind("Ошибка", 0), 0u) << answer;
                const std::string column = field.back() == '0' ? field.substr(0, field.size() - 1) : field;
                EXPECT_NE(lower(answer).find("поля " + lower(column)), std::string::npos) << answer;
            }
        EXPECT_EQ(sql(rows), before) << form.page << " stored a refused value";
    }
}

}  // namespace

// The configuration lists when their table cannot be read: a data base held
// locked by another program, one that is no data base, one corrupted under
// the list. Never "no rows": a damaged file gives each list its own
// read-error text, a lock the failed-read text.
#include <gtest/gtest.h>

#include <string>

#include "dbman_fixture.h"
#include "sqlite_lock.h"
#include "temp_root.h"
#include "writer_rig.h"

using web_testing::WriterRig;

namespace {

struct ListRead {
    const char* token;
    const char* readError;
    const char* logged;
    // The lists of meters and groups close their table after a failed read.
    const char* afterFailure = "";
};

const ListRead kLists[] = {
    {"show t_Schet", "Ошибка чтения таблицы счетчиков. Возможно таблица повреждена.", "Error reading table t_Schet.",
     "</table>"},
    {"show t_Groups", "Ошибка чтения таблицы групп. Возможно таблица повреждена.", "Error reading table gr_sostav.",
     "</table>"},
    {"show t_PortsLink", "Ошибка чтения таблицы портов. Возможно таблица повреждена", "Error reading table t_Ports."},
    {"show t_SystemUSPDvert", "Ошибка чтения таблицы УСПД. Возможно таблица повреждена.",
     "Error reading table t_SystemUSPD."},
};

struct ConfigReadFailure : WriterRig {
    void expectEveryListFails(const std::string& why) {
        for (const ListRead& list : kLists) {
            const std::string html = token(list.token, {});
            EXPECT_EQ(html.rfind(list.readError, 0), 0u) << why << ": " << list.token << "\n" << html;
            EXPECT_EQ(html.find("нет."), std::string::npos) << why << ": " << list.token;
            EXPECT_NE(webLog().find(list.logged), std::string::npos) << why << ": " << list.token;
        }
    }
};

// A lock is no damage: the list says the data could not be read.
TEST_F(ConfigReadFailure, ADataBaseLockedByAnotherProgramPastTheWaitsIsAFailedReadNeverADamagedTable) {
    testing_support::ShellLock lock(db, "BEGIN EXCLUSIVE;");
    for (const ListRead& list : kLists) {
        EXPECT_EQ(token(list.token, {}), std::string("Не удалось получить данные из БД.") + list.afterFailure)
            << list.token;
        EXPECT_NE(webLog().find(std::string(list.logged) + " The data base stayed locked by another program."),
                  std::string::npos)
            << list.token;
    }
}

TEST_F(ConfigReadFailure, AFileThatIsNoDataBaseIsAReadError) {
    testing_support::writeFile(db, std::string(8192, 'x'));
    expectEveryListFails("not a data base");
}

// A row's look-up (a meter's type, a group's meter, a port's type) that
// failed left its cell empty under a list that passed for whole.
TEST_F(ConfigReadFailure, ARowsLookUpThatFailedIsTheListsReadErrorNeverAnEmptyCell) {
    struct LookUp {
        const ListRead& list;
        const char* table;
    };
    for (const LookUp& lookUp : {LookUp{kLists[0], "sp_TypeSchet"}, LookUp{kLists[1], "sp_TypeSchet"},
                                 LookUp{kLists[2], "sp_TypePort"}}) {
        SCOPED_TRACE(lookUp.list.token);
        const std::string table = lookUp.table;
        const size_t loggedBefore = testing_support::countOf(webLog(), lookUp.list.logged);
        sql("ALTER TABLE " + table + " RENAME TO " + table + "Gone;");
        const std::string html = token(lookUp.list.token, {});
        sql("ALTER TABLE " + table + "Gone RENAME TO " + table + ";");
        EXPECT_EQ(html.rfind(lookUp.list.readError, 0), 0u) << html;
        EXPECT_EQ(html.find("<tr"), std::string::npos) << html;
        EXPECT_EQ(testing_support::countOf(webLog(), lookUp.list.logged), loggedBefore + 1) << webLog();
    }
}

TEST_F(ConfigReadFailure, EmptyTablesStillSaySoAndTheirListsStayReadable) {
    sql("DELETE FROM t_Schet; DELETE FROM gr_sostav;");
    EXPECT_NE(token("show t_Schet", {}).find("Cчетчиков нет."), std::string::npos);
    EXPECT_NE(token("show t_Groups", {}).find("Групп нет."), std::string::npos);
}

}  // namespace

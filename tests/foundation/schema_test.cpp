/*
 * Has makeSchemaDb create a database under a temporary directory for each test, then sends SQL
 * through sqliteQuery and compares the text that comes back. The SchemaDb tests hold tables,
 * columns and keys against the lists in kTables and kDataKeys, inserting their own rows where
 * needed. The DemoDb tests also name db/demo.sql and only read, checking that the demo rows join
 * up into a usable configuration. Expected results use the separators of the query output: a bar
 * between columns and a newline between rows.
 */
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqlite_cli.h"
#include "temp_root.h"

using testing_support::makeSchemaDb;
using testing_support::sqliteQuery;
using testing_support::TempDir;

namespace {

using Names = std::vector<std::string>;

// Every table of the data-base file with every column the programs and the web
// pages use.
const std::map<std::string, Names> kTables = {
    {"t_Schet", {"idSchet", "idFiders", "idTypeSchet", "idGRCOM", "Serial", "CallNum", "Passw", "SysPassw",
                 "NeedSync", "MinSync", "MaxSync", "dt_start", "dt_end", "NP", "useextparam", "DayCount",
                 "modify_date"}},
    {"t_Fiders", {"idFiders", "ki_h", "ki_l", "ku_h", "ku_l", "idObjects", "NameFider"}},
    {"t_Ports", {"idPorts", "idUSPD", "idTypePort", "NamePorts", "RSPort", "RSSpeed", "IPAdres", "IPPort",
                 "ModemStr", "isModem", "active", "idSector", "Period", "RepeatCnt", "ReadTm", "WriteTm",
                 "WriteDelay", "HandHTm", "TimeOffset", "PortMode", "StartMode", "EType", "LastConn",
                 "modify_date"}},
    {"t_PortDescr", {"idPorts", "idFiders"}},
    {"t_SystemUSPD", {"idUSPD", "NameUSPD", "Descr", "ASDU", "MinSync", "MaxSync", "use101", "DBType", "idPorts",
                      "EType", "last_update", "modify_date"}},
    {"t_SostavUSPD", {"idUSPD", "idFiders"}},
    {"t_PortsTask", {"idTask", "idPort", "StartTime", "EndTime", "isdefault"}},
    {"t_schetextparam", {"idSchet", "idTable", "active", "deep", "period", "lastconn"}},
    {"t_uppd", {"ObjectAlias", "FiderAlias", "idFiders", "isgroup"}},
    {"gr_sostav", {"idGR", "idFiders", "Dr", "znak"}},
    {"t_SysParam", {"idParam", "ParamName", "Val", "ParamDescr", "ParamType"}},
    {"sp_TypeSchet", {"idTypeSchet", "NameTypeSchet"}},
    {"sp_TypePort", {"idTypePort", "NameTypePort"}},
    {"sp_GRCom", {"idGRCOM", "NameGRCOM", "Value"}},
    {"d_GR", {"idFiders", "DT", "Ind", "VAL", "rcode", "VAL_POKAZ", "Dr"}},
    {"d_AUTOREAD", {"idFiders", "DT", "Dr", "Zn1", "Zn2", "Zn3", "Zn4", "tp"}},
    {"d_multim", {"idFiders", "dt", "ELM", "WA", "WB", "WC", "VAA", "VAB", "VAC", "FREQ", "IA", "IB", "IC", "UA",
                  "UB", "UC", "PFANGA", "PFANGB", "PFANGC", "PHANGB", "PHANGC"}},
    {"d_Jurnal", {"idFiders", "dt", "IDSOB"}},
};

// Empty text gives an empty list, and a final newline adds no empty last item.
Names lines(const std::string& text) {
    Names result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Takes its argument by value, so the caller's list keeps its order.
Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The separator goes in front of an item once the result holds text, so "a" and "b" give "a, b"
// and an empty list gives an empty string. An empty first item would get no separator after it.
std::string join(const Names& items, const std::string& separator) {
    std::string result;
    for (const auto& item : items) result += (result.empty() ? "" : separator) + item;
    return result;
}

class SchemaDb : public ::testing::Test {
protected:
    void SetUp() override { makeSchemaDb(db); }
    std::string query(const std::string& sql) { return sqliteQuery(db, sql); }

    // Must stay declared before db, whose initializer calls dir.file(). googletest builds a new
    // fixture for each test, which lets several tests insert the same key values.
    TempDir dir;
    std::string db = dir.file("kestrova.db");
};

TEST_F(SchemaDb, HoldsExactlyTheEighteenTables) {
    Names expected;
    for (const auto& table : kTables) expected.push_back(table.first);
    // Guards the list itself: a std::map silently drops a repeated name, which would shrink the
    // expected set.
    EXPECT_EQ(kTables.size(), 18u);
    // An AUTOINCREMENT column would make SQLite add its own sqlite_sequence table, which this
    // query would list as an extra name.
    EXPECT_EQ(sorted(lines(query("SELECT name FROM sqlite_master WHERE type='table';"))), sorted(expected));
}

TEST_F(SchemaDb, EveryTableHasEveryColumn) {
    for (const auto& [table, columns] : kTables) {
        SCOPED_TRACE(table);
        EXPECT_EQ(sorted(lines(query("SELECT name FROM pragma_table_info('" + table + "');"))), sorted(columns));
    }
}

// A data table, its key columns and some of the columns the key leaves out.
struct DataKeyCase {
    std::string table;
    Names keyColumns;
    // Need not be complete, and may be empty as for d_Jurnal, where a row consists of its key
    // alone.
    Names otherColumns;
};

const std::vector<DataKeyCase> kDataKeys = {
    {"d_GR", {"idFiders", "DT", "Dr"}, {"Ind", "VAL", "rcode", "VAL_POKAZ"}},
    {"d_AUTOREAD", {"idFiders", "DT", "Dr", "tp"}, {"Zn1", "Zn2", "Zn3", "Zn4"}},
    {"d_multim", {"idFiders", "dt"}, {"ELM", "WA", "FREQ", "IA", "UA", "PHANGC"}},
    {"d_Jurnal", {"idFiders", "dt", "IDSOB"}, {}},
};

// Inserts one row: key columns get keyBase (plus one for the column named by
// bumped), the other columns otherValue.
std::string insertRow(const DataKeyCase& c, int keyBase, const std::string& bumped, const std::string& otherValue) {
    // Both lists grow in step, so a value sits at the position of its column. For d_GR with
    // keyBase 1000, bumped "DT" and otherValue "1.5", the columns idFiders, DT, Dr get 1000, 1001,
    // 1000 and the other four get 1.5. An empty bumped matches no column, leaving all keys at
    // 1000.
    Names columns, values;
    for (const auto& key : c.keyColumns) {
        columns.push_back(key);
        values.push_back(std::to_string(key == bumped ? keyBase + 1 : keyBase));
    }
    for (const auto& other : c.otherColumns) {
        columns.push_back(other);
        values.push_back(otherValue);
    }
    return "INSERT INTO " + c.table + " (" + join(columns, ", ") + ") VALUES (" + join(values, ", ") + ");";
}

TEST_F(SchemaDb, DataRowStoredTwiceIsRefusedByItsKey) {
    for (const auto& c : kDataKeys) {
        SCOPED_TRACE(c.table);
        query(insertRow(c, 1000, "", "1.5"));
        // The same key with other values is the same reading delivered again.
        try {
            query(insertRow(c, 1000, "", "2.5"));
            // Reached only when the insert did not throw.
            ADD_FAILURE() << "second row with the same key was stored";
        } catch (const std::runtime_error& e) {
            // The message is checked because a runtime_error with another cause, such as a
            // misspelled column, must not pass for a refused duplicate.
            EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed"), std::string::npos) << e.what();
        }
        EXPECT_EQ(query("SELECT count(*) FROM " + c.table + ";"), "1");
    }
}

TEST_F(SchemaDb, RowsDifferingInAnyKeyColumnAreAllStored) {
    // d_AUTOREAD keeps a day-begin (tp 0) and a current (tp 1) reading of one
    // time and channel; d_GR keeps the four channels of one interval.
    for (const auto& c : kDataKeys) {
        SCOPED_TRACE(c.table);
        query(insertRow(c, 1000, "", "1.5"));
        // Each of these rows differs from the first in one key column. If the table's key left out
        // Dr, say, the row with Dr 1001 would collide with the first and the insert would be
        // refused. d_GR, with three key columns, ends with 1 + 3 = 4 rows.
        for (const auto& key : c.keyColumns) query(insertRow(c, 1000, key, "1.5"));
        EXPECT_EQ(query("SELECT count(*) FROM " + c.table + ";"), std::to_string(1 + c.keyColumns.size()));
    }
}

TEST_F(SchemaDb, EmptyDtEndStaysTheEmptyText) {
    // The three rows cover an empty text, a decimal text and no value given. The third can match
    // dt_end='' below only if the column defaults to the empty text, since a NULL never compares
    // equal.
    query("INSERT INTO t_Schet (idSchet, idFiders, dt_end) VALUES (1, 1, '');"
          "INSERT INTO t_Schet (idSchet, idFiders, dt_end) VALUES (2, 1, '1363219200');"
          "INSERT INTO t_Schet (idSchet, idFiders) VALUES (3, 1);");
    // quote() and typeof() tell an empty text from a NULL, which plain output may not. Under
    // integer or numeric affinity SQLite converts text that looks like a number and leaves the
    // empty text alone.
    EXPECT_EQ(query("SELECT quote(dt_end), typeof(dt_end) FROM t_Schet WHERE idSchet=1;"), "''|text");
    // A removal time that the web pages write as decimal text reads back as a number.
    EXPECT_EQ(query("SELECT quote(dt_end), typeof(dt_end) FROM t_Schet WHERE idSchet=2;"), "1363219200|integer");
    // A meter added without a removal time is in service.
    EXPECT_EQ(query("SELECT idSchet FROM t_Schet WHERE dt_end='' ORDER BY idSchet;"), "1\n3");
}

TEST_F(SchemaDb, ConfigurationKeysRefuseADuplicateNumber) {
    query("INSERT INTO t_Schet (idSchet, idFiders) VALUES (7, 1);");
    // The second row has another idFiders, so the refusal must come from idSchet by itself and not
    // from the pair.
    EXPECT_THROW(query("INSERT INTO t_Schet (idSchet, idFiders) VALUES (7, 2);"), std::runtime_error);
    query("INSERT INTO t_Ports (idPorts) VALUES (3);");
    EXPECT_THROW(query("INSERT INTO t_Ports (idPorts) VALUES (3);"), std::runtime_error);
}

// Differs from SchemaDb in passing the demo script to makeSchemaDb; here too dir has to precede
// db.
class DemoDb : public ::testing::Test {
protected:
    void SetUp() override { makeSchemaDb(db, {"db/demo.sql"}); }
    std::string query(const std::string& sql) { return sqliteQuery(db, sql); }

    TempDir dir;
    std::string db = dir.file("kestrova.db");
};

TEST_F(DemoDb, HasOneQuorvelServerOnALoopbackPortAsItsOnlyOutputPort) {
    // BETWEEN includes both ends, so modes 1 to 10 count. A second active port in that range would
    // add a line and fail the comparison, and a port type without its sp_TypePort row would drop
    // out of the join.
    EXPECT_EQ(query("SELECT p.idPorts, p.PortMode, p.IPAdres, p.IPPort, t.NameTypePort FROM t_Ports p"
                    " JOIN sp_TypePort t ON t.idTypePort=p.idTypePort"
                    " WHERE p.PortMode BETWEEN 1 AND 10 AND p.active=1;"),
              "2|10|127.0.0.1|17010|Ethernet");
}

TEST_F(DemoDb, HasOnePollingPortWithOneMeterInService) {
    EXPECT_EQ(query("SELECT idports FROM t_ports WHERE portmode=0 AND active=1;"), "1");
    // The way from meter to port runs through idFiders: t_Schet to t_PortDescr, then idPorts 1.
    // Inner joins drop a meter whose idGRCOM or idTypeSchet has no match.
    EXPECT_EQ(query("SELECT a.idSchet, g.Value, t.NameTypeSchet FROM t_Schet a"
                    " JOIN t_PortDescr p ON p.idFiders=a.idFiders"
                    " JOIN sp_GRCom g ON g.idGRCOM=a.idGRCOM"
                    " JOIN sp_TypeSchet t ON t.idTypeSchet=a.idTypeSchet"
                    " WHERE p.idPorts=1 AND a.dt_end='';"),
              "1|30|SL7000");
    EXPECT_EQ(query("SELECT p.IPAdres, t.NameTypePort FROM t_Ports p"
                    " JOIN sp_TypePort t ON t.idTypePort=p.idTypePort WHERE p.idPorts=1;"),
              "127.0.0.1|Ethernet");
    // The inner ORDER BY feeds group_concat sorted rows, so the expected text does not depend on
    // insertion order.
    EXPECT_EQ(query("SELECT group_concat(idTable) FROM"
                    " (SELECT idTable FROM t_schetextparam WHERE idSchet=1 ORDER BY idTable);"),
              "0,1,2,3,5");
    EXPECT_EQ(query("SELECT deep, period FROM t_schetextparam WHERE idSchet=1 AND idTable=5;"), "0|0");
}

TEST_F(DemoDb, EveryReferenceResolves) {
    // Each query counts rows whose reference has no target, so an empty table also gives 0. A NULL
    // reference is not counted, because NOT IN then yields NULL; a NULL among the targets would
    // likewise hide orphans.
    const Names orphans = {
        "SELECT count(*) FROM t_Schet WHERE idFiders NOT IN (SELECT idFiders FROM t_Fiders);",
        "SELECT count(*) FROM t_Schet WHERE idTypeSchet NOT IN (SELECT idTypeSchet FROM sp_TypeSchet);",
        "SELECT count(*) FROM t_Schet WHERE idGRCOM NOT IN (SELECT idGRCOM FROM sp_GRCom);",
        "SELECT count(*) FROM t_Ports WHERE idTypePort NOT IN (SELECT idTypePort FROM sp_TypePort);",
        "SELECT count(*) FROM t_Ports WHERE idUSPD NOT IN (SELECT idUSPD FROM t_SystemUSPD);",
        "SELECT count(*) FROM t_Ports WHERE PortMode NOT IN (SELECT Val FROM t_SysParam WHERE ParamName='PORTMODE');",
        "SELECT count(*) FROM t_PortDescr WHERE idPorts NOT IN (SELECT idPorts FROM t_Ports)"
        " OR idFiders NOT IN (SELECT idFiders FROM t_Fiders);",
        "SELECT count(*) FROM t_schetextparam WHERE idSchet NOT IN (SELECT idSchet FROM t_Schet);",
    };
    for (const auto& sql : orphans) EXPECT_EQ(query(sql), "0") << sql;
}

TEST_F(DemoDb, HoldsTheSystemParametersAndPortModes) {
    for (const char* name : {"DEFAULT_REQUEST_DEEP", "DATABASE_DEEP", "LOGS_DEEP"}) {
        // Demands exactly one filled row: a missing, repeated or blank parameter changes the
        // count, and a NULL Val is not counted either.
        EXPECT_EQ(query(std::string("SELECT count(*) FROM t_SysParam WHERE ParamName='") + name + "' AND Val<>'';"),
                  "1")
            << name;
    }
    // The cast sorts by number; as text, 10 would come between 1 and 2.
    EXPECT_EQ(query("SELECT group_concat(Val) FROM"
                    " (SELECT Val FROM t_SysParam WHERE ParamName='PORTMODE' ORDER BY CAST(Val AS INTEGER));"),
              "0,1,2,3,4,5,6,7,8,9,10");
    // A port's mode, read as a number, finds its description.
    EXPECT_EQ(query("SELECT ParamDescr FROM t_SysParam WHERE ParamName='PORTMODE' AND Val=3;"), "Почта Maket30817");
}

}  // namespace

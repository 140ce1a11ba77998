/*
 * Decides which tables and columns the generic writers may name, by lookup in one fixed list. A
 * writer takes its table's entry from tableColumns and passes that entry to acceptedColumn and
 * isSkippedParameter for each request parameter. What comes back is the list's own spelling, which
 * is why it can be placed in SQL text.
 */
#include "writers/tablecolumns.h"

#include "templates/dbcall.h"
#include "templates/querycells.h"

namespace {

const std::vector<TableColumns>& whitelist() {
    // Built once, on the first call, and kept until the program ends, so the pointers tableColumns
    // returns stay valid. The values follow the field order of TableColumns; gr_sostav has an
    // empty key, so no single parameter chooses its row.
    static const std::vector<TableColumns> tables = {
        {"t_Schet",
         "idSchet",
         {"idSchet", "idTypeSchet", "idGRCOM", "Serial", "CallNum", "Passw", "SysPassw", "NeedSync", "MinSync",
          "MaxSync", "NP", "useextparam", "dt_start", "dt_end"},
         {"DayCount"},
         {"idFiders", "modify_date"},
         {"idPorts", "PortsIEC", "Koef", "ok"}},
        {"t_SystemUSPD",
         "idUSPD",
         {"idUSPD", "NameUSPD", "Descr", "ASDU", "MinSync", "MaxSync"},
         {},
         {"modify_date", "last_update", "use101", "DBType", "idPorts", "EType"},
         {"PortsIEC", "Koef", "ok"}},
        {"t_Ports",
         "idPorts",
         {"idPorts", "idUSPD",   "idTypePort", "NamePorts", "RSPort",    "RSSpeed", "IPAdres",
          "IPPort",  "ModemStr", "isModem",    "active",    "idSector",  "Period",  "RepeatCnt",
          "ReadTm",  "WriteTm",  "TimeOffset", "PortMode",  "StartMode", "EType",   "LastConn"},
         {"WriteDelay", "HandHTm"},
         {"modify_date"},
         {"PortsIEC", "Koef", "ok"}},
        {"t_PortsTask",
         "idTask",
         {"idTask", "idPort", "StartTime", "EndTime", "isdefault"},
         {},
         {},
         {"PortsIEC", "Koef", "ok"}},
        {"gr_sostav", "", {"idGR", "idFiders", "Dr", "znak"}, {}, {}, {"PortsIEC", "Koef", "ok"}},
    };
    return tables;
}

// The result points into names, so it lives only as long as that vector.
const std::string* spelling(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& candidate : names)
        if (sameColumn(name, candidate.c_str())) return &candidate;
    return nullptr;
}

}  // namespace

// Compared exactly, unlike columns: "t_ports" finds nothing.
const TableColumns* tableColumns(const std::string& table) {
    for (const TableColumns& entry : whitelist())
        if (entry.table == table) return &entry;
    return nullptr;
}

// Fixed columns are settled without a query; only an optional name costs a read of the table's
// layout. For t_Schet, "daycount" gives "DayCount" if the table has that column, otherwise an
// empty string.
std::string acceptedColumn(DbCall& call, const TableColumns& entry, const std::string& name) {
    if (const std::string* column = spelling(entry.columns, name)) return *column;
    const std::string* optional = spelling(entry.ifPresent, name);
    return optional && tableHasColumn(call, entry.table, *optional) ? *optional : "";
}

bool isSkippedParameter(const TableColumns& entry, const std::string& name) {
    for (const std::string& skipped : entry.skipped)
        if (skipped == name) return true;
    return false;
}

bool tableHasColumn(DbCall& call, const std::string& table, const std::string& column) {
    bool found = false;
    call.readRows("SELECT name FROM pragma_table_info(?)", {tools::SqlValue(table)},
                  [&](const tools::Statement& row) { found = found || sameColumn(row.getText(0), column.c_str()); });
    return found;
}

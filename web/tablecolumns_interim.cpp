/*
 * Turns a column name from a request into one fit to stand in SQL text. The name must match the
 * fixed list of its table, and the table in the open data base must have that column too; the
 * answer is then the list's own literal and not the caller's text.
 */
#include "tablecolumns_interim.h"

#include <map>
#include <vector>

#include "dbcall.h"
#include "querycells.h"

namespace {

const std::map<std::string, std::vector<const char*>> kColumns = {
    {"t_Schet",
     {"idSchet", "idTypeSchet", "idGRCOM", "Serial", "CallNum", "Passw", "SysPassw", "NeedSync", "MinSync", "MaxSync",
      "dt_start", "dt_end", "NP", "useextparam", "DayCount"}},
    {"t_Ports",
     {"idPorts", "idUSPD", "idTypePort", "NamePorts", "RSPort", "RSSpeed", "IPAdres", "IPPort", "ModemStr", "isModem",
      "active", "idSector", "Period", "RepeatCnt", "ReadTm", "WriteTm", "TimeOffset", "PortMode", "StartMode", "EType",
      "LastConn", "WriteDelay", "HandHTm"}},
    {"t_SystemUSPD",
     {"idUSPD", "NameUSPD", "Descr", "ASDU", "use101", "DBType", "idPorts", "EType", "MinSync", "MaxSync",
      "last_update"}},
    {"t_PortsTask", {"idTask", "idPort", "StartTime", "EndTime", "isdefault"}},
};

bool tableHas(DbCall& call, const std::string& table, const char* column) {
    CellQuery info(call.manager(), call.db(), "PRAGMA table_info(" + table + ")");
    // Column 1 of a table_info row is the column's name. Any step result but 100 ends the search,
    // and the column then counts as absent.
    for (int rc = info.step(); rc == 100; rc = info.step())
        if (sameColumn(info.text(1), column)) return true;
    return false;
}

}  // namespace

std::string requestColumn(DbCall& call, const std::string& table, const std::string& name) {
    auto columns = kColumns.find(table);
    if (columns == kColumns.end()) return "";
    for (const char* column : columns->second)
        if (sameColumn(name, column)) return tableHas(call, table, column) ? column : "";
    return "";
}

#include "writers/rowupdate.h"

#include <memory>
#include <optional>
#include <vector>

#include "config/modemstring.h"
#include "http/weblogin.h"
#include "logger.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "writers/columnvalues.h"
#include "writers/concentratorid.h"
#include "writers/feederlinks.h"
#include "writers/rowupdatefollowups.h"
#include "writers/tablecolumns.h"
#include "writers/writerframe.h"
#include "writers/writtenstatement.h"

namespace {

const char kEditFailure[] = "Ошибка при редактировании!";
const char kSuccess[] = "Редактирование выполненно успешно! ";

// The tables whose edit forms are saved here; every one but t_PortsTask
// gets modify_date.
const char* const kEditedTables[] = {"t_Schet", "t_Ports", "t_SystemUSPD", "t_PortsTask"};

const TableColumns* editedTable(const std::string& name) {
    for (const char* edited : kEditedTables)
        if (name == edited) return tableColumns(name);
    return nullptr;
}

// The whitelist's spelling of a column an update may set: those a request
// may set on insert and those the insert sets itself, but the feeder and the
// modification time.
std::string updatedColumn(DbCall& call, const TableColumns& table, const std::string& name) {
    const std::string column = acceptedColumn(call, table, name);
    if (!column.empty()) return column;
    for (const std::string& own : table.setByInsert)
        if (sameColumn(name, own.c_str()) && own != "modify_date" && own != "idFiders") return own;
    return "";
}

class RowUpdate {
public:
    RowUpdate(Replacement& page, DbCall& call, const TableColumns& table)
        : page_(page), call_(call), table_(table), operation_("Update " + table.table),
          keyParameter_(table.key + "OLD"), key_(page.param(keyParameter_)) {}

    // Everything or nothing: the port move, the row and the ids that follow
    // it in one transaction; the ratio after it, on its own.
    void run() {
        tools::DBMan::Transaction transaction(call_.manager(), call_.db(), tools::DBMan::Transaction::Mode::Immediate);
        if (!transaction.begun()) return refuse("The data base is busy.");
        const std::string why = collect();
        // A column not found by a read that failed is no fault of the form.
        if (unread()) return;
        if (!why.empty()) return refuse(why);
        if (movesPort_ && !update_SchetOnPort(page_, call_, oldPort_, newPort_, feeder_))
            return refuse("The port of feeder " + feeder_ + " was not changed.");
        const std::string sql = statement();
        if (!execute(call_, sql, set_) || !followingIds()) return failed(sql);
        if (unread()) return;
        if (!transaction.commit()) return refuse("The change was not committed.");
        page_.logChange(operation_ + " performed successfully. With SQL: " + statementForLog(sql, set_),
                        tools::MSG_INFO);
        page_.result() = kSuccess;
        if (isMeter()) changeFiderKoef(page_, call_, newKey(), page_.param("Koef"));
    }

private:
    bool isMeter() const { return table_.table == "t_Schet"; }
    bool stamped() const { return table_.table != "t_PortsTask"; }
    bool carries(const std::string& name) const { return page_.params().count(name) != 0; }
    std::string newKey() const { return newKey_ ? *newKey_ : key_; }

    // The assignments of the request's parameters; the reason when the
    // request may not be saved.
    std::string collect() {
        if (key_.empty()) return "No " + keyParameter_ + " parameter.";
        for (const auto& parameter : page_.params()) {
            const std::string& name = parameter.first;
            const std::string& value = parameter.second;
            if (name == keyParameter_ || isSkippedParameter(table_, name)) continue;
            if (isMeterOwnName(name, value)) {
                // The form's feeder is no assignment, but still a feeder number.
                fault_ = sameColumn(name, "idFiders") ? columnValueFault("t_Schet", "idFiders", value) : "";
                if (!fault_.empty()) return fault_;
                continue;
            }
            const std::string column = updatedColumn(call_, table_, name);
            if (column.empty()) {
                fault_ = notAFieldFault(name);
                return "Not a column of " + table_.table + ": " + loggableUserName(name) + ".";
            }
            fault_ = columnValueFault(table_.table, column, value);
            std::string stored;
            if (!fault_.empty() || !storedValue(table_.table, column, value, stored)) return fault_;
            if (column == "ModemStr" && keepsStoredModemString(value)) continue;
            // However the request spells the key, the rows that follow it go along.
            if (column == table_.key) newKey_ = stored;
            set_.push_back({column, boundValue(table_.table, column, stored)});
        }
        if (set_.empty()) return "Nothing to set.";
        if (stamped()) set_.push_back({"modify_date", tools::SqlValue(getCurentIntTime())});
        set_.push_back({table_.key, tools::SqlValue(key_)});
        return isMeter() && carries("idPorts") && carries("idFiders") ? planPortMove() : "";
    }

    // The meter form's names that are not assignments: its feeder, ratio and
    // port, and a password left empty to keep the stored one.
    bool isMeterOwnName(const std::string& name, const std::string& value) const {
        if (!isMeter()) return false;
        if (sameColumn(name, "idFiders") || sameColumn(name, "Koef") || sameColumn(name, "idPorts")) return true;
        return value.empty() && (sameColumn(name, "Passw") || sameColumn(name, "SysPassw"));
    }

    // A UPPD port's login@password comes back from its form as an empty
    // password field, or masked as the lists show it: either keeps the stored one.
    bool keepsStoredModemString(const std::string& value) {
        const tools::SqlValues key = {tools::SqlValue(key_)};
        const std::string stored = call_.text("SELECT ModemStr FROM t_Ports WHERE idPorts = ?", key);
        const std::string mode = call_.text("SELECT PortMode FROM t_Ports WHERE idPorts = ?", key);
        if (!holdsSecretModemString(mode)) return false;
        return value.empty() || (value != stored && value == shownModemString(mode, stored));
    }

    // The move of the meter's own feeder to the port the form names.
    std::string planPortMove() {
        newPort_ = page_.param("idPorts");
        feeder_ = call_.text("SELECT idFiders FROM t_Schet WHERE idSchet = ?", {tools::SqlValue(key_)});
        if (feeder_.empty()) return "";
        oldPort_ = call_.text("SELECT idPorts FROM t_PortDescr WHERE idFiders = ?", {tools::SqlValue(feeder_)});
        fault_ = meterPortFault(call_, newPort_);
        if (!fault_.empty()) return "No port " + loggableUserName(newPort_) + ".";
        movesPort_ = oldPort_ != newPort_ && !(oldPort_.empty() && newPort_ == "none");
        return "";
    }

    std::string statement() const {
        std::string sql = "UPDATE " + table_.table + " SET ";
        for (size_t i = 0; i + 1 < set_.size(); ++i) sql += (i ? ", " : "") + set_[i].column + " = ?";
        return sql + " WHERE " + table_.key + " = ?";
    }

    // A re-numbered meter takes its poll settings along, a re-numbered port
    // its feeders and tasks, a re-numbered concentrator its ports and feeders.
    bool followingIds() {
        if (!newKey_) return true;
        if (isMeter()) return changeidSchetExt(page_, call_, key_, *newKey_);
        if (table_.table == "t_Ports") return changePortLinks(call_, key_, *newKey_);
        if (table_.table == "t_SystemUSPD") return changeAllidUSPD(call_, key_, *newKey_);
        return true;
    }

    // A read that failed decides nothing: the page says so, nothing is kept.
    bool unread() {
        return reportFailedRead(page_, call_, kEditFailure, operation_ + " attempt fault. A read of the data base failed.");
    }

    void refuse(const std::string& why) {
        page_.log(operation_ + " attempt fault. " + why, tools::MSG_ERROR);
        page_.result() = fault_.empty() ? kEditFailure : std::string(kEditFailure) + " " + fault_;
    }

    void failed(const std::string& sql) {
        page_.log(operation_ + " attempt fault. With SQL: " + statementForLog(sql, set_), tools::MSG_ERROR);
        page_.result() = kEditFailure + page_.result();
    }

    Replacement& page_;
    DbCall& call_;
    const TableColumns& table_;
    const std::string operation_;
    const std::string keyParameter_;
    const std::string key_;
    std::optional<std::string> newKey_;  // when the request sets the key
    std::vector<BoundColumn> set_;  // the assignments, then the key
    std::string fault_;  // the field whose value was refused, for the page
    bool movesPort_ = false;
    std::string feeder_;
    std::string oldPort_;
    std::string newPort_;
};

}  // namespace

void exec_update(Replacement& page, const std::string& table) {
    const std::string operation = "Update " + table;
    if (!writerMayGo(page, operation, false)) return;
    std::unique_ptr<DbCall> call = openForWriter(page, operation, cERROR_OPEN_DB);
    if (!call) return;
    const TableColumns* updated = editedTable(table);
    if (!updated) {
        page.log(operation + " attempt fault. The table is not edited here.", tools::MSG_ERROR);
        page.result() = kEditFailure;
        return;
    }
    RowUpdate(page, *call, *updated).run();
}

void registerRowUpdateTokens(PageHandlers& handlers) {
    handlers.commands.emplace("exec_update", exec_update);
}

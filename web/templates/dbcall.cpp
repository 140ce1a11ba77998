/*
 * Holds one data base connection for the life of a call object and remembers the first of its
 * reads that failed. A handler makes its reads through readRows, text or lookUp, then asks
 * failedReadSaid or reportFailedRead, which log the line and choose the text to show. execute()
 * tells of a failure by its return value alone and leaves that record as it was.
 */
#include "templates/dbcall.h"

#include "http/server.h"
#include "logger.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"

DbCall::DbCall(const std::string& path)
    : manager_(std::make_unique<tools::DBMan>(Server::pathtos3so, Server::pathtoLogdir)) {
    // db_ stays null when the manager is not ready, so callers ask open() before they read.
    if (manager_->isReady()) db_ = manager_->OpenDB(path);
}

DbCall::~DbCall() {
    // The destructor's body runs before the members go, so manager_ is still there to close its
    // connection.
    if (db_) manager_->CloseS3_DB(db_);
}

tools::RowsRead DbCall::readRows(const std::string& sql, const tools::SqlValues& values,
                                        const tools::DBMan::RowReader& onRow) {
    const tools::RowsRead read = manager_->readEachRow(db_, sql.c_str(), values, onRow);
    note(read);
    return read;
}

std::string DbCall::text(const std::string& sql, const tools::SqlValues& values) {
    // lookUp must see the result before valueOr turns a failure into "".
    return lookUp(manager_->getString(db_, sql, values)).valueOr("");
}

std::string failedReadText(tools::RowsRead read, const char* readError) {
    return read == tools::RowsRead::Locked ? cERROR_READ_DB : readError;
}

void logFailedRead(Replacement& page, tools::RowsRead read, const std::string& line) {
    const bool locked = read == tools::RowsRead::Locked;
    page.log(line + (locked ? " The data base stayed locked by another program." : ""), tools::MSG_ERROR);
}

std::optional<std::string> failedReadSaid(Replacement& page, const DbCall& call, const char* readError,
                                          const std::string& line) {
    const tools::RowsRead read = call.failure();
    if (read == tools::RowsRead::Done) return std::nullopt;
    logFailedRead(page, read, line);
    return failedReadText(read, readError);
}

bool reportFailedRead(Replacement& page, const DbCall& call, const char* readError, const std::string& line) {
    const std::optional<std::string> said = failedReadSaid(page, call, readError, line);
    // The page's result is replaced only after a failure; otherwise it is left as the handler made
    // it.
    if (said) page.result() = *said;
    return said.has_value();
}

bool execute(DbCall& call, const std::string& sql, const std::vector<BoundColumn>& bound) {
    return call.manager().ExecQryResult(sql.c_str(), valuesOf(bound), call.db()) == tools::DBMan::ExecResult::Done;
}

#include "templates/dbcall.h"

#include "http/server.h"
#include "logger.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"

DbCall::DbCall(const std::string& path)
    : manager_(std::make_unique<tools::DBMan>(Server::pathtos3so, Server::pathtoLogdir)) {
    if (manager_->isReady()) db_ = manager_->OpenDB(path);
}

DbCall::~DbCall() {
    if (db_) manager_->CloseS3_DB(db_);
}

tools::DBMan::RowsRead DbCall::readRows(const std::string& sql, const tools::SqlValues& values,
                                        const tools::DBMan::RowReader& onRow) {
    const tools::DBMan::RowsRead read = manager_->readEachRow(db_, sql.c_str(), values, onRow);
    if (failure_ == tools::DBMan::RowsRead::Done) failure_ = read;
    return read;
}

tools::DBMan::RowsRead DbCall::failure() const {
    if (failure_ != tools::DBMan::RowsRead::Done) return failure_;
    if (manager_->lockedReads() > 0) return tools::DBMan::RowsRead::Locked;
    return manager_->failedReads() > 0 ? tools::DBMan::RowsRead::Failed : tools::DBMan::RowsRead::Done;
}

std::string failedReadText(tools::DBMan::RowsRead read, const char* readError) {
    return read == tools::DBMan::RowsRead::Locked ? cERROR_READ_DB : readError;
}

void logFailedRead(Replacement& page, tools::DBMan::RowsRead read, const std::string& line) {
    const bool locked = read == tools::DBMan::RowsRead::Locked;
    page.log(line + (locked ? " The data base stayed locked by another program." : ""), tools::MSG_ERROR);
}

std::optional<std::string> failedReadSaid(Replacement& page, const DbCall& call, const char* readError,
                                          const std::string& line) {
    const tools::DBMan::RowsRead read = call.failure();
    if (read == tools::DBMan::RowsRead::Done) return std::nullopt;
    logFailedRead(page, read, line);
    return failedReadText(read, readError);
}

bool reportFailedRead(Replacement& page, const DbCall& call, const char* readError, const std::string& line) {
    const std::optional<std::string> said = failedReadSaid(page, call, readError, line);
    if (said) page.result() = *said;
    return said.has_value();
}

bool execute(DbCall& call, const std::string& sql, const std::vector<BoundColumn>& bound) {
    return call.manager().ExecQryResult(sql.c_str(), valuesOf(bound), call.db()) == tools::DBMan::ExecResult::Done;
}

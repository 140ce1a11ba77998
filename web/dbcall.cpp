/*
 * Opens a data base through a manager of its own and closes it in the destructor, while the
 * manager still exists.
 */
#include "dbcall.h"

#include "server.h"

DbCall::DbCall(const std::string& path)
    : manager_(std::make_unique<tools::DBMan>(Server::pathtos3so, Server::pathtoLogdir)) {
    if (manager_->isReady()) db_ = manager_->OpenDB(path);
}

DbCall::~DbCall() {
    if (db_) manager_->CloseS3_DB(db_);
}

bool DbCall::applied(const std::string& sql, const tools::SqlValues& values) {
    return manager_->ExecQryResult(sql.c_str(), values, db_) == tools::DBMan::ExecResult::Done;
}

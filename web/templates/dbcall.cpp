#include "templates/dbcall.h"

#include "http/server.h"

DbCall::DbCall(const std::string& path)
    : manager_(std::make_unique<tools::DBMan>(Server::pathtos3so, Server::pathtoLogdir)) {
    if (manager_->isReady()) db_ = manager_->OpenDB(path);
}

DbCall::~DbCall() {
    if (db_) manager_->CloseS3_DB(db_);
}

bool execute(DbCall& call, const std::string& sql, const std::vector<BoundColumn>& bound) {
    return call.manager().ExecQryResult(sql.c_str(), valuesOf(bound), call.db()) == tools::DBMan::ExecResult::Done;
}

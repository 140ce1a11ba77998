/*
 * Provides the shared reply builders and the frame in which services read the data base.
 * withDataBase() opens the file, lets the caller's function build the complete reply and closes
 * the connection before returning it, so a reply must not depend on the open handle.
 */
#include "iservice.h"

std::unique_ptr<dlms_Block> IService::error(dlsm_service_errors code) {
    auto replies = std::make_unique<dlms_Block>();
    replies->push_back(new dlms_ERROR(code));
    return replies;
}

std::unique_ptr<dlms_Block> IService::wrongType(const std::string& className, const char* text) {
    toLog(className + ".", text, tools::MSG_ERROR);
    return error(SERVICE_WRONG_TYPE);
}

std::unique_ptr<dlms_Block> IService::single(dlms_Object* value) {
    // The value sits one level deeper than an error does: list, block, value.
    auto inner = new dlms_Block();
    inner->push_back(value);
    auto replies = std::make_unique<dlms_Block>();
    replies->push_back(inner);
    return replies;
}

std::unique_ptr<dlms_Block> IService::withDataBase(
    const std::function<std::unique_ptr<dlms_Block>(tools::DBMan&, sqlite3*)>& read, const std::string& sender,
    const char* openFailure) {
    tools::DBMan manager(base_.library, "");
    sqlite3* db = manager.OpenDB(base_.file);
    if (db == nullptr) {
        toLog(sender, openFailure, tools::MSG_ERROR);
        return error();
    }
    std::unique_ptr<dlms_Block> replies;
    try {
        replies = read(manager, db);
    } catch (...) {
        // The rethrow skips the normal close below, so the handle is closed here as well.
        manager.CloseS3_DB(db);
        throw;
    }
    manager.CloseS3_DB(db);
    return replies;
}

void IService::toLog(const std::string& sender, const std::string& text, tools::TypeMessage type) const {
    // Without a logger the line is dropped and the service still answers.
    if (log_ != nullptr) log_->SaveMessage(sender, text, type);
}

std::unique_ptr<dlms_Block> IService::readFailed(const std::string& sender) const {
    toLog(sender, kReadFailed, tools::MSG_ERROR);
    return error();
}

#include "templates/replacement.h"

#include <cctype>

#include "http/server.h"
#include "http/weblogin.h"
#include "platform.h"
#include "templates/dbcall.h"

int errorFile = 0;

namespace {

const char kSenderPrefix[] = "WebServer. User: ";

}  // namespace

Replacement::Handlers& Replacement::handlers() {
    static Handlers registered;
    return registered;
}

Replacement::Replacement(LoginState& login)
    : login_(login), logger_(std::make_unique<tools::Logger>(tools::platformPath("/var/sd/log/"), "Webpanel.log")) {
    logger_->setLogLevel(tools::LEVEL_NORMAL);
}

Replacement::~Replacement() = default;

std::string Replacement::param(const std::string& name) const {
    auto found = params_.find(name);
    return found == params_.end() ? "" : found->second;
}

// Request values reach log lines decoded: a line feed typed as %0A must not
// start a line of its own.
void Replacement::log(const std::string& text, int kind) {
    std::string line = text;
    for (char& c : line)
        if (std::iscntrl(static_cast<unsigned char>(c))) c = ' ';
    logger_->SaveMessage(kSenderPrefix + loggableUserName(login_.userName), line, kind);
}

bool Replacement::writerRights(const std::string& refusalLog, const char* refusal) {
    if (login_.mayWrite()) return true;
    if (!refusalLog.empty()) log(refusalLog, tools::MSG_ERROR);
    result_ = refusal;
    return false;
}

bool Replacement::write(DbCall& call, const std::string& operation, const std::string& sql,
                        const std::vector<BoundColumn>& bound) {
    const bool done = execute(call, sql, bound);
    log(operation + (done ? " performed successfully. With SQL: " : " attempt fault. With SQL: ") +
            statementForLog(sql, bound),
        done ? tools::MSG_INFO : tools::MSG_ERROR);
    return done;
}

std::string Replacement::replace(const std::string& token) {
    result_.clear();
    dbPath_ = Server::pathtodb;
    try {
        const Handlers& table = handlers();
        auto whole = table.wholeTokens.find(token);
        if (whole != table.wholeTokens.end()) {
            whole->second(*this);
            return result_;
        }
        size_t blank = token.find(' ');
        std::string command = token.substr(0, blank);
        std::string argument = blank == std::string::npos ? "" : token.substr(blank + 1);
        auto handler = table.commands.find(command);
        if (handler == table.commands.end()) return argument;
        handler->second(*this, argument);
        return result_;
    } catch (...) {
        return "";
    }
}

std::unique_ptr<PageGenerator> Replacement::make(LoginState& login) {
    return std::make_unique<Replacement>(login);
}

/*
 * Answers template tokens by running the handler registered for them, and gives handlers their
 * parameters, rights test and logging. replace clears the previous token's result, looks the token
 * up and returns what the handler left in result_; a stream it left waits for takeStream. Log
 * lines go two ways: faults and refusals through FloodedWarning, records of changes straight to
 * the program log.
 */
#include "templates/replacement.h"

#include <cctype>
#include <functional>

#include "http/floodedwarning.h"
#include "http/server.h"
#include "http/weblogin.h"
#include "templates/dbcall.h"

int errorFile = 0;

namespace {

// Request values reach log lines decoded: a line feed typed as %0A must not
// start a line of its own.
std::string oneLine(const std::string& text) {
    std::string line = text;
    // A blank takes the place of each control character, tabs included, so the length stays. The
    // cast matters: iscntrl must not get the negative value a UTF-8 byte may have as char.
    for (char& c : line)
        if (std::iscntrl(static_cast<unsigned char>(c))) c = ' ';
    return line;
}

}  // namespace

Replacement::Handlers& Replacement::handlers() {
    // Built on the first call, so families can register whatever the order in which static objects
    // are set up.
    static Handlers registered;
    return registered;
}

Replacement::Replacement(LoginState& login) : login_(login) {}

Replacement::~Replacement() = default;

std::string Replacement::param(const std::string& name) const {
    // A missing parameter and an empty one look alike here; params() tells them apart.
    auto found = params_.find(name);
    return found == params_.end() ? "" : found->second;
}

std::string Replacement::sender() const { return kUserSenderPrefix + loggableUserName(login_.userName); }

// The session's token is kept out of the limiter's memory as well.
std::string Replacement::logSource() const {
    // The leading word keeps a session and an address from ever being the same source.
    if (login_.passOk) return "session " + std::to_string(std::hash<std::string>{}(login_.sessionToken));
    return "address " + login_.clientAddress;
}

void Replacement::log(const std::string& text, tools::TypeMessage type) {
    const std::string line = oneLine(text);
    FloodedWarning::write(logfamily::kPageFault, line, logSource(), sender(), line, type);
}

void Replacement::logChange(const std::string& text, tools::TypeMessage type) {
    // Does not pass the limiter that log() uses, so no record of a change is held back by it.
    writeProgramLog(sender(), oneLine(text), type);
}

void Replacement::logOutcome(bool done, const std::string& change, const std::string& fault) {
    if (done)
        logChange(change, tools::MSG_INFO);
    else
        log(fault, tools::MSG_ERROR);
}

void Replacement::logStatement(bool done, const std::string& operation, const std::string& statement) {
    logOutcome(done, operation + " performed successfully. With SQL: " + statement,
               operation + " attempt fault. With SQL: " + statement);
}

bool Replacement::writerRights(const std::string& refusalLog, const char* refusal) {
    if (login_.mayWrite()) return true;
    if (!refusalLog.empty())
        FloodedWarning::write(logfamily::kRightsRefused, refusalLog, logSource(), sender(), oneLine(refusalLog),
                              tools::MSG_ERROR);
    // Replaces anything the handler had already put into the result; on false the handler must
    // stop without writing.
    result_ = refusal;
    return false;
}

bool Replacement::write(DbCall& call, const std::string& operation, const std::string& sql,
                        const std::vector<BoundColumn>& bound) {
    // The statement runs with its values bound separately; the text from statementForLog serves
    // the log alone and is not what is executed.
    const bool done = execute(call, sql, bound);
    logStatement(done, operation, statementForLog(sql, bound));
    return done;
}

std::string Replacement::replace(const std::string& token) {
    result_.clear();
    stream_.reset();
    dbPath_ = Server::pathtodb;
    try {
        const Handlers& table = handlers();
        // The full token is tried first, so a whole token containing blanks wins over a command
        // with the same first word.
        auto whole = table.wholeTokens.find(token);
        if (whole != table.wholeTokens.end()) {
            whole->second(*this);
            return result_;
        }
        // "show 12 a" would split into the command "show" and the argument "12 a"; further blanks
        // stay in the argument.
        size_t blank = token.find(' ');
        std::string command = token.substr(0, blank);
        std::string argument = blank == std::string::npos ? "" : token.substr(blank + 1);
        auto handler = table.commands.find(command);
        // An unknown command is answered with its argument, which is empty for a single word.
        if (handler == table.commands.end()) return argument;
        handler->second(*this, argument);
        return result_;
    } catch (...) {
        // A handler may have set its stream before it failed; left there, it would follow the
        // empty text into the page.
        stream_.reset();
        return "";
    }
}

std::unique_ptr<PageGenerator> Replacement::make(LoginState& login) {
    return std::make_unique<Replacement>(login);
}

#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConfigLoader.h"
#include "logger.h"
#include "templates/pagegenerator.h"
#include "templates/pagehandlers.h"
#include "writers/writtenstatement.h"

class DbCall;

// The page generator of one template chunk: answers each token with the
// text of its handler. The dispatcher knows no page family: each registers
// its handlers, all of them through registerPageFamilies().
class Replacement : public PageGenerator {
public:
    using Handlers = PageHandlers;

    explicit Replacement(LoginState& login);
    ~Replacement() override;

    void setParam(const RequestParams& params) override { params_ = params; }
    // Never throws: a handler that fails gives its token the empty text.
    std::string replace(const std::string& token) override;
    std::unique_ptr<TextStream> takeStream() override { return std::move(stream_); }

    // The request's login state, which the login and the handlers read and change.
    LoginState& login() { return login_; }
    // A request parameter; the empty text when the request has none.
    std::string param(const std::string& name) const;
    bool hasParams() const { return !params_.empty(); }
    // All request parameters, in ascending order of their names.
    const RequestParams& params() const { return params_; }
    // The text that replaces the current token.
    std::string& result() { return result_; }
    // Text too large to be built whole that follows the result: it is read
    // as the page is sent.
    void resultStream(std::unique_ptr<TextStream> stream) { stream_ = std::move(stream); }
    const std::string& dbPath() const { return dbPath_; }
    // A line of the program log that this request causes (a failed read, a
    // bad value, a failed write), with the sender "WebServer. User: " and the
    // client's name: rate-limited for the client's session (FloodedWarning).
    void log(const std::string& text, tools::TypeMessage type);
    // The record of a change a writer made, or left in place: written whole.
    void logChange(const std::string& text, tools::TypeMessage type);
    // A writer's outcome: done as the record of a change (info), a fault as
    // a line of this request (error).
    void logOutcome(bool done, const std::string& change, const std::string& fault);
    // A writer's statement: operation + " performed successfully. With SQL: "
    // or " attempt fault. With SQL: " and the statement, as logOutcome.
    void logStatement(bool done, const std::string& operation, const std::string& statement);
    // The writer rights test; false after the refusal is logged (when
    // refusalLog is not empty, rate-limited as log() is) and answered with
    // refusal.
    bool writerRights(const std::string& refusalLog, const char* refusal);
    // Runs a writer's statement with its bound values and logs the outcome
    // through logStatement, the statement as statementForLog shows it. A
    // statement the data base refused (a constraint) is a failure, not stored.
    bool write(DbCall& call, const std::string& operation, const std::string& sql,
               const std::vector<BoundColumn>& bound);

    bool graphError = false;
    std::unique_ptr<tools::ConfigLoader> openConfig;

    // The handlers the page families registered.
    static Handlers& handlers();

    static std::unique_ptr<PageGenerator> make(LoginState& login);

private:
    LoginState& login_;
    RequestParams params_;
    std::string result_;
    std::unique_ptr<TextStream> stream_;
    std::string dbPath_;

    // The sender of this client's lines.
    std::string sender() const;
    // The client's session, or its address without one.
    std::string logSource() const;
};

// The result of the last attempt to open a program configuration: 0 read,
// -1 the file could not be opened.
extern int errorFile;

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqlite_api.h"
#include "statement.h"

namespace tools {

// The prepared statements of one connection, kept by their text for the
// reads and statements run again and again (per meter, per request), so that
// each is compiled once. The owner clears it before it closes the connection. Only
// the most recently used are kept: a caller that writes values into its text
// makes a new text each time.
class StatementCache {
    struct Kept;

public:
    explicit StatementCache(const SqliteApi& api) : api_(api) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // A statement lent for one run: the one kept for the text (unprepared
    // the first time), or one of its own while that one is out already.
    // Given back reset, so that it holds no lock between runs.
    class Lease {
    public:
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Statement& operator*() const { return *statement_; }
        Statement* operator->() const { return statement_; }
        // A statement that failed is not kept: the next read prepares it anew.
        void discard() { discard_ = true; }

    private:
        friend class StatementCache;
        Lease(StatementCache* cache, Kept* kept, const SqliteApi& api);

        StatementCache* cache_;
        Kept* kept_;  // the kept statement lent; null for one of its own
        std::unique_ptr<Statement> own_;
        Statement* statement_;
        bool discard_ = false;
    };

    // The lease lives on the caller's stack: returned only by construction
    // in place (guaranteed copy elision).
    Lease lend(std::string_view sql);
    // A statement of its own, for a connection without a cache.
    static Lease unkept(const SqliteApi& api) { return Lease(nullptr, nullptr, api); }
    // Finalizes every statement kept; none may be out.
    void clear() { kept_.clear(); }
    size_t size() const { return kept_.size(); }

private:
    struct Kept {
        // The key views it: found by the caller's text without a copy of it.
        std::unique_ptr<const std::string> sql;
        std::unique_ptr<Statement> statement;
        unsigned long lastUse = 0;
        bool out = false;
    };
    void giveBack(Kept& kept, bool discard);
    void makeRoom();

    const SqliteApi& api_;
    // Elements stay where they are while others come and go: a lease holds its own.
    std::unordered_map<std::string_view, Kept> kept_;
    unsigned long uses_ = 0;
};

}  // namespace tools

#include "statementcache.h"

namespace tools {
namespace {

// More than the readers of any one program ask for.
constexpr size_t kMostKept = 32;

}  // namespace

StatementCache::Lease::Lease(StatementCache* cache, const std::string* sql, Kept* kept, const SqliteApi& api)
    : cache_(cache), sql_(sql) {
    if (kept) {
        statement_ = kept->statement.get();
    } else {
        own_ = std::make_unique<Statement>(api);
        statement_ = own_.get();
    }
}

StatementCache::Lease::~Lease() {
    if (cache_ && sql_) cache_->giveBack(*sql_, discard_);
}

StatementCache::Lease StatementCache::lend(const std::string& sql) {
    auto found = kept_.find(sql);
    if (found == kept_.end()) {
        makeRoom();
        found = kept_.emplace(sql, Kept{std::make_unique<Statement>(api_)}).first;
    } else if (found->second.out) {
        // Asked again while read (a reader calling another inside its rows).
        return unkept(api_);
    }
    found->second.out = true;
    found->second.lastUse = ++uses_;
    return Lease(this, &found->first, &found->second, api_);
}

void StatementCache::giveBack(const std::string& sql, bool discard) {
    const auto found = kept_.find(sql);
    if (found == kept_.end()) return;
    if (discard || !found->second.statement->prepared()) {
        kept_.erase(found);
        return;
    }
    found->second.statement->reset();
    found->second.out = false;
}

void StatementCache::makeRoom() {
    while (kept_.size() >= kMostKept) {
        auto oldest = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (!it->second.out && (oldest == kept_.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == kept_.end()) return;
        kept_.erase(oldest);
    }
}

}  // namespace tools

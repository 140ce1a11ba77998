#include "statementcache.h"

namespace tools {
namespace {

// More than the readers of any one program ask for.
constexpr size_t kMostKept = 32;

}  // namespace

StatementCache::Lease::Lease(StatementCache* cache, Kept* kept, const SqliteApi& api) : cache_(cache), kept_(kept) {
    if (kept) {
        statement_ = kept->statement.get();
    } else {
        own_ = std::make_unique<Statement>(api);
        statement_ = own_.get();
    }
}

StatementCache::Lease::~Lease() {
    if (cache_ && kept_) cache_->giveBack(*kept_, discard_);
}

StatementCache::Lease StatementCache::lend(std::string_view sql) {
    auto found = kept_.find(sql);
    if (found == kept_.end()) {
        makeRoom();
        auto text = std::make_unique<const std::string>(sql);
        const std::string_view key = *text;
        found = kept_.emplace(key, Kept{std::move(text), std::make_unique<Statement>(api_)}).first;
    } else if (found->second.out) {
        // Asked again while read (a reader calling another inside its rows).
        return unkept(api_);
    }
    found->second.out = true;
    found->second.lastUse = ++uses_;
    return Lease(this, &found->second, api_);
}

void StatementCache::giveBack(Kept& kept, bool discard) {
    if (discard || !kept.statement->prepared()) {
        // Found before it goes: the key views the text erased with it.
        kept_.erase(kept_.find(*kept.sql));
        return;
    }
    kept.statement->reset();
    kept.out = false;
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

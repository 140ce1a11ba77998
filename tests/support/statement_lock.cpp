#include "statement_lock.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

#include "dbman_fixture.h"

namespace testing_support {
namespace {

using AutoExtension = int (*)(void (*)(void));
using TraceV2 = int (*)(sqlite3*, unsigned, int (*)(unsigned, void*, void*, void*), void*);

// The one object watching; SQLite's hooks carry no object of ours.
LockAtStatement* watching = nullptr;

template <class Entry>
Entry entry(void* library, const char* name) {
    auto found = reinterpret_cast<Entry>(dlsym(library, name));
    if (!found) throw std::runtime_error(std::string("the SQLite library lacks ") + name);
    return found;
}

}  // namespace

LockAtStatement::LockAtStatement(long start, std::string dbPath, std::string textPart, long holdMs, long from)
    : FakeClock(start), dbPath_(std::move(dbPath)), textPart_(std::move(textPart)), holdMs_(holdMs), from_(from) {
    if (watching) throw std::runtime_error("one LockAtStatement at a time");
    // The same file the layer loads: the same library in the process.
    library_ = dlopen(sqliteLibraryPath().c_str(), RTLD_NOW);
    if (!library_) throw std::runtime_error("cannot load the SQLite library");
    watching = this;
    entry<AutoExtension>(library_, "sqlite3_auto_extension")(reinterpret_cast<void (*)(void)>(onOpen));
}

LockAtStatement::~LockAtStatement() {
    // Reset, not cancelled: the list itself is freed before the library may go.
    entry<void (*)()>(library_, "sqlite3_reset_auto_extension")();
    watching = nullptr;
    lock_.reset();
    dlclose(library_);
}

int LockAtStatement::onOpen(sqlite3* db, const char**, const void*) {
    if (watching) entry<TraceV2>(watching->library_, "sqlite3_trace_v2")(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    return SQLITE_OK;
}

// Called as a statement begins to run, before it takes any lock of its own.
int LockAtStatement::onStatement(unsigned, void*, void*, void* text) {
    LockAtStatement* self = watching;
    if (!self || self->taken_ || self->now() < self->from_ || !text ||
        !std::strstr(static_cast<const char*>(text), self->textPart_.c_str()))
        return 0;
    self->lock_.emplace(self->dbPath_, "BEGIN EXCLUSIVE;");
    self->taken_ = true;
    self->takenAtMs_ = self->totalSleptMs();
    return 0;
}

void LockAtStatement::sleepMs(long milliseconds) {
    FakeClock::sleepMs(milliseconds);
    if (lock_ && holdMs_ != kForGood && heldMs() >= holdMs_) lock_->release();
}

}  // namespace testing_support

#pragma once

#include <optional>
#include <string>

#include "sqlite_lock.h"
#include "temp_root.h"

namespace testing_support {

// A fake clock on which another process (the sqlite3 shell) takes the data
// base's exclusive lock the moment a statement whose text holds textPart
// begins to run on a connection of this process, once the clock has reached
// from: after the statements before it, before its first row. The lock lasts
// holdMs of the code's pauses from then, or for good with kForGood. So the code under test meets
// the lock exactly there, however busy the machine is. Connections opened
// while the object lives are watched, through the SQLite library the
// data-base layer loads.
class LockAtStatement : public FakeClock {
public:
    static constexpr long kForGood = -1;

    LockAtStatement(long start, std::string dbPath, std::string textPart, long holdMs, long from = 0);
    ~LockAtStatement();
    LockAtStatement(const LockAtStatement&) = delete;
    LockAtStatement& operator=(const LockAtStatement&) = delete;

    void sleepMs(long milliseconds) override;
    // Whether the statement ran and met the lock.
    bool taken() const { return taken_; }
    // How long the code waited while the lock was held.
    long heldMs() const { return taken_ ? totalSleptMs() - takenAtMs_ : 0; }

private:
    static int onOpen(struct sqlite3* db, const char**, const void*);
    static int onStatement(unsigned type, void*, void*, void* text);

    const std::string dbPath_;
    const std::string textPart_;
    const long holdMs_;
    const long from_;
    std::optional<ShellLock> lock_;
    bool taken_ = false;
    long takenAtMs_ = 0;
    void* library_ = nullptr;
};

}  // namespace testing_support

#pragma once

#include <string>
#include <sys/types.h>

namespace testing_support {

// The sqlite3 shell as a second process holding a lock on a data-base file,
// the way another program of the system would. The constructor returns once
// the shell has run lockSql (for instance "BEGIN EXCLUSIVE;"); the lock lasts
// until release() or the end of the object.
class ShellLock {
public:
    ShellLock(const std::string& db, const std::string& lockSql);
    ~ShellLock();
    ShellLock(const ShellLock&) = delete;
    ShellLock& operator=(const ShellLock&) = delete;

    // Commits now and waits for the shell to end; nothing once done.
    void release();

private:
    void send(const std::string& text);
    void finish();

    pid_t pid_ = -1;
    int input_ = -1;
};

}  // namespace testing_support

#pragma once

#include <functional>

namespace tools {

// How a connection waits for a lock another process holds: inside SQLite, in
// steps that grow to a few tens of milliseconds, trying the lock again after
// each, so a lock costs about its own length. Steps go through the clock seam.
//
// Outside a LockWait a lock is waited out for about a second. Within one, the
// waits of every lock the statement meets share the budget of the try; when
// it is spent SQLite reports the file busy.
class LockWait {
public:
    explicit LockWait(long budgetMs);
    ~LockWait();
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

    // What is left of the budget is slept; for a busy file SQLite reports
    // without waiting (a lock it must not wait for).
    void sleepRest();

    // The busy handler every connection is given.
    static int onBusy(void*, int tries);

    // While one lives on a thread, every pause of a lock wait there first
    // does the duty, so a program that must keep serving something meanwhile
    // (a protocol link with its timers) goes on doing it. A duty that says
    // false ends the wait: the statement fails as busy at once.
    class Duty {
    public:
        explicit Duty(std::function<bool()> duty);
        ~Duty();
        Duty(const Duty&) = delete;
        Duty& operator=(const Duty&) = delete;
        bool operator()() const { return duty_(); }

    private:
        std::function<bool()> duty_;
        Duty* outer_;
    };

private:
    long budgetMs_;
    long waitedMs_ = 0;
    LockWait* outer_;
};

}  // namespace tools

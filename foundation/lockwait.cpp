#include "lockwait.h"

#include <algorithm>
#include <utility>

#include "clock/clock.h"

namespace tools {
namespace {

// Short at first, where most locks (a writer committing) end, then growing
// to the longest step a lock may overrun by. Kept short: writers queued
// behind one another's transactions each wake soon after a release, and one
// that has waited long is not outpaced by a newcomer still taking short steps.
constexpr long kSteps[] = {1, 2, 5, 10, 15, 20, 25};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];
constexpr long kBriefBudgetMs = 1000;

long stepAt(int tries) { return kSteps[std::min(tries, kStepCount - 1)]; }

long waitedAfter(int tries) {
    long waited = 0;
    for (int i = 0; i < tries; ++i) waited += stepAt(i);
    return waited;
}

// The wait of the statement running on this thread; SQLite calls the
// handler on the thread that steps.
thread_local LockWait* current = nullptr;
thread_local LockWait::Duty* duty = nullptr;

// Sleeps ms in steps no longer than a busy step, doing the duty before each;
// false when the duty ended the wait.
bool pause(long ms) {
    for (long left = ms; left > 0;) {
        if (duty && !(*duty)()) return false;
        const long step = std::min(left, kSteps[kStepCount - 1]);
        sleepMs(step);
        left -= step;
    }
    return true;
}

}  // namespace

LockWait::LockWait(long budgetMs) : budgetMs_(budgetMs), outer_(current) { current = this; }

LockWait::~LockWait() { current = outer_; }

LockWait::Duty::Duty(std::function<bool()> work) : duty_(std::move(work)), outer_(duty) { duty = this; }

LockWait::Duty::~Duty() { duty = outer_; }

void LockWait::sleepRest() {
    if (waitedMs_ < budgetMs_) pause(budgetMs_ - waitedMs_);
    waitedMs_ = budgetMs_;
}

int LockWait::onBusy(void*, int tries) {
    const long waited = current ? current->waitedMs_ : waitedAfter(tries);
    const long budget = current ? current->budgetMs_ : kBriefBudgetMs;
    if (waited >= budget) return 0;
    const long step = std::min(stepAt(tries), budget - waited);
    if (!pause(step)) {
        if (current) current->waitedMs_ = budget;
        return 0;
    }
    if (current) current->waitedMs_ += step;
    return 1;
}

}  // namespace tools

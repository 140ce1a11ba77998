#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <vector>

#include "waiting.h"

namespace testing_support {

// Every program a test process starts carries a mark of that process in its
// environment, and so does every program those start in turn: a daemon
// that left the tree, a worker of a supervisor. Set once, before any test.
// KESTROVA_TEST_STARTED_BY="PID.STARTTIME PROGRAM" (scripts/
// end-left-test-processes.py ends those a test process that died left).
void markProcessesStartedHere();

// The processes still running that this test process started, directly
// (also a child that has not run its program yet) or through others; not
// those kept for all tests.
std::vector<pid_t> processesStartedHere();

// A process this test process keeps for all its tests (a server they share,
// ended when the test process ends): no leftover of the test that started
// it. What it starts in turn still is one.
void keepForAllTests(pid_t pid);

// After each test: a process the test started that is still running once
// those ending meanwhile have gone (within graceSeconds, at least the guard;
// 0 looks once) is killed, and fails the test.
class LeftoverProcessCheck : public ::testing::EmptyTestEventListener {
public:
    explicit LeftoverProcessCheck(int graceSeconds = kGuardSeconds) : graceSeconds_(graceSeconds) {}
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    const int graceSeconds_;
};

}  // namespace testing_support

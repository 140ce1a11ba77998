#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A program a test runs beside itself (a server, a scripted peer). It is
// ended with SIGTERM, and SIGKILL if it lingers, when the object goes.
class ChildProcess {
public:
    // argv[0] is the program's path; it is started without a shell.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // The same with standard output written to outputFile.
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the program to end by itself: true when it did within the
    // guard (kGuardSeconds), or timeoutMs when that is longer.
    bool waitForExit(int timeoutMs = 0);
    void stop();

private:
    pid_t pid_ = -1;
};

// The number of descriptors this process holds open.
int openDescriptors();

// Waits until a file exists and holds a whole line, within the guard (or
// timeoutMs when that is longer); its text without the line end.
std::string waitForLineInFile(const std::string& path, int timeoutMs = 0);

// A stand-in for a program that never returns (a pppd that does not detach,
// or hangs), for code that must end it with everything it started: a script
// at path that starts a child of its own and waits for it; with ignoreTerm
// both ignore SIGTERM, as a hung program may. Each run records its pids, so
// that whatever the code under test leaves running is killed when the object
// goes, and a test that finds the program not ended leaves nothing behind.
//
//   NeverEndingProgram pppd(dir.file("pppd-hangs"));
//   EXPECT_TRUE(pppd.returnsWithin([&] { run = tools::runProgramWithin(pppd.path(), args, 500); }));
//   EXPECT_TRUE(pppd.childGone());
class NeverEndingProgram {
public:
    explicit NeverEndingProgram(std::string path, bool ignoreTerm = false);
    ~NeverEndingProgram();
    NeverEndingProgram(const NeverEndingProgram&) = delete;
    NeverEndingProgram& operator=(const NeverEndingProgram&) = delete;

    const std::string& path() const { return path_; }
    // Runs call, which runs the program and is to end it, on a thread of its
    // own: true when call returned within the guard (kGuardSeconds).
    // Otherwise the program's runs are killed, so that call returns after
    // all, and false: a code that does not end the program fails the test
    // instead of hanging it.
    bool returnsWithin(const std::function<void()>& call) const;
    // Whether the child the last run started is gone (within the guard);
    // false when no run recorded one.
    bool childGone() const;

private:
    // SIGKILL to every recorded process of the program still there.
    void killRuns() const;
    std::string path_;
};

// Waits until the process is gone (a zombie counts as gone): true when it
// was within the guard (kGuardSeconds).
bool processGone(pid_t pid);

}  // namespace testing_support

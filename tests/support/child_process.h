#pragma once

#include <sys/types.h>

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
    // Waits for the program to end by itself: true when it did within timeoutMs.
    bool waitForExit(int timeoutMs);
    void stop();

private:
    pid_t pid_ = -1;
};

// The number of descriptors this process holds open.
int openDescriptors();

// Waits until a file exists and holds a whole line; its text without the line end.
std::string waitForLineInFile(const std::string& path, int timeoutMs);

// A stand-in for a program that never returns (a pppd that does not detach,
// or hangs): a script at path that starts a child of its own, writes the
// child's pid to path + ".child" and waits for it. ignoreTerm: both ignore
// SIGTERM, as a hung program may. Returns path.
std::string installNeverEndingProgram(const std::string& path, bool ignoreTerm = false);
// Whether the child the last run of such a program started is gone within timeoutMs.
bool neverEndingChildGone(const std::string& program, int timeoutMs);

// Waits until the process is gone (a zombie counts as gone): true when it
// was within timeoutMs.
bool processGone(pid_t pid, int timeoutMs);

}  // namespace testing_support

#pragma once

#include <string>

#include "process_table.h"
#include "temp_root.h"

namespace testing_support {

// Copies of a test child program in a directory of their own, so that looking
// processes up by name finds only this test's children, with a copy of the
// foundation library that they find beside them. Every process still
// running a program from that directory is killed at the end.
class ChildProgram {
public:
    // original: the built program; name: the file name of the first copy.
    explicit ChildProgram(const std::string& original, const std::string& name = "child");
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    const std::string& path() const { return path_; }
    // Another copy in the same directory.
    std::string copy(const std::string& name) const;
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    std::string original_;
    TempDir dir_;
    std::string path_;
};

// Waits in real time (up to 20 s) until the process at pid no longer runs program.
bool waitUntilNotRunning(int pid, const std::string& program);
// Waits in real time (up to 20 s) until the process at pid runs program.
bool waitUntilRunning(int pid, const std::string& program);
// Waits in real time (up to 20 s) until the file exists.
bool waitForFile(const std::string& path);
// The value of a "key value" line of a test child's report; "<missing>" when
// there is none.
std::string reportValue(const std::string& report, const std::string& key);
// fork and exec, no shell; the child's pid, once it runs the program.
int spawn(const std::string& program, const std::string& arg1 = "", const std::string& arg2 = "");

}  // namespace testing_support

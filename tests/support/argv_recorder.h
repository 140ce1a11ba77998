#pragma once

#include <string>

#include "temp_root.h"

namespace testing_support {

// The argv recorder of tests/support/helpers, a stand-in for a platform
// program that the system starts (pppd, date, hwclock, reboot, an init
// script), installed under that program's name. While this object lives,
// every start of one of its copies appends a line to the object's log: the
// arguments, argv[0] first, separated by blanks.
class ArgvRecorder {
public:
    ArgvRecorder();
    ~ArgvRecorder();
    ArgvRecorder(const ArgvRecorder&) = delete;
    ArgvRecorder& operator=(const ArgvRecorder&) = delete;

    // A copy at path (below a test root, say), its directories made; returns path.
    std::string installAt(const std::string& path) const;
    // A copy named name in a directory of this object's, which stays first in
    // PATH while the object lives; returns the copy's path.
    std::string installFirstInPath(const std::string& name);
    // With true every start leaves a child behind with the same command line,
    // as pppd does when it goes to the background; it ends within 30 s.
    void leaveDaemons(bool leave) const;
    // From now on copies named name wait delayMs after recording each start,
    // then end with status: a slow, hung (a delay of minutes) or failing
    // program. Programs already running that start them see it too.
    void endAs(const std::string& name, int status, long delayMs = 0) const;
    // The lines recorded so far, "" when none.
    std::string starts() const;
    void forget() const;

private:
    TempDir dir_;
    std::string log_;
    std::string previousPath_;
    bool pathChanged_ = false;
    bool hadPath_ = false;
};

}  // namespace testing_support

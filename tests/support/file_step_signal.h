#pragma once

#include <string>

#include "supervisor_rig.h"

namespace testing_support {

// The environment entries under which a program is sent signal (SIGKILL to
// die, SIGSTOP to be looked at) before step step of its work on the files of
// directory, counted from 1: an fsync of a file in it, a rename into it or an
// unlink in it. A test runs a program with step 1, 2, ... until one ends by
// itself, and so sees what each step leaves behind.
Environment signalAtFileStep(const std::string& directory, int step, int signal);

}  // namespace testing_support

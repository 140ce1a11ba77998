#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "ptools.h"

// Finding and ending what an earlier copy of a supervisor left running.
namespace supervision {

// Waits up to the given milliseconds; false when the wait was cut short.
using Wait = std::function<bool(long milliseconds)>;

// The path of the calling program's executable ("" when it cannot be read).
std::string ownProgram();

// The running processes of program whose arguments after the program's own
// word are exactly args.
std::list<int> processesWithArgs(ptools::PTools& tools, const std::string& program,
                                 const std::vector<std::string>& args);

// Sends SIGTERM to each process, so it can stop what it runs itself, and
// SIGKILL to those still running program after graceMs.
void endProcesses(ptools::PTools& tools, const std::string& program, const std::list<int>& pids, long graceMs,
                  const Wait& wait);

}  // namespace supervision

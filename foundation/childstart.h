#pragma once

#include <string>

// How the process toolkit starts and detaches programs.
namespace ptools {

// Starts program (an absolute path; a name without "/" is not executed) with
// the blank-separated words of args as a child in its own session, in "/",
// with /dev/null as standard input and output and no inherited descriptors.
// Returns once the child runs the program or has ended: its pid, or -1 when
// no child could be made. A program that cannot be executed gives a child
// that ends at once with status 1.
int startDetached(const std::string& program, const std::string& args);

// Closes every descriptor from low on except keep (ignored when below low).
// Async-signal-safe.
void closeDescriptorsFrom(unsigned low, int keep);

// What closeDescriptorsFrom falls back to on kernels without close_range:
// closes the descriptors in [low, high] listed in /proc/self/fd; false when
// the list cannot be read. Async-signal-safe.
bool closeListedDescriptors(unsigned low, unsigned high);

// New session and process group, working directory "/", /dev/null as
// standard input, output and error. Async-signal-safe.
void detachFromTerminal();

// The absolute path of name on PATH, or "" when it is not there.
std::string findOnPath(const std::string& name);

// path made absolute against the current directory.
std::string absolutePath(const std::string& path);

}  // namespace ptools

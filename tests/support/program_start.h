#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

using Environment = std::map<std::string, std::string>;

// What a started program is given besides its arguments: extra environment
// entries, the directory it runs in (the caller's when empty) and the
// descriptors for its standard input, output and error (the caller's when
// -1).
struct ChildSetup {
    Environment env;
    std::string directory;
    int input = -1;
    int output = -1;
    int errors = -1;
};

// fork and exec of argv[0], no shell. Returns once the child runs the
// program, or has ended unable to (status 127; 126 when the directory cannot
// be entered): until then it is a copy of the test, which nothing that looks
// for the program's processes would find and end. The child's pid.
pid_t startChild(const std::vector<std::string>& argv, const ChildSetup& setup = {});

}  // namespace testing_support

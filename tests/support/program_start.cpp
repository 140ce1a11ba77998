#include "program_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

// This process's environment with the entries of extra added or replaced.
std::vector<std::string> environmentWith(const Environment& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!extra.count(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec: nothing that allocates, the test may have threads.
[[noreturn]] void runInChild(char* const* argv, char* const* envp, const ChildSetup& setup) {
    for (const auto& [from, to] : {std::pair{setup.input, 0}, std::pair{setup.output, 1}, std::pair{setup.errors, 2}})
        if (from >= 0 && dup2(from, to) < 0) _exit(127);
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

pid_t startChild(const std::vector<std::string>& words, const ChildSetup& setup) {
    std::vector<std::string> args = words;
    std::vector<std::string> environment = environmentWith(setup.env);
    const std::vector<char*> argv = pointersTo(args);
    const std::vector<char*> envp = pointersTo(environment);
    // Closed by the exec, or by the child's end when it cannot run the program.
    int running[2];
    if (pipe2(running, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(running[0]);
        runInChild(argv.data(), envp.data(), setup);
    }
    close(running[1]);
    char byte;
    while (read(running[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(running[0]);
    return pid;
}

}  // namespace testing_support

#include "sqlite_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

const char* const kMarker = "locked-by-shell";
// A guard against a shell that hangs, never a bound the lock is judged by:
// long enough for a start on a machine whose every core is busy.
constexpr int kMarkerGuardMs = 30000;

// Reads the shell's output until the marker line; the shell prints it only
// after the lock statements succeeded.
void awaitMarker(int output) {
    std::string seen;
    char buffer[256];
    while (seen.find(kMarker) == std::string::npos) {
        pollfd ready{output, POLLIN, 0};
        if (poll(&ready, 1, kMarkerGuardMs) <= 0) throw std::runtime_error("the sqlite3 shell did not take the lock");
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got <= 0) throw std::runtime_error("the sqlite3 shell ended before taking the lock");
        seen.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

ShellLock::ShellLock(const std::string& db, const std::string& lockSql) {
    // A shell that ends early must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // Close-on-exec: another child started meanwhile must not hold the
    // shell's input open, or the shell would never see its end.
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"sqlite3", "-batch", "-bail", "-init", "/dev/null", db};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    if (rc != 0) {
        close(out[0]);
        close(input_);
        throw std::runtime_error("cannot run the sqlite3 shell");
    }
    try {
        send(lockSql + "\nselect '" + kMarker + "';\n");
        awaitMarker(out[0]);
    } catch (...) {
        close(out[0]);
        finish();
        throw;
    }
    close(out[0]);
}

ShellLock::~ShellLock() { finish(); }

void ShellLock::send(const std::string& text) {
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write to the sqlite3 shell");
}

void ShellLock::release() {
    if (input_ >= 0) send("COMMIT;\n");
    finish();
}

void ShellLock::finish() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) {
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

}  // namespace testing_support

#include "child_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

bool poll(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Kills every process whose program lies below prefix; how many it found.
int killAllRunning(const std::string& prefix) {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int found = 0;
    while (const dirent* item = readdir(proc)) {
        int pid = std::atoi(item->d_name);
        if (pid > 1 && commandWord(pid).compare(0, prefix.size(), prefix) == 0) {
            kill(pid, SIGKILL);
            ++found;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

ChildProgram::ChildProgram(const std::string& original, const std::string& name)
    : original_(original), path_(copy(name)) {
    // A copy finds the shared foundation beside itself, as on the box.
    fs::copy_file(KESTROVA_BINARY_DIR "/bin/libkestrova_foundation.so", dir_.file("libkestrova_foundation.so"));
}

// A process may fork while the list is read (a supervisor becoming a daemon):
// look again until a whole look finds none, or give up after 10 s.
ChildProgram::~ChildProgram() {
    const std::string prefix = dir_.path() + "/";
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (killAllRunning(prefix) > 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string ChildProgram::copy(const std::string& name) const {
    std::string target = dir_.file(name);
    fs::copy_file(original_, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    return target;
}

// Plain reads: the process may end meanwhile, which must not throw.
std::string procFile(int pid, const char* name) {
    std::string text;
    int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t length;
    while ((length = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(length));
    close(fd);
    return text;
}

std::string commandWord(int pid) {
    std::string line = procFile(pid, "cmdline");
    return line.substr(0, line.find('\0'));
}

bool waitUntilNotRunning(int pid, const std::string& program) {
    return poll([&] { return commandWord(pid) != program; });
}

bool waitUntilRunning(int pid, const std::string& program) {
    return poll([&] { return commandWord(pid) == program; });
}

bool waitForFile(const std::string& path) {
    return poll([&] { return fs::exists(path); });
}

std::string reportValue(const std::string& report, const std::string& key) {
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return "<missing>";
}

int spawn(const std::string& program, const std::string& arg1, const std::string& arg2) {
    std::vector<std::string> words{program};
    if (!arg1.empty()) words.push_back(arg1);
    if (!arg2.empty()) words.push_back(arg2);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace testing_support

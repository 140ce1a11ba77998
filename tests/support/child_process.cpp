#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "temp_root.h"

extern char** environ;

namespace testing_support {

namespace {

bool reaped(pid_t pid, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, "") {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int started = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::waitForExit(int timeoutMs) {
    if (pid_ < 0) return true;
    if (!reaped(pid_, timeoutMs)) return false;
    pid_ = -1;
    return true;
}

void ChildProcess::stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    if (!reaped(pid_, 5000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

std::string waitForLineInFile(const std::string& path, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line) && !in.eof()) return line;
        if (std::chrono::steady_clock::now() >= until)
            throw std::runtime_error("no line in " + path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string installNeverEndingProgram(const std::string& path, bool ignoreTerm) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n"
                        << (ignoreTerm ? "trap '' TERM\n" : "") << "sleep 600 &\n"
                        << "echo $! > '" << path << ".child'\n"
                        << "wait\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

bool processGone(pid_t pid, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::string::size_type nameEnd = text.rfind(')');
        if (!stat || nameEnd == std::string::npos || text.compare(nameEnd, 3, ") Z") == 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool neverEndingChildGone(const std::string& program, int timeoutMs) {
    return processGone(static_cast<pid_t>(std::atol(readFile(program + ".child").c_str())), timeoutMs);
}

}  // namespace testing_support

// A child program for the process toolkit tests. Tests copy it to a path of
// their own so that looking it up by name finds only their processes.
//
//   sleep                   waits until killed
//   exit CODE               ends at once with CODE
//   ignore-term             ignores SIGTERM, then waits until killed
//   become PROGRAM          replaces itself by PROGRAM sleep (same pid)
//   record FILE [WORDS...]  writes how it was started to FILE, then ends
//   killzombie              kills every other copy of itself, then ends with 0
//   daemon FILE             becomes a daemon, writes how it runs to FILE, ends
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "clock/clock.h"
#include "ptools.h"

namespace {

// Pauses of the toolkit take no time here.
class InstantClock : public tools::Clock {
public:
    long now() override { return 0; }
    void sleepMs(long) override {}
};

std::string link(const std::string& path) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

std::string openDescriptors() {
    std::string list;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return list;
    while (const dirent* item = readdir(fds)) {
        if (item->d_name[0] == '.' || std::atoi(item->d_name) == dirfd(fds)) continue;
        list += std::string(list.empty() ? "" : " ") + item->d_name;
    }
    closedir(fds);
    return list;
}

// Written under a temporary name and renamed, so a reader never sees half.
void writeReport(const std::string& file, int argc, char** argv) {
    std::ostringstream report;
    report << "pid " << getpid() << "\nsid " << getsid(0) << "\npgid " << getpgrp() << "\ncwd "
           << link("/proc/self/cwd") << "\nstdin " << link("/proc/self/fd/0") << "\nstdout "
           << link("/proc/self/fd/1") << "\nfds " << openDescriptors() << "\nargc " << argc << "\n";
    for (int i = 0; i < argc; ++i) report << "arg " << argv[i] << "\n";
    std::ofstream(file + ".part") << report.str();
    std::rename((file + ".part").c_str(), file.c_str());
}

[[noreturn]] void waitForever() {
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "sleep";
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "ignore-term") signal(SIGTERM, SIG_IGN);
    if (mode == "become" && argc > 2) {
        char sleep[] = "sleep";
        char* const next[] = {argv[2], sleep, nullptr};
        execv(argv[2], next);
        return 1;
    }
    if (mode == "record" && argc > 2) {
        writeReport(argv[2], argc, argv);
        return 0;
    }
    if (mode == "killzombie") {
        InstantClock instant;
        tools::setClock(&instant);
        ptools::PTools().killZombie();
        return 0;
    }
    if (mode == "daemon" && argc > 2) {
        std::string file = argv[2];
        if (ptools::PTools().toDaemon() != 0) return 2;
        writeReport(file, argc, argv);
        return 0;
    }
    waitForever();
}

// Loaded into a program with LD_PRELOAD, sends it a signal at a chosen step
// of its work on the files of one directory: SIGKILL, as a power cut or an
// operator's kill -9 would, or SIGSTOP, to look at the files meanwhile.
//   KESTROVA_STEP_IN      the directory
//   KESTROVA_STEP_AT      the step, from 1
//   KESTROVA_STEP_SIGNAL  the signal's number
// A step is an fsync of a file in the directory, a rename into it or an
// unlink in it; the signal comes before the step is taken.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

std::atomic<long> stepsTaken{0};

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : "";
}

bool inWatchedDirectory(const std::string& path) {
    const char* watched = getenv("KESTROVA_STEP_IN");
    if (!watched || path.empty()) return false;
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string resolved = canonical(directory);
    return !resolved.empty() && resolved == canonical(watched);
}

void step(const std::string& path) {
    const char* at = getenv("KESTROVA_STEP_AT");
    const char* signal = getenv("KESTROVA_STEP_SIGNAL");
    if (!at || !signal || !inWatchedDirectory(path)) return;
    if (++stepsTaken == atol(at)) raise(atoi(signal));
}

std::string pathOf(int fd) {
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = readlink(proc.c_str(), link, sizeof link - 1);
    return size > 0 ? std::string(link, static_cast<size_t>(size)) : "";
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    step(pathOf(fd));
    return next<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char* from, const char* to) {
    step(to);
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int unlink(const char* path) {
    step(path);
    return next<int (*)(const char*)>("unlink")(path);
}

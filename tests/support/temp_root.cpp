/*
 * Gives a test surroundings of its own for the length of a scope: a directory, KESTROVA_ROOT, TZ
 * and the clock handed to tools::setClock. The variables are saved on entry and put back on exit,
 * so objects that change the same one must end in reverse order of their making. The time helpers
 * turn calendar fields into seconds, and localTime follows whatever zone is in force at the call.
 */
#include "temp_root.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "waiting.h"

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
    char pattern[] = "/tmp/kestrova-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// The base class has made the directory by now, so path() is valid here. On the way out the
// variable is put back before the base removes the directory.
TempRoot::TempRoot() {
    const char* old = std::getenv("KESTROVA_ROOT");
    hadPrevious_ = old != nullptr;
    if (old) previous_ = old;
    setenv("KESTROVA_ROOT", path().c_str(), 1);
}

TempRoot::~TempRoot() {
    if (hadPrevious_) setenv("KESTROVA_ROOT", previous_.c_str(), 1);
    else unsetenv("KESTROVA_ROOT");
}

std::string TempRoot::makeDir(const std::string& fixedPath) const {
    std::string full = path() + fixedPath;
    fs::create_directories(full);
    return full;
}

PinnedTimeZone::PinnedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadPrevious_ = old != nullptr;
    if (old) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

PinnedTimeZone::~PinnedTimeZone() {
    if (hadPrevious_) setenv("TZ", previous_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

FakeClock::FakeClock(long start) : elapsedMs_(start * 1000LL) { tools::setClock(this); }

FakeClock::~FakeClock() { tools::setClock(nullptr); }

void FakeClock::sleepMs(long milliseconds) {
    if (milliseconds <= 0) return;
    slept_ += milliseconds;
    elapsedMs_ += milliseconds;
}

long long FakeClock::realWaitMs(long long milliseconds) {
    if (milliseconds <= 0) return 0;
    if (!peerQuiet_) return milliseconds;
    using namespace std::chrono;
    const long long nowNs = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    if (!peerQuiet_()) {
        long long since = busySinceNs_.load();
        if (since < 0) busySinceNs_ = since = nowNs;
        // While the peer is busy the caller is told to wait at most 5 ms, so a wait of 2000
        // returns 5. Once looks have found it busy for kGuardSeconds (60,000,000,000 ns) with no
        // quiet one between, the code falls through as if it were quiet.
        if (nowNs - since < seconds(kGuardSeconds) / nanoseconds(1)) return std::min(milliseconds, 5LL);
    }
    busySinceNs_ = -1;
    elapsedMs_ += milliseconds;
    return 0;
}

std::tm clockFields(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return parts;
}

long localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts = clockFields(year, month, day, hour, minute, second);
    parts.tm_isdst = -1;
    return static_cast<long>(std::mktime(&parts));
}

long utcTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts = clockFields(year, month, day, hour, minute, second);
    return static_cast<long>(timegm(&parts));
}

void mktimeConverts(long t) {
    std::time_t seconds = t;
    std::tm fields{};
    localtime_r(&seconds, &fields);
    // With -1 mktime picks the side of a clock change itself; the flag localtime_r filled in would
    // tell it.
    fields.tm_isdst = -1;
    std::mktime(&fields);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened gives empty text, as an empty file does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace testing_support

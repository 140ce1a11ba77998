/*
 * Gets a log line out of a signal handler by doing the unsuitable work beforehand. prepare, run in
 * normal context, copies the names into static buffers, tables the zone's offset changes and
 * raises ready_ last. write then needs only that state and the clock: it works out the local date
 * by arithmetic, formats line and path on the stack and appends. The worker handlers call write
 * and then _exit, even when prepare never ran and nothing is logged.
 */
#include "signallog.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include "logline.h"

namespace {

constexpr long kDay = 86400;
// Offsets are tabled for this many days ahead; a worker runs far shorter.
constexpr long kTabledDays = 3700;
// Counts the starting entry too; once the table is full, later times keep the last offset found.
constexpr int kMaxChanges = 64;

struct OffsetChange {
    long from;    // first second of the offset
    long offset;  // seconds east of UTC
};

// Written only by prepare, before any handler may read them.
char root_[PATH_MAX];
char fileName_[NAME_MAX + 1];
char sender_[128];
OffsetChange changes_[kMaxChanges];
int changeCount_ = 0;
volatile sig_atomic_t ready_ = 0;
const char* stopText_ = "";

// localtime_r may lock or allocate, so this serves prepare's table alone, not a handler.
long offsetAt(long t) {
    const time_t value = static_cast<time_t>(t);
    std::tm parts{};
    localtime_r(&value, &parts);
    return parts.tm_gmtoff;
}

// The first second in (before, after] whose offset differs from before's.
long changeBetween(long before, long after) {
    const long old = offsetAt(before);
    // Bisection: before keeps the old offset and after a different one, so the two must differ on
    // entry. A day's gap takes about 17 halvings.
    while (after - before > 1) {
        const long middle = before + (after - before) / 2;
        if (offsetAt(middle) == old) before = middle;
        else after = middle;
    }
    return after;
}

void tableOffsets(long from) {
    changeCount_ = 0;
    // Starting at LONG_MIN, the first entry covers all earlier times, so a lookup always has an
    // offset.
    changes_[changeCount_++] = {LONG_MIN, offsetAt(from)};
    long previous = from;
    for (long day = 1; day <= kTabledDays && changeCount_ < kMaxChanges; ++day) {
        const long t = from + day * kDay;
        if (offsetAt(t) == changes_[changeCount_ - 1].offset) {
            previous = t;
            continue;
        }
        const long at = changeBetween(previous, t);
        changes_[changeCount_++] = {at, offsetAt(at)};
        previous = t;
    }
}

long localSeconds(long t) {
    long offset = changes_[0].offset;
    // Entries ascend by from, so the last one not later than t wins: with 3600 changing to 7200 at
    // T, T-1 gets 3600 and T gets 7200.
    for (int i = 1; i < changeCount_ && changes_[i].from <= t; ++i) offset = changes_[i].offset;
    return t + offset;
}

struct Fields {
    int year, month, day, hour, minute, second;
};

// Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
Fields fieldsOf(long t) {
    const long local = localSeconds(t);
    long days = local / kDay;
    long seconds = local % kDay;
    // Division truncates toward zero, so times before 1970 need a borrow: local -1 becomes day -1,
    // second 86399.
    if (seconds < 0) {
        seconds += kDay;
        --days;
    }
    // Counts from 1 March of year 0, which puts the leap day at the end of a year. Day 0 becomes
    // 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0: dayOfYear 306 gives shiftedMonth 10, so day 1 of month 1.
    // January and February belong to the next civil year, here 369 + 1600 + 1 = 1970.
    const long shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day, static_cast<int>(seconds / 3600), static_cast<int>(seconds % 3600 / 60),
            static_cast<int>(seconds % 60)};
}

// Appends to a fixed buffer; once something does not fit, everything fails.
class Text {
public:
    Text(char* out, size_t size) : out_(out), size_(size) {}
    Text& add(const char* text) {
        const size_t length = std::strlen(text);
        if (length > size_ - used_) failed_ = true;
        if (!failed_) {
            std::memcpy(out_ + used_, text, length);
            used_ += length;
        }
        return *this;
    }
    // Fixed width with leading zeros: 7 in 2 digits is "07", and higher digits are dropped. value
    // must not be negative, nor digits above 11.
    Text& number(int value, int digits) {
        char buffer[12];
        buffer[digits] = '\0';
        for (int i = digits - 1; i >= 0; --i, value /= 10) buffer[i] = static_cast<char>('0' + value % 10);
        return add(buffer);
    }
    size_t length() const { return failed_ ? 0 : used_; }
    // Closes the text with a NUL that length does not count; false when it failed.
    bool terminate() {
        if (used_ >= size_) failed_ = true;
        if (!failed_) out_[used_] = '\0';
        return !failed_;
    }

private:
    char* out_;
    size_t size_;
    size_t used_ = 0;
    bool failed_ = false;
};

bool copyInto(char* target, size_t size, const std::string& text) {
    if (text.size() >= size) return false;
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void SignalLog::prepare(const std::string& root, const std::string& fileName, const std::string& sender) {
    // Off first and on last, so a handler arriving midway, or a name too long to copy, finds write
    // disabled rather than half-filled buffers.
    ready_ = 0;
    if (root.empty() || fileName.empty()) return;
    if (!copyInto(root_, sizeof root_, root) || !copyInto(fileName_, sizeof fileName_, fileName) ||
        !copyInto(sender_, sizeof sender_, sender))
        return;
    tableOffsets(static_cast<long>(std::time(nullptr)) - kDay);
    // Keeps the compiler from moving the stores above past the flag; pairs with the acquire fence
    // in write.
    std::atomic_signal_fence(std::memory_order_release);
    ready_ = 1;
}

size_t SignalLog::formatLine(long t, tools::TypeMessage type, const char* text, char* out, size_t size) {
    const Fields f = fieldsOf(t);
    Text line(out, size);
    line.number(f.day, 2).add("_").number(f.month, 2).add("_").number(f.year, 4).add(" ");
    line.number(f.hour, 2).add(":").number(f.minute, 2).add(":").number(f.second, 2);
    line.add(" : ").add(tools::messageTag(type)).add(sender_).add("   ").add(text).add("\r\n");
    return line.length();
}

bool SignalLog::formatDayDir(long t, char* out, size_t size) {
    const Fields f = fieldsOf(t);
    Text path(out, size);
    // No separator is added, so root must end with a slash for the day to be a directory inside
    // it.
    path.add(root_).number(f.year, 4).add("_").number(f.month, 2).add("_").number(f.day, 2);
    return path.terminate();
}

void SignalLog::write(tools::TypeMessage type, const char* text) {
    if (!ready_) return;
    std::atomic_signal_fence(std::memory_order_acquire);
    // One reading serves both line and directory, so they agree at midnight.
    const long t = static_cast<long>(std::time(nullptr));
    char line[1024];
    const size_t length = formatLine(t, type, text, line, sizeof line);
    char path[PATH_MAX];
    if (length == 0 || !formatDayDir(t, path, sizeof path)) return;
    ::mkdir(path, 0755);  // a new day may have begun since the logger's last line
    Text file(path + std::strlen(path), sizeof path - std::strlen(path));
    if (!file.add("/").add(fileName_).terminate()) return;
    tools::appendToFile(path, line, length);
}

void SignalLog::installFaultHandler(void (*handler)(int)) {
    // Static because the kernel uses it long after this returns; sigaltstack registers it for the
    // calling thread only.
    alignas(16) static char faultStack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = faultStack;
    alternate.ss_size = sizeof faultStack;
    sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so a fault inside the handler ends the
    // process instead of re-entering.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigaction(SIGSEGV, &action, nullptr);
}

namespace {

extern "C" void onWorkerTerm(int) {
    SignalLog::write(tools::MSG_INFO, stopText_);
    _exit(1);
}

// The parent sees status 255, the low eight bits of -1.
extern "C" void onWorkerFault(int) {
    SignalLog::write(tools::MSG_FATAL, "Error while accessing memory. Program will be terminated and restart");
    _exit(-1);
}

}  // namespace

void SignalLog::installWorkerHandlers(const char* stopText) {
    // Set before the SIGTERM handler that reads it is installed; only the pointer is kept.
    stopText_ = stopText;
    installFaultHandler(onWorkerFault);

    struct sigaction term {};
    term.sa_handler = onWorkerTerm;
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);

    signal(SIGPIPE, SIG_IGN);
}

#include "trusteddate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "calendardays.h"
#include "clock.h"
#include "platform.h"
#include "replacefile.h"
#include "utils.h"

namespace tools {
namespace {

// A clock this far ahead of the date is said: the date lags the clock by
// the time since the last evidence, which is less while meters answer.
constexpr long kAheadSeconds = 86400;
// The record is written anew when the date has gone this far past it: a
// program started on another boot goes on from it.
constexpr long kRecordEverySeconds = 3600;
// On the same boot a record is read as far as its writer's date has run; it
// is written anew only when evidence put the date further on than that.
constexpr long kRecordSlackSeconds = 60;

// How long a program waits for another's read and write of the record, in
// steps: a lock held longer is that program's trouble, and the record being
// a lower bound, a write skipped loses nothing.
constexpr long kLockWaitMs = 1000;
constexpr long kLockStepMs = 20;

const char kHeader[] =
    "# How far real time has surely come on this box, by what the meters dated and their clocks as read:\n"
    "# \"trusted UNIX-SECONDS UTC-TEXT BOOT-ID MONOTONIC-MS\", the text the same moment as the number; on the\n"
    "# same boot the date runs on from the monotonic moment. Written by the box's programs, read at their start.\n";

std::string utcText(long t) {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string momentText(long t) { return Converter::getDateTimeShortStr(t); }

}  // namespace

TrustedDate::TrustedDate(std::string recordPath, Report report)
    : path_(std::move(recordPath)), report_(std::move(report)) {
    if (!path_.empty()) sweepLeftTemporaries(path_);
}

std::string TrustedDate::recordPathFor(const std::string& dbPath) { return besideDataBase(dbPath, "trusteddate"); }

void TrustedDate::witness(long moment) {
    if (moment <= 0) return;
    const long long offset = moment * 1000LL - elapsedMs();
    if (!offsetMs_ || offset > *offsetMs_) offsetMs_ = offset;
}

// Clocks that disagree show nothing: the earlier may be a box started at
// 1970 as well as a meter set back, and taking it would make a date known
// at 1970. The later is still what a first failure is written by.
void TrustedDate::witnessClocks(long meterTime, long boxTime) {
    if (std::labs(meterTime - boxTime) <= kClockSpreadSeconds) witness(std::min(meterTime, boxTime));
    const long long offset = std::max(meterTime, boxTime) * 1000LL - elapsedMs();
    if (!shownOffsetMs_ || offset > *shownOffsetMs_) shownOffsetMs_ = offset;
}

// Capped where a first failure read back is still taken: a clock read far
// ahead of the date (a meter's never polled, the box's set ahead) would
// otherwise write every first failure ahead, to be refused at each restart.
// The record may lag the date by its slack, and the date read back with it.
long TrustedDate::latestShown() const {
    const std::optional<long> date = now();
    long latest = std::max(tools::now(), date.value_or(0));
    if (shownOffsetMs_) latest = std::max(latest, static_cast<long>((elapsedMs() + *shownOffsetMs_) / 1000));
    if (date) latest = std::min(latest, *date + kClockSpreadSeconds - kRecordSlackSeconds);
    return latest;
}

std::optional<long> TrustedDate::now() const { return at(elapsedMs()); }

std::optional<long> TrustedDate::at(long long ms) const {
    if (!offsetMs_) return std::nullopt;
    const long long moment = ms + *offsetMs_;
    return static_cast<long>(moment >= 0 ? moment / 1000 : (moment - 999) / 1000);
}

std::optional<long long> TrustedDate::msWhen(long moment) const {
    if (!offsetMs_) return std::nullopt;
    return moment * 1000LL - *offsetMs_;
}

std::optional<long> TrustedDate::lastDayEnded() const {
    const std::optional<long> date = now();
    if (!date) return std::nullopt;
    return localMidnightAfter(*date, -1);
}

bool TrustedDate::ended(long day) const {
    const std::optional<long> date = now();
    return date && localMidnightAfter(day, 1) <= *date;
}

bool TrustedDate::pastDepth(long day, long days) const {
    const std::optional<long> date = now();
    return days > 0 && date && localDaysBetween(day, *date) > days;
}

std::optional<long> TrustedDate::keptFrom(long days) const {
    const std::optional<long> date = now();
    if (days <= 0 || !date) return std::nullopt;
    return localMidnightAfter(*date, -days);
}

bool TrustedDate::unreached(long moment) const {
    const std::optional<long> date = now();
    return date && moment > *date && moment > tools::now();
}

long TrustedDate::newestServable() const {
    const std::optional<long> date = now();
    return date ? *date + kAheadSeconds : std::numeric_limits<long>::max();
}

void TrustedDate::say(const std::string& text, TypeMessage type) const {
    if (report_) report_(text, type);
}

// The same run of the monotonic clock: the writer's date has run on since
// as this program's monotonic clock has.
bool TrustedDate::Record::onThisBoot() const {
    const std::string id = clock().bootId();
    return !id.empty() && boot == id && ms <= elapsedMs();
}

long TrustedDate::Record::showsNow() const {
    return instant + (onThisBoot() ? static_cast<long>((elapsedMs() - ms) / 1000) : 0L);
}

// Held while the record is read and written anew, so that another
// program's write between the two is not written over by an earlier date.
class TrustedDate::RecordLock {
public:
    explicit RecordLock(const std::string& recordPath) {
        if (recordPath.empty()) return;
        path_ = recordPath + ".lock";
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        for (long waited = 0;; waited += kLockStepMs) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            error_ = errno;
            if (error_ != EWOULDBLOCK && error_ != EINTR) break;
            if (waited >= kLockWaitMs) break;
            sleepMs(kLockStepMs);
        }
        close(fd_);
        fd_ = -1;
    }
    ~RecordLock() {
        if (fd_ >= 0) close(fd_);
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    bool held() const { return fd_ >= 0; }
    std::string failure() const {
        return "Can't take the lock " + path_ + " on the record of the date: " +
               (error_ == EWOULDBLOCK ? std::string("another program holds it") : std::strerror(error_)) +
               "; the record is not written this time";
    }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
};

void TrustedDate::settle() {
    takeUpAndKeep(true);
    sayClock();
}

void TrustedDate::keep() { takeUpAndKeep(false); }

// The record is taken up before it is written: a program whose date lags
// never writes it back.
void TrustedDate::takeUpAndKeep(bool hourly) {
    const RecordLock lock(path_);
    const std::optional<Record> held = readRecord();
    if (held) witness(held->showsNow());
    if (path_.empty() || lock.held()) {
        lockFailureSaid_ = false;
        keepRecord(held, hourly);
        return;
    }
    // With the date unknown nothing would be written anyway.
    if (lockFailureSaid_ || !now()) return;
    say(lock.failure(), MSG_ERROR);
    lockFailureSaid_ = true;
}

// A record whose number and text disagree (a digit flipped on the flash, a
// hand edit) is no evidence; it is said once and written anew.
std::optional<TrustedDate::Record> TrustedDate::readRecord() {
    if (path_.empty()) return std::nullopt;
    std::ifstream in(path_);
    if (!in) {
        if (errno != ENOENT && !damageSaid_)
            say("Can't read the record of the date in " + path_ + ": " + std::strerror(errno) +
                    "; the date is taken from what the data show",
                MSG_ERROR);
        damageSaid_ = damageSaid_ || errno != ENOENT;
        return std::nullopt;
    }
    std::string line;
    while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
    }
    std::istringstream words(line);
    std::string kind, text, boot, rest;
    Record record;
    const bool read = static_cast<bool>(words >> kind >> record.instant >> text >> boot >> record.ms) &&
                      !(words >> rest) && kind == "trusted" && record.instant > 0 && utcText(record.instant) == text;
    if (read) {
        record.boot = boot == "-" ? "" : boot;
        damageSaid_ = false;
        return record;
    }
    if (!damageSaid_)
        say("The record of the date in " + path_ + " is damaged (\"" + line.substr(0, 80) +
                "\"): it is not taken, and is written anew from what the data show",
            MSG_ERROR);
    damageSaid_ = true;
    return std::nullopt;
}

void TrustedDate::keepRecord(const std::optional<Record>& held, bool hourly) {
    const std::optional<long> date = now();
    if (path_.empty() || !date) return;
    const long every = hourly ? kRecordEverySeconds : kRecordSlackSeconds;
    if (held && *date < held->instant + every && *date <= held->showsNow() + kRecordSlackSeconds) return;
    const std::string boot = clock().bootId();
    const std::string text = std::string(kHeader) + "trusted " + std::to_string(*date) + " " + utcText(*date) + " " +
                             (boot.empty() ? "-" : boot) + " " + std::to_string(elapsedMs()) + "\n";
    if (replaceFile(path_, text)) {
        writeFailureSaid_ = false;
        return;
    }
    if (!writeFailureSaid_)
        say("Can't write the record of the date to " + path_ + ": " + std::strerror(errno) +
                "; a restart goes on from what the data show",
            MSG_ERROR);
    writeFailureSaid_ = true;
}

void TrustedDate::sayClock() {
    const std::optional<long> date = now();
    const long box = tools::now();
    Clock stands = Clock::Agrees;
    if (!date) stands = Clock::Unknown;
    else if (box < *date - kClockSpreadSeconds) stands = Clock::Behind;
    else if (box >= *date + kAheadSeconds) stands = Clock::Ahead;
    if (stands == said_) return;
    said_ = stands;
    switch (stands) {
    case Clock::Unknown:
        say("Nothing shows yet how far time has come (no reading a meter dated, no meter's clock read, no record in " +
                path_ + "): the clock, reading " + momentText(box) +
                ", is not taken alone, and nothing that goes by the date is done until something does",
            MSG_WARNING);
        break;
    case Clock::Behind:
        say("The clock reads " + momentText(box) + ", before what has surely passed (" + momentText(*date) +
                "): it is wrong; what goes by the date goes by what has passed",
            MSG_ERROR);
        break;
    case Clock::Ahead:
        say("The clock reads " + momentText(box) + ", a day or more ahead of what has surely passed (" +
                momentText(*date) + "): what goes by the date waits for what the meters dated or their clocks to "
                "show it",
            MSG_WARNING);
        break;
    case Clock::Agrees:
        say("The clock agrees again with what has surely passed (" + momentText(*date) + ")", MSG_INFO);
        break;
    }
}

}  // namespace tools

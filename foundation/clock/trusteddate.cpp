#include "trusteddate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "calendardays.h"
#include "clock.h"
#include "clockstep.h"
#include "logline.h"
#include "platform.h"
#include "replacefile.h"
#include "utils.h"

namespace tools {
namespace {

// The record is written anew when reached() has gone this far past it, and
// a record written on this boot is not written over sooner, however the
// witnesses turn: a program started on another boot goes on from it, and a
// reboot while every meter is silent loses no more than its own length and
// this.
constexpr long kRecordEverySeconds = 600;
// A ledger that keeps a day as ended has the record kept this far behind.
constexpr long kRecordSlackSeconds = 60;
// How many meters a line names; the rest are counted.
constexpr std::size_t kNamesSaid = 3;

// How long a program waits for another's read and write of the record, in
// steps: a lock held longer is that program's trouble, and the record being
// a lower bound, a write skipped loses nothing.
constexpr long kLockWaitMs = 1000;

constexpr long long kSpreadMs = TrustedDate::kClockSpreadSeconds * 1000LL;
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

// "meter serial 1", "meter serial 1 and meter serial 2", "meter serial 1,
// meter serial 2, meter serial 3 and 4 other meters".
class NameList {
public:
    void add(const std::string& name) {
        if (names_.size() < kNamesSaid) names_.push_back(name);
        ++count_;
    }
    std::size_t count() const { return count_; }
    std::string text() const {
        std::string text;
        const std::size_t others = count_ - names_.size();
        for (std::size_t n = 0; n < names_.size(); ++n)
            text += (n == 0 ? "" : n + 1 == names_.size() && others == 0 ? " and " : ", ") + names_[n];
        if (others > 0) text += " and " + std::to_string(others) + (others == 1 ? " other meter" : " other meters");
        return text;
    }

private:
    std::vector<std::string> names_;
    std::size_t count_ = 0;
};

// The boot's id as the record holds it: one word.
std::string recordedBootId() {
    std::string id = clock().bootId();
    for (char& c : id)
        if (std::isspace(static_cast<unsigned char>(c))) c = '_';
    return id;
}

}  // namespace

TrustedDate::TrustedDate(std::string recordPath, Report report)
    : path_(std::move(recordPath)), report_(std::move(report)) {
    if (!path_.empty()) sweepLeftTemporaries(path_);
}

std::string TrustedDate::recordPathFor(const std::string& dbPath) { return besideDataBase(dbPath, "trusteddate"); }

void TrustedDate::witnessRows(const Meter& meter, long newest) {
    MeterWitness& witness = meters_[meter.key];
    witness.name = meter.name;
    changed();
    if (newest <= 0) {
        witness.rows.reset();
        return;
    }
    // The same newest row runs on from when it was first seen.
    if (!witness.rows || witness.rows->moment != newest) witness.rows = Shown{newest, elapsedMs()};
}

void TrustedDate::witnessAllRows(const std::vector<std::pair<Meter, long>>& newest) {
    // One meter on two feeders is one witness: the newer of its rows.
    std::map<long, std::pair<const Meter*, long>> byMeter;
    for (const auto& [meter, moment] : newest) {
        const auto [at, added] = byMeter.emplace(meter.key, std::make_pair(&meter, moment));
        if (!added && moment > at->second.second) at->second.second = moment;
    }
    for (auto& [key, meter] : meters_)
        if (!byMeter.count(key)) meter.rows.reset();
    for (const auto& [key, meter] : byMeter) witnessRows(*meter.first, meter.second);
    changed();
}

void TrustedDate::witnessClock(const Meter& meter, long meterTime, long boxTime) {
    MeterWitness& witness = meters_[meter.key];
    witness.name = meter.name;
    witness.clock = Shown{meterTime, elapsedMs()};
    const long long offset = std::max(meterTime, boxTime) * 1000LL - elapsedMs();
    if (!shownOffsetMs_ || offset > *shownOffsetMs_) shownOffsetMs_ = offset;
    changed();
}

void TrustedDate::setByTheBox(const Meter& meter) {
    MeterWitness& witness = meters_[meter.key];
    witness.name = meter.name;
    witness.clock = Shown{tools::now(), elapsedMs()};
    changed();
}

// Weighed again when a witness changed or the box's clock was set since.
const TrustedDate::Weighing& TrustedDate::weighed() const {
    const long long box = tools::now() * 1000LL - elapsedMs();
    if (weighed_ && std::llabs(box - weighed_->boxMs) > ClockStepWatch::kToleranceSeconds * 1000LL) weighed_.reset();
    if (!weighed_) weighed_ = weigh();
    return *weighed_;
}

TrustedDate::Weighing TrustedDate::weigh() const {
    Weighing w;
    w.boxMs = tools::now() * 1000LL - elapsedMs();
    const long long box = w.boxMs;
    if (record_) w.floorMs = record_->offsetMs();
    // Each meter's stance: by its clock as read, else by its newest row, of
    // which one older than the spread is silence.
    struct Stance {
        long key;
        const MeterWitness* meter;
        long long offsetMs;
        const char* by;
    };
    std::vector<Stance> agree, ahead, behind;
    std::optional<long long> newestRowMs;
    for (const auto& [key, meter] : meters_) {
        if (meter.rows && (!newestRowMs || meter.rows->offsetMs() > *newestRowMs)) newestRowMs = meter.rows->offsetMs();
        std::optional<Stance> stance;
        if (meter.clock) stance = Stance{key, &meter, meter.clock->offsetMs(), "its clock as read"};
        else if (meter.rows && meter.rows->offsetMs() >= box - kSpreadMs)
            stance = Stance{key, &meter, meter.rows->offsetMs(), "the newest row it dated"};
        if (!stance) continue;
        if (stance->offsetMs > box + kSpreadMs) ahead.push_back(*stance);
        else if (stance->offsetMs < box - kSpreadMs) behind.push_back(*stance);
        else agree.push_back(*stance);
    }
    const auto name = [&](const Stance& s, bool isAhead, Against against) {
        w.named.push_back({s.key, s.offsetMs, s.by, isAhead, against});
    };

    if (!agree.empty()) {
        // The box's clock stands.
        NameList agreeing;
        for (const Stance& s : agree) agreeing.add(s.meter->name);
        w.agreeing = agreeing.text();
        for (const Stance& s : ahead) name(s, true, Against::Agreeing);
        for (const Stance& s : behind) name(s, false, Against::Agreeing);
        w.dateMs = box;
        w.recordRefuted = w.floorMs && *w.floorMs > box + kSpreadMs;
        w.clock = Clock::Agrees;
        return w;
    }
    // The meters decide: a claim the record's floor refutes is named, the
    // lower side of the rest taken, and its lowest (the date errs only late).
    const auto refuted = [&](const Stance& s) { return w.floorMs && s.offsetMs < *w.floorMs - kSpreadMs; };
    // A meter on the side taken shows the date with the others there: a row
    // older than another's is no disagreement.
    std::optional<long long> decided;
    const std::vector<Stance>* taken = nullptr;
    for (const std::vector<Stance>* side : {&behind, &ahead}) {
        for (const Stance& s : *side)
            if (!refuted(s) && (!decided || s.offsetMs < *decided)) decided = s.offsetMs;
        if (decided) {
            taken = side;
            break;
        }
    }
    NameList deciding;
    for (const std::vector<Stance>* side : {&behind, &ahead}) {
        for (const Stance& s : *side) {
            // A row older than the record is silence, a clock behind it refuted.
            if (refuted(s)) {
                if (s.meter->clock) name(s, false, Against::Record);
            }
            else if (side != taken) name(s, true, Against::Deciding);
            else deciding.add(s.meter->name);
        }
    }
    w.deciding = deciding.text();
    if (decided) {
        w.dateMs = w.floorMs ? std::max(*decided, *w.floorMs) : *decided;
    } else {
        // Nothing shows a stance: the furthest floor.
        w.dateMs = w.floorMs;
        if (newestRowMs && (!w.dateMs || *newestRowMs > *w.dateMs)) w.dateMs = newestRowMs;
    }
    if (!w.dateMs) w.clock = Clock::Unknown;
    else if (box > *w.dateMs + kSpreadMs) w.clock = Clock::Ahead;
    else if (box >= *w.dateMs - kSpreadMs) w.clock = Clock::Agrees;
    else if (!decided) w.clock = Clock::BehindRecord;
    else w.clock = deciding.count() > 1 ? Clock::Behind : Clock::BehindOneMeter;
    return w;
}

std::optional<long> TrustedDate::now() const {
    const std::optional<long long>& offset = weighed().dateMs;
    if (!offset) return std::nullopt;
    return secondsAt(elapsedMs(), *offset);
}

std::optional<long long> TrustedDate::reachedOffsetMs() const {
    const Weighing& w = weighed();
    if (!w.dateMs) return std::nullopt;
    return std::min(*w.dateMs, w.boxMs);
}

std::optional<long> TrustedDate::reached() const {
    const std::optional<long long> offset = reachedOffsetMs();
    if (!offset) return std::nullopt;
    return secondsAt(elapsedMs(), *offset);
}

// Capped where a first failure read back is still taken: a clock read far
// ahead of the date (a meter's never polled, the box's set ahead) would
// otherwise write every first failure ahead, to be refused at each restart.
// The record may lag the date by its slack, and the date read back with it.
long TrustedDate::latestShown() const {
    const std::optional<long> date = now();
    long latest = std::max(tools::now(), date.value_or(0));
    if (shownOffsetMs_) latest = std::max(latest, secondsAt(elapsedMs(), *shownOffsetMs_));
    if (date) latest = std::min(latest, *date + kClockSpreadSeconds - kRecordSlackSeconds);
    return latest;
}

std::optional<long> TrustedDate::at(long long ms) const {
    const std::optional<long long>& offset = weighed().dateMs;
    if (!offset) return std::nullopt;
    return secondsAt(ms, *offset);
}

std::optional<long long> TrustedDate::msWhen(long moment) const {
    const std::optional<long long> offset = reachedOffsetMs();
    if (!offset) return std::nullopt;
    return moment * 1000LL - *offset;
}

std::optional<long> TrustedDate::lastDayEnded() const {
    const std::optional<long> both = reached();
    if (!both) return std::nullopt;
    return localMidnightAfter(*both, -1);
}

bool TrustedDate::ended(long day) const {
    const std::optional<long> both = reached();
    return both && localMidnightAfter(day, 1) <= *both;
}

bool TrustedDate::pastDepth(long day, long days) const {
    const std::optional<long> both = reached();
    return days > 0 && both && localDaysBetween(day, *both) > days;
}

std::optional<long> TrustedDate::keptFrom(long days) const {
    const std::optional<long> both = reached();
    if (days <= 0 || !both) return std::nullopt;
    return localMidnightAfter(*both, -days);
}

bool TrustedDate::unreached(long moment) const {
    const std::optional<long> date = now();
    return date && moment > *date && moment > tools::now();
}

long TrustedDate::newestServable() const {
    const std::optional<long> date = now();
    return date ? *date + kMeterDriftSeconds : std::numeric_limits<long>::max();
}

long TrustedDate::newestStorable() const {
    const std::optional<long> date = now();
    return (date ? *date : tools::now()) + kMeterDriftSeconds;
}

void TrustedDate::say(const std::string& text, TypeMessage type) const {
    if (report_) report_(text, type);
}

// The same run of the monotonic clock: the writer's date has run on since
// as this program's monotonic clock has.
bool TrustedDate::Record::onThisBoot() const {
    const std::string id = recordedBootId();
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

void TrustedDate::settle() { takeUpAndKeep(true); }

void TrustedDate::keep() { takeUpAndKeep(false); }

// The record is taken up before it is written: a program whose date lags
// never writes it back.
void TrustedDate::takeUpAndKeep(bool everyFewMinutes) {
    const RecordLock lock(path_);
    const std::optional<Record> held = readRecord();
    // The same record read again runs on from when it was first read: from
    // another boot, it shows only the moment it holds.
    if (!held) {
        record_.reset();
        recordRead_.reset();
    } else if (!recordRead_ || !recordRead_->same(*held)) {
        record_ = Shown{held->showsNow(), elapsedMs()};
        recordRead_ = held;
    }
    changed();
    if (path_.empty() || lock.held()) {
        lockFailureSaid_ = false;
        keepRecord(held, everyFewMinutes);
    } else if (!lockFailureSaid_ && weighed().dateMs) {
        // With the date unknown nothing would be written anyway.
        say(lock.failure(), MSG_ERROR);
        lockFailureSaid_ = true;
    }
    sayNamed();
    if (everyFewMinutes) sayClock();
}

// A record whose number and text disagree (a digit flipped on the flash, a
// hand edit) is no evidence; it is said once and written anew.
std::optional<TrustedDate::Record> TrustedDate::readRecord() {
    if (path_.empty()) return std::nullopt;
    struct stat info {};
    directory_ = ::stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (directory_) {
        if (!damageSaid_)
            say("The record of the date " + path_ + " is a directory: it is not taken, and cannot be written",
                MSG_ERROR);
        damageSaid_ = true;
        return std::nullopt;
    }
    std::ifstream in(path_);
    if (!in) {
        if (errno != ENOENT && !damageSaid_)
            say("Can't read the record of the date in " + path_ + ": " + std::strerror(errno) +
                    "; the date is taken from what the other witnesses show",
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
        say("The record of the date in " + path_ + " is damaged (\"" + loggableText(line, 80) +
                "\"): it is not taken, and is written anew from what the other witnesses show",
            MSG_ERROR);
    damageSaid_ = true;
    return std::nullopt;
}

// Kept up to what the box's clock has reached, never below what it holds; a
// record the box's clock and a meter that agree refute is written anew from
// them. Either way
// a record written on this boot less than the interval ago stays: however
// the witnesses turn, the programs of the box write it that seldom.
void TrustedDate::keepRecord(const std::optional<Record>& held, bool everyFewMinutes) {
    const Weighing& w = weighed();
    if (path_.empty() || directory_) return;
    const long long ms = elapsedMs();
    if (held && w.recordRefuted && !refutationSaid_)
        say("The record of the date in " + path_ + " is damaged: it shows " + momentText(held->showsNow()) +
                ", ahead of what the box's clock and " + w.agreeing + " agree on (" +
                momentText(secondsAt(ms, w.boxMs)) + "); it is written anew from what they show",
            MSG_ERROR);
    refutationSaid_ = held && w.recordRefuted;
    const std::optional<long> both = reached();
    // A box's clock behind the date would leave a floor only it agrees with.
    if (!both || (!w.recordRefuted && w.boxMs < *w.dateMs - kSpreadMs)) return;
    const long every = everyFewMinutes ? kRecordEverySeconds : kRecordSlackSeconds;
    if (held && held->onThisBoot() && ms - held->ms < every * 1000LL) return;
    const long keep = *both;
    if (held && !w.recordRefuted && keep < held->instant + every) return;
    const std::string boot = recordedBootId();
    const std::string text = std::string(kHeader) + "trusted " + std::to_string(keep) + " " + utcText(keep) + " " +
                             (boot.empty() ? "-" : boot) + " " + std::to_string(ms) + "\n";
    if (replaceFile(path_, text)) {
        writeFailureSaid_ = false;
        record_ = Shown{keep, ms};
        recordRead_ = Record{keep, boot, ms};
        changed();
        return;
    }
    if (!writeFailureSaid_)
        say("Can't write the record of the date to " + path_ + ": " + std::strerror(errno) +
                "; a restart goes on from what the other witnesses show",
            MSG_ERROR);
    writeFailureSaid_ = true;
}

// A meter is named once when it disagrees, and once when it agrees again.
void TrustedDate::sayNamed() {
    const Weighing& w = weighed();
    const long long ms = elapsedMs();
    std::map<long, const Named*> named;
    for (const Named& n : w.named) named.emplace(n.key, &n);
    for (auto& [key, meter] : meters_) {
        const auto found = named.find(key);
        const bool disagrees = found != named.end();
        if (disagrees == meter.namedSaid) continue;
        meter.namedSaid = disagrees;
        std::string name = meter.name;
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (!disagrees) {
            say(name + " agrees again with the date", MSG_INFO);
            continue;
        }
        const Named& n = *found->second;
        std::string against;
        switch (n.against) {
        case Against::Agreeing:
            against = "what the box's clock and " + w.agreeing + " agree on (" + momentText(secondsAt(ms, w.boxMs)) + ")";
            break;
        case Against::Deciding:
            against = "what " + w.deciding + " show (" + momentText(secondsAt(ms, *w.dateMs)) + ")";
            break;
        case Against::Record:
            against = "the record of the date (" + momentText(secondsAt(ms, *w.floorMs)) + ")";
            break;
        }
        say(name + " shows " + momentText(secondsAt(ms, n.offsetMs)) + " by " + n.by + ", " +
                (n.ahead ? "ahead of " : "behind ") + against + ": it is no evidence of the date while it disagrees",
            MSG_ERROR);
    }
}

void TrustedDate::sayClock() {
    const Weighing& w = weighed();
    const long box = tools::now();
    if (w.clock == said_) return;
    const bool disagreed = said_ != Clock::Agrees && said_ != Clock::Unknown;
    said_ = w.clock;
    const std::string date = w.dateMs ? momentText(secondsAt(elapsedMs(), *w.dateMs)) : "";
    const std::string waits = "what the clock has not reached waits for it, and nothing it has reached is stopped";
    switch (w.clock) {
    case Clock::Unknown:
        say("Nothing shows yet how far time has come (no reading a meter dated, meter's clock read or record in " +
                path_ + "): the clock, reading " + momentText(box) +
                ", is not taken alone, and nothing that goes by the date is done until something does",
            MSG_WARNING);
        break;
    case Clock::Behind:
        say("The clock reads " + momentText(box) + ", behind what " + w.deciding + " show (" + date +
                "), and no meter agrees with it: it is wrong; " + waits,
            MSG_ERROR);
        break;
    case Clock::BehindOneMeter:
        say("The clock reads " + momentText(box) + ", behind what " + w.deciding + " shows (" + date +
                "), and no other meter shows the date: which of the two is wrong is not known; " + waits,
            MSG_ERROR);
        break;
    case Clock::BehindRecord:
        say("The clock reads " + momentText(box) + ", behind the record of the date in " + path_ + " (" + date +
                "), and no meter shows the date: " + waits,
            MSG_ERROR);
        break;
    case Clock::Ahead:
        say("The clock reads " + momentText(box) + ", more than an hour ahead of what has surely passed (" + date +
                "): what goes by the date waits for what the meters dated or their clocks to show it",
            MSG_WARNING);
        break;
    case Clock::Agrees:
        if (disagreed) say("The clock agrees again with what has surely passed (" + date + ")", MSG_INFO);
        break;
    }
}

}  // namespace tools

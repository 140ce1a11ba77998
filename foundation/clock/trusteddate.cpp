#include "trusteddate.h"

#include <fcntl.h>
#include <sys/file.h>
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

// A clock this far ahead of the date is said: the date lags the clock by
// the time since the last evidence, which is less while meters answer.
constexpr long kAheadSeconds = 86400;
// The record is written anew when the date has gone this far past it: a
// program started on another boot goes on from it, and a reboot while every
// meter is silent loses no more than its own length and this.
constexpr long kRecordEverySeconds = 600;
// On the same boot a record is read as far as its writer's date has run; it
// is written anew only when evidence put the date further on than that.
constexpr long kRecordSlackSeconds = 60;

// How long a program waits for another's read and write of the record, in
// steps: a lock held longer is that program's trouble, and the record being
// a lower bound, a write skipped loses nothing.
constexpr long kLockWaitMs = 1000;

// The spread, with the tolerance of clocks read in whole seconds: the box's
// clock read a moment later may show a second less against a meter's
// carried on from its read.
constexpr long long kSpreadMs =
    (TrustedDate::kClockSpreadSeconds + ClockStepWatch::kToleranceSeconds) * 1000LL;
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
    if (newest <= 0) {
        witness.rows.reset();
        return;
    }
    // The same newest row runs on from when it was first seen.
    if (!witness.rows || witness.rows->moment != newest) witness.rows = Shown{newest, elapsedMs()};
}

void TrustedDate::witnessAllRows(const std::vector<std::pair<Meter, long>>& newest) {
    for (auto& [key, meter] : meters_) {
        const auto listed = std::find_if(newest.begin(), newest.end(),
                                         [key = key](const std::pair<Meter, long>& m) { return m.first.key == key; });
        if (listed == newest.end()) meter.rows.reset();
    }
    for (const auto& [meter, moment] : newest) witnessRows(meter, moment);
}

void TrustedDate::witnessClock(const Meter& meter, long meterTime, long boxTime) {
    MeterWitness& witness = meters_[meter.key];
    witness.name = meter.name;
    witness.clock = Shown{meterTime, elapsedMs()};
    const long long offset = std::max(meterTime, boxTime) * 1000LL - elapsedMs();
    if (!shownOffsetMs_ || offset > *shownOffsetMs_) shownOffsetMs_ = offset;
}

void TrustedDate::setByTheBox(const Meter& meter) {
    MeterWitness& witness = meters_[meter.key];
    witness.name = meter.name;
    witness.setByTheBox = true;
}

namespace {

// One witness's claim, weighed against the others'.
struct Claim {
    long long key;      // the witness: claims of one key are one witness
    long long offset;   // what it shows, less the monotonic clock, in ms
    bool reached;       // a moment real time reached, which a later one supports
    bool clock;         // a clock read now, which may agree with another
    std::string name;
    const char* by;     // how a meter shows it
};

constexpr long long kBoxKey = std::numeric_limits<long long>::min();
constexpr long long kRecordKey = kBoxKey + 1;

}  // namespace

// A clock read claims the present: another witness within the spread of it,
// either way, supports it. A moment reached (a row, the record) claims only
// that real time came so far: any witness at or past it, or within the
// spread short of it, supports it. A claim counts as far as its best
// support reaches.
TrustedDate::Weighing TrustedDate::weigh() const {
    const long long ms = elapsedMs();
    const long long spread = kSpreadMs;
    const long long box = tools::now() * 1000LL - ms;
    std::vector<Claim> claims;
    claims.push_back({kBoxKey, box, false, true, "the box's clock", ""});
    for (const auto& [key, meter] : meters_) {
        // A meter the box set shows the box's clock again.
        const long long witness = meter.setByTheBox ? kBoxKey : key;
        if (meter.rows)
            claims.push_back({witness, meter.rows->offsetMs(), true, false, meter.name, "the newest row it dated"});
        if (meter.clock) claims.push_back({witness, meter.clock->offsetMs(), false, true, meter.name, "its clock as read"});
    }
    // Last: clocks that agree are named by the meters they are, where there are some.
    // The record is a moment reached, run on since; kept on this boot it may
    // agree with a clock too.
    if (record_)
        claims.push_back({kRecordKey, record_->offsetMs(), true, recordOnThisBoot_, "the record of the date", ""});

    Weighing weighed;
    // Two clocks of two witnesses that agree: what is ahead of them and of
    // every other witness cannot be, and supports nothing.
    for (std::size_t a = 0; a < claims.size(); ++a) {
        for (std::size_t b = a + 1; b < claims.size(); ++b) {
            const Claim& one = claims[a];
            const Claim& other = claims[b];
            if (!one.clock || !other.clock || one.key == other.key) continue;
            if (std::llabs(one.offset - other.offset) > spread) continue;
            const long long agreed = std::min(one.offset, other.offset);
            if (weighed.clocksMs && agreed <= *weighed.clocksMs) continue;
            weighed.clocksMs = agreed;
            const bool boxFirst = other.key != kBoxKey;
            weighed.clocksNames = (boxFirst ? one.name : other.name) + " and " + (boxFirst ? other.name : one.name);
        }
    }
    const auto beyondTheClocks = [&](const Claim& claim) {
        return weighed.clocksMs && claim.offset > *weighed.clocksMs + spread;
    };

    std::vector<const Claim*> alone;
    for (const Claim& claim : claims) {
        if (claim.key == kBoxKey) continue;
        std::optional<long long> best;
        for (const Claim& other : claims) {
            if (other.key == claim.key || other.offset < claim.offset - spread || beyondTheClocks(other)) continue;
            if (!claim.reached && other.offset > claim.offset + spread) continue;
            if (!best || other.offset > *best) best = other.offset;
        }
        if (best) {
            const long long counted = std::min(claim.offset, *best);
            if (!weighed.supported || counted > *weighed.dateMs) weighed.dateMs = counted;
            weighed.supported = true;
        } else {
            alone.push_back(&claim);
        }
    }
    // None supported: a witness the box's clock reads behind is taken alone
    // (a box started at 1970); one behind the box's clock, a clock at 1970,
    // shows nothing.
    if (!weighed.supported) {
        for (const Claim* claim : alone) {
            if (claim->offset <= box + spread) continue;
            if (weighed.dateMs && claim->offset <= *weighed.dateMs) continue;
            weighed.dateMs = claim->offset;
            weighed.alone = claim->name;
        }
    }
    for (const Claim* claim : alone) {
        if (!beyondTheClocks(*claim)) continue;
        if (claim->key == kRecordKey) {
            weighed.recordContradicted = true;
            continue;
        }
        auto& contradicted = weighed.metersContradicted;
        const auto known = std::find_if(contradicted.begin(), contradicted.end(),
                                        [&](const Contradiction& c) { return c.key == claim->key; });
        if (known == contradicted.end()) contradicted.push_back({static_cast<int>(claim->key), claim->offset, claim->by});
        else if (claim->offset > known->offsetMs) *known = {known->key, claim->offset, claim->by};
    }
    return weighed;
}

std::optional<long> TrustedDate::now() const {
    const std::optional<long long> offset = weigh().dateMs;
    if (!offset) return std::nullopt;
    return secondsAt(elapsedMs(), *offset);
}

// The box's clock behind the date by more than agreeing witnesses may read
// reaches nothing: it would end the days before 1970.
std::optional<long long> TrustedDate::reachedOffsetMs() const {
    const std::optional<long long> date = weigh().dateMs;
    if (!date) return std::nullopt;
    const long long box = tools::now() * 1000LL - elapsedMs();
    if (box < *date - kSpreadMs) return std::nullopt;
    return std::min(*date, box);
}

std::optional<long> TrustedDate::reached() const { return at(elapsedMs()); }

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
    const std::optional<long long> offset = reachedOffsetMs();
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
// never writes it back, unless the agreeing witnesses contradict it.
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
        recordOnThisBoot_ = held->onThisBoot();
        recordRead_ = held;
    }
    const Weighing weighed = weigh();
    if (path_.empty() || lock.held()) {
        lockFailureSaid_ = false;
        keepRecord(held, weighed, everyFewMinutes);
    } else if (!lockFailureSaid_ && weighed.dateMs) {
        // With the date unknown nothing would be written anyway.
        say(lock.failure(), MSG_ERROR);
        lockFailureSaid_ = true;
    }
    const Weighing now = weigh();
    sayContradictions(now);
    if (everyFewMinutes) sayClock(now);
}

// A record whose number and text disagree (a digit flipped on the flash, a
// hand edit) is no evidence; it is said once and written anew.
std::optional<TrustedDate::Record> TrustedDate::readRecord() {
    if (path_.empty()) return std::nullopt;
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

// Only what witnesses agree on is kept: a date one witness alone shows (a
// meter's rows far ahead of every other) would, once kept, agree with it.
void TrustedDate::keepRecord(const std::optional<Record>& held, const Weighing& weighed, bool everyFewMinutes) {
    if (path_.empty() || !weighed.dateMs) return;
    const long long ms = elapsedMs();
    const long date = secondsAt(ms, *weighed.dateMs);
    long keep = 0;
    if (held && weighed.recordContradicted) {
        if (!contradictionSaid_)
            say("The record of the date in " + path_ + " is damaged: it shows " + momentText(held->showsNow()) +
                    ", ahead of what " + weighed.clocksNames + " agree on (" +
                    momentText(secondsAt(ms, *weighed.clocksMs)) + "); it is written anew from what they show",
                MSG_ERROR);
        contradictionSaid_ = true;
        keep = date;
    } else {
        contradictionSaid_ = false;
        if (weighed.supported) keep = held ? std::max(date, held->showsNow()) : date;
        else if (held) keep = held->showsNow();
        else return;
        const long every = everyFewMinutes ? kRecordEverySeconds : kRecordSlackSeconds;
        if (held && keep < held->instant + every && keep <= held->showsNow() + kRecordSlackSeconds) return;
    }
    const std::string boot = recordedBootId();
    const std::string text = std::string(kHeader) + "trusted " + std::to_string(keep) + " " + utcText(keep) + " " +
                             (boot.empty() ? "-" : boot) + " " + std::to_string(ms) + "\n";
    if (replaceFile(path_, text)) {
        writeFailureSaid_ = false;
        record_ = Shown{keep, ms};
        recordOnThisBoot_ = !boot.empty();
        recordRead_ = Record{keep, boot, ms};
        return;
    }
    if (!writeFailureSaid_)
        say("Can't write the record of the date to " + path_ + ": " + std::strerror(errno) +
                "; a restart goes on from what the other witnesses show",
            MSG_ERROR);
    writeFailureSaid_ = true;
}

// A meter is named once when its rows or clock are contradicted, and once
// when it agrees again.
void TrustedDate::sayContradictions(const Weighing& weighed) {
    const long long ms = elapsedMs();
    for (auto& [key, meter] : meters_) {
        const auto found =
            std::find_if(weighed.metersContradicted.begin(), weighed.metersContradicted.end(),
                         [key = key](const Contradiction& c) { return c.key == key; });
        const bool contradicted = found != weighed.metersContradicted.end();
        if (contradicted == meter.contradictedSaid) continue;
        meter.contradictedSaid = contradicted;
        std::string name = meter.name;
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (contradicted)
            say(name + " shows " + momentText(secondsAt(ms, found->offsetMs)) + " by " + found->by + ", ahead of what " +
                    weighed.clocksNames + " agree on (" + momentText(secondsAt(ms, *weighed.clocksMs)) +
                    "): it is no evidence of the date while it disagrees",
                MSG_ERROR);
        else
            say(name + " agrees again with the date", MSG_INFO);
    }
}

void TrustedDate::sayClock(const Weighing& weighed) {
    const long long ms = elapsedMs();
    const long box = tools::now();
    Clock stands = Clock::Agrees;
    std::optional<long> date;
    if (weighed.dateMs) date = secondsAt(ms, *weighed.dateMs);
    if (!date) stands = Clock::Unknown;
    else if (box < *date - kClockSpreadSeconds) stands = weighed.supported ? Clock::Behind : Clock::BehindOneWitness;
    else if (box >= *date + kAheadSeconds) stands = Clock::Ahead;
    if (stands == said_) return;
    const bool disagreed = said_ != Clock::Agrees && said_ != Clock::Unknown;
    said_ = stands;
    switch (stands) {
    case Clock::Unknown:
        say("Nothing shows yet how far time has come (no reading a meter dated, meter's clock read or record in " +
                path_ + " that another of them or the clock comes near): the clock, reading " + momentText(box) +
                ", is not taken alone, and nothing that goes by the date is done until something does",
            MSG_WARNING);
        break;
    case Clock::Behind:
        say("The clock reads " + momentText(box) + ", before what has surely passed (" + momentText(*date) +
                "): it is wrong; what goes by the date goes by what has passed",
            MSG_ERROR);
        break;
    case Clock::BehindOneWitness:
        say("The clock reads " + momentText(box) + ", before what " + weighed.alone + " shows (" + momentText(*date) +
                ") and nothing else shows the date: which of the two is wrong is not known, and nothing that "
                "deletes, gives up or sends a day is done until they agree",
            MSG_ERROR);
        break;
    case Clock::Ahead:
        say("The clock reads " + momentText(box) + ", a day or more ahead of what has surely passed (" +
                momentText(*date) + "): what goes by the date waits for what the meters dated or their clocks to "
                "show it",
            MSG_WARNING);
        break;
    case Clock::Agrees:
        if (disagreed)
            say("The clock agrees again with what has surely passed (" + momentText(*date) + ")", MSG_INFO);
        break;
    }
}

}  // namespace tools

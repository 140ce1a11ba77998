#include "oweddays.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "clock/takeupdate.h"
#include "utils.h"

namespace outprotocol {
namespace {

const char kHeader[] =
    "# \"delivered DATE\": every day up to it was delivered or given up and is never owed again.\n"
    "# Days this port owes upward, read by its worker at start. \"through DATE\": the last day that came due;\n"
    "# \"day DATE TIME FIRST_FAILED DUE WAIT NOT_FORMED\": a day owed, with the time it is sent with, when a\n"
    "# delivery of it first failed (0: none yet), when it is tried next, the wait after its next failure\n"
    "# (seconds) and when the forming of what is sent first failed since it was last formed (0: not failing).\n";

long dayOf(long time) { return tools::localMidnightAfter(time, 0); }
long nextDay(long day) { return tools::localMidnightAfter(day, 1); }

// The local midnight of a YYYY-MM-DD date; nothing for a text that is no date.
std::optional<long> dateOf(const std::string& text) {
    int year = 0, month = 0, mday = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &mday, &rest) != 3) return std::nullopt;
    const long day = tools::Converter::localTime(year, month, mday, 0, 0, 0);
    // 31.02 is carried over to 03.03: only a date that reads back is one.
    if (isoDateText(day) != text) return std::nullopt;
    return day;
}

// A whole number of the line; nothing for a word that is none.
std::optional<long> fieldOf(const std::string& word) {
    long value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// A line names the first few runs of its days; the rest are counted.
constexpr std::size_t kRunsNamed = 8;

}  // namespace

OwedDays::OwedDays(std::string path, long longestWait, tools::TrustedDate& date, Report report)
    : file_(std::move(path), kHeader, "the days owed upward", isoDateText, report),
      longestWait_(longestWait),
      date_(date),
      report_(report),
      keptReads_(std::move(report)) {}

void OwedDays::load() {
    days_.clear();
    through_.reset();
    floor_.reset();
    bool lost = false;
    for (const tools::DayLedgerFile::Line& line : file_.read())
        if (!parseLine(line)) lost = true;
    file_.sayLeftOut();
    // What followed a cut is lost. A file without either date showed no
    // day delivered: days come due as on a first start.
    if ((lost || file_.cut()) && (through_ || floor_)) oweAgainAfterTheFloor();
}

// A line that may have named a day owed is lost: the days after the floor
// are no longer known delivered, so they come due again (those owed keep
// their schedules), and the floor passes none before it is delivered. A
// ledger without a floor (older than it, or its line lost too) shows
// delivery reached no further than the day before the oldest it names.
void OwedDays::oweAgainAfterTheFloor() {
    if (!floor_) {
        const long oldest = days_.empty() ? *through_ : std::min(*through_, days_.begin()->first);
        floor_ = tools::localMidnightAfter(oldest, -1);
        floorLine_ = throughLine_;
    }
    through_ = floor_;
    throughLine_ = floorLine_;
    report_("A line of " + file_.path() + " that may have named a day owed is lost: the days after " +
                isoDateText(*floor_) +
                " are no longer known delivered and come due again; a day sent twice is refused or overwritten by "
                "the upper system, a day lost is never sent",
            tools::MSG_WARNING);
}

// The file's times are wall-clock times. The next try becomes a monotonic
// time here: a clock set back since the file was written must not put a try
// days ahead. A run of failures waits for a review that knows the date. A
// field that is damaged costs the day nothing but its schedule. A day whose
// date is damaged is the day its time names, unless the line ends in that
// time (it may be cut there). False for a line left out that may have named
// a day owed; a floor lost costs nothing, the days owed tell it again.
bool OwedDays::parseLine(const tools::DayLedgerFile::Line& line) {
    std::istringstream in(line.text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const std::string kind = words.empty() ? "" : words[0];
    const auto leftOut = [&] {
        file_.leftOut(line.number);
        return kind == "delivered";
    };
    std::optional<long> day = words.size() >= 2 ? dateOf(words[1]) : std::nullopt;
    std::string damage;
    if (!day && kind == "day" && words.size() >= 4) {
        if (const std::optional<long> time = fieldOf(words[2]); time && *time > 0) {
            day = dayOf(*time);
            damage = "its date reads \"" + words[1] + "\"";
        }
    }
    if (!day) return leftOut();
    if (kind == "through" || kind == "delivered") {
        if (words.size() != 2) file_.damagedLine(line, *day, "words after the date", "taken as " + kind + " " + words[1]);
        (kind == "through" ? through_ : floor_) = *day;
        (kind == "through" ? throughLine_ : floorLine_) = line.number;
        return true;
    }
    if (kind != "day") return leftOut();
    Day owed;
    owed.time = *day;
    owed.dueMs = tools::elapsedMs();
    const char* const names[] = {"time", "first failure", "next try", "wait", "first failure to form"};
    std::optional<long> fields[5];
    for (std::size_t n = 0; n < 5; ++n) {
        // A line written before forming was counted apart has no last field.
        if (n + 2 >= words.size()) {
            if (n < 4 && damage.empty()) damage = "it is cut before its " + std::string(names[n]);
            continue;
        }
        fields[n] = fieldOf(words[n + 2]);
        // Only a wait out of its range is taken in it (below); a time is never negative.
        if (fields[n] && n != 3 && *fields[n] < 0) fields[n].reset();
        if (!fields[n] && damage.empty()) damage = "its " + std::string(names[n]) + " reads \"" + words[n + 2] + "\"";
    }
    if (words.size() > 7 && damage.empty()) damage = "words after its fields";
    if (!damage.empty()) {
        file_.damagedLine(line, *day, damage, "it is owed from now with its first wait");
        days_[*day] = owed;
        return true;
    }
    // The date decides: a time off it (the zone changed since) is its midnight.
    if (dayOf(*fields[0]) == *day) owed.time = *fields[0];
    // A wait out of its range (a hand edit, a longest wait shortened since)
    // is no reason to lose the day.
    owed.wait = std::clamp(*fields[3], kFirstWaitSeconds, longestWait_);
    if (owed.wait != *fields[3])
        report_("Line " + std::to_string(line.number) + " of " + file_.path() + ": the wait of " + words[1] +
                    " reads " + words[5] + " seconds, outside " + std::to_string(kFirstWaitSeconds) + " to " +
                    std::to_string(longestWait_) + "; it is taken as " + std::to_string(owed.wait),
                tools::MSG_ERROR);
    const long now = tools::now();
    owed.dueMs += 1000LL * (std::min(*fields[2], now + longestWait_) - now);
    owed.delivery = Failing{std::nullopt, *fields[1], line.number};
    owed.forming = Failing{std::nullopt, fields[4].value_or(0), line.number};
    days_[*day] = owed;
    return true;
}

std::optional<DaySpan> OwedDays::review(const tools::Read<tools::DBMan::DataKept>& kept) {
    if (kept) kept_ = *kept;
    tools::takeUpDate(date_, kept, keptReads_,
                      kept_ ? "the days owed are decided by its last read"
                            : "until it is read the days missed since the last that came due are not owed, nor "
                              "any dropped as past the data kept");
    if (!date_.reached()) return std::nullopt;
    // The days that have not come yet first: a date withdrawn from far ahead
    // leaves no first failure of theirs to be said.
    checkDates();
    takeUpFailures();
    std::vector<long> past;
    for (const auto& [day, owed] : days_)
        if (kept_ && date_.pastDepth(day, kept_->days)) past.push_back(day);
    const bool floorRose = raiseFloor();
    if (past.empty()) {
        if (floorRose || file_.rewritten()) save();
        return std::nullopt;
    }
    for (long day : past) days_.erase(day);
    raiseFloor();
    save();
    return DaySpan(past);
}

// A "through" or "delivered" naming a day that neither the date nor the
// clock shows ended cannot be (a flipped digit, a hand edit). The other of
// the two, when sound, tells where delivery reached (the floor is the day
// before the oldest owed, and the days after it owed): days come due again
// after it, so that none is lost. A day owed so was counted by a clock set
// ahead before the date decided: it is owed when it ends. One the clock
// shows ended waits for the evidence to show it too.
void OwedDays::checkDates() {
    const long ended = *date_.lastDayEnded();
    const auto unreached = [&](const std::optional<long>& day) { return day && date_.unreached(nextDay(*day)); };
    const bool throughDamaged = unreached(through_), floorDamaged = unreached(floor_);
    if (throughDamaged) {
        const long after = floor_ && !floorDamaged ? *floor_ : ended;
        file_.dateAhead(throughLine_, "through", *through_, date_, "days come due again after " + isoDateText(after));
        through_ = after;
    }
    if (floorDamaged) {
        const long taken = through_ && !throughDamaged ? *through_ : ended;
        file_.dateAhead(floorLine_, "delivered", *floor_, date_, "taken as " + isoDateText(taken));
        floor_ = taken;
    }
    // The days delivered came due.
    if (floor_ && (!through_ || *through_ < *floor_)) through_ = floor_;
    std::vector<long> ahead;
    for (const auto& [day, owed] : days_)
        if (unreached(day)) ahead.push_back(day);
    if (ahead.empty()) return;
    for (long day : ahead) days_.erase(day);
    report_("The days owed upward in " + file_.path() + ": " +
                daysText(DaySpan(ahead), isoDateText) +
                (ahead.size() == 1 ? " has" : " have") + " not ended, by what has surely passed (" +
                tools::Converter::getDateTimeShortStr(*date_.now()) + ") nor by the clock; owed when " +
                (ahead.size() == 1 ? "it ends" : "they end"),
            tools::MSG_WARNING);
    save();
}

std::optional<DaySpan> OwedDays::comeDue(long lastDay, long long startedMs) {
    // Days after the last that came due wait until the data base shows what
    // it holds; a first start owes only from its start anyway.
    const std::optional<long> ended = date_.lastDayEnded();
    if (!ended || (through_ && !kept_)) return std::nullopt;
    const long last = *ended;
    if (through_ && *through_ >= last) return std::nullopt;
    long first = through_ ? nextDay(*through_) : tools::localMidnightAfter(*date_.at(startedMs), -1);
    // A box's clock behind the date has not ended the day before the start.
    if (first > last) return std::nullopt;
    const long held = firstHeld(startedMs);
    std::optional<DaySpan> skipped;
    if (first < held) {
        // A first start owed nothing before the worker began.
        if (through_) skipped = DaySpan(first, std::min(tools::localMidnightAfter(held, -1), last));
        first = held;
    }
    for (long day = first; day <= last; day = nextDay(day)) {
        Day owed;
        owed.time = day == last && dayOf(lastDay) == last ? lastDay : day;
        owed.dueMs = tools::elapsedMs();
        days_.emplace(day, owed);
    }
    through_ = last;
    raiseFloor();
    save();
    return skipped;
}

// What the data base holds begins with its oldest row a meter dated, and
// no further back than DATABASE_DEEP keeps; holding none and keeping
// everything, or not read yet, it is counted from the worker's start.
long OwedDays::firstHeld(long long startedMs) const {
    std::optional<long> held;
    if (kept_ && kept_->oldest > 0) held = dayOf(kept_->oldest);
    if (const std::optional<long> from = date_.keptFrom(kept_ ? kept_->days : 0))
        held = std::max(held.value_or(*from), *from);
    return held.value_or(tools::localMidnightAfter(*date_.at(startedMs), -1));
}

// Delivery reached the day before the oldest owed, or the last that came
// due when none is owed; no further than the last day ended.
bool OwedDays::raiseFloor() {
    const std::optional<long> ended = date_.lastDayEnded();
    if (!through_ || !ended) return false;
    long reached = std::min(*through_, *ended);
    if (!days_.empty()) reached = std::min(reached, tools::localMidnightAfter(days_.begin()->first, -1));
    if (floor_ && *floor_ >= reached) return false;
    floor_ = reached;
    return true;
}

void OwedDays::owe(long time) {
    const long day = dayOf(time);
    const std::optional<long> ended = date_.lastDayEnded();
    if (!ended || day != *ended) return;
    // The yesterday of a box's clock behind the date ended long before what
    // surely passed: nothing of it is new.
    const std::optional<long> date = date_.now();
    if (date && day < tools::localMidnightAfter(*date - tools::TrustedDate::kClockSpreadSeconds, -1)) return;
    const auto [at, added] = days_.emplace(day, Day{});
    if (added) at->second.time = time;
    at->second.dueMs = tools::elapsedMs();
    if (added) save();
}

// Only what a restart needs is written: a run of failures begun, a wait
// grown; a try that changed neither writes nothing.
long OwedDays::failed(long day, Failure failure) {
    Day& owed = days_.at(day);
    bool changed = false;
    // A delivery was tried: what it sent was formed.
    if (failure == Failure::Delivery && (owed.forming.first || owed.forming.fileTime != 0)) {
        owed.forming = Failing{};
        changed = true;
    }
    Failing& failing = failure == Failure::Delivery ? owed.delivery : owed.forming;
    if (!failing.first && failing.fileTime == 0) {
        failing.first = tools::FirstFailure();
        changed = true;
    }
    const long wait = owed.wait;
    owed.dueMs = tools::elapsedMs() + 1000LL * wait;
    owed.wait = std::min(wait * 2, longestWait_);
    if (changed || owed.wait != wait) save();
    return wait;
}

void OwedDays::done(long day) {
    days_.erase(day);
    raiseFloor();
    save();
}

std::optional<long> OwedDays::oldestDue(long after) const {
    const long long now = tools::elapsedMs();
    for (auto at = days_.upper_bound(after); at != days_.end(); ++at)
        if (at->second.dueMs <= now && date_.ended(at->first)) return at->first;
    return std::nullopt;
}

std::optional<long long> OwedDays::msUntilNextDue() const {
    std::optional<long long> next;
    for (const auto& [day, owed] : days_) {
        const std::optional<long long> ends = date_.msWhen(nextDay(day));
        if (!ends) return std::nullopt;
        const long long due = std::max(owed.dueMs, *ends);
        if (!next || due < *next) next = due;
    }
    if (!next) return std::nullopt;
    return std::max(0LL, *next - tools::elapsedMs());
}

long long OwedDays::waitMs(long long untilCycle) const {
    if (!date_.reached()) return untilCycle == 0 ? kLookAgainMs : std::min(untilCycle, kLookAgainMs);
    return std::min(untilCycle, msUntilNextDue().value_or(untilCycle));
}

const OwedDays::Failing& OwedDays::failing(long day, Failure failure) const {
    const Day& owed = days_.at(day);
    return failure == Failure::Delivery ? owed.delivery : owed.forming;
}

long OwedDays::failingSeconds(long day, Failure failure) const {
    const Failing& run = failing(day, failure);
    return run.first ? run.first->failingSeconds() : 0;
}

bool OwedDays::triedForADay(long day, Failure failure) const {
    const Failing& run = failing(day, failure);
    return run.first && run.first->triedForADay();
}

void OwedDays::takeUpFailures() {
    for (auto& [day, owed] : days_) {
        for (Failing* run : {&owed.delivery, &owed.forming}) {
            if (run->fileTime == 0) continue;
            run->first = file_.firstFailure(run->line, day, run->fileTime, date_);
            run->fileTime = 0;
        }
    }
    file_.sayCountedFromNow();
}

// The monotonic times are written as the wall-clock times they are at now,
// a run of failures counted back from the latest any clock shows.
void OwedDays::save() {
    const long now = tools::now();
    const long long monotonic = tools::elapsedMs();
    std::string text;
    if (floor_) text += "delivered " + isoDateText(*floor_) + "\n";
    if (through_) text += "through " + isoDateText(*through_) + "\n";
    const long latest = date_.latestShown();
    const auto wallTime = [&](const Failing& failing) {
        if (failing.fileTime != 0) return failing.fileTime;
        return failing.first ? std::max(1L, failing.first->wallTime(latest)) : 0;
    };
    for (const auto& [day, owed] : days_) {
        const long dueAt = std::max(0L, now + static_cast<long>((owed.dueMs - monotonic) / 1000));
        text += "day " + isoDateText(day) + " " + std::to_string(owed.time) + " " +
                std::to_string(wallTime(owed.delivery)) + " " + std::to_string(dueAt) + " " +
                std::to_string(owed.wait) + " " + std::to_string(wallTime(owed.forming)) + "\n";
    }
    // The record of the date first: a restart must find the days written as
    // ended ended by it.
    date_.keep();
    file_.write(text);
}

DaySpan::DaySpan(long first, long last) : runs_{{first, last}}, count_(tools::localDaysBetween(first, last) + 1) {}

DaySpan::DaySpan(const std::vector<long>& days) : count_(static_cast<long>(days.size())) {
    for (long day : days) {
        if (!runs_.empty() && nextDay(runs_.back().last) == day) runs_.back().last = day;
        else runs_.push_back({day, day});
    }
}

std::string daysText(const DaySpan& days, const std::function<std::string(long)>& date) {
    if (days.count() <= 1) return date(days.first());
    std::string text;
    long named = 0;
    for (std::size_t n = 0; n < days.runs().size(); ++n) {
        const DaySpan::Run& run = days.runs()[n];
        if (n == kRunsNamed) {
            text += " and " + std::to_string(days.count() - named) + " more days, the last " + date(days.last());
            break;
        }
        text += (n == 0 ? "" : ", ") + date(run.first);
        if (run.last != run.first) text += " to " + date(run.last);
        named += tools::localDaysBetween(run.first, run.last) + 1;
    }
    return text + " (" + std::to_string(days.count()) + " days)";
}

std::string isoDateText(long day) { return tools::Converter::getDateShortStr(day, "-"); }

std::string givenUpText(const DaySpan& days, const std::string& one, const std::string& many,
                        const std::function<std::string(long)>& date) {
    return days.count() == 1 ? one + " " + daysText(days, date) + " is given up: the data base no longer keeps its day"
                             : many + " " + daysText(days, date) +
                                   " are given up: the data base no longer keeps their days";
}

}  // namespace outprotocol

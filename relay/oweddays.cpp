#include "oweddays.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "dbman.h"
#include "replacefile.h"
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

std::string dateText(long day) { return tools::Converter::getDateShortStr(day, "-"); }

// The local midnight of a YYYY-MM-DD date; nothing for a text that is no date.
std::optional<long> dateOf(const std::string& text) {
    int year = 0, month = 0, mday = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &mday, &rest) != 3) return std::nullopt;
    const long day = tools::Converter::localTime(year, month, mday, 0, 0, 0);
    // 31.02 is carried over to 03.03: only a date that reads back is one.
    if (dateText(day) != text) return std::nullopt;
    return day;
}

}  // namespace

OwedDays::OwedDays(std::string path, long longestWait, Report report)
    : path_(std::move(path)), longestWait_(longestWait), report_(std::move(report)) {}

void OwedDays::load() {
    days_.clear();
    through_.reset();
    floor_.reset();
    countsFromStart_ = false;
    tools::sweepLeftTemporaries(path_);
    std::error_code missing;
    if (!std::filesystem::exists(path_, missing) && !missing) return;
    std::ifstream in(path_);
    if (!in) {
        report_("Can't read the days owed upward from " + path_ + ": " + std::strerror(errno) +
                    "; going on with none known",
                tools::MSG_ERROR);
        return;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        if (!parseLine(line, number))
            report_("Line " + std::to_string(number) + " of " + path_ +
                        " is damaged and left out; going on with the days it names not known",
                    tools::MSG_ERROR);
    }
    if (in.bad())
        report_("Can't read the days owed upward from " + path_ + " to its end; going on with the days read",
                tools::MSG_ERROR);
    // The days delivered came due.
    if (floor_ && (!through_ || *through_ < *floor_)) through_ = floor_;
}

// The file's times are wall-clock times. The next try becomes a monotonic
// time here: a clock set back since the file was written must not put a try
// days ahead. A run of failures waits for the first review (takeUpFailures).
bool OwedDays::parseLine(const std::string& line, int number) {
    std::istringstream fields(line);
    std::string kind, date;
    fields >> kind >> date;
    const std::optional<long> day = dateOf(date);
    if (!day) return false;
    if (kind == "through" || kind == "delivered") {
        if (!(fields >> std::ws).eof()) return false;
        (kind == "through" ? through_ : floor_) = *day;
        return true;
    }
    Day owed;
    long firstFailedAt = 0, dueAt = 0, notFormedAt = 0;
    if (kind != "day" || !(fields >> owed.time >> firstFailedAt >> dueAt >> owed.wait)) return false;
    // A line written before forming was counted apart has no last field.
    if (!(fields >> std::ws).eof() && !(fields >> notFormedAt)) return false;
    if (!(fields >> std::ws).eof()) return false;
    if (firstFailedAt < 0 || dueAt < 0 || notFormedAt < 0) return false;
    // A wait out of its range (a hand edit, a longest wait shortened since)
    // is no reason to lose the day.
    const long wait = std::clamp(owed.wait, kFirstWaitSeconds, longestWait_);
    if (wait != owed.wait)
        report_("Line " + std::to_string(number) + " of " + path_ + ": the wait of " + date + " reads " +
                    std::to_string(owed.wait) + " seconds, outside " + std::to_string(kFirstWaitSeconds) + " to " +
                    std::to_string(longestWait_) + "; it is taken as " + std::to_string(wait),
                tools::MSG_ERROR);
    owed.wait = wait;
    // The date decides: a time off it (the zone changed since) is its midnight.
    if (dayOf(owed.time) != *day) owed.time = *day;
    const long now = tools::now();
    owed.delivery.fileTime = firstFailedAt;
    owed.forming.fileTime = notFormedAt;
    owed.dueMs = tools::elapsedMs() + 1000LL * (std::min(dueAt, now + longestWait_) - now);
    days_[*day] = owed;
    return true;
}

void OwedDays::comeDue(long firstDay, long lastDay) {
    forgetDaysNotEnded();
    const long last = dayOf(lastDay);
    if (clockReadsBehind(last) || (through_ && *through_ == last)) return;
    // Counting from the worker's start, no day before it is owed, however
    // the clock read when the first days were counted.
    if (!through_) countsFromStart_ = true;
    long first = through_ ? tools::localMidnightAfter(*through_, 1) : dayOf(firstDay);
    if (countsFromStart_) first = std::max(first, dayOf(firstDay));
    for (long day = first; day <= last; day = tools::localMidnightAfter(day, 1)) {
        Day owed;
        owed.time = day == last ? lastDay : day;
        owed.dueMs = tools::elapsedMs();
        days_.emplace(day, owed);
    }
    through_ = last;
    save();
}

// The clock reads before the days that came due: either it was set back
// (a flat battery) and they are right, or it had been set ahead when they
// came due and they are not. Nothing comes due meanwhile; the data decide
// which it was (forgetDaysNotEnded).
bool OwedDays::clockReadsBehind(long last) {
    if (!through_ || *through_ <= last) {
        behindSaid_ = false;
        return false;
    }
    if (!behindSaid_)
        report_("The clock reads " + dateText(tools::now()) + ", a date before the days owed upward in " + path_ +
                    ", which came due through " + dateText(*through_) +
                    " (it was set back): no day comes due until the clock passes that date; the days still owed "
                    "are sent meanwhile",
                tools::MSG_WARNING);
    behindSaid_ = true;
    return true;
}

// Days that neither the clock nor the data show ended were counted by a
// clock set ahead and set back since (or the clock is set back and the data
// lag behind); left so, they would be tried until the calendar passed them,
// and no day would come due until then. They are owed again when they end,
// and the days come due again after the last ended, never before the floor:
// a clock set back cannot make a delivered day new.
void OwedDays::forgetDaysNotEnded() {
    const std::optional<tools::ClockBound> there = bound();
    if (!there) return;
    const long ended = there->lastDayEndedByEither();
    const long back = floor_ ? std::max(*floor_, ended) : ended;
    const bool throughAhead = through_ && *through_ > back;
    std::vector<long> ahead;
    for (auto at = days_.upper_bound(ended); at != days_.end(); ++at) ahead.push_back(at->first);
    if (throughAhead || !ahead.empty()) {
        std::string text = "The days owed upward in " + path_ + " came due";
        if (throughAhead) text += " through " + dateText(*through_);
        text += ", but neither the clock nor the data stored show a day after " + dateText(ended) + " ended";
        if (throughAhead) text += "; days come due again after " + dateText(back);
        if (ahead.size() == 1) text += "; the day " + dateText(ahead.front()) + " is owed when it ends";
        if (ahead.size() > 1) text += "; the days " + daysText(ahead, dateText) + " are owed when they end";
        report_(text, tools::MSG_WARNING);
        for (long day : ahead) days_.erase(day);
        if (throughAhead) through_ = back;
    }
    if (raiseFloor() || throughAhead || !ahead.empty()) save();
}

// Delivery reached the day before the oldest owed, or the last that came due
// when none is owed; no further than the last day both the clock and the
// data show ended, so that a clock set ahead raises no floor.
bool OwedDays::raiseFloor() {
    const std::optional<tools::ClockBound> there = bound();
    if (!there || !through_) return false;
    long reached = std::min(*through_, there->lastDayEndedByBoth());
    if (!days_.empty()) reached = std::min(reached, tools::localMidnightAfter(days_.begin()->first, -1));
    if (floor_ && *floor_ >= reached) return false;
    floor_ = reached;
    return true;
}

std::optional<tools::ClockBound> OwedDays::bound() const {
    if (!kept_) return std::nullopt;
    return tools::ClockBound(tools::now(), kept_->newest);
}

void OwedDays::owe(long time) {
    const long day = dayOf(time);
    if (clockReadsBehind(day)) return;
    const auto [at, added] = days_.emplace(day, Day{});
    if (added) at->second.time = time;
    at->second.dueMs = tools::elapsedMs();
    save();
}

long OwedDays::failed(long day, Failure failure) {
    Day& owed = days_.at(day);
    const long long now = tools::elapsedMs();
    // A delivery was tried: what it sent was formed.
    if (failure == Failure::Delivery) owed.forming = Failing{};
    Failing& failing = failure == Failure::Delivery ? owed.delivery : owed.forming;
    if (!failing.first && failing.fileTime == 0) failing.first = tools::FirstFailure();
    const long wait = owed.wait;
    owed.dueMs = now + 1000LL * wait;
    owed.wait = std::min(wait * 2, longestWait_);
    save();
    return wait;
}

void OwedDays::done(long day) {
    days_.erase(day);
    raiseFloor();
    save();
}

std::vector<long> OwedDays::review(const tools::Read<tools::DBMan::DataKept>& kept) {
    if (kept) kept_ = *kept;
    forgetDaysNotEnded();
    std::vector<long> past;
    const std::optional<tools::ClockBound> there = bound();
    if (!there) return past;
    takeUpFailures(*there);
    for (const auto& [day, owed] : days_)
        if (there->pastDays(day, kept_->days)) past.push_back(day);
    if (past.empty()) return past;
    for (long day : past) days_.erase(day);
    raiseFloor();
    save();
    return past;
}

std::optional<long> OwedDays::oldestDue(long after) const {
    const long long now = tools::elapsedMs();
    const std::optional<tools::ClockBound> there = bound();
    const long ended = there ? there->lastDayEndedByEither() : std::numeric_limits<long>::max();
    for (auto at = days_.upper_bound(after); at != days_.end() && at->first <= ended; ++at)
        if (at->second.dueMs <= now) return at->first;
    return std::nullopt;
}

long long OwedDays::msUntilNextDue() const {
    long long next = 0;
    bool first = true;
    for (const auto& [day, owed] : days_) {
        if (first || owed.dueMs < next) next = owed.dueMs;
        first = false;
    }
    return std::max(0LL, next - tools::elapsedMs());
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

// A first failure before the day itself began was written by a clock set
// back then: it counts from now, and is said.
void OwedDays::takeUpFailures(const tools::ClockBound& there) {
    bool clamped = false;
    for (auto& [day, owed] : days_) {
        for (Failing* run : {&owed.delivery, &owed.forming}) {
            const long at = run->fileTime;
            if (at == 0) continue;
            run->fileTime = 0;
            if (at >= day) {
                run->first = tools::FirstFailure::fromWallTime(at, there);
                continue;
            }
            report_("The days owed upward in " + path_ + ": a run of failures of " + dateText(day) +
                        " reads as begun " + tools::Converter::getDateTimeShortStr(at) +
                        ", before the day itself; it counts from now",
                    tools::MSG_ERROR);
            run->first = tools::FirstFailure();
            clamped = true;
        }
    }
    if (clamped) save();
}

// Written whole through a synced temporary file and a rename: a crash leaves
// the old list or the new one, never half of either. The monotonic times
// are written as the wall-clock times they are at now.
void OwedDays::save() {
    const long now = tools::now();
    const long long monotonic = tools::elapsedMs();
    std::string text = kHeader;
    if (floor_) text += "delivered " + dateText(*floor_) + "\n";
    if (through_) text += "through " + dateText(*through_) + "\n";
    // Before the first read of the newest row: by the clock alone.
    const tools::ClockBound there = bound().value_or(tools::ClockBound(now, 0));
    const auto wallTime = [&](const Failing& failing) {
        if (failing.fileTime != 0) return failing.fileTime;
        return failing.first ? std::max(1L, failing.first->wallTime(there)) : 0;
    };
    for (const auto& [day, owed] : days_) {
        const long dueAt = std::max(0L, now + static_cast<long>((owed.dueMs - monotonic) / 1000));
        text += "day " + dateText(day) + " " + std::to_string(owed.time) + " " +
                std::to_string(wallTime(owed.delivery)) + " " + std::to_string(dueAt) + " " +
                std::to_string(owed.wait) + " " + std::to_string(wallTime(owed.forming)) + "\n";
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
    if (error) {
        report_("Can't make the directory of " + path_ + ": " + error.message() +
                    "; the days owed upward are kept until the worker ends only",
                tools::MSG_ERROR);
        return;
    }
    if (!tools::replaceFile(path_, text, tools::FileAccess::KeepMode))
        report_("Can't write the days owed upward to " + path_ + "; they are kept until the worker ends only",
                tools::MSG_ERROR);
}

std::string daysText(const std::vector<long>& days, const std::function<std::string(long)>& date) {
    if (days.empty()) return "";
    if (days.size() == 1) return date(days.front());
    return date(days.front()) + " to " + date(days.back()) + " (" + std::to_string(days.size()) + " days)";
}

}  // namespace outprotocol

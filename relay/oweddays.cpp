#include "oweddays.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "calendardays.h"
#include "clock.h"
#include "dbman.h"
#include "replacefile.h"
#include "utils.h"

namespace outprotocol {
namespace {

const char kHeader[] =
    "# Days this port owes upward, read by its worker at start. \"through DATE\": the last day that came due;\n"
    "# \"day DATE TIME FIRST_FAILED DUE WAIT\": a day owed, with the time it is sent with, when a try of it\n"
    "# first failed (0: none yet), when it is tried next and the wait after its next failure (seconds).\n";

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
        if (!parseLine(line))
            report_("Line " + std::to_string(number) + " of " + path_ +
                        " is damaged and left out; going on with the days it names not known",
                    tools::MSG_ERROR);
    }
    if (in.bad())
        report_("Can't read the days owed upward from " + path_ + " to its end; going on with the days read",
                tools::MSG_ERROR);
}

// The file's times are wall-clock times; they become monotonic ones here. A
// clock set back since the file was written must not put a try days ahead.
bool OwedDays::parseLine(const std::string& line) {
    std::istringstream fields(line);
    std::string kind, date;
    fields >> kind >> date;
    const std::optional<long> day = dateOf(date);
    if (!day) return false;
    if (kind == "through") {
        if (!(fields >> std::ws).eof()) return false;
        through_ = *day;
        return true;
    }
    Day owed;
    long firstFailedAt = 0, dueAt = 0;
    if (kind != "day" || !(fields >> owed.time >> firstFailedAt >> dueAt >> owed.wait) || !(fields >> std::ws).eof())
        return false;
    if (firstFailedAt < 0 || dueAt < 0 || owed.wait < kFirstWaitSeconds || owed.wait > longestWait_) return false;
    // The date decides: a time off it (the zone changed since) is its midnight.
    if (dayOf(owed.time) != *day) owed.time = *day;
    const long now = tools::now();
    const long long monotonic = tools::elapsedMs();
    owed.failedBefore = firstFailedAt != 0;
    owed.firstFailedMs = monotonic - 1000LL * (now - std::min(firstFailedAt, now));
    owed.dueMs = monotonic + 1000LL * (std::min(dueAt, now + longestWait_) - now);
    days_[*day] = owed;
    return true;
}

void OwedDays::comeDue(long firstDay, long lastDay) {
    const long last = dayOf(lastDay);
    forgetDaysAhead(last);
    if (through_ && *through_ >= last) return;
    for (long day = through_ ? tools::localMidnightAfter(*through_, 1) : dayOf(firstDay); day <= last;
         day = tools::localMidnightAfter(day, 1)) {
        Day owed;
        owed.time = day == last ? lastDay : day;
        owed.dueMs = tools::elapsedMs();
        days_.emplace(day, owed);
    }
    through_ = last;
    save();
}

// A day counted ahead of the one now due was counted by a clock set ahead
// and set back since; left so, no day would come due until the calendar
// passed it. The day now due comes due again, and the days ahead of it are
// owed when they come due by the calendar.
void OwedDays::forgetDaysAhead(long last) {
    const bool throughAhead = through_ && *through_ > last;
    std::vector<long> ahead;
    for (auto at = days_.upper_bound(last); at != days_.end(); ++at) ahead.push_back(at->first);
    if (!throughAhead && ahead.empty()) return;
    std::string text = "The days owed upward in " + path_;
    if (throughAhead)
        text += " came due through " + dateText(*through_) + ", ahead of " + dateText(last) +
                " due now (the clock was set back): they are counted again from " + dateText(last);
    if (!ahead.empty())
        text += std::string(throughAhead ? "; the days " : ": the days ") + daysText(ahead, dateText) +
                " owed ahead of " + dateText(last) + " are owed again when they come due";
    report_(text, tools::MSG_WARNING);
    for (long day : ahead) days_.erase(day);
    if (throughAhead) through_ = tools::localMidnightAfter(last, -1);
    save();
}

void OwedDays::owe(long time) {
    const auto [at, added] = days_.emplace(dayOf(time), Day{});
    if (added) at->second.time = time;
    at->second.dueMs = tools::elapsedMs();
    save();
}

long OwedDays::failed(long day) {
    Day& owed = days_.at(day);
    const long long now = tools::elapsedMs();
    if (!owed.failedBefore) owed.firstFailedMs = now;
    owed.failedBefore = true;
    const long wait = owed.wait;
    owed.dueMs = now + 1000LL * wait;
    owed.wait = std::min(wait * 2, longestWait_);
    save();
    return wait;
}

void OwedDays::done(long day) {
    days_.erase(day);
    save();
}

std::vector<long> OwedDays::giveUpPastDaysKept(long daysKept) {
    std::vector<long> past;
    for (const auto& [day, owed] : days_)
        if (tools::DBMan::pastDaysKept(day, daysKept, tools::now())) past.push_back(day);
    if (past.empty()) return past;
    for (long day : past) days_.erase(day);
    save();
    return past;
}

std::optional<long> OwedDays::oldestDue(long after) const {
    const long long now = tools::elapsedMs();
    for (auto at = days_.upper_bound(after); at != days_.end(); ++at)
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

long OwedDays::failingSeconds(long day) const {
    const Day& owed = days_.at(day);
    return owed.failedBefore ? static_cast<long>((tools::elapsedMs() - owed.firstFailedMs) / 1000) : 0;
}

// Written whole through a synced temporary file and a rename: a crash leaves
// the old list or the new one, never half of either. The monotonic times
// are written as the wall-clock times they are at now.
void OwedDays::save() {
    const long now = tools::now();
    const long long monotonic = tools::elapsedMs();
    std::string text = kHeader;
    if (through_) text += "through " + dateText(*through_) + "\n";
    for (const auto& [day, owed] : days_) {
        const long firstFailedAt =
            owed.failedBefore ? std::max(1L, now - static_cast<long>((monotonic - owed.firstFailedMs) / 1000)) : 0;
        const long dueAt = std::max(0L, now + static_cast<long>((owed.dueMs - monotonic) / 1000));
        text += "day " + dateText(day) + " " + std::to_string(owed.time) + " " + std::to_string(firstFailedAt) +
                " " + std::to_string(dueAt) + " " + std::to_string(owed.wait) + "\n";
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

#include "oweddays.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "calendardays.h"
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
    // mktime takes 31.02 for 03.03: only a date that reads back is one.
    if (dateText(day) != text) return std::nullopt;
    return day;
}

}  // namespace

OwedDays::OwedDays(std::string path, long longestWait, Report report)
    : path_(std::move(path)), longestWait_(longestWait), report_(std::move(report)) {}

void OwedDays::load(long now) {
    days_.clear();
    through_.reset();
    std::error_code missing;
    if (!std::filesystem::exists(path_, missing) && !missing) return;
    std::ifstream in(path_);
    if (!in) {
        report_("Can't read the days owed upward from " + path_ + ": " + std::strerror(errno) +
                "; going on with none known");
        return;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        if (!parseLine(line, now))
            report_("Line " + std::to_string(number) + " of " + path_ +
                    " is damaged and left out; going on with the days it names not known");
    }
    if (in.bad())
        report_("Can't read the days owed upward from " + path_ + " to its end; going on with the days read");
}

// A clock set back since the file was written must not put a try days ahead.
bool OwedDays::parseLine(const std::string& line, long now) {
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
    if (kind != "day" || !(fields >> owed.time >> owed.firstFailedAt >> owed.dueAt >> owed.wait) ||
        !(fields >> std::ws).eof())
        return false;
    if (owed.firstFailedAt < 0 || owed.dueAt < 0 || owed.wait < kFirstWaitSeconds || owed.wait > longestWait_)
        return false;
    // The date decides: a time off it (the zone changed since) is its midnight.
    if (dayOf(owed.time) != *day) owed.time = *day;
    owed.firstFailedAt = std::min(owed.firstFailedAt, now);
    owed.dueAt = std::min(owed.dueAt, now + longestWait_);
    days_[*day] = owed;
    return true;
}

void OwedDays::comeDue(long firstDay, long lastDay, long now) {
    const long last = dayOf(lastDay);
    if (through_ && *through_ >= last) return;
    for (long day = through_ ? tools::localMidnightAfter(*through_, 1) : dayOf(firstDay); day <= last;
         day = tools::localMidnightAfter(day, 1)) {
        Day owed;
        owed.time = day == last ? lastDay : day;
        owed.dueAt = now;
        days_.emplace(day, owed);
    }
    through_ = last;
    save();
}

void OwedDays::owe(long time, long now) {
    const auto [at, added] = days_.emplace(dayOf(time), Day{});
    if (added) at->second.time = time;
    at->second.dueAt = now;
    save();
}

long OwedDays::failed(long day, long now) {
    Day& owed = days_.at(day);
    if (owed.firstFailedAt == 0) owed.firstFailedAt = now;
    const long wait = owed.wait;
    owed.dueAt = now + wait;
    owed.wait = std::min(wait * 2, longestWait_);
    save();
    return wait;
}

void OwedDays::done(long day) {
    days_.erase(day);
    save();
}

std::optional<long> OwedDays::oldest() const {
    if (days_.empty()) return std::nullopt;
    return days_.begin()->first;
}

std::optional<long> OwedDays::oldestDue(long now) const {
    for (const auto& [day, owed] : days_)
        if (owed.dueAt <= now) return day;
    return std::nullopt;
}

long OwedDays::nextDueAt() const {
    long next = 0;
    for (const auto& [day, owed] : days_)
        if (next == 0 || owed.dueAt < next) next = owed.dueAt;
    return next;
}

// Written whole through a synced temporary file and a rename: a crash leaves
// the old list or the new one, never half of either.
void OwedDays::save() {
    std::string text = kHeader;
    if (through_) text += "through " + dateText(*through_) + "\n";
    for (const auto& [day, owed] : days_)
        text += "day " + dateText(day) + " " + std::to_string(owed.time) + " " + std::to_string(owed.firstFailedAt) +
                " " + std::to_string(owed.dueAt) + " " + std::to_string(owed.wait) + "\n";
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
    if (error) {
        report_("Can't make the directory of " + path_ + ": " + error.message() +
                "; the days owed upward are kept until the worker ends only");
        return;
    }
    if (!tools::replaceFile(path_, text, tools::FileAccess::KeepMode))
        report_("Can't write the days owed upward to " + path_ + "; they are kept until the worker ends only");
}

}  // namespace outprotocol

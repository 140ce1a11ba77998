#include "refuseddays.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "clock/calendardays.h"
#include "clock/dayoftries.h"
#include "replacefile.h"
#include "utils.h"

namespace {

const char* const kHeader =
    "# idSchet serial table day first-refusal [part] (Unix seconds; part: the part of a read not by day refused)";

}  // namespace

RefusedDays::RefusedDays(std::string path) : path_(std::move(path)) {}

std::string RefusedDays::pathFor(const std::string& dbPath, const std::string& portNumber) {
    const std::string::size_type slash = dbPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : dbPath.substr(0, slash);
    return directory + "/Pollworker_id" + portNumber + ".refuseddays";
}

std::vector<std::string> RefusedDays::load() {
    days_.clear();
    tools::sweepLeftTemporaries(path_);
    std::ifstream in(path_);
    if (!in) {
        if (errno == ENOENT) return {};
        return {"Can't read the refused days from " + path_ + ": " + std::strerror(errno)};
    }
    std::vector<std::string> problems;
    int bad = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        bool damaged = false;
        if (std::optional<std::string> why = parseLine(line, number, damaged)) problems.push_back(*why);
        if (damaged) ++bad;
    }
    if (in.bad()) problems.push_back("Can't read the refused days from " + path_ + ": " + std::strerror(errno));
    if (bad != 0) {
        problems.push_back(std::to_string(bad) + " lines of " + path_ + " are no refused day and are left out");
    }
    return problems;
}

namespace {

std::string countsFromNow(const std::string& path, int line, const protocol::Refusal& refusal, long since,
                          const char* why) {
    return "Line " + std::to_string(line) + " of " + path + ": the first refusal of " + tools::dayText(refusal.day) +
           " reads " + tools::Converter::getDateTimeShortStr(since) + ", " + why + "; its day of passes counts from now";
}

}  // namespace

std::vector<std::string> RefusedDays::takeUp(const tools::ClockBound& there) {
    std::vector<std::string> problems;
    for (auto& [key, refusals] : days_) {
        for (auto& [refusal, held] : refusals) {
            if (held.since) continue;
            const bool ahead = held.fileTime > there.passed();
            if (ahead) problems.push_back(countsFromNow(path_, held.line, refusal, held.fileTime, "ahead of the clock"));
            held.since = ahead ? tools::FirstFailure() : tools::FirstFailure::fromWallTime(held.fileTime, there);
        }
    }
    // Left in the file, a time ahead would count from now at every start.
    std::string why;
    if (!problems.empty() && !save(there, why)) problems.push_back(why);
    return problems;
}

// A record; damaged when the line is none. A first refusal before the day
// before its day (a line cut short in its last number reads as 1970, or a
// clock set back wrote it) would give the day up at once: it counts from
// now, and the text returned says so.
std::optional<std::string> RefusedDays::parseLine(const std::string& line, int number, bool& damaged) {
    std::vector<long> numbers;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        long number = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
        damaged = error != std::errc() || end != word.data() + word.size();
        if (damaged) return std::nullopt;
        numbers.push_back(number);
    }
    damaged = numbers.size() < 5 || numbers.size() > 6 || numbers[3] <= 0 || (numbers.size() == 6 && numbers[5] < 0);
    if (damaged) return std::nullopt;
    const Table table{static_cast<int>(numbers[0]), static_cast<int>(numbers[1]), static_cast<int>(numbers[2])};
    const protocol::Refusal refusal{numbers[3], numbers.size() == 6 ? static_cast<int>(numbers[5]) : 0};
    const long since = numbers[4];
    if (since >= tools::localMidnightAfter(refusal.day, -1)) {
        days_[keyOf(table)][refusal] = Held{std::nullopt, since, number, false};
        return std::nullopt;
    }
    days_[keyOf(table)][refusal] = Held{tools::FirstFailure(), 0, number, false};
    return countsFromNow(path_, number, refusal, since, "before the day before it: damaged");
}

std::set<protocol::Refusal> RefusedDays::givenUp(const Table& table) const { return triedForADay(table, true); }

std::set<protocol::Refusal> RefusedDays::held(const Table& table) const { return triedForADay(table, false); }

std::set<protocol::Refusal> RefusedDays::triedForADay(const Table& table, bool tried) const {
    std::set<protocol::Refusal> found;
    const auto refusals = days_.find(keyOf(table));
    if (refusals == days_.end()) return found;
    for (const auto& [refusal, held] : refusals->second) {
        if ((held.since && held.since->triedForADay()) == tried) found.insert(refusal);
    }
    return found;
}

std::optional<tools::FirstFailure> RefusedDays::firstRefusal(const Table& table,
                                                             const protocol::Refusal& refusal) const {
    const auto found = days_.find(keyOf(table));
    if (found == days_.end()) return std::nullopt;
    const auto held = found->second.find(refusal);
    if (held == found->second.end()) return std::nullopt;
    return held->second.since;
}

bool RefusedDays::note(const Table& table, const protocol::RefusedDay& found, const Read& read,
                       const tools::ClockBound& there, std::string& why) {
    const Key key = keyOf(table);
    Refusals& refusals = days_[key];
    const bool completed = read.stored && !found.heldBack && found.cutShort == 0;
    bool changed = false;
    for (auto held = refusals.begin(); held != refusals.end();) {
        const protocol::Refusal& refusal = held->first;
        const bool met = refusal == found.heldBack || found.passedOver.count(refusal) != 0;
        const bool beforeTheRead = refusal.part == 0 && refusal.day < read.firstDay;
        if (!met && (completed || beforeTheRead)) {
            held = refusals.erase(held);
            changed = true;
        } else {
            ++held;
        }
    }
    if (found.heldBack && refusals.emplace(found.heldBack, Held{tools::FirstFailure(), 0, 0, false}).second) {
        changed = true;
    }
    if (refusals.empty()) days_.erase(key);
    return !changed || save(there, why);
}

bool RefusedDays::firstSayingGivenUp(const Table& table, const protocol::Refusal& refusal) {
    const auto found = days_.find(keyOf(table));
    if (found == days_.end()) return false;
    const auto held = found->second.find(refusal);
    if (held == found->second.end() || held->second.givenUpSaid) return false;
    held->second.givenUpSaid = true;
    return true;
}

bool RefusedDays::save(const tools::ClockBound& there, std::string& why) const {
    std::ostringstream text;
    text << kHeader << "\n";
    for (const auto& [key, refusals] : days_) {
        for (const auto& [refusal, held] : refusals) {
            text << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key) << " " << refusal.day
                 << " " << (held.since ? held.since->wallTime(there) : held.fileTime);
            if (refusal.part != 0) text << " " << refusal.part;
            text << "\n";
        }
    }
    if (tools::replaceFile(path_, text.str())) return true;
    why = "Can't write the refused days to " + path_ + ": " + std::strerror(errno) +
          ". A restart would count their day of passes afresh";
    return false;
}

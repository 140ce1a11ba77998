#include "refuseddays.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "clock/calendardays.h"
#include "platform.h"
#include "utils.h"

namespace {

const char kHeader[] =
    "# idSchet serial table day first-refusal [part [said]] (Unix seconds; part: the part of a read not by day "
    "refused, 0 for a day read whole; said: 1 once its give-up was said)\n";

}  // namespace

RefusedDays::RefusedDays(std::string path, tools::TrustedDate& date, Report report)
    : file_(std::move(path), kHeader, "the refused days", tools::dayText, report),
      date_(date),
      report_(std::move(report)) {}

std::string RefusedDays::pathFor(const std::string& dbPath, const std::string& portNumber) {
    return tools::besideDataBase(dbPath, "Pollworker_id" + portNumber + ".refuseddays");
}

void RefusedDays::load() {
    days_.clear();
    for (const tools::DayLedgerFile::Line& line : file_.read()) parseLine(line);
    file_.sayLeftOut();
}

// A line names its refusal by its first four numbers and its part; one
// whose refusal cannot be read is left out. A first refusal or a mark that
// cannot be read costs the day nothing but its day of passes so far.
void RefusedDays::parseLine(const tools::DayLedgerFile::Line& line) {
    std::vector<std::optional<long>> numbers;
    std::istringstream words(line.text);
    for (std::string word; words >> word;) {
        long number = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
        numbers.push_back(error == std::errc() && end == word.data() + word.size() ? std::optional<long>(number)
                                                                                    : std::nullopt);
    }
    const auto known = [&](std::size_t n) { return n < numbers.size() && numbers[n]; };
    // A day is known by its local midnight.
    if (!known(0) || !known(1) || !known(2) || !known(3) || *numbers[3] <= 0 ||
        tools::localMidnightAfter(*numbers[3], 0) != *numbers[3] || (numbers.size() >= 6 && (!known(5) || *numbers[5] < 0)))
        return file_.leftOut(line.number);
    const Table table{static_cast<int>(*numbers[0]), static_cast<int>(*numbers[1]), static_cast<int>(*numbers[2])};
    const protocol::Refusal refusal{*numbers[3], numbers.size() >= 6 ? static_cast<int>(*numbers[5]) : 0};
    Held held{std::nullopt, 0, line.number, known(6) && *numbers[6] != 0};
    std::string damage;
    if (numbers.size() < 5) damage = "it is cut before its first refusal";
    else if (!known(4) || *numbers[4] <= 0) damage = "its first refusal is no time";
    else if (numbers.size() > 7) damage = "words after its fields";
    else if (numbers.size() == 7 && !known(6)) damage = "its mark of the give-up said is no number";
    if (damage.empty()) {
        held.fileTime = *numbers[4];
    } else {
        held.since = tools::FirstFailure();
        file_.damagedLine(line, refusal.day, damage, "its day of passes counts from now");
    }
    days_[keyOf(table)][refusal] = held;
}

void RefusedDays::keepOnly(const std::list<Schet>& meters) {
    std::set<std::pair<int, int>> onThePort;
    for (const Schet& meter : meters) onThePort.emplace(meter.idSchet, meter.serial);
    std::set<std::pair<int, int>> gone;
    for (auto at = days_.begin(); at != days_.end();) {
        const std::pair<int, int> meter{std::get<0>(at->first), std::get<1>(at->first)};
        if (onThePort.count(meter) != 0) {
            ++at;
            continue;
        }
        gone.insert(meter);
        at = days_.erase(at);
    }
    if (gone.empty()) return;
    report_("The refused days of " + std::to_string(gone.size()) + (gone.size() == 1 ? " meter" : " meters") +
                " no longer on the port are dropped from " + file_.path(),
            tools::MSG_INFO);
    save();
}

void RefusedDays::takeUp() {
    if (!date_.reached()) return;
    for (auto& [key, refusals] : days_) {
        for (auto held = refusals.begin(); held != refusals.end();) {
            const protocol::Refusal& refusal = held->first;
            if (held->second.since) {
                ++held;
            } else if (date_.unreached(refusal.day)) {
                file_.dateAhead(held->second.line, "the refused day", refusal.day, date_, "the record is left out");
                held = refusals.erase(held);
            } else {
                held->second.since = file_.firstFailure(held->second.line, refusal.day, held->second.fileTime, date_);
                ++held;
            }
        }
    }
    file_.sayCountedFromNow();
    // Left in the file, what cannot be would count from now at every start.
    if (file_.rewritten()) save();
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

void RefusedDays::carryToTheEdge(const Table& table, long edge) {
    const auto found = days_.find(keyOf(table));
    if (found == days_.end()) return;
    Refusals& refusals = found->second;
    // The earliest first refusal of the dates the edge moved past; one said
    // given up was passed over, and the read went on past it.
    std::optional<tools::FirstFailure> earliest;
    bool changed = false;
    for (auto held = refusals.begin(); held != refusals.end();) {
        const protocol::Refusal& refusal = held->first;
        if (refusal.part != 0 || refusal.day >= edge) {
            ++held;
            continue;
        }
        const std::optional<tools::FirstFailure>& since = held->second.since;
        if (!held->second.givenUpSaid && since &&
            (!earliest || since->failingSeconds() > earliest->failingSeconds())) {
            earliest = since;
        }
        held = refusals.erase(held);
        changed = true;
    }
    if (earliest) refusals.emplace(protocol::Refusal{edge, 0}, Held{earliest, 0, 0, false, true});
    if (refusals.empty()) days_.erase(found);
    if (changed) save();
}

void RefusedDays::note(const Table& table, const protocol::RefusedDay& found, const Read& read) {
    const Key key = keyOf(table);
    Refusals& refusals = days_[key];
    const bool completed = read.stored && !found.heldBack && found.cutShort == 0;
    // Whether the read got past the day without its refusal.
    const auto readPast = [&](long day) {
        return (found.heldBack && found.heldBack.part == 0 && found.heldBack.day > day) || found.cutShort > day;
    };
    bool changed = false;
    for (auto held = refusals.begin(); held != refusals.end();) {
        const protocol::Refusal& refusal = held->first;
        const bool met = refusal == found.heldBack || found.passedOver.count(refusal) != 0;
        const bool beforeTheRead = refusal.part == 0 && refusal.day < read.firstDay;
        if (!met && (completed || beforeTheRead || (held->second.carried && readPast(refusal.day)))) {
            held = refusals.erase(held);
            changed = true;
            continue;
        }
        if (met) held->second.carried = false;
        ++held;
    }
    if (found.heldBack) {
        changed = refusals.emplace(found.heldBack, Held{tools::FirstFailure(), 0, 0, false}).second || changed;
    }
    if (refusals.empty()) days_.erase(key);
    if (changed) save();
}

bool RefusedDays::firstSayingGivenUp(const Table& table, const protocol::Refusal& refusal) {
    const auto found = days_.find(keyOf(table));
    if (found == days_.end()) return false;
    const auto held = found->second.find(refusal);
    if (held == found->second.end() || held->second.givenUpSaid) return false;
    held->second.givenUpSaid = true;
    save();
    return true;
}

// A first refusal not taken up yet is written as the file gave it; the
// others counted back from the latest any clock shows.
void RefusedDays::save() {
    const long latest = date_.latestShown();
    std::ostringstream text;
    for (const auto& [key, refusals] : days_) {
        for (const auto& [refusal, held] : refusals) {
            text << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key) << " " << refusal.day
                 << " " << (held.since ? held.since->wallTime(latest) : held.fileTime);
            if (refusal.part != 0 || held.givenUpSaid) text << " " << refusal.part;
            if (held.givenUpSaid) text << " 1";
            text << "\n";
        }
    }
    // The record of the date first, as every ledger writes it.
    date_.keep();
    file_.write(text.str());
}

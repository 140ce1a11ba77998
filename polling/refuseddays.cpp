#include "refuseddays.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "replacefile.h"

namespace {

const char* const kHeader = "# idSchet serial table day first-refusal (Unix seconds)";

}  // namespace

RefusedDays::RefusedDays(std::string path) : path_(std::move(path)) {}

std::string RefusedDays::pathFor(const std::string& dbPath, const std::string& portNumber) {
    const std::string::size_type slash = dbPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : dbPath.substr(0, slash);
    return directory + "/Pollworker_id" + portNumber + ".refuseddays";
}

bool RefusedDays::load(std::string& why) {
    days_.clear();
    std::ifstream in(path_);
    if (!in) {
        if (errno == ENOENT) return true;
        why = "Can't read the refused days from " + path_ + ": " + std::strerror(errno);
        return false;
    }
    int bad = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Table table;
        Day day;
        std::string rest;
        if (fields >> table.idSchet >> table.serial >> table.table >> day.day >> day.since && !(fields >> rest)) {
            days_[keyOf(table)] = day;
        } else {
            ++bad;
        }
    }
    if (in.bad()) {
        why = "Can't read the refused days from " + path_ + ": " + std::strerror(errno);
        return false;
    }
    if (bad == 0) return true;
    why = std::to_string(bad) + " lines of " + path_ + " are no refused day and are left out";
    return false;
}

std::optional<RefusedDays::Day> RefusedDays::of(const Table& table) const {
    const auto found = days_.find(keyOf(table));
    if (found == days_.end()) return std::nullopt;
    return found->second;
}

bool RefusedDays::note(const Table& table, long heldBack, long now, std::string& why) {
    const Key key = keyOf(table);
    const auto found = days_.find(key);
    if (heldBack == 0) {
        if (found == days_.end()) return true;
        days_.erase(found);
    } else if (found != days_.end() && found->second.day == heldBack) {
        return true;
    } else {
        days_[key] = Day{heldBack, now, false};
    }
    return save(why);
}

bool RefusedDays::firstSayingGivenUp(const Table& table) {
    const auto found = days_.find(keyOf(table));
    if (found == days_.end() || found->second.givenUpSaid) return false;
    found->second.givenUpSaid = true;
    return true;
}

bool RefusedDays::save(std::string& why) const {
    std::ostringstream text;
    text << kHeader << "\n";
    for (const auto& [key, day] : days_) {
        text << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key) << " " << day.day << " "
             << day.since << "\n";
    }
    if (tools::replaceFile(path_, text.str())) return true;
    why = "Can't write the refused days to " + path_ + ": " + std::strerror(errno) +
          ". A restart would count their day of passes afresh";
    return false;
}

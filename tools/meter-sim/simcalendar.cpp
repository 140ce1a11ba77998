#include "simcalendar.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace metersim {

std::tm localOf(long t) {
    const std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    return f;
}

namespace {

// mktime chooses between the two readings of a repeated clock time by what
// it converted last: both are tried, and the earlier that shows the date
// (and, when exact, the clock time) is taken.
std::optional<long> earliestShowing(const std::tm& wanted, bool exact) {
    std::optional<long> first;
    for (int summer : {0, 1}) {
        std::tm f = wanted;
        f.tm_isdst = summer;
        const std::time_t t = std::mktime(&f);
        const std::tm shown = localOf(static_cast<long>(t));
        if (shown.tm_year != wanted.tm_year || shown.tm_mon != wanted.tm_mon || shown.tm_mday != wanted.tm_mday) {
            continue;
        }
        if (exact && (shown.tm_hour != wanted.tm_hour || shown.tm_min != wanted.tm_min)) continue;
        first = first ? std::min(*first, static_cast<long>(t)) : static_cast<long>(t);
    }
    return first;
}

// t's date stepped by `dates`, at 00:00.
std::tm dateAfter(long t, int dates) {
    // Stepped at noon, which every date shows once.
    std::tm f = localOf(t);
    f.tm_mday += dates;
    f.tm_hour = 12;
    f.tm_min = f.tm_sec = 0;
    f.tm_isdst = -1;
    std::mktime(&f);
    f.tm_hour = 0;
    return f;
}

// What the C library answers of a date depends on the zone and the date
// alone, and each answer costs several mktime searches: a simulated meter
// rebuilt at every pass of a test asked the same thousands again. So each
// is worked out once, keyed by the zone (TZ), the date t shows and the
// question asked of it.
enum class Question { MidnightDatesAfter, ClockMinute, SummerUnderOffset };

class DateAnswers {
public:
    template <class Work>
    std::optional<long> of(long t, Question question, long detail, Work work) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const char* zone = std::getenv("TZ");
        const std::tm date = localOf(t);
        const Key key{zone != nullptr, zone ? zone : "", date.tm_year, date.tm_mon, date.tm_mday, question, detail};
        const auto known = known_.find(key);
        if (known != known_.end()) return known->second;
        // A meter simulated for months keeps its answers for thousands of
        // days at most.
        if (known_.size() >= kKept) known_.clear();
        return known_[key] = work();
    }

private:
    static constexpr std::size_t kKept = 100000;
    using Key = std::tuple<bool, std::string, int, int, int, Question, long>;
    std::mutex mutex_;
    std::map<Key, std::optional<long>> known_;
};

DateAnswers& answers() {
    static DateAnswers instance;
    return instance;
}

}  // namespace

long midnightDatesAfter(long t, int dates) {
    return answers()
        .of(t, Question::MidnightDatesAfter, dates, [&] { return earliestShowing(dateAfter(t, dates), false); })
        .value_or(t);
}

long localMidnight(long t) { return midnightDatesAfter(t, 0); }

long nextMidnight(long midnight) { return midnightDatesAfter(midnight, 1); }

std::optional<long> clockTimeOnDate(long t, long seconds) {
    // Seconds past the minute are not asked of the clock.
    return answers().of(t, Question::ClockMinute, seconds / 60, [&] {
        std::tm wanted = dateAfter(t, 0);
        wanted.tm_hour = static_cast<int>(seconds / 3600);
        wanted.tm_min = static_cast<int>(seconds / 60 % 60);
        return earliestShowing(wanted, true);
    });
}

// The same for every moment of a date that shows the same offset.
bool summerTimeAt(long t) {
    const long offset = localOf(t).tm_gmtoff;
    const auto summer = [t, offset]() -> std::optional<long> {
        // Looked at every three days: no season is that short.
        constexpr long kStep = 3 * 86400L;
        constexpr long kYear = 366 * 86400L;
        bool lowerBefore = false;
        for (long back = kStep; back <= kYear && !lowerBefore; back += kStep)
            lowerBefore = localOf(t - back).tm_gmtoff < offset;
        if (!lowerBefore) return 0;
        for (long ahead = kStep; ahead <= kYear; ahead += kStep) {
            if (localOf(t + ahead).tm_gmtoff < offset) return 1;
        }
        return 0;
    };
    return answers().of(t, Question::SummerUnderOffset, offset, summer).value_or(0) != 0;
}

std::optional<long> shownMoment(const std::tm& fields, std::optional<bool> summer) {
    // mktime gives each showing of a repeated hour under one of the two
    // tm_isdst values, whichever it marks summer.
    std::vector<long> showings;
    for (int isdst : {0, 1}) {
        std::tm attempt = fields;
        attempt.tm_isdst = isdst;
        const std::time_t t = std::mktime(&attempt);
        if (t == static_cast<std::time_t>(-1) || attempt.tm_isdst != isdst || attempt.tm_hour != fields.tm_hour ||
            attempt.tm_min != fields.tm_min || attempt.tm_mday != fields.tm_mday) {
            continue;
        }
        showings.push_back(static_cast<long>(t));
    }
    std::sort(showings.begin(), showings.end());
    if (summer) {
        for (long t : showings)
            if (summerTimeAt(t) == *summer) return t;
    }
    if (!showings.empty()) return showings.front();
    std::tm guess = fields;
    guess.tm_isdst = -1;
    const std::time_t t = std::mktime(&guess);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<long>(t);
}

}  // namespace metersim

/*
 * Turns the meter's registers into the host's lists of records: half-hour profile values, billing
 * and current readings, instantaneous values and events. The public getters run their bodies
 * through guarded, read registers with readRegister and gather rows in a local list, so a failed
 * read hands over no half-built day. The profile and billing getters walk days from oldest to
 * newest and let refusedDay, started first with the same from, decide whether a refused or failed
 * day ends the read. Times are compared with the meter's clock, not the host's. Null stands for a
 * failed or wholly refused read, an empty list for nothing new.
 */
#include <cmath>
#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "nik.h"
#include "utils.h"

namespace protocol {

namespace {

using tools::Converter;

// In seconds, like the times it is added to.
constexpr long kHalfHour = 1800;
// A profile day register's values: the half hours of the clock from 00:00 to 23:30.
constexpr int kClockHalfHours = 48;
// Three date bytes and 48 two-byte values: 3 + 48 * 2 = 99. The value loop indexes up to byte 98,
// so blockOf must have checked this size first.
constexpr std::size_t kProfileDayBytes = 99;
// Three date bytes, then a four-byte counter in bytes 3 to 6.
constexpr std::size_t kBillingDayBytes = 7;
// Marks a half hour without a value; it is skipped rather than stored as 65.535.
constexpr unsigned kNoValue = 0xFFFF;

// Builds the logical name of a register: name(1, ".29.0.", 5) gives "1.0.1.29.0.5". The middle
// part must bring its own dots at both ends.
std::string name(int c, const char* middle, int d) {
    return "1.0." + std::to_string(c) + middle + std::to_string(d);
}

// Seconds east of UTC at time t, in the process's time zone, so 7200 for UTC+2. The offset is
// taken at t itself because summer time changes it. getDGr only logs it; no day count depends on
// it.
long gmtOffset(long t) {
    std::time_t time = t;
    std::tm local{};
    localtime_r(&time, &local);
    return local.tm_gmtoff;
}

// A register's text with a decimal comma, as a number.
float decimalText(const std::string& text) {
    std::string value = text;
    // Only the first comma is replaced: "12,5" becomes "12.5", and a text without a comma is
    // passed on as it is.
    std::size_t comma = value.find(',');
    if (comma != std::string::npos) value[comma] = '.';
    return Converter::StrToFloat(value);
}

// One event log to read: its register, how its records are laid out, and the event code its rows
// get. For Extended the code is the first of three, as the record's flags add 0, 1 or 2 to it.
struct EventLog {
    const char* logicalName;
    enum Layout { Six, Seven, Extended } layout;
    int code;
};

// The order matters: getDJournal numbers the logs by their place here and hands that number to
// refusedDay. The two Extended logs start at 109 and 112, so their three codes each do not
// overlap.
const EventLog kEventLogs[] = {
    {"0.0.140.0.7.0", EventLog::Six, 100},  {"0.0.140.0.13.0", EventLog::Six, 117},
    {"0.0.140.0.30.0", EventLog::Six, 255}, {"0.0.140.0.14.0", EventLog::Six, 20},
    {"0.0.140.0.16.0", EventLog::Six, 30},  {"0.0.96.70.5.0", EventLog::Six, 1},
    {"0.0.96.70.5.1", EventLog::Six, 2},    {"0.0.140.0.9.0", EventLog::Seven, 255},
    {"0.0.140.0.1.0", EventLog::Extended, 109}, {"0.0.140.0.1.1", EventLog::Extended, 112},
};

}  // namespace

// Reads the profile from the day of from up to the meter's today, register day by register day.
// Rows of earlier whole days are still returned when a later day stops the read, so the next read
// can go on from there.
std::list<DGR>* NIK::getDGr(long from) {
    // Called before guarded, so it also runs when a refused association keeps the body from
    // running.
    refusedDay.startRead(from);
    return guarded<DGR>([&]() -> std::unique_ptr<std::list<DGR>> {
        writeLog(*this, "Get profile data, LastCon = " + Converter::getDateTimeShortStr(from), tools::MSG_INFO);
        auto result = std::make_unique<std::list<DGR>>();
        // The half hour still running holds a partial value; it runs until it
        // has ended by the meter's clock too.
        long now = meterClock_.intervalsEndedBy();
        // Not even the first half hour wanted has ended: an empty list, with no register asked.
        if (from + kHalfHour > now) return result;
        // The meter numbers its days by its own date: day 1 is its today.
        long g = gmtOffset(from);
        // Days are counted as calendar dates, not as seconds divided by 86400, so a day of 23 or
        // 25 hours still counts as one. With from yesterday the difference is 1 and days is 2:
        // register day 2 is yesterday, day 1 today.
        long dayNow = tools::localDaysBetween(0, meterClock_.meterNow());
        long dayFrom = tools::localDaysBetween(0, from);
        long days = dayNow - dayFrom + 1;
        writeLog(*this, "NumProfileSet:" + std::to_string(days), tools::MSG_INFO);
        writeLog(*this, "tm_current->tm_gmtoff:" + std::to_string(g), tools::MSG_INFO);
        writeLog(*this, "tm_last->tm_gmtoff:" + std::to_string(g), tools::MSG_INFO);
        writeLog(*this, "days_current:" + std::to_string(dayNow), tools::MSG_INFO);
        writeLog(*this, "days_last:" + std::to_string(dayFrom), tools::MSG_INFO);
        bool dst = tools::inSummerTime(now);
        // A whole day of which the meter answered a register.
        bool anyDay = false;
        for (long d = days; d >= 1; --d) {
            std::list<DGR> day;
            bool answered = false;
            // Register day 1 is today, which is zero days back, hence d - 1.
            const long date = meterClock_.dayStart(static_cast<int>(d - 1));
            const DayOutcome read = readProfileDay(d, from, now, dst, day, answered);
            // Days run from oldest to newest, so what was gathered has no later day behind the one
            // that stopped the read. Without an answered whole day the result is null, not an
            // empty list.
            if (!refusedDay.goesOn(read, date)) return anyDay ? std::move(result) : nullptr;
            // The read may go on past a day that was not kept; its partial rows in day are dropped
            // here.
            if (read != DayOutcome::Kept) continue;
            result->splice(result->end(), day);
            anyDay = anyDay || answered;
        }
        if (!anyDay) return refusedEveryRegister("Get profile data");
        return result;
    });
}

// Fills day with the values of registers 1 to 4 for one register day. Rows may already stand in
// day when Failed or Refused is returned, so the caller must use them only on Kept. Kept with no
// rows is possible.
DayOutcome NIK::readProfileDay(long d, long from, long now, bool dst, std::list<DGR>& day,
                                 bool& answered) {
    for (int c = 1; c <= 4; ++c) {
        Read read = readRegister(name(c, ".29.0.", static_cast<int>(d)));
        // Must come before the test for data: a failed line and a passing refusal also carry no
        // data, and would otherwise pass for a register the meter does not have.
        if (std::optional<DayOutcome> end = dayEnd("Get profile data", d, read)) return *end;
        if (!read.data) continue;
        // Set before the date is looked at: a register with an empty date still counts as an
        // answer, so the read ends as nothing new instead of wholly refused.
        answered = true;
        std::optional<Bytes> b = blockOf(read, kProfileDayBytes);
        if (!b) {
            writeLog(*this, "Get profile data. Wrong profile register", tools::MSG_ERROR);
            return DayOutcome::Failed;
        }
        // The date is turned into a time by today's summer or standard setting, so for a day
        // across a clock change it may be an hour off midnight. Adding twelve hours below lands
        // between 11:00 and 13:00 of the right date, from which the true midnight is found.
        std::optional<long> start = dayStart(*b, dst);
        if (!start) continue;
        // The register's date, from its first moment: its 48 values are the
        // half hours the clock shows, one for both showings of an hour an
        // autumn change repeats, and none comes for a time a spring change
        // skips.
        const long date = tools::localMidnightAfter(*start + 12 * 3600, 0);
        // The whole register day ended before from, so the remaining registers of this day are
        // left unread too.
        if (tools::localMidnightAfter(date, 1) < from) break;
        for (int i = 1; i <= kClockHalfHours; ++i) {
            // Value i belongs to clock minute (i - 1) * 30: i = 1 is 00:00, i = 48 is 23:30
            // (minute 1410).
            const std::optional<long> slot = tools::localClockTime(date, (i - 1) * 30L);
            if (!slot) continue;
            const long t = *slot;
            if (t < from) continue;
            // A half hour still running is left for a later read, and those after it have not
            // ended either.
            if (t + kHalfHour > now) break;
            // High byte first, unlike the billing counters: bytes 01 F4 are 500, stored as 0.5.
            // Value 1 stands in bytes 3 and 4, right after the date.
            unsigned v = static_cast<unsigned>((*b)[2 * i + 1]) << 8 | (*b)[2 * i + 2];
            if (v == kNoValue) continue;
            DGR r;
            r.idFiders = idFiders_;
            r.DT = static_cast<int32_t>(t);
            r.Ind = i;
            r.Dr = c;
            r.VAL = static_cast<float>(v / 1000.0);
            r.rcode = 100;
            r.VAL_POKAZ = 0;
            if (verbose()) {
                toLog("d_gr. Inserting. IDFiders : " + Converter::ToString(r.idFiders) + " Ind : " +
                          Converter::ToString(r.Ind) + " Dr : " + Converter::ToString(r.Dr) + " Val : " +
                          Converter::ToString(r.VAL) + " DT: " + Converter::getDateTimeShortStr(r.DT),
                      tools::MSG_DEBUG);
            }
            day.push_back(r);
        }
    }
    return DayOutcome::Kept;
}

// Sorts a register read for the day loops. A refusal with object-undefined gives nothing here, so
// a meter lacking one register does not lose the whole day.
std::optional<DayOutcome> NIK::dayEnd(const char* getter, long d, const Read& read) {
    if (read.lineFailed) return DayOutcome::Failed;
    if (!read.refusedForNow()) return std::nullopt;
    writeLog(*this, std::string(getter) + ". Day " + std::to_string(d) + " refused with data-access-result " +
                        dataAccessResultText(*read.refusal) + ": the day is held back, or passed over once given up",
             tools::MSG_ERROR);
    return DayOutcome::Refused;
}

void NIK::logReading(const DAutoread& r) {
    // Leaves before the long text is built when the log level would not show it.
    if (!verbose()) return;
    toLog("d_Autoread. Inserting. IDFiders : " + Converter::ToString(r.idFiders) + " tp : " +
              Converter::ToString(r.tp) + " Dr : " + Converter::ToString(r.Dr) + " Zn1 : " +
              Converter::ToString(r.Zn1) + " Zn2 : " + Converter::ToString(r.Zn2) + " Zn3 : " +
              Converter::ToString(r.Zn3) + " Zn4 : " + Converter::ToString(r.Zn4) +
              " DT: " + Converter::getDateTimeShortStr(r.DT),
          tools::MSG_DEBUG);
}

// Reads the day-begin readings first, then the current ones, into one list; tp is 0 for the former
// and 1 for the latter.
std::list<DAutoread>* NIK::getDAutoread(long from) {
    refusedDay.startRead(from);
    return guarded<DAutoread>([&]() -> std::unique_ptr<std::list<DAutoread>> {
        toLog("Get billing data, LastCon = " + Converter::getDateTimeShortStr(from), tools::MSG_INFO);
        openIfClosed();
        auto result = std::make_unique<std::list<DAutoread>>();
        long now = meterClock_.meterNow();
        // Day d began d days before the meter's today, by its own date; the
        // days wanted begin at from or later.
        long firstDay = tools::localMidnightAfter(from, 0) == from ? from : tools::localMidnightAfter(from, 1);
        // Today is not counted, since the loop stops at d = 1, yesterday... With from at midnight
        // three days ago, days is 3; with from later than today's midnight it is -1 and no day is
        // read.
        long days = tools::localDaysBetween(firstDay, meterClock_.meterNow());
        bool dst = tools::inSummerTime(now);
        // A whole day of which the meter answered a register.
        bool anyDay = false;
        for (long d = days; d >= 1; --d) {
            std::list<DAutoread> day;
            bool answered = false;
            const long date = meterClock_.dayStart(static_cast<int>(d));
            const DayOutcome read = readBillingDay(d, from, now, dst, day, answered);
            if (!refusedDay.goesOn(read, date)) {
                // A failed line ends everything at once, as the current readings would need the
                // same line.
                if (read == DayOutcome::Failed) return anyDay ? std::move(result) : nullptr;
                // The current readings are still read after a refused day.
                break;
            }
            if (read != DayOutcome::Kept) continue;
            result->splice(result->end(), day);
            anyDay = anyDay || answered;
        }
        // Kept to tell afterwards whether getDCurrent added a row, which proves that the meter
        // answered something.
        std::size_t dayRows = result->size();
        if (!getDCurrent(*result)) {
            // The days before are whole; the current readings, today's, are
            // asked for again: the read is cut short on today.
            refusedDay.goesOn(DayOutcome::Failed, meterClock_.dayStart(0));
            return anyDay ? std::move(result) : nullptr;
        }
        // The current readings are appended only where the meter answered.
        if (!anyDay && result->size() == dayRows) return refusedEveryRegister("Get billing data");
        return result;
    });
}

// Builds one row per register group c from its registers t = 0 to 3. Register 0 must come first:
// its date dates the row and decides whether it is wanted. As with the profile, day is valid only
// on Kept.
DayOutcome NIK::readBillingDay(long d, long from, long now, bool dst, std::list<DAutoread>& day,
                                 bool& answered) {
    for (int c = 1; c <= 4; ++c) {
        DAutoread r;
        r.idFiders = idFiders_;
        // A placeholder until register 0 gives the date; a row that stays undated is not stored.
        r.DT = static_cast<int32_t>(now);
        r.Dr = c;
        r.tp = 0;
        float* zones[] = {&r.Zn1, &r.Zn2, &r.Zn3, &r.Zn4};
        bool dated = false;
        for (int t = 0; t <= 3; ++t) {
            Read read = readRegister(name(c, (".10." + std::to_string(t) + ".").c_str(), static_cast<int>(d)));
            if (std::optional<DayOutcome> end = dayEnd("Get billing data", d, read)) return *end;
            // Without register 0 there is no row. When a later one is missing, the row is kept
            // with the zones read so far.
            if (!read.data) break;
            answered = true;
            std::optional<Bytes> b = blockOf(read, kBillingDayBytes);
            if (!b) {
                writeLog(*this, "Get billing data. Wrong billing register", tools::MSG_ERROR);
                return DayOutcome::Failed;
            }
            if (t == 0) {
                std::optional<long> start = dayStart(*b, dst);
                // Leaving here keeps dated false, so no row is added, and the other three
                // registers are not asked for.
                if (!start || *start < from) break;
                r.DT = static_cast<int32_t>(*start);
                dated = true;
            }
            // Low byte first: 10 27 00 00 is 10000, stored as 100.00. The top byte is cast before
            // its shift because a value of 0x80 or more would not fit a signed int.
            std::uint32_t raw = (*b)[3] | (*b)[4] << 8 | (*b)[5] << 16 | static_cast<std::uint32_t>((*b)[6]) << 24;
            *zones[t] = static_cast<float>(raw / 100.0);
        }
        if (dated) {
            logReading(r);
            day.push_back(r);
        }
    }
    return DayOutcome::Kept;
}

// Rows gather in a list of their own and move over only at the end, so false leaves the caller's
// list as it was. A refused register is not a failure: it only ends its group.
bool NIK::getDCurrent(std::list<DAutoread>& list) {
    long now = meterClock_.meterNow();
    std::list<DAutoread> current;
    for (int c = 1; c <= 4; ++c) {
        DAutoread r;
        r.idFiders = idFiders_;
        r.DT = static_cast<int32_t>(now);
        r.tp = 1;
        // Means that no register of this group has answered yet; the first value read replaces it
        // with c, and a row still at -1 is dropped.
        r.Dr = -1;
        float* zones[] = {&r.Zn1, &r.Zn2, &r.Zn3, &r.Zn4};
        for (int t = 0; t <= 3; ++t) {
            Read read = readRegister(name(c, (".8." + std::to_string(t) + ".").c_str(), 255));
            if (read.lineFailed) return false;
            if (!read.data) break;
            const DlmsValue* v = read.value();
            if (!v || v->kind() != KIND_TEXT) {
                writeLog(*this, "Get billing data. Wrong current register", tools::MSG_ERROR);
                return false;
            }
            r.Dr = c;
            *zones[t] = decimalText(v->text());
        }
        if (r.Dr != -1) {
            logReading(r);
            current.push_back(r);
        }
    }
    list.splice(list.end(), current);
    return true;
}

// Gives one row of values as they stand now, so the start time is not used. A refused register
// leaves its field alone, but a failed line or a value of the wrong type discards the row.
std::list<DMultim>* NIK::getDMultim(long) {
    return guarded<DMultim>([&]() -> std::unique_ptr<std::list<DMultim>> {
        openIfClosed();
        DMultim r;
        r.idFiders = idFiders_;
        r.dt = static_cast<int32_t>(meterClock_.meterNow());
        float pf[3] = {0, 0, 0};
        bool pfRead[3] = {false, false, false};
        int answered = 0;
        struct Text {
            const char* logicalName;
            float* field;
        };
        // Each register is paired with the field it fills. The last three go to pf because the
        // record holds angles, not power factors.
        const Text texts[] = {{"1.0.21.7.0.0", &r.WA}, {"1.0.41.7.0.0", &r.WB}, {"1.0.61.7.0.0", &r.WC},
                              {"1.0.31.7.0.0", &r.IA}, {"1.0.51.7.0.0", &r.IB}, {"1.0.71.7.0.0", &r.IC},
                              {"1.0.32.7.0.0", &r.UA}, {"1.0.52.7.0.0", &r.UB}, {"1.0.72.7.0.0", &r.UC},
                              {"1.0.33.7.0.0", &pf[0]}, {"1.0.53.7.0.0", &pf[1]}, {"1.0.73.7.0.0", &pf[2]}};
        for (const Text& text : texts) {
            Read read = readRegister(text.logicalName);
            if (read.lineFailed) return nullptr;
            if (!read.data) continue;
            const DlmsValue* v = read.value();
            if (!v || v->kind() != KIND_TEXT) return nullptr;
            *text.field = decimalText(v->text());
            ++answered;
            // Finds by address whether the field just filled was a power factor. Without this mark
            // an unread factor of 0 would become an angle of 90 degrees.
            for (int p = 0; p < 3; ++p) pfRead[p] = pfRead[p] || text.field == &pf[p];
        }
        const std::pair<const char*, float*> angles[] = {{"1.0.33.7.0.1", &r.PHANGB}, {"1.0.73.7.0.1", &r.PHANGC}};
        for (const auto& angle : angles) {
            Read read = readRegister(angle.first);
            if (read.lineFailed) return nullptr;
            if (!read.data) continue;
            // These registers hold integers, not texts; an answer that is no integer ends the
            // read.
            std::optional<long long> n = read.value() ? read.value()->integer() : std::nullopt;
            if (!n) return nullptr;
            *angle.second = static_cast<float>(*n);
            ++answered;
        }
        // A meter that refused every register gave no values: no row of zeros.
        if (answered == 0) return refusedEveryRegister("Get instantaneous values");
        // Worked out from the values read, after both loops: current 5 and voltage 230 give 1.15.
        r.VAA = r.IA * r.UA / 1000;
        r.VAB = r.IB * r.UB / 1000;
        r.VAC = r.IC * r.UC / 1000;
        float* pfAngles[] = {&r.PFANGA, &r.PFANGB, &r.PFANGC};
        // The arc cosine is turned from radians into degrees: 0.5 gives 60, -1 gives 180. Outside
        // -1..1 it would be not a number.
        for (int p = 0; p < 3; ++p) {
            // A factor not read or outside -1..1 has no angle; the field stays 0.
            if (pfRead[p] && pf[p] >= -1 && pf[p] <= 1) *pfAngles[p] = static_cast<float>(std::acos(pf[p]) / (M_PI / 180));
        }
        if (verbose()) {
            auto f = [](float v) { return Converter::ToString(v); };
            toLog("d_Multim. Inserting. IDFiders : " + Converter::ToString(r.idFiders) + " ELM : " +
                      Converter::ToString(r.ELM) + " WA : " + f(r.WA) + " WB : " + f(r.WB) + " WC : " + f(r.WC) +
                      " VAA : " + f(r.VAA) + " VAB : " + f(r.VAB) + " VAC: " + f(r.VAC) + " Freq : " + f(r.FREQ) +
                      " IA : " + f(r.IA) + " IB : " + f(r.IB) + " IC : " + f(r.IC) + " UA : " + f(r.UA) +
                      " UB : " + f(r.UB) + " UC : " + f(r.UC) + " PFANGA : " + f(r.PFANGA) + " PFANGB : " +
                      f(r.PFANGB) + " PFANGC : " + f(r.PFANGC) + " PHANGB : " + f(r.PHANGB) + " PHANGC : " +
                      f(r.PHANGC) + " DT : " + Converter::getDateTimeShortStr(r.dt),
                  tools::MSG_DEBUG);
        }
        return std::make_unique<std::list<DMultim>>(1, r);
    });
}

// Reads each log in full and keeps the events from since on. Any failed line or wrong block drops
// the whole journal, so no log is stored without the others.
std::list<DJournal>* NIK::getDJournal(long from) {
    refusedDay.startRead(from);
    return guarded<DJournal>([&]() -> std::unique_ptr<std::list<DJournal>> {
        writeLog(*this, "Event journal. Requesting data", tools::MSG_INFO);
        // With no earlier read to go on from, only the last half hour by the meter's clock is
        // taken.
        long since = from != 0 ? from : meterClock_.meterNow() - kHalfHour;
        auto result = std::make_unique<std::list<DJournal>>();
        auto add = [&](long t, int code) {
            // An event exactly at since is kept.
            if (t < since) return;
            DJournal j;
            j.idFiders = idFiders_;
            j.dt = static_cast<int32_t>(t);
            j.IDSOB = code;
            if (verbose()) {
                toLog("d_Journal. Inserting. IDFiders : " + Converter::ToString(j.idFiders) + " idSob : " +
                          Converter::ToString(j.IDSOB) + " DT : " + Converter::getDateTimeShortStr(j.dt),
                      tools::MSG_DEBUG);
            }
            result->push_back(j);
        };
        bool answered = false;
        int part = 0;
        for (const EventLog& log : kEventLogs) {
            // Counted for every log, also those refused or empty, so the number depends only on
            // the log's place in the table.
            ++part;
            Read read = readRegister(log.logicalName);
            if (read.lineFailed) return nullptr;
            // A log left unread would never be asked again once the newer
            // events of the others are stored: the journal is read whole,
            // nothing stored, until the host gives that log up.
            if (read.refusedForNow()) {
                writeLog(*this, std::string("Event journal. Log ") + log.logicalName +
                                    " refused with data-access-result " + dataAccessResultText(*read.refusal) +
                                    ": the journal is held back, or the log passed over once its day is given up",
                         tools::MSG_ERROR);
                // The refused log is named by its part number, apart from the others, so giving it
                // up does not give up the rest.
                if (!refusedDay.goesOnPastRefusedPart(since, part)) return nullptr;
                continue;
            }
            if (!read.data) continue;
            answered = true;
            bool seven = log.layout != EventLog::Six;
            // Six-byte logs need 96 bytes, 16 records; the other two layouts need 98, which is 14
            // records of seven.
            std::optional<Bytes> b = blockOf(read, seven ? 98 : 96);
            if (!b) {
                writeLog(*this, "Event journal. Wrong event log", tools::MSG_ERROR);
                return nullptr;
            }
            if (log.layout == EventLog::Extended) {
                for (const EventStruct& e : ParseLogIventExt(*b, log.code)) add(e.time, e.code);
            } else {
                for (long t : ParseLogIvent(*b, seven)) add(t, log.code);
            }
        }
        // Logs that answered with no new events give an empty list; only when none answered is the
        // result null.
        if (!answered) return refusedEveryRegister("Event journal");
        return result;
    });
}

}  // namespace protocol

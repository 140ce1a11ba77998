/*
 * Answers queries about stored register readings, load profile, instantaneous values and events of
 * a feeder or a meter. List readers pass a statement and a matching fill function to readList,
 * while single-value readers take the first row through readRows and check whether there was one.
 * Where no register reading exists at the wanted time, one is derived by adding or subtracting the
 * profile energy between that time and a stored reading. Callers must tell a failure from missing
 * data, which is given as an empty list, nullopt, zero or -1 depending on the reader.
 */
#include <algorithm>

#include "dbman.h"
#include "dbman_readers_sql.h"
#include "utils.h"

namespace tools {
namespace {

// Half-hours of a 24-hour day, numbered from 1 in Ind.
constexpr int kIntervalsPerDay = 48;
// The 48 interval starts of a day and the start of the next day.
constexpr size_t kPaddedDay = 49;
// An interval with this rcode has no usable value: getGr leaves its slot at -1 and
// getAutoreadPlusGr reports -1 for it.
constexpr int kFlaggedInterval = 201;
// Registers and profile are stored in units a thousand times larger than those GetDayBegin and the
// zone readers return.
constexpr double kToWattHours = 1000.0;

// A float keeps about seven significant digits: 1234567.89 becomes 1234567.875. Sums are therefore
// made in double and narrowed last.
float single(const Statement& row, int column) { return static_cast<float>(row.getDouble(column)); }

// DT, Dr, Zn1..Zn4.
void fillAutoread(const Statement& row, DAutoread& reading) {
    // The rows carry neither idFiders nor tp; a reader that wants them in the record sets them
    // afterwards.
    reading.DT = row.getInt(0);
    reading.Dr = row.getInt(1);
    reading.Zn1 = single(row, 2);
    reading.Zn2 = single(row, 3);
    reading.Zn3 = single(row, 4);
    reading.Zn4 = single(row, 5);
}

// idFiders, DT, Ind, VAL.
void fillInterval(const Statement& row, DGR& interval) {
    interval.idFiders = row.getInt(0);
    interval.DT = row.getInt(1);
    interval.Ind = row.getInt(2);
    interval.VAL = single(row, 3);
}

// idFiders, DT, Ind, VAL, Dr.
void fillFeederInterval(const Statement& row, DGR& interval) {
    // The first four columns are those of fillInterval, so both layouts must change together.
    fillInterval(row, interval);
    interval.Dr = row.getInt(4);
    interval.rcode = row.getInt(5);
}

// dt and the eighteen values in record order.
void fillMultim(const Statement& row, DMultim& values) {
    values.dt = row.getInt(0);
    values.ELM = 1;
    // The order of these pointers is the order of the select list after dt: FREQ is seventh here
    // and column 7 there. Swapping two names would mix up values without any error.
    float* const fields[] = {&values.WA,     &values.WB,     &values.WC,     &values.VAA,    &values.VAB,
                             &values.VAC,    &values.FREQ,   &values.IA,     &values.IB,     &values.IC,
                             &values.UA,     &values.UB,     &values.UC,     &values.PFANGA, &values.PFANGB,
                             &values.PFANGC, &values.PHANGB, &values.PHANGC};
    int column = 1;
    for (float* field : fields) *field = single(row, column++);
}

void fillDayMultim(const Statement& row, DBMan::Multim& values) {
    values.dt = row.getInt(0);
    // The array follows selectDayMultim, IA first and FREQ last, and must not be longer than the
    // twelve columns after dt.
    for (size_t i = 0; i < values.values.size(); ++i) values.values[i] = row.getDouble(static_cast<int>(i) + 1);
}

void fillJournal(const Statement& row, DJournal& event) {
    event.dt = row.getInt(0);
    event.IDSOB = row.getInt(1);
}

// Zn1..Zn4 and DT of one reading.
struct Reading {
    // The zeros are no sign of a missing reading; callers look at the any flag of the read
    // instead.
    double zones[4] = {};
    long dt = 0;
};

void fillReading(const Statement& row, Reading& reading) {
    for (int i = 0; i < 4; ++i) reading.zones[i] = row.getDouble(i);
    reading.dt = row.getInt(4);
}

// Only the first four values are filled, and what follows them in ZoneValues stays zero.
DBMan::ZoneValues scaledZones(const Reading& reading) {
    DBMan::ZoneValues values{};
    for (int i = 0; i < 4; ++i) values[i] = reading.zones[i] * kToWattHours;
    return values;
}

}  // namespace

// The fill function fixes the record type, and rows keep the statement's order. Records gathered
// before a failure are dropped, so a short list is never passed off as complete.
template <class Record>
Read<std::list<Record>> DBMan::readList(sqlite3* db, const char* sql, const SqlValues& values,
                                        void (*fill)(const Statement&, Record&)) {
    std::list<Record> records;
    const Stepped read = readRows(db, sql, values, [&](const Statement& row) { fill(row, records.emplace_back()); });
    if (read.failed()) return read.failure();
    return records;
}

// Covers from up to but not including to, so neighbouring spans can be added without counting an
// interval twice. SQLite's total() gives 0.0 when no interval matches.
Read<double> DBMan::profileSum(sqlite3* db, int idSchet, int dr, long from, long to) {
    double sum = 0;
    const Stepped read = readRows(
        db, selectProfileSum, {idSchet, dr, from, to}, [&](const Statement& row) { sum = row.getDouble(0); }, true);
    if (read.failed()) return read.failure();
    return sum;
}

// ---- register readings of a feeder ------------------------------------------------------

Read<std::list<DAutoread>> DBMan::getLastAutoreadCount(int idFiders, int n, long notAfter, sqlite3* db) {
    // SQLite takes a negative limit as no limit, which would return the feeder's whole history.
    if (n <= 0) return std::list<DAutoread>();
    return readList(db, selectLastAutoreadCount, {idFiders, notAfter, n}, fillAutoread);
}

Read<std::list<DAutoread>> DBMan::getCurrentAutoreadCount(int idFiders, long notAfter, sqlite3* db) {
    Read<std::list<DAutoread>> readings =
        readList(db, selectCurrentAutoreadCount, {idFiders, notAfter}, fillAutoread);
    if (!readings) return readings;
    for (DAutoread& reading : *readings) {
        // The statement selects by these two values but does not return them, so they are put in
        // here.
        reading.idFiders = idFiders;
        reading.tp = 1;
    }
    return readings;
}

// Both ends are included, and fixed and current readings come mixed in time order.
Read<std::list<DAutoread>> DBMan::getAutoread(int idFiders, long from, long to, sqlite3* db) {
    return readList(db, selectAutoreadRange, {idFiders, from, to}, fillAutoread);
}

// Counts distinct times, not rows: four channels read at two times give 2.
Read<int> DBMan::getCountAutoread(int idFiders, long notAfter, sqlite3* db) {
    int count = 0;
    const Stepped read = readRows(
        db, selectCountAutoread, {idFiders, notAfter}, [&](const Statement& row) { count = row.getInt(0); }, true);
    if (read.failed()) return read.failure();
    return count;
}

// ---- registers of a meter's channel -----------------------------------------------------

Read<double> DBMan::GetDayBegin(int idSchet, int dr, long t, sqlite3* db) {
    // Zero means no time was given and is answered like a missing reading.
    if (t == 0) return -1.0;
    Reading fixed;
    const Stepped found = readRows(
        db, selectFixedReadingUpTo, {idSchet, dr, t}, [&](const Statement& row) { fillReading(row, fixed); }, true);
    if (found.failed()) return found.failure();
    if (found.any) {
        // With a reading of 100.0 and four half-hours of 0.5 up to t, the result is (100.0 + 2.0)
        // * 1000 = 102000. A reading taken exactly at t has an empty span, and the sum is 0.
        const Read<double> sum = profileSum(db, idSchet, dr, fixed.dt, t);
        if (!sum) return sum;
        return (fixed.zones[0] + *sum) * kToWattHours;
    }
    // No reading before t: count back from the current reading after it.
    Reading current;
    const Stepped after = readRows(
        db, selectNewestCurrentReadingFrom, {idSchet, dr, t}, [&](const Statement& row) { fillReading(row, current); },
        true);
    if (after.failed()) return after.failure();
    if (!after.any) return -1.0;
    const Read<double> sum = profileSum(db, idSchet, dr, t, current.dt);
    if (!sum) return sum;
    const double value = (current.zones[0] - *sum) * kToWattHours;
    // A current reading of 110.0 with 4.0 used since t gives 106000. If more was summed than the
    // register shows, as with 3.0 and 5.0, the current reading itself is returned, 3000 here.
    return value < 0 ? current.zones[0] * kToWattHours : value;
}

// Looks only forward from t, unlike GetDayBegin, and takes a fixed or a current reading, whichever
// comes first; at equal times the order by tp puts the fixed one first.
Read<std::optional<DBMan::ZoneValues>> DBMan::GetDayBeginWithZN(int idSchet, int dr, long t, sqlite3* db) {
    if (t == 0) return std::nullopt;
    Reading next;
    const Stepped found = readRows(
        db, selectEarliestReadingFrom, {idSchet, dr, t}, [&](const Statement& row) { fillReading(row, next); }, true);
    if (found.failed()) return found.failure();
    if (!found.any) return std::nullopt;
    // Only a reading taken at t itself gives the values of all four zones.
    if (next.dt == t) return scaledZones(next);
    const Read<double> sum = profileSum(db, idSchet, dr, t, next.dt);
    if (!sum) return sum.failure();
    // A reading of 50.0 with intervals of 0.4 and 0.6 since t gives 49000. The profile is not
    // split by zone, so the zones stay zero, and a negative result counts as no data.
    const double value = (next.zones[0] - *sum) * kToWattHours;
    if (value < 0) return std::nullopt;
    return ZoneValues{value, 0, 0, 0, 0};
}

Read<std::optional<DBMan::ZoneValues>> DBMan::GetCurrentWithZN(int idSchet, int dr, long notAfter, sqlite3* db,
                                                                long* dt) {
    // A seek each; one statement taking the later of the two sorted them in
    // temporary trees at many times the cost.
    Reading current;
    const Stepped currentFound =
        readRows(db, selectNewestCurrentReadingUpTo, {idSchet, dr, notAfter},
                 [&](const Statement& row) { fillReading(row, current); }, true);
    if (currentFound.failed()) return currentFound.failure();
    // Looked up even when a current reading was found, since the fixed one may be later.
    Reading fixed;
    const Stepped fixedFound = readRows(
        db, selectFixedReadingUpTo, {idSchet, dr, notAfter}, [&](const Statement& row) { fillReading(row, fixed); },
        true);
    if (fixedFound.failed()) return fixedFound.failure();
    if (!currentFound.any && !fixedFound.any) return std::nullopt;
    // The current reading is the fresher of the two taken at the same time.
    const Reading& newest = !fixedFound.any || (currentFound.any && current.dt >= fixed.dt) ? current : fixed;
    // The caller's time is written only when a reading is returned; otherwise it keeps its old
    // value.
    if (dt) *dt = newest.dt;
    return scaledZones(newest);
}

Read<std::optional<std::list<DGR>>> DBMan::getAutoreadPlusGr(int idSchet, int dr, long t, sqlite3* db) {
    const Read<double> dayBegin = GetDayBegin(idSchet, dr, t, db);
    if (!dayBegin) return dayBegin.failure();
    // The exact comparison works because GetDayBegin returns this mark as a literal.
    if (*dayBegin == -1.0) return std::nullopt;
    double reg = *dayBegin / kToWattHours;
    std::list<DGR> registers;
    // The statement includes its upper bound, so the row at the next midnight comes too and gives
    // the closing register value.
    const Stepped read = readRows(db, selectProfileOfDay, {idSchet, dr, t, Converter::AddDay(t)}, [&](const Statement& row) {
        DGR& entry = registers.emplace_back();
        entry.DT = row.getInt(3);
        if (row.getInt(2) == kFlaggedInterval) {
            // The energy of a flagged interval is not added, so the next entry continues from the
            // register value before it.
            entry.VAL = -1.0f;
        } else {
            // Stored before the interval's own energy is added: from 10.0 with intervals of 0.5
            // and 0.3, the first two entries are 10.0 and 10.5, and a third would be 10.8.
            entry.VAL = static_cast<float>(reg);
            reg += row.getDouble(0);
        }
    });
    if (read.failed()) return read.failure();
    // Without rows there is no last entry to take the padding time from, and back() on an empty
    // list is undefined.
    if (!read.any) return registers;
    DGR padding;
    // Padding repeats the last time and keeps the default values of DGR. A list already longer
    // than 49 is not shortened.
    padding.DT = registers.back().DT;
    while (registers.size() < kPaddedDay) registers.push_back(padding);
    return registers;
}

// The value is returned as stored, without the factor of 1000, and dt may be null.
Read<double> DBMan::GetLast30Autoread(int idSchet, int dr, long notAfter, sqlite3* db, long* dt) {
    double value = -1.0;
    long time = 0;
    const Stepped read = readRows(
        db, selectNewestInterval, {idSchet, dr, notAfter},
        [&](const Statement& row) {
            value = row.getDouble(0);
            time = row.getInt(1);
        },
        true);
    if (read.failed()) return read.failure();
    if (!read.any) return -1.0;
    if (dt) *dt = time;
    return value;
}

// ---- instantaneous values ---------------------------------------------------------------

Read<std::list<DBMan::Multim>> DBMan::getDayMultim(int idSchet, int, long t, long notAfter, sqlite3* db) {
    // Up to the next local midnight, which is not always a day of 86400 s away.
    const long end = std::min(Converter::AddDay(Converter::EmptyTime(t)), notAfter);
    // The span leaves out t and includes its end, so a value at midnight belongs to the day it
    // closes. A notAfter before t gives an empty list.
    return readList(db, selectDayMultim, {idSchet, t, end}, fillDayMultim);
}

Read<std::list<DMultim>> DBMan::getMultim(int idFiders, long from, long to, sqlite3* db) {
    Read<std::list<DMultim>> rows = readList(db, selectMultimRange, {idFiders, from, to}, fillMultim);
    if (rows)
        for (DMultim& row : *rows) row.idFiders = idFiders;
    return rows;
}

Read<std::optional<DMultim>> DBMan::getLastMultim(int idFiders, long notAfter, sqlite3* db) {
    DMultim newest;
    const Stepped read = readRows(
        db, selectLastMultim, {idFiders, notAfter}, [&](const Statement& row) { fillMultim(row, newest); }, true);
    if (read.failed()) return read.failure();
    if (!read.any) return std::nullopt;
    newest.idFiders = idFiders;
    return newest;
}

// ---- load profile -----------------------------------------------------------------------

Read<std::optional<DBMan::DayProfile>> DBMan::getGr(int idSchet, int dr, long t, sqlite3* db) {
    DayProfile day;
    // Slots no usable interval fills keep -1, which tells them from a measured zero.
    day.fill(-1.0);
    // The day ends before the same local time a calendar day later, 23 or 25
    // hours away when daylight saving changes.
    const long lastSecond = Converter::AddDay(t) - 1;
    const Stepped read = readRows(db, selectProfileOfDay, {idSchet, dr, t, lastSecond}, [&](const Statement& row) {
        const int ind = row.getInt(1);
        // Ind 1 goes to slot 0 and Ind 48 to slot 47; the range check keeps any other number from
        // writing outside the array. If an Ind occurs twice, the later row wins.
        if (row.getInt(2) != kFlaggedInterval && ind >= 1 && ind <= kIntervalsPerDay) day[ind - 1] = row.getDouble(0);
    });
    if (read.failed()) return read.failure();
    // Nullopt means no rows at all; a day whose rows are all flagged is returned filled with -1.
    if (!read.any) return std::nullopt;
    return day;
}

// The end is excluded, and Dr is set from the argument because the statement does not return it.
Read<std::list<DGR>> DBMan::getGr(int idSchet, int dr, long from, long to, sqlite3* db) {
    Read<std::list<DGR>> intervals = readList(db, selectProfileRange, {idSchet, dr, from, to}, fillInterval);
    if (intervals)
        for (DGR& interval : *intervals) interval.Dr = dr;
    return intervals;
}

// VAL is the sum of the half-hours: Ind 1 and 2 make hour 1, Ind 3 and 4 hour 2. An hour with one
// half-hour stored still appears, with that half alone.
Read<std::list<DGR>> DBMan::getGr60(int idSchet, int dr, long from, long to, sqlite3* db) {
    Read<std::list<DGR>> hours = readList(db, selectProfileHours, {idSchet, dr, from, to}, fillInterval);
    if (hours)
        for (DGR& hour : *hours) hour.Dr = dr;
    return hours;
}

// Sorted by channel and then by time, so times start over with each channel.
Read<std::list<DGR>> DBMan::getDGr(int idFiders, long from, long to, sqlite3* db) {
    return readList(db, selectFeederProfile, {idFiders, from, to}, fillFeederInterval);
}

// ---- events -----------------------------------------------------------------------------

Read<std::list<DJournal>> DBMan::getJournal(int idSchet, long notAfter, sqlite3* db) {
    // Gives the newest 300 events at most, newest first.
    return readList(db, selectNewestJournal, {idSchet, notAfter}, fillJournal);
}

// Takes a feeder id, not a meter id, and runs oldest first; beyond 300 events the later ones are
// left out.
Read<std::list<DJournal>> DBMan::getJournal(int idFiders, long from, long to, sqlite3* db) {
    return readList(db, selectJournalRange, {idFiders, from, to}, fillJournal);
}

// Has no limit on events and excludes the start of the next day.
Read<std::list<DJournal>> DBMan::getDayJournal(int idSchet, sqlite3* db, long day) {
    return readList(db, selectDayJournal, {idSchet, day, Converter::AddDay(day)}, fillJournal);
}

// Not bound by the limit of 300, so the count can exceed the length of the list from getJournal.
Read<int> DBMan::getCountJournal(int idSchet, long notAfter, sqlite3* db) {
    int count = 0;
    const Stepped read = readRows(
        db, selectCountJournal, {idSchet, notAfter}, [&](const Statement& row) { count = row.getInt(0); }, true);
    if (read.failed()) return read.failure();
    return count;
}

// ---- the concentrator and its feeders ---------------------------------------------------

Read<std::string> DBMan::getASDU(sqlite3* db) { return getString(db, getAsdu); }

Read<std::string> DBMan::getMOXADescr(sqlite3* db) { return getString(db, getMOXAdescr); }

Read<std::string> DBMan::getMOXAName(sqlite3* db) { return getString(db, getMOXAname); }

// Gives -1 when no meter matches; if several share serial and type, the one with the lowest
// idSchet decides.
Read<int> DBMan::getFiderId(int serial, int idTypeSchet, sqlite3* db) {
    return getInt(db, selectFiderId, {serial, idTypeSchet});
}

}  // namespace tools

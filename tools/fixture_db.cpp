/*
 * Builds a metering data base for tests: the options become one SQL transaction, which is put
 * after a schema in a script and run by the sqlite3 shell. Reference rows and meters come first,
 * then the half-hour series feeder by feeder, then events. Running registers are carried through a
 * feeder's series, so its stored readings agree with the energy counted before them. Values are
 * formulas of feeder, channel and time, not random, so equal options give equal rows. Times go
 * through the C library's local calendar, so the process's time zone must be set before anything
 * is written.
 */
#include "fixture_db.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

// POSIX leaves the declaration of environ to the program; runShell hands it to the shell it
// starts.
extern char** environ;

namespace fixture {
namespace {

// Half an hour in seconds: the step of the profile and the unit in which the formulas below count
// time.
constexpr long kInterval = 1800;
constexpr int kChannels = 4;
constexpr int kRowsPerInsert = 400;
// Days are counted from 0, so the first day-begin reading of feeder 3 is that of the 32nd day.
constexpr int kFeeder3ReadingsFrom = 31;  // days
constexpr int kMeterReplacedAfter = 40;   // days
constexpr int kRcodeGood = 100;
constexpr int kRcodeFlagged = 201;
// Feeder 5 and meter 6 follow the last ids that writeMeters gives out in its detailed set (feeder
// 4, meter 5) and must stay clear of them.
constexpr int kUppdFeeder = 5;
constexpr int kUppdMeter = 6;

// Gathers rows into multi-row inserts, so the shell parses few statements.
// Each statement is written whole, so several can be filled at once.
class Inserts {
public:
    // Keeps a reference to the stream, which must outlive the object because the destructor still
    // writes to it.
    Inserts(std::ostream& out, std::string head) : out_(out), head_(std::move(head)) {}
    // Writes the last, partly filled statement. Rows may therefore reach the stream only when the
    // object's scope ends, and that has to happen before COMMIT is written.
    ~Inserts() { flush(); }
    Inserts(const Inserts&) = delete;
    Inserts& operator=(const Inserts&) = delete;

    // One row: the printf form of its parenthesised values.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // A row has to fit in 511 characters: vsnprintf cuts a longer one, which would lose its
        // closing parenthesis. Text values need their SQL quotes in the format.
        char row[512];
        va_list values;
        va_start(values, format);
        std::vsnprintf(row, sizeof row, format, values);
        va_end(values);
        statement_ += count_ == 0 ? head_ + " VALUES\n  " : ",\n  ";
        statement_ += row;
        // With 1000 rows the statements hold 400, 400 and 200, the last one written by the
        // destructor.
        if (++count_ == kRowsPerInsert) flush();
    }

private:
    void flush() {
        // An object that got no row writes nothing, since a head without values would be a syntax
        // error.
        if (count_ > 0) out_ << statement_ << ";\n";
        statement_.clear();
        count_ = 0;
    }

    std::ostream& out_;
    std::string head_;
    std::string statement_;
    int count_ = 0;
};

// Lets mktime carry a day number that is out of range: 31 January plus 1 becomes day 32 and comes
// back as 1 February. Negative steps work too; writeFeeder asks for the day before the first one.
Date dayAfter(const Date& date, int days) {
    std::tm parts{};
    parts.tm_year = date.year - 1900;
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day + days;
    parts.tm_hour = 12;  // clear of any daylight-saving change
    parts.tm_isdst = -1;
    std::mktime(&parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

bool sameDate(const Date& a, const Date& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

std::tm localParts(long t) {
    const std::time_t time = t;
    std::tm parts{};
    localtime_r(&time, &parts);
    return parts;
}

// Numbers the half-hours of the wall clock from 1 to 48: 00:00 gives 1, 12:30 gives 12 * 2 + 1 + 1
// = 26, 23:30 gives 48.
int intervalOfDay(long t) {
    const std::tm parts = localParts(t);
    return parts.tm_hour * 2 + parts.tm_min / 30 + 1;
}

// Tariff zone register (0 = Zn2, 1 = Zn3, 2 = Zn4) that counts an interval.
int tariffZone(long t) {
    // An interval is judged by the hour in which it starts. The hours from 23:00 to 07:00 match
    // neither test and fall through to 2.
    const int hour = localParts(t).tm_hour;
    if ((hour >= 7 && hour < 10) || (hour >= 17 && hour < 21)) return 0;
    if ((hour >= 10 && hour < 17) || (hour >= 21 && hour < 23)) return 1;
    return 2;
}

// Gives multiples of 0.125 from 0.125 to 3.625, which binary fractions hold exactly and "%.3f"
// prints without rounding, so sums can be compared exactly. Feeder 1, channel 1 at t = 0 gives
// 0.125 * (1 + 8) = 1.125.
double energy(int feeder, int dr, long t) { return 0.125 * (1 + ((t / kInterval) * 11 + feeder * 3 + dr * 5) % 29); }

struct FeederPlan {
    int id;
    bool gapDay;        // loses kGapDay and the early hours after it
    bool oddDay;        // has the oddities of kOddDay
    int readingsFrom;   // first day (counted from 0) with a day-begin reading
};

// Register state of one feeder: rows are channels (Dr minus 1), columns are zones as tariffZone
// numbers them. The total is summed on demand and so cannot drift from the zones.
struct Registers {
    double zones[kChannels][3];

    explicit Registers(int feeder) {
        for (int dr = 1; dr <= kChannels; ++dr) {
            // The start value shows where it belongs: feeder 2, channel 3 starts at 2300, split
            // into 1150, 575 and 575.
            const double base = 1000.0 * feeder + 100.0 * dr;
            zones[dr - 1][0] = base * 0.5;
            zones[dr - 1][1] = base * 0.25;
            zones[dr - 1][2] = base * 0.25;
        }
    }
    double total(int dr) const { return zones[dr - 1][0] + zones[dr - 1][1] + zones[dr - 1][2]; }
};

class Writer {
public:
    // The last poll falls on the last day of the span, hence days - 1; no interval that ends after
    // it is written.
    Writer(std::ostream& out, const Options& options)
        : out_(out),
          options_(options),
          start_(localMidnight(options.first)),
          lastPoll_(localTime(dayAfter(options.first, options.days - 1), kLastPollHour, kLastPollMinute)) {}

    void write() {
        // Zero plain meters is valid and selects the detailed set with its gaps and oddities; a
        // positive number selects that many uniform feeders instead.
        if (options_.days < 1 || options_.plainMeters < 0 || options_.plainEvents < 0)
            throw std::invalid_argument("fixture: bad options");
        // One transaction spares a disk sync per statement. As the shell stops at the first error,
        // COMMIT is then never reached and none of the rows stay.
        out_ << "BEGIN;\n";
        writeReferences();
        const bool plain = options_.plainMeters > 0;
        std::vector<FeederPlan> feeders;
        if (plain) {
            for (int f = 1; f <= options_.plainMeters; ++f) feeders.push_back({f, false, false, 0});
        } else {
            // Feeder 4 gets a meter and a port from writeMeters but is not listed here, so it has
            // no readings, profile or events.
            feeders = {{1, false, true, 0}, {2, true, false, 0}, {3, false, false, kFeeder3ReadingsFrom}};
        }
        writeMeters(plain);
        {
            // The three stay open together because writeFeeder mixes their rows; the block ends
            // them, and so writes their remainders, before the events begin.
            Inserts profile(out_, "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr)");
            Inserts readings(out_, "INSERT INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp)");
            Inserts multim(out_,
                           "INSERT INTO d_multim (idFiders, dt, ELM, WA, WB, WC, VAA, VAB, VAC, FREQ, IA, IB, IC, "
                           "UA, UB, UC, PFANGA, PFANGB, PFANGC, PHANGB, PHANGC)");
            for (const FeederPlan& feeder : feeders) writeFeeder(feeder, profile, readings, multim);
        }
        {
            // Needs its own block for the same reason: the last events have to be in the stream
            // before COMMIT.
            Inserts events(out_, "INSERT INTO d_Jurnal (idFiders, dt, IDSOB)");
            if (plain) writePlainEvents(events);
            else for (const FeederPlan& feeder : feeders) writeDailyEvents(feeder, events);
        }
        if (!plain) writeUppd();
        out_ << "COMMIT;\n";
    }

private:
    void writeReferences() {
        // The login is pasted between SQL quotes as it is, so it must not contain an apostrophe.
        // In t_uppd a row with isgroup 1 holds a group number in idFiders: the 5 there matches
        // idGR 5 in gr_sostav, which takes feeder 1 with sign 1 and feeder 2 with sign -1.
        out_ << "INSERT INTO sp_TypeSchet (idTypeSchet, NameTypeSchet) VALUES (1, 'SL7000'), (3, 'ZMD'), "
                "(8, 'A1800'), (2, 'NIK'), (4, 'ZMD_IEC'), (5, 'LZQJ'), (6, 'Elvin'), (7, 'A1140'), (9, 'EPQS'), "
                "(10, 'LZQM'), (11, 'ABBEAlpha1_1'), (12, 'ALPHA'), (13, 'Energo9'), (14, 'Mercury');\n"
                "INSERT INTO sp_GRCom (idGRCOM, NameGRCOM, Value) VALUES (1, '30 минут', 30);\n"
                "INSERT INTO sp_TypePort (idTypePort, NameTypePort) VALUES (1, 'RS'), (2, 'Ethernet');\n"
                "INSERT INTO t_SystemUSPD (idUSPD, NameUSPD, Descr, ASDU, MinSync, MaxSync, use101, DBType, "
                "idPorts, EType, last_update, modify_date) VALUES (1, 'УСПД Kestrova', 'ПС 110/10 кВ Северная', "
                "'7', 5, 300, 0, 0, 0, 1, "
             << lastPoll_ << ", " << start_
             << ");\n"
                "INSERT INTO t_SysParam (idParam, ParamName, Val, ParamDescr, ParamType) VALUES "
                "(1, 'DEFAULT_REQUEST_DEEP', '60', 'Глубина первого опроса, сут', 3), "
                "(2, 'DATABASE_DEEP', '0', 'Глубина хранения данных, сут', 3), "
                "(3, 'LOGS_DEEP', '30', 'Глубина хранения журналов, сут', 3), "
                "(10, 'PORTMODE', '0', 'Опрос счетчиков', 2), (11, 'PORTMODE', '1', 'МЭК 60870-5-104 клиент', 2), "
                "(12, 'PORTMODE', '2', 'МЭК 60870-5-104 сервер', 2), (15, 'PORTMODE', '5', 'УППД клиент', 2), "
                "(33, 'RS_SPEED', '9600', 'бод', 2), (34, 'RS_SPEED', '19200', 'бод', 2), "
                "(45, 'PERIOD_OP', '30', '30 минут', 2), (46, 'PERIOD_OP', '60', '60 минут', 2);\n"
                "INSERT INTO t_Ports (idPorts, idUSPD, idTypePort, NamePorts, RSPort, RSSpeed, IPAdres, IPPort, "
                "ModemStr, isModem, active, idSector, Period, RepeatCnt, ReadTm, WriteTm, WriteDelay, HandHTm, "
                "TimeOffset, PortMode, StartMode, EType, LastConn, modify_date) VALUES "
                "(1, 1, 2, 'Опрос', 0, 9600, '127.0.0.1', 17001, '', 0, 1, 0, 30, 3, 3000, 1000, 0, 5000, 60, 0, "
                "0, 1, 0, 0), "
                "(2, 1, 2, 'МЭК 104', 0, 9600, '', 2404, '', 0, 1, 0, 30, 3, 3000, 1000, 0, 5000, 0, 2, 0, 1, 0, "
                "0), "
                "(3, 1, 2, 'УППД', 0, 9600, '127.0.0.1', 17003, '" + std::string(kUppdLogin) + "', 0, 0, 0, 30, 3, 3000, 1000, "
                "0, 5000, 0, 5, 0, 1, 0, 0);\n"
                // The inactive UPPD port above reports single meters and a feeder group.
                "INSERT INTO t_uppd (ObjectAlias, FiderAlias, idFiders, isgroup) VALUES (40, 101, 1, 0), "
                "(40, 102, 2, 0), (40, 500, 5, 1);\n"
                "INSERT INTO gr_sostav (idGR, idFiders, Dr, znak) VALUES (5, 1, 1, 1), (5, 2, 1, -1);\n"
                "INSERT INTO t_PortsTask (idTask, idPort, StartTime, EndTime, isdefault) VALUES (1, 1, 0, 86400, 1);\n";
    }

    void writeMeters(bool plain) {
        struct Meter {
            int id, feeder, type, serial;
            long dtStart;
            // Either two quotes, for a meter with no end, or a number; it is pasted into the row
            // without further quoting.
            std::string dtEnd;  // SQL literal
        };
        std::vector<Meter> meters;
        if (plain) {
            for (int m = 1; m <= options_.plainMeters; ++m) meters.push_back({m, m, 1, 200000 + m, start_, "''"});
        } else {
            // The same midnight ends meter 3 and starts meter 4 on feeder 3, so the feeder has
            // neither a gap nor an overlap between them.
            const long replaced = localMidnight(dayAfter(options_.first, kMeterReplacedAfter));
            // Meters 1 and 5 share serial 100001 but differ in type and feeder, so a search by
            // serial alone finds two. Meters of one feeder have to stand next to each other, as
            // the loop below relies on it.
            meters = {{1, 1, 1, 100001, start_, "''"},
                      {2, 2, 3, 100002, start_, "''"},
                      {3, 3, 1, 100003, start_, std::to_string(replaced)},
                      {4, 3, 1, 100004, replaced, "''"},
                      {5, 4, 8, 100001, start_, "''"}};
        }
        // These objects last until the method ends and are destroyed in reverse order. With fewer
        // than 400 rows each, t_schetextparam comes first in the script and t_Fiders last, so the
        // inserts cannot count on parent rows being there already.
        Inserts feeders(out_, "INSERT INTO t_Fiders (idFiders, ki_h, ki_l, ku_h, ku_l, idObjects, NameFider)");
        Inserts ports(out_, "INSERT INTO t_PortDescr (idPorts, idFiders)");
        Inserts concentrator(out_, "INSERT INTO t_SostavUSPD (idUSPD, idFiders)");
        int lastFeeder = 0;
        for (const Meter& meter : meters) {
            // Skips just a repeat of the previous feeder: 1, 2, 3, 3, 4 gives four rows. A feeder
            // that came back later in the list would be inserted twice.
            if (meter.feeder == lastFeeder) continue;
            lastFeeder = meter.feeder;
            feeders.add("(%d, 1, 1, 1, 1, 1, 'Фидер %d')", meter.feeder, meter.feeder);
            ports.add("(1, %d)", meter.feeder);
            concentrator.add("(1, %d)", meter.feeder);
        }
        Inserts schet(out_,
                      "INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, "
                      "SysPassw, NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam, DayCount, "
                      "modify_date)");
        Inserts ext(out_, "INSERT INTO t_schetextparam (idSchet, idTable, active, deep, period, lastconn)");
        for (const Meter& meter : meters) {
            // NP is the meter id in two digits, so meter 7 gets '07' and meter 107 gets '07'
            // again.
            schet.add("(%d, %d, %d, 1, %d, %d, '00000000', '11111111', 1, 5, 300, %ld, %s, '%02d', 1, 365, %ld)",
                      meter.id, meter.feeder, meter.type, meter.serial, meter.id, meter.dtStart, meter.dtEnd.c_str(),
                      meter.id % 100, start_);
            for (int table : {0, 1, 2, 3, 5}) {
                const int depth = table == 5 ? 0 : 30;
                ext.add("(%d, %d, 1, %d, %d, %ld)", meter.id, table, depth, depth, lastPoll_);
            }
        }
    }

    // Rows of the UPPD export, kept apart from the feeders above so that their
    // data and ports stay as they were. The port is inactive, so that workers
    // run on the fixture dial no server; feeder 5 is on no polling port.
    void writeUppd() {
        // Feeder 5 has ki_h 100 and ki_l 5 where writeMeters gives 1 for both, so code that
        // ignores these factors gets a different result. Group 2 takes this feeder with sign 1 and
        // feeder 1 with sign -1.
        out_ << "INSERT INTO t_Fiders (idFiders, ki_h, ki_l, ku_h, ku_l, idObjects, NameFider) VALUES "
                "(" << kUppdFeeder << ", 100, 5, 1, 1, 1, 'Фидер " << kUppdFeeder << "');\n"
                "INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw, "
                "NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam, DayCount, modify_date) VALUES "
                "(" << kUppdMeter << ", " << kUppdFeeder << ", 1, 1, 100006, " << kUppdMeter
             << ", '00000000', '11111111', 1, 5, 300, " << start_ << ", '', '06', 0, 365, " << start_ << ");\n"
                "INSERT INTO t_uppd (ObjectAlias, FiderAlias, idFiders, isgroup) VALUES "
                "(" << kUppdObject << ", 101, " << kUppdFeeder << ", 0), (" << kUppdObject << ", 102, 1, 0), "
                "(" << kUppdObject << ", 103, 3, 0), (" << kUppdObject << ", 200, 2, 1), (9, 900, 1, 0);\n"
                "INSERT INTO gr_sostav (idGR, idFiders, Dr, znak) VALUES (2, " << kUppdFeeder << ", 1, 1), "
                "(2, 1, 1, -1);\n";
        struct Interval {
            int ind, dr;
            double value;
            int rcode;
        };
        // The holes are deliberate: channel 1 has no interval 4 and none from 9 to 18, several
        // rows carry other codes than 100, and channel 2 has a single row.
        static const Interval kProfile[] = {{1, 1, 0.5, 100},   {2, 1, 0.25, 107},  {3, 1, 1.0, 100},
                                            {5, 1, 0.125, 202}, {6, 1, 0.125, 100}, {7, 1, 0.375, 5},
                                            {8, 1, 0.125, 5},   {19, 1, 0.25, 100}, {20, 1, 0.25, 100},
                                            {1, 2, 9.0, 100}};
        const long dayStart = localMidnight(kUppdDay);
        Inserts profile(out_, "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr)");
        // Two registers, indexed by channel minus 1, so the table above may name channels 1 and 2
        // and no others.
        double registers[2] = {0.0, 0.0};
        for (const Interval& row : kProfile) {
            const long t = dayStart + (row.ind - 1) * kInterval;
            // Drops intervals outside the span of the fixture, before they are counted: with a
            // short span the remaining rows still add up among themselves.
            if (t < start_ || t + kInterval > lastPoll_) continue;
            // Added before the row is written, so VAL_POKAZ is the register at the end of the
            // interval: 0.5, 0.75, 1.75 for the first three.
            registers[row.dr - 1] += row.value;
            profile.add("(%d, %ld, %d, %.3f, %d, %.3f, %d)", kUppdFeeder, t, row.ind, row.value, row.rcode,
                        registers[row.dr - 1], row.dr);
        }
    }

    bool lostDay(const FeederPlan& feeder, const Date& date) const {
        return feeder.gapDay && sameDate(date, kGapDay);
    }

    // The loss is longer than the day itself: it starts at midnight of kGapDay and ends at
    // kGapEndHour of the next day, that moment excluded.
    bool lostTime(const FeederPlan& feeder, long t) const {
        if (!feeder.gapDay) return false;
        return t >= localMidnight(kGapDay) && t < localTime(dayAfter(kGapDay, 1), kGapEndHour, 0);
    }

    void writeFeeder(const FeederPlan& feeder, Inserts& profile, Inserts& readings, Inserts& multim) {
        Registers registers(feeder.id);
        for (int d = 0; d < options_.days; ++d) {
            const Date date = dayAfter(options_.first, d);
            const long dayStart = localMidnight(date);
            // A day-begin reading is taken at midnight, so the loss costs two of them: that of the
            // gap day and that of the day after, whose early hours are lost too.
            const bool lostReading = lostDay(feeder, date) || lostDay(feeder, dayAfter(options_.first, d - 1));
            // Must come before the day's intervals are counted, because the row states the
            // registers as they stood at 00:00.
            if (d >= feeder.readingsFrom && !lostReading) writeReadings(feeder.id, dayStart, 0, registers, readings);
            // Taken from the calendar, not as dayStart plus 86400, so a day of 23 or 25 hours gets
            // the right number of intervals.
            const long dayEnd = localMidnight(dayAfter(options_.first, d + 1));
            for (long t = dayStart; t < dayEnd && t + kInterval <= lastPoll_; t += kInterval) {
                const bool stored = !lostTime(feeder, t);
                const bool odd = feeder.oddDay && sameDate(date, kOddDay);
                // Called for lost intervals too: the meter went on counting, and skipping the call
                // would make later readings too low.
                writeInterval(feeder.id, t, stored, odd, registers, profile);
                if (stored) writeMultim(feeder.id, t, multim);
            }
        }
        // Marked with tp 1, unlike the day-begin rows with 0. It follows the loop, so it includes
        // the last interval that ended by the poll.
        writeReadings(feeder.id, lastPoll_, 1, registers, readings);
    }

    void writeReadings(int feeder, long t, int tp, const Registers& registers, Inserts& readings) {
        for (int dr = 1; dr <= kChannels; ++dr) {
            const double* zones = registers.zones[dr - 1];
            readings.add("(%d, %ld, %d, %.3f, %.3f, %.3f, %.3f, %d)", feeder, t, dr, registers.total(dr), zones[0],
                         zones[1], zones[2], tp);
        }
    }

    void writeInterval(int feeder, long t, bool stored, bool odd, Registers& registers, Inserts& profile) {
        const int ind = intervalOfDay(t);
        const int zone = tariffZone(t);
        for (int dr = 1; dr <= kChannels; ++dr) {
            const double value = energy(feeder, dr, t);
            // Counts before the test for loss, so a missing row still shows as a jump in VAL_POKAZ
            // of the next stored row.
            registers.zones[dr - 1][zone] += value;
            // On the odd day interval 26 (12:30) is missing on all four channels, and 37 to 40
            // (18:00 to 20:00) on channel 3 alone.
            const bool lost = odd && (ind == 26 || (dr == 3 && ind >= 37 && ind <= 40));
            if (!stored || lost) continue;
            // Interval 20, which starts at 09:30, is stored with its true value and differs just
            // in its code.
            const int rcode = odd && ind == 20 ? kRcodeFlagged : kRcodeGood;
            profile.add("(%d, %ld, %d, %.3f, %d, %.3f, %d)", feeder, t, ind, value, rcode, registers.total(dr), dr);
        }
    }

    // Each quantity runs through its own short cycle of half-hours (8, 5, 6, 3 and 4), so the
    // combination repeats after 120 of them. For feeder 1 the first current goes from 11 to 14.5.
    void writeMultim(int feeder, long t, Inserts& multim) {
        const long k = t / kInterval;
        const double current = 10 + feeder + (k % 8) * 0.5;
        const double voltage = 230 + (k % 5) * 0.5;
        const double power = 2 + feeder * 0.5 + (k % 6) * 0.125;
        const double freq = 49.875 + (k % 3) * 0.125;
        const double angle = 15 + k % 4;
        // WA..WC, VAA..VAC, FREQ, IA..IC, UA..UC, PFANGA..PFANGC, PHANGB, PHANGC.
        multim.add("(%d, %ld, 1, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, "
                   "%.3f, %.3f, %.3f, 120.000, 240.000)",
                   feeder, t, power, power + 0.125, power + 0.25, power + 0.5, power + 0.625, power + 0.75, freq,
                   current, current + 0.25, current + 0.5, voltage, voltage - 0.5, voltage - 1, angle, angle + 1,
                   angle + 2);
    }

    void writeDailyEvents(const FeederPlan& feeder, Inserts& events) {
        static const int kTimes[3][3] = {{1, 10, 0}, {9, 20, 30}, {17, 45, 0}};
        for (int d = 0; d < options_.days; ++d) {
            const Date date = dayAfter(options_.first, d);
            for (int j = 0; j < 3; ++j) {
                const long t = localTime(date, kTimes[j][0], kTimes[j][1], kTimes[j][2]);
                // Leaves out events after the last poll and those in the feeder's lost time, as
                // the profile does.
                if (t > lastPoll_ || lostTime(feeder, t)) continue;
                // Codes run from 1 to 12 and depend on day and slot, not on how many were written,
                // so a skipped event does not shift the later ones. Feeder 1 starts with 2 on day
                // 0.
                events.add("(%d, %ld, %d)", feeder.id, t, 1 + (d * 3 + j + feeder.id) % 12);
            }
        }
    }

    void writePlainEvents(Inserts& events) {
        const int feeders = options_.plainMeters;
        for (int f = 1; f <= feeders; ++f) {
            // Hands the remainder to the first feeders: 10 events over 3 feeders give 4, 3 and 3.
            const long count = options_.plainEvents / feeders + (f <= options_.plainEvents % feeders ? 1 : 0);
            // Dividing by count + 1 keeps the events strictly between the start and the last poll.
            const long step = (lastPoll_ - start_) / (count + 1);
            // A step of 0 would put a feeder's events on one and the same second. A feeder with no
            // events passes.
            if (count > 0 && step < 1) throw std::invalid_argument("fixture: too many events for the span");
            for (long i = 1; i <= count; ++i)
                events.add("(%d, %ld, %ld)", f, start_ + i * step, 1 + (i + f) % 12);
        }
    }

    std::ostream& out_;
    // Held by reference, so the options must outlive the Writer; writeSql uses it within one
    // statement.
    const Options& options_;
    const long start_;
    const long lastPoll_;
};

// Runs the sqlite3 shell on db with its standard input read from a file.
int runShell(const std::string& db, const std::string& inputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    // The shell's normal output is dropped, while its error messages still reach the caller's
    // standard error.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // "-bail" ends the run at the first failing statement with a non-zero status. "-init" with an
    // empty file keeps the user's own sqliterc from changing the result.
    std::vector<std::string> args = {"sqlite3", "-batch", "-bail", "-init", "/dev/null", db};
    std::vector<char*> argv;
    // The pointers lead into args, which must not change until the spawn is done.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno, so any value but 0 means that
    // there is no child to wait for.
    if (rc != 0) return -1;
    int status = 0;
    // A signal may interrupt the wait; trying again keeps the child from being left unreaped and
    // its status from being lost.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A shell killed by a signal has no exit code and counts as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

long localMidnight(const Date& date) { return localTime(date, 0, 0, 0); }

long localTime(const Date& date, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = date.year - 1900;
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Lets the C library decide whether daylight-saving time applies on that date.
    parts.tm_isdst = -1;
    return static_cast<long>(std::mktime(&parts));
}

// Returns SQL that rebuilds d_GR with feeder, time and channel as its unique key. The rows wait in
// a plain copy and come back by position, so the existing table must have its columns in the order
// listed here; two rows with the same key would make the copy back fail.
std::string earlierProfileKeys(bool channelIndex) {
    return std::string("CREATE TABLE d_GR_rows AS SELECT * FROM d_GR; DROP TABLE d_GR;"
                       "CREATE TABLE d_GR (idFiders INTEGER, DT INTEGER, Ind INTEGER, VAL REAL, rcode INTEGER,"
                       " VAL_POKAZ REAL, Dr INTEGER, UNIQUE (idFiders, DT, Dr));"
                       "INSERT INTO d_GR SELECT * FROM d_GR_rows; DROP TABLE d_GR_rows;") +
           (channelIndex ? "CREATE INDEX d_GR_channel ON d_GR (idFiders, Dr, DT);" : "");
}

void writeSql(std::ostream& out, const Options& options) { Writer(out, options).write(); }

void makeDb(const std::string& dbPath, const Options& options, const std::string& schemaPath) {
    // An existing file is refused before anything is written, since the script would otherwise run
    // against its old contents.
    if (access(dbPath.c_str(), F_OK) == 0) throw std::runtime_error("fixture: " + dbPath + " exists already");
    std::ifstream schema(schemaPath);
    if (!schema) throw std::runtime_error("fixture: cannot read " + schemaPath);
    const std::string scriptPath = dbPath + ".sql";
    {
        // The block closes the script, and so flushes it, before the shell opens it.
        std::ofstream script(scriptPath, std::ios::trunc);
        // An empty schema file copies no characters, which sets the stream's fail state and ends
        // in the exception below.
        script << schema.rdbuf();
        writeSql(script, options);
        if (!script) throw std::runtime_error("fixture: cannot write " + scriptPath);
    }
    const int status = runShell(dbPath, scriptPath);
    // Comes before the status check so that the script is removed after a failed run as well.
    std::remove(scriptPath.c_str());
    if (status != 0) throw std::runtime_error("fixture: the sqlite3 shell failed on " + dbPath);
}

}  // namespace fixture

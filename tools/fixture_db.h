#pragma once

#include <ostream>
#include <string>

// A data-base file with known collected data, for tests and benchmarks.
//
// The data are a pure function of the options and of the process's local time
// zone (day boundaries, interval numbers and tariff zones are local): pin TZ
// before making a file. Every value is a multiple of 1/8, so sums and the
// 32-bit floats of the records are exact.
//
// Standard layout (plainMeters 0):
//   meter 1, feeder 1, SL7000, serial 100001, NP "01"
//   meter 2, feeder 2, ZMD,    serial 100002, NP "02"
//   meter 3, feeder 3, SL7000, serial 100003, NP "03", removed after 40 days
//   meter 4, feeder 3, SL7000, serial 100004, NP "04", installed after 40 days
//   meter 5, feeder 4, A1800,  serial 100001, NP "05", no data at all
// Feeders 1 to 3 have, from the first local day on:
//   d_GR: every 30-minute interval on channels 1 to 4, rcode 100, VAL_POKAZ
//     the register after the interval;
//   d_AUTOREAD: a day-begin reading (tp 0) at every local midnight, and the
//     current readings (tp 1) of the last poll;
//   d_multim: a row at the start of every interval;
//   d_Jurnal: events at 01:10:00, 09:20:30 and 17:45:00 local every day.
// Everything ends at the last poll, 22:13 local on the last day; the
// registers count on through the gaps below, as a meter does.
// Gaps and oddities, when the span holds their day:
//   feeder 2, kGapDay: no profile, instantaneous values or events from its
//     start to kGapEndHour of the next day, and no day-begin readings at the
//     start of either day;
//   feeder 1, kOddDay: the interval 09:30 (Ind 20) has rcode 201, the interval
//     12:30 (Ind 26) is missing and channel 3 misses 18:00 to 19:30 (Ind 37-40);
//   feeder 3: no day-begin readings in its first 31 days.
// UPPD export rows:
//   port 3, PortMode 5, inactive, ModemStr kUppdLogin;
//   t_uppd: object kUppdObject has feeder 5 as alias 101, feeder 1 as alias
//     102, feeder 3 (two meters) as alias 103 and group 2 as alias 200;
//     object 9 has feeder 1 as alias 900;
//   gr_sostav: group 2 is feeder 5 channel 1 (+1) minus feeder 1 channel 1
//     (-1); the group's id is also feeder 2's, which has no alias;
//   meter 6, feeder 5, SL7000, serial 100006, NP "06", no port, ratios
//     ki 100/5 and ku 1/1 (20); its only profile is on kUppdDay, channel 1
//     unless said: Ind 1 0.5 rcode 100, Ind 2 0.25 rcode 107, Ind 3 1.0
//     rcode 100 (Ind 4 missing), Ind 5 0.125 rcode 202, Ind 6 0.125 rcode
//     100, Ind 7 0.375 and Ind 8 0.125 rcode 5, Ind 19 and 20 0.25 rcode 100,
//     and channel 2 Ind 1 9.0 rcode 100.
//
// Plain layout (plainMeters N > 0): meters 1..N on feeders 1..N, every
// interval, reading and instantaneous value as above, no gaps, and
// plainEvents events in all, spread over the feeders and the span.
namespace fixture {

struct Date {
    int year;
    int month;
    int day;
};

inline constexpr Date kGapDay{2023, 2, 10};
inline constexpr int kGapEndHour = 6;
inline constexpr Date kOddDay{2023, 6, 15};
inline constexpr Date kUppdDay{2023, 4, 12};
inline constexpr int kUppdObject = 7;
inline constexpr char kUppdLogin[] = "oper@s3cr3t";
// Local time of the last poll on the last day.
inline constexpr int kLastPollHour = 22;
inline constexpr int kLastPollMinute = 13;

struct Options {
    Date first{2023, 1, 1};
    int days = 365;
    int plainMeters = 0;
    int plainEvents = 0;
};

// The rows of the layout as SQL statements in one transaction, for a file
// made from db/schema.sql.
void writeSql(std::ostream& out, const Options& options);

// Makes dbPath (which must not exist yet) from schemaPath and the layout with
// the sqlite3 command-line shell. Throws std::runtime_error on failure.
void makeDb(const std::string& dbPath, const Options& options, const std::string& schemaPath);

// SQL that keys d_GR of a file made from db/schema.sql as files made before
// were keyed, its rows kept: unique (idFiders, DT, Dr), and with the index
// d_GR_channel (idFiders, Dr, DT) when channelIndex.
std::string earlierProfileKeys(bool channelIndex);

// Local midnight that begins the date.
long localMidnight(const Date& date);
// Local time of the clock reading on the date.
long localTime(const Date& date, int hour, int minute, int second = 0);

}  // namespace fixture

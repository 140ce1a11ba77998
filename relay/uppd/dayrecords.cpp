/*
 * Reads one day's energy of the feeders and groups of an object and packs it into binary
 * telegrams. DayReader runs one query for single feeders and one for groups, and turns the rows
 * into records of hourly values or day sums with converted status codes. SendDataGraph and
 * SendDataSUT then lay such records out in a buffer: openTelegram, partTitle, the data,
 * closeTelegram, in that order, because the length and digest can only be made at the end. Records
 * that do not fit are reported by alias for the caller.
 */
#include "dayrecords.h"

#include <ctime>

#include "clock/calendardays.h"
#include "utils.h"

namespace outprotocol {
namespace nUPPD {
namespace {

// The ratio in real arithmetic: integer-typed ratio columns must not divide
// as integers.
const char kScaled[] = "(1.0 * f.ki_h * f.ku_h / (f.ki_l * f.ku_l)) * g.VAL";
// Integer division turns an interval number into its hour. With c.Value 30 there are 2 intervals
// an hour: Ind 1 and 2 give hour 1, Ind 48 gives 47 / 2 + 1 = 24.
const char kHour[] = "(g.Ind - 1) / (60 / c.Value) + 1";
// One meter row per feeder: a feeder whose meter was replaced has two, and
// its profile must not count twice.
const char kJoins[] =
    " JOIN t_Fiders f ON f.idFiders = g.idFiders"
    " JOIN (SELECT idFiders, MIN(idGRCOM) AS idGRCOM FROM t_Schet GROUP BY idFiders) s ON s.idFiders = g.idFiders"
    " JOIN sp_GRCom c ON c.idGRCOM = s.idGRCOM";
// The end is exclusive, so the next day's first row stays out. The limits on c.Value keep 60 /
// c.Value from dividing by zero and, with ?3 bound to 60, at 1 or more.
const char kDay[] = " g.DT >= ?1 AND g.DT < ?2 AND c.Value > 0 AND c.Value <= ?3";

// The groups' member channels only, each sought along d_GR's channel key
// (the cross join keeps them first), not every feeder's day across channels.
std::string memberSums() {
    // wrongdata is the number of intervals due in the hour less the rows found: one half-hour row
    // gives 2 - 1 = 1. DISTINCT keeps a channel that belongs to several groups from being summed
    // several times here; the outer queries join it to each group.
    return std::string("SELECT g.idFiders AS fid, g.Dr AS dr, SUM(") + kScaled + ") AS val, MAX(g.rcode) AS rcode,"
           " MIN(g.DT) AS dt, " + kHour + " AS hr, 60 / c.Value - COUNT(*) AS wrongdata"
           " FROM (SELECT DISTINCT idFiders, Dr FROM gr_sostav) p CROSS JOIN d_GR g"
           " ON g.idFiders = p.idFiders AND g.Dr = p.Dr" + kJoins + " WHERE" + kDay +
           " GROUP BY g.idFiders, g.Dr, hr";
}

std::string graphOfFeeders() {
    // The order of the columns matters, since DayReader::rows reads them by position: value, code,
    // alias, hour, missing intervals.
    return std::string("SELECT SUM(") + kScaled + "), MAX(g.rcode), u.FiderAlias, " + kHour +
           " AS hr, 60 / c.Value - COUNT(*), MIN(g.DT) AS dt FROM d_GR g" + kJoins +
           " JOIN t_uppd u ON u.idFiders = g.idFiders AND u.isgroup = 0 AND u.ObjectAlias = ?4"
           " WHERE g.Dr = 1 AND" + kDay + " GROUP BY u.FiderAlias, g.Dr, c.Value, hr ORDER BY u.FiderAlias, hr, dt";
}

std::string graphOfGroups() {
    // znak weights each member's share in the group. MAX(m.wrongdata) lets one incomplete member
    // mark the group's whole hour as incomplete.
    return "SELECT SUM(m.val * gs.znak), MAX(m.rcode), u.FiderAlias, m.hr, MAX(m.wrongdata) FROM (" + memberSums() +
           ") m JOIN gr_sostav gs ON gs.idFiders = m.fid AND gs.Dr = m.dr"
           " JOIN t_uppd u ON u.idFiders = gs.idGR AND u.isgroup = 1 AND u.ObjectAlias = ?4"
           " GROUP BY u.FiderAlias, m.hr ORDER BY u.FiderAlias, m.hr";
}

std::string energyOfFeeders() {
    return std::string("SELECT SUM(") + kScaled + "), MAX(g.rcode), u.FiderAlias FROM d_GR g" + kJoins +
           " JOIN t_uppd u ON u.idFiders = g.idFiders AND u.isgroup = 0 AND u.ObjectAlias = ?4"
           " WHERE g.Dr = 1 AND" + kDay + " GROUP BY u.FiderAlias ORDER BY u.FiderAlias";
}

std::string energyOfGroups() {
    // The inner query still gives hourly sums; grouping by alias alone folds them into one day
    // value.
    return "SELECT SUM(m.val * gs.znak), MAX(m.rcode), u.FiderAlias FROM (" + memberSums() +
           ") m JOIN gr_sostav gs ON gs.idFiders = m.fid AND gs.Dr = m.dr"
           " JOIN t_uppd u ON u.idFiders = gs.idGR AND u.isgroup = 1 AND u.ObjectAlias = ?4"
           " GROUP BY u.FiderAlias ORDER BY u.FiderAlias";
}

constexpr int kTitleAndDigest = kTitleBytes + kDigestBytes;
constexpr int kBodyStart = 4;
// One field of 4 bytes and six more of 4 bytes, as openTelegram writes them: 4 + 24 = 28. It must
// change along with those fields, or fitting miscounts the room.
constexpr int kBodyA = 28;
constexpr int kPartTitle = 16;

// Title with its length to come, the body start and TUPPDBODYA.
void openTelegram(TDatabuf& out, int kind, int code, int object, int last) {
    out.Init();
    // The last two bytes are placeholders for the length, which closeTelegram fills in.
    const unsigned char title[] = {kStart, 0x64, kDataTelegram, 0x00, 0xC0, 0x00, 0x00, 0x00};
    out.AddBuffer(title, kTitleBytes);
    const unsigned char bodyStart[] = {0x00, 0x00, 0x01, 0x04};
    out.AddBuffer(bodyStart, sizeof bodyStart);
    const unsigned char hundred[] = {0x64, 0x00, 0x00, 0x00};  // least significant byte first
    out.AddBuffer(hundred, sizeof hundred);
    for (long field : {600000000L, static_cast<long>(kind), static_cast<long>(code), static_cast<long>(object), 1L,
                       static_cast<long>(last)})
        out.AddBigEndian(static_cast<std::uint32_t>(field), 4);
}

void partTitle(TDatabuf& out, std::size_t records, int perRecord, long time, int code) {
    for (long field : {static_cast<long>(records), static_cast<long>(perRecord), time, static_cast<long>(code)})
        out.AddBigEndian(static_cast<std::uint32_t>(field), 4);
}

void closeTelegram(TDatabuf& out, const THasptype& key) {
    // Padding comes before the length is taken, so the length counts it, but neither the title nor
    // the digest. The digest comes last, once the length bytes are in place.
    out.SetByFourByte();
    const int length = out.len - kTitleBytes;
    // High byte first: a length of 300 is written as 0x01 and 0x2C.
    out.AddByteDirectly(static_cast<unsigned char>(length >> 8), 6);
    out.AddByteDirectly(static_cast<unsigned char>(length), 7);
    appendDigest(out, key);
}

// How many records fit beside a fixed part, the digest and at most 3 bytes of padding.
std::size_t fitting(std::size_t records, int fixed, int perRecord) {
    // What is left after title, digest, fixed part and the worst padding; dividing rounds down, so
    // only whole records are counted.
    const int room = TDatabuf::kCapacity - kTitleAndDigest - fixed - 3;
    const auto most = static_cast<std::size_t>(room / perRecord);
    return records < most ? records : most;
}

template <class Record>
void noteLeftOut(const std::vector<Record>& records, std::size_t sent, std::vector<int>& leftOut) {
    // Earlier contents are dropped, so an empty list means that everything fitted.
    leftOut.clear();
    for (std::size_t i = sent; i < records.size(); ++i) leftOut.push_back(records[i].alias);
}

}  // namespace

// Translates 100, 107, 201 and 202 and passes other codes through. The readers below call it with
// valid true, so there 107 becomes 116 and both 201 and 202 become 132.
unsigned char ConvertToEnergoRink(unsigned char rcode, bool valid) {
    switch (rcode) {
        case 100: return valid ? 100 : 101;
        case 107: return valid ? 116 : 117;
        case 201:
        case 202: return valid ? 132 : 133;
        default: return rcode;
    }
}

void ClearDate(long* t) { *t = tools::Converter::EmptyTime(*t); }

Day Day::of(long dayTime) {
    Day day{dayTime, tools::Converter::AddDay(dayTime)};
    ClearDate(&day.start);
    ClearDate(&day.end);
    return day;
}

long Day::yesterdayTime(long now) {
    return tools::localTimeDaysAfter(now, -1);
}

// Gives the lowest alias. Both an empty table and a failed read give -1; only the latter sets
// failed_.
int DayReader::GetFirstPossibleObject() {
    int object = -1;
    const bool read =
        db_.readEachRow(connection_, "SELECT ObjectAlias FROM t_uppd ORDER BY ObjectAlias LIMIT 1;", {},
                        [&](const tools::Statement& row) { object = row.getInt(0); }) == tools::RowsRead::Done;
    if (read) return object;
    failed_ = true;
    // The status is shared by the whole DBMan class, so it is copied at once, before another read
    // can change it.
    failure_ = tools::DBMan::status;
    return -1;
}

// Appends to out, which lets two queries fill one list. Rows delivered before a failure stay in
// it, so the result must be checked. Without graph, hour and missing stay 0, as the energy queries
// have only three columns.
bool DayReader::rows(const std::string& sql, const tools::SqlValues& values, bool graph, std::vector<Row>& out) {
    const bool read = db_.readEachRow(connection_, sql.c_str(), values, [&](const tools::Statement& statement) {
        Row row{statement.getDouble(0), statement.getInt(1), statement.getInt(2), 0, 0};
        if (graph) {
            row.hour = statement.getInt(3);
            row.missing = statement.getInt(4);
        }
        out.push_back(row);
    }) == tools::RowsRead::Done;
    if (read) return true;
    failed_ = true;
    failure_ = tools::DBMan::status;
    return false;
}

std::vector<fiders_GR_UPPD_info> DayReader::graphs(const Day& day, int object, int slots) {
    std::vector<Row> found;
    const tools::SqlValues values{day.start, day.end, 60, object};
    // Groups are read only when the feeders' read succeeded, so failure_ keeps the first error.
    if (rows(graphOfFeeders(), values, true, found)) rows(graphOfGroups(), values, true, found);
    std::vector<fiders_GR_UPPD_info> records;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // A new record starts where the alias changes; this relies on the queries' ORDER BY alias.
        if (i == 0 || found[i].alias != found[i - 1].alias) {
            records.emplace_back(slots, true);
            records.back().alias = found[i].alias;
        }
        const Row& row = found[i];
        if (row.hour < 1 || row.hour >= slots) continue;
        records.back().values[static_cast<std::size_t>(row.hour - 1)] = row.value;
        // An hour with missing intervals gets 132 whatever its code, though its partial sum is
        // still stored.
        records.back().statuses[static_cast<std::size_t>(row.hour - 1)] =
            row.missing == 0 ? ConvertToEnergoRink(static_cast<unsigned char>(row.rcode), true) : 132;
    }
    return records;
}

std::vector<FiderDataEnergy_UPPDRecord> DayReader::energies(const Day& day, int object) {
    std::vector<Row> found;
    const tools::SqlValues values{day.start, day.end, 60, object};
    if (rows(energyOfFeeders(), values, false, found)) rows(energyOfGroups(), values, false, found);
    std::vector<FiderDataEnergy_UPPDRecord> records;
    for (const Row& row : found)
        records.push_back({row.alias, row.value, ConvertToEnergoRink(static_cast<unsigned char>(row.rcode), true)});
    return records;
}

// Only builds the telegram in out; nothing is transmitted here. Without records it returns false
// and leaves out and leftOut as they were. Each record needs at least kGraphSlots values and
// statuses.
bool SendDataGraph(const std::vector<fiders_GR_UPPD_info>& records, int object, long dayStart,
                   const THasptype& key, TDatabuf& out, std::vector<int>& leftOut) {
    if (records.empty()) return false;
    // A record takes 4 bytes of alias and, per slot, 8 of value and 1 of status.
    const std::size_t n = fitting(records.size(), kBodyStart + kBodyA + kPartTitle, 4 + kGraphSlots * 9);
    noteLeftOut(records, n, leftOut);
    openTelegram(out, 1, 100, object, 9);
    partTitle(out, n, kGraphSlots, dayStart, 7);
    // Data go in blocks, not record by record: all aliases, then all values, then all statuses,
    // each in the same record order.
    for (std::size_t i = 0; i < n; ++i) out.AddBigEndian(static_cast<std::uint32_t>(records[i].alias), 4);
    for (std::size_t i = 0; i < n; ++i)
        for (int s = 0; s < kGraphSlots; ++s) out.AddBuffer(records[i].values[static_cast<std::size_t>(s)]);
    for (std::size_t i = 0; i < n; ++i) out.AddBuffer(records[i].statuses.data(), kGraphSlots);
    closeTelegram(out, key);
    return true;
}

bool SendDataSUT(const std::vector<FiderDataEnergy_UPPDRecord>& records, int object, long dayTime,
                 const THasptype& key, TDatabuf& out, std::vector<int>& leftOut) {
    if (records.empty()) return false;
    // The extra 4 fixed bytes are the zero byte below with its padding; a record takes 4 + 8 + 1 =
    // 13.
    const std::size_t n = fitting(records.size(), kBodyStart + kBodyA + kPartTitle + 4, 13);
    noteLeftOut(records, n, leftOut);
    openTelegram(out, 3, 101, object, 7);
    partTitle(out, n, 1, dayTime, 8);
    for (std::size_t i = 0; i < n; ++i) out.AddBigEndian(static_cast<std::uint32_t>(records[i].alias), 4);
    out.AddByte(0);
    // Brings the values that follow to a four-byte boundary.
    out.SetByFourByte();
    for (std::size_t i = 0; i < n; ++i) out.AddBuffer(records[i].value);
    for (std::size_t i = 0; i < n; ++i) out.AddByte(records[i].status);
    closeTelegram(out, key);
    return true;
}

}  // namespace nUPPD
}  // namespace outprotocol

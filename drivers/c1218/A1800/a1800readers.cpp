// The A1800 driver's C12.19 readers: the configuration read after the logon,
// the load profile, billing readings, instantaneous values and events.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>

#include "a1800.h"
#include "clock/calendardays.h"
#include "clock/clock.h"
#include "secretmask.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr unsigned short kGeneralConfigTable = 0;
constexpr unsigned short kNameplateTable = 2;
constexpr unsigned short kRegisterLimitsTable = 21;
constexpr unsigned short kCurrentRegistersTable = 23;
constexpr unsigned short kSelfReadTable = 26;
constexpr unsigned short kPresentSelectTable = 27;
constexpr unsigned short kPresentDataTable = 28;
constexpr unsigned short kProfileLimitsTable = 61;
constexpr unsigned short kProfileSelectionTable = 62;
constexpr unsigned short kProfileDataTable = 64;
constexpr unsigned short kEventLogTable = 76;

// The reply buffers each reader's reads are held to, and no read longer than
// 256 packets of the 128 bytes negotiated: the packets' sequence number is
// one byte.
constexpr long kLongestRead = 256 * (128 - 8) - 4;
// kLongestRead is 256 * 120 - 4 = 30716 bytes, less than either buffer, so both chunks come to
// 30716 at present.
constexpr long kProfileChunk = std::min(64000L, kLongestRead);
constexpr long kSelfReadChunk = std::min(48000L, kLongestRead);
// Bytes that stand before the first self-read entry; they count towards the table's size.
constexpr long kSelfReadHeader = 6;

// What the driver expects of one profile block: 94 bytes holding 8 intervals.
constexpr long kExpectedBlockSize = 94;
// Used to turn intervals into blocks: 48 half hours make 6 blocks, or 564 bytes.
constexpr int kExpectedBlockIntervals = 8;
constexpr int kDefaultProfileDays = 30;
constexpr double kRawToEnergy = 2.5e-05;
// A generous size per day asked for; addSelfReads caps the total at the table's real size.
constexpr long kSelfReadEntryBytes = 500;
constexpr double kDegreesToRadians = 0.0174532925;
constexpr int kNoCommonCode = 255;

// Event log: the unread-entry count, then 12-byte entries.
constexpr std::size_t kEventCountAt = 9;
// The count is two bytes long, so the entries start right after it.
constexpr std::size_t kFirstEventAt = 11;
constexpr std::size_t kEventSize = 12;
// The code is the last two bytes of an entry, whose time stands at its start.
constexpr std::size_t kEventCodeAt = 10;

// The meter whose three profile channels are A+, R+ and R-.
const char* const kThreeChannelMeter = "1247809";
constexpr int kThreeChannelDr[] = {1, 3, 4};

bool debugWanted(const Protocol& driver) { return !driver.silent && tools::dumpsWanted(driver.logger); }

std::tm localParts(long t) {
    std::time_t seconds = t;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

// Ordinarily channel 2 gives 3; for the three-channel meter it gives 4. There a channel past the
// third gives 0, which addProfileBlock takes as a channel to leave out.
int profileDr(const std::string& serial, int channel) {
    if (serial != kThreeChannelMeter) return channel + 1;
    return channel < 3 ? kThreeChannelDr[channel] : 0;
}

// The selectors of table 27 the instantaneous row takes, by field.
float* selectedField(DMultim& row, int selector) {
    // Pointers to members let one table serve any row. A selector that is not listed yields null,
    // and the caller drops its value.
    static const std::map<int, float DMultim::*> fields = {
        {50, &DMultim::FREQ},    {51, &DMultim::IA},      {52, &DMultim::IB},      {53, &DMultim::IC},
        {54, &DMultim::UA},      {55, &DMultim::UB},      {56, &DMultim::UC},      {171, &DMultim::PFANGA},
        {172, &DMultim::PFANGB}, {173, &DMultim::PFANGC}, {64, &DMultim::PHANGB},  {65, &DMultim::PHANGC}};
    auto found = fields.find(selector);
    return found == fields.end() ? nullptr : &(row.*(found->second));
}

// Works from the currents, voltages and angles already in the row, so it must run after they are
// filled. With 5 A, 230 V and an angle of 60 degrees, the apparent power is 1.15 and the active
// power 0.575, both in thousands.
void addPhasePowers(DMultim& row) {
    struct Phase {
        float DMultim::*current;
        float DMultim::*voltage;
        float DMultim::*angle;
        float DMultim::*active;
        float DMultim::*apparent;
    };
    const Phase phases[] = {{&DMultim::IA, &DMultim::UA, &DMultim::PFANGA, &DMultim::WA, &DMultim::VAA},
                            {&DMultim::IB, &DMultim::UB, &DMultim::PFANGB, &DMultim::WB, &DMultim::VAB},
                            {&DMultim::IC, &DMultim::UC, &DMultim::PFANGC, &DMultim::WC, &DMultim::VAC}};
    for (const Phase& p : phases) {
        double apparent = static_cast<double>(row.*p.current) * static_cast<double>(row.*p.voltage);
        row.*p.active = static_cast<float>(apparent * std::cos(row.*p.angle * kDegreesToRadians) / 1000);
        row.*p.apparent = static_cast<float>(apparent / 1000);
    }
}

// The bytes a record of a table takes by the layout of tables 0 and 21 (or
// 61 and 62): decoded once from zeros; a layout beyond 64 KB is refused.
template <class Record, class... Args>
long recordSize(const Args&... args) {
    // Shared by the calls of one instantiation, as it is never written to.
    static const Bytes zeros(0x10000);
    TableCursor at(zeros);
    // The constructor moves the cursor over the fields, and where it stops is the size. This holds
    // for records whose length follows from the arguments and not from their own contents.
    Record record(at, args...);
    return static_cast<long>(at.position());
}

}  // namespace

// Whole-table reads ignore count and chunk. Failures throw the table number as an unsigned short,
// so callers catch it with a catch-all and turn it into their own result.
Bytes A1800::readTable(unsigned short number, unsigned char readType, long count, long chunk) {
    Bytes table;
    if (readType != OFFSET_READ) {
        if (link_.ReadTable(table, number, readType, 0, 0) < 1) throw number;
        // The last byte is the checksum. The check above guarantees there is one to remove.
        table.pop_back();
        return table;
    }
    // A count of 70000 in chunks of 30716 is read as 30716, 30716 and 8568 bytes at offsets 0,
    // 30716 and 61432. A count of 0 gives an empty table without an exchange.
    for (long offset = 0; offset < count; offset += chunk) {
        Bytes piece;
        // The cast loses nothing as long as chunk is at most 0xFFFF.
        auto size = static_cast<unsigned short>(std::min(chunk, count - offset));
        if (link_.ReadTable(piece, number, OFFSET_READ, static_cast<int>(offset), size) < 1) throw number;
        // Every piece ends in its own checksum, which must go or the following bytes would shift
        // in the joined table.
        table.insert(table.end(), piece.begin(), piece.end() - 1);
    }
    return table;
}

void A1800::ReadConfig() {
    toLog("Read config tables", tools::MSG_INFO);
    // A table that is read but cannot be decoded fails as if it were not read.
    auto decoded = [this](unsigned short number, int failure, auto decode) {
        // The read and the decoding share one try, so a link failure and a malformed table both
        // leave as the int that names the table.
        try {
            Bytes table = readTable(number);
            TableCursor at(table);
            decode(at);
        } catch (...) {
            throw failure;
        }
    };
    // Table 0 comes first because the nameplate is decoded with config_. A record is assigned
    // after its decoding has finished, so a failure never leaves that member half filled.
    decoded(kGeneralConfigTable, 101, [this](TableCursor& at) { config_ = GEN_CONFIG_RCD(at); });
    decoded(kNameplateTable, 102, [this](TableCursor& at) { device_ = DEVICE_DEFINITION_RCD(at, config_); });
    decoded(kRegisterLimitsTable, 103, [this](TableCursor& at) { regs_ = REGS_RCD(at); });
}

double A1800::GetLpKoef(const DATA_SELECTION_RCD& selection, const LP_SET_RCD& limits, int channel) {
    double k = kRawToEnergy;
    // Index 0 is set 1. Without the flag raw values need just the basic factor.
    if (!limits.LP_FLAGS.SCALAR_DIVISOR_FLAG[0]) return k;
    const LP_SEL_SET& set = selection.set1();
    auto c = static_cast<std::size_t>(channel);
    if (c >= set.SCALARS.size() || set.SCALARS[c] == 0) throw BadTable("no scalar for a profile channel");
    // The meter's scaling is undone: a scalar of 2 and a divisor of 10 give 2.5e-05 / 2 * 10 =
    // 1.25e-04. Since k is a double, no digits are lost to integer division.
    return k / set.SCALARS[c] * set.DIVISOR[c];
}

std::list<DGR>* A1800::getDGr(long from) {
    long now = meterClock_.meterNow();
    // The default is written to the member, so later calls see 30 as well.
    if (depth == 0) depth = kDefaultProfileDays;
    // The shorter span wins: 45 days since the last row with a depth of 30 asks for 30 days, and 2
    // days since then asks for 2.
    int days = static_cast<int>(std::min(tools::localDaysBetween(from, now), static_cast<long>(depth)));
    toLog("Begin requesting profile data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ") ...",
          tools::MSG_INFO);
    try {
        return readProfile(from, days);
    } catch (...) {
        toLog("Error reading d_GR", tools::MSG_ERROR);
        return nullptr;
    }
}

// The tables are read in the order they depend on each other: 61 gives the dimensions needed to
// decode 62, and both are needed for 64. The number of blocks to read is estimated from the
// calendar and then held to the table's size.
std::list<DGR>* A1800::readProfile(long from, int days) {
    // The meter's own time, since the block times are compared with it.
    long limit = meterClock_.meterNow();
    toLog("Запрос таблицы параметров графика нагрузки", tools::MSG_INFO);
    Bytes table61 = readTable(kProfileLimitsTable);
    TableCursor at61(table61);
    LP_SET_RCD limits(at61, config_);
    Bytes table62 = readTable(kProfileSelectionTable);
    TableCursor at62(table62);
    DATA_SELECTION_RCD selection(at62, config_, limits);
    int minutes = limits.set1().MAX_INT_TIME;
    // The block arithmetic below holds for these intervals only.
    if (minutes != 15 && minutes != 30 && minutes != 60) throw BadTable("profile interval not 15, 30 or 60 minutes");
    // With from on the present date the day difference is 0, and without this nothing would be
    // requested.
    days = std::max(days, 1);
    toLog("Запрос данных за " + std::to_string(days) + " дней", tools::MSG_INFO);
    // The blocks of the intervals the days asked for hold, counted by the
    // calendar: 46 to 50 half hours a day.
    const long now = tools::now();
    long intervals = 0;
    for (int d = 1; d <= days; ++d) {
        intervals += tools::localDateIntervals(tools::localMidnightAfter(now, -d), minutes * 60L);
    }
    // Rounded up so a part block is read whole. A day of 50 half hours needs (50 + 7) / 8 = 7
    // blocks, or 658 bytes.
    const long blocks = (intervals + kExpectedBlockIntervals - 1) / kExpectedBlockIntervals;
    // A meter refuses a read past the end of its table.
    long tableSize = limits.set1().NBR_BLKS * recordSize<LP_BLK1_DAT_RCD>(config_, limits, selection);
    long count = std::min(kExpectedBlockSize * blocks, tableSize);
    Bytes table64 = readTable(kProfileDataTable, OFFSET_READ, count, kProfileChunk);
    TableCursor at64(table64);
    LP_DATA_SET1_RCD profile(at64, config_, limits, selection);
    auto rows = std::make_unique<std::list<DGR>>();
    // Blocks are taken from the last one read to the first, so their rows enter the list in the
    // reverse of table order.
    for (auto block = profile.LP_DATA_SETS1.rbegin(); block != profile.LP_DATA_SETS1.rend(); ++block) {
        addProfileBlock(*rows, *block, limits, selection, from, limit);
    }
    return rows.release();
}

// Turns one block into rows by working back from its end time to the start of its first interval,
// then stepping forward. Rows carry the start of the interval, and intervals at or before from or
// not finished by limit are left out.
void A1800::addProfileBlock(std::list<DGR>& rows, const LP_BLK1_DAT_RCD& block, const LP_SET_RCD& limits,
                            const DATA_SELECTION_RCD& selection, long from, long limit) {
    const LP_SET_DIMS& dims = limits.set1();
    const long step = dims.MAX_INT_TIME * 60L;
    long t = block.BLK_END_TIME;
    // An unused block has no end time and gives no rows.
    if (t == 0) return;
    // An end at 10:17:20 with 30-minute intervals moves on by 1800 - 1020 - 20 = 760 seconds, to
    // 10:30:00.
    std::tm end = localParts(t);
    // An end between boundaries belongs to the interval that ends at the next one.
    if (end.tm_min % dims.MAX_INT_TIME != 0) t += step - (end.tm_min % dims.MAX_INT_TIME) * 60L - end.tm_sec;
    // Without simple status every interval of the block holds data.
    bool statusKept = limits.LP_FLAGS.SIMPLE_INT_STATUS_FLAG != 0;
    const BitArray& status = block.SIMPLE_INT_STATUS;
    // The set status bits tell how many intervals the block holds so far. Counting back by them
    // relies on the filled intervals standing first in the block.
    long filled = statusKept ? static_cast<long>(std::count(status.bits().begin(), status.bits().end(), 1))
                             : static_cast<long>(dims.NBR_BLK_INTS);
    // With an end at 10:30 and three half hours filled, the first interval starts at 9:00.
    t -= filled * step;
    // The step is in the loop head so that t also advances past the intervals skipped below.
    for (std::size_t j = 0; j < block.LP_INT.size(); ++j, t += step) {
        // Times rise within the block, so once an interval ends after limit the rest do too.
        if (t + step > limit) return;
        if ((statusKept && !status[j]) || t <= from) continue;
        std::tm start = localParts(t);
        // The 1-based number of the interval in the local day: 10:00 with 15 minutes gives 600 /
        // 15 + 1 = 41.
        int ind = (start.tm_hour * 60 + start.tm_min) / dims.MAX_INT_TIME + 1;
        const std::vector<INT_FMT1_RCD>& values = block.LP_INT[j].INT_DATA;
        for (std::size_t c = 0; c < values.size(); ++c) {
            std::optional<double> raw = values[c].reading();
            int dr = profileDr(serial, static_cast<int>(c));
            // A channel without a reading gives no row, so a gap is not mistaken for a zero value.
            if (!raw || dr == 0) continue;
            DGR row;
            row.idFiders = idFiders_;
            row.DT = static_cast<std::int32_t>(t);
            row.Ind = ind;
            row.Dr = dr;
            // GetLpKoef throws when a channel has no scalar, and getDGr then returns null for the
            // whole request.
            row.VAL = static_cast<float>(*raw * GetLpKoef(selection, limits, static_cast<int>(c)));
            row.rcode = 100;
            rows.push_back(row);
        }
    }
}

void A1800::AddToAutoread(std::list<DAutoread>* list, long time, const REGISTER_DATA_RCD& data, unsigned char tp) {
    // Block 0 is the total and blocks 1 to 3 are tiers, which sit one lower in TIER_DATA_BLOCK.
    // With two tiers kept, Zn2 and Zn3 get them and Zn4 gets 0.
    auto zone = [&data](std::size_t block, std::size_t i) {
        const DATA_BLK_RCD* source = block == 0 ? &data.TOT_DATA_BLOCK
                                     : block <= data.TIER_DATA_BLOCK.size() ? &data.TIER_DATA_BLOCK[block - 1]
                                                                             : nullptr;
        // A tier the meter does not keep reads 0.
        if (!source || i >= source->SUMMATIONS.size()) return 0.0f;
        // A stored sum of 12345 becomes 123.45; the sign is dropped.
        return static_cast<float>(std::fabs(source->SUMMATIONS[i]) * 0.01);
    };
    // The total block decides the number of rows: at most four, fewer when it has fewer sums.
    std::size_t quantities = std::min<std::size_t>(4, data.TOT_DATA_BLOCK.SUMMATIONS.size());
    for (std::size_t i = 0; i < quantities; ++i) {
        DAutoread row;
        row.idFiders = idFiders_;
        row.DT = static_cast<std::int32_t>(time);
        row.Dr = static_cast<std::int32_t>(i + 1);
        row.Zn1 = zone(0, i);
        row.Zn2 = zone(1, i);
        row.Zn3 = zone(2, i);
        row.Zn4 = zone(3, i);
        row.tp = tp;
        list->push_back(row);
        // Skips building the long text below when it would not be logged.
        if (!debugWanted(*this)) continue;
        using tools::Converter;
        toLog("d_Autoread. Inserting. IDFiders : " + Converter::ToString(row.idFiders) +
                  " tp : " + Converter::ToString(row.tp) + " Dr : " + Converter::ToString(row.Dr) +
                  " Zn1 : " + Converter::ToString(row.Zn1) + " Zn2 : " + Converter::ToString(row.Zn2) +
                  " Zn3 : " + Converter::ToString(row.Zn3) + " Zn4 : " + Converter::ToString(row.Zn4) +
                  " DT: " + Converter::getDateTimeShortStr(time),
              tools::MSG_DEBUG);
    }
}

// Gives the present registers as rows with tp 1, stamped with the meter's time, and the daily
// self-reads as rows with tp 0. The decoding rests on regs_ and config_, so ReadConfig must have
// succeeded before.
std::list<DAutoread>* A1800::getDAutoread(long from) {
    auto rows = std::make_unique<std::list<DAutoread>>();
    long now = meterClock_.meterNow();
    toLog("Запрос текущиx показаний", tools::MSG_INFO);
    try {
        Bytes table23 = readTable(kCurrentRegistersTable);
        TableCursor at(table23);
        AddToAutoread(rows.get(), now, REGISTER_DATA_RCD(at, regs_, config_), 1);
        // One self-read a day, at the meter's midnight: the dates since from.
        long days = tools::localDaysBetween(from, now);
        // No self-read is asked for when from lies on the meter's present date, and never more
        // than the meter keeps.
        if (days > 0) addSelfReads(*rows, from, static_cast<int>(std::min<long>(days, regs_.NBR_SELF_READS)));
    } catch (...) {
        // A failure in the self-reads also discards the present registers already decoded, so the
        // period is asked for again as a whole.
        toLog("Ошибка чтения архивных данных", tools::MSG_ERROR);
        return nullptr;
    }
    return rows.release();
}

void A1800::addSelfReads(std::list<DAutoread>& rows, long from, int days) {
    // Still needed although the caller tests its days: a meter that keeps no self-reads brings the
    // count down to 0.
    if (days <= 0) return;
    toLog("Запрос авточтений начиная с " + tools::Converter::getDateTimeShortStr(from), tools::MSG_INFO);
    // A meter refuses a read past the end of its table.
    long tableSize = kSelfReadHeader + regs_.NBR_SELF_READS * recordSize<SELF_READ_DATA_RCD>(regs_, config_);
    // Three days ask for 1500 bytes, or for the whole table if that is smaller.
    long count = std::min(kSelfReadEntryBytes * days, tableSize);
    Bytes table26 = readTable(kSelfReadTable, OFFSET_READ, count, kSelfReadChunk);
    TableCursor at(table26);
    SELF_READ_LIST_RCD list(at, regs_, config_, static_cast<unsigned short>(days));
    toLog("Прочитано [" + std::to_string(days) + "] записей", tools::MSG_DEBUG);
    int added = 0;
    for (const SELF_READ_DATA_RCD& entry : list.SELF_READ_ENTRIES) {
        long end = entry.REGISTER_INFO.END_DATE_TIME.value_or(0);
        toLog("Обработка записи за " + tools::Converter::getDateTimeShortStr(end), tools::MSG_DEBUG);
        // Entries numbered 0xFFFF or without a date hold no reading to store. One dated exactly at
        // from is kept, unlike a profile interval that starts there.
        if ((entry.SELF_READ_SEQ_NBR && *entry.SELF_READ_SEQ_NBR == 0xFFFF) || end == 0 || end < from) continue;
        // The time of day is cut off, so a self-read made at 00:00:05 is stored under midnight of
        // that date.
        AddToAutoread(&rows, tools::Converter::EmptyTime(end), entry.REGISTER_DATA, 0);
        ++added;
    }
    toLog("Добавлено [" + std::to_string(added) + "] записей", tools::MSG_DEBUG);
}

std::list<DMultim>* A1800::getDMultim(long) {
    // The result is ignored because it is also false when the session is already open; loggedOn_
    // below gives the answer.
    HandShakeRemoute(2);
    if (!loggedOn_) return nullptr;
    DMultim row;
    row.idFiders = idFiders_;
    row.dt = static_cast<std::int32_t>(meterClock_.meterNow());
    try {
        // Table 27 names the quantities and table 28 holds their values in the same order, so
        // index v pairs a selector with its value.
        Bytes table27 = readTable(kPresentSelectTable);
        TableCursor at27(table27);
        PRESENT_REGISTER_SELECT_RCD selection(at27, regs_, config_);
        Bytes table28 = readTable(kPresentDataTable);
        TableCursor at28(table28);
        PRESENT_REGISTER_DATA_RCD present(at28, regs_, config_);
        for (std::size_t v = 0; v < selection.PRESENT_VALUE_SELECT.size(); ++v) {
            const std::optional<int>& selector = selection.PRESENT_VALUE_SELECT[v].SELECTOR;
            // Null both for an empty slot and for a quantity the row has no field for.
            float* field = selector ? selectedField(row, *selector) : nullptr;
            // A value that is no number (a double format's NaN or infinity) is left out.
            if (field && std::isfinite(present.PRESENT_VALUE[v])) *field = static_cast<float>(present.PRESENT_VALUE[v]);
        }
    } catch (...) {
        toLog("Ошибка чтения параметров электросети", tools::MSG_ERROR);
        return nullptr;
    }
    addPhasePowers(row);
    // One row comes back even if none of the selectors matched a field.
    return new std::list<DMultim>{row};
}

int A1800::ConvertJournalCodeToUniversalCode(int code) {
    // Several meter codes share a common one: 37 to 41 and 43 to 48 all give 116, while 42 between
    // them gives 103. A code not listed, such as 12, gives 255.
    static const std::map<int, int> common = {
        {1, 1},    {2, 2},    {3, 19},   {5, 19},   {4, 20},   {6, 20},   {11, 30},  {13, 101}, {18, 3},
        {20, 100}, {24, 100}, {22, 22},  {23, 23},  {32, 50},  {33, 51},  {36, 122}, {37, 116}, {38, 116},
        {39, 116}, {40, 116}, {41, 116}, {43, 116}, {44, 116}, {45, 116}, {46, 116}, {47, 116}, {48, 116},
        {42, 103}};
    auto found = common.find(code);
    return found == common.end() ? kNoCommonCode : found->second;
}

std::list<DJournal>* A1800::getDJournal(long from) {
    toLog("d_jurnal. Requesting data", tools::MSG_DEBUG);
    auto rows = std::make_unique<std::list<DJournal>>();
    try {
        Bytes table76 = readTable(kEventLogTable);
        // The count is read from bytes 9 and 10, so the table must reach that far first.
        if (table76.size() < kFirstEventAt) throw BadTable("event log without its header");
        std::size_t count = tools::Converter::GetUShort(table76.data(), static_cast<int>(kEventCountAt));
        // Checked once for the whole loop: a count of 3 needs 11 + 36 = 47 bytes.
        if (table76.size() < kFirstEventAt + count * kEventSize) throw BadTable("event log shorter than its count");
        long last = 0;
        // Goes from the last entry to the first. The test comes before the decrement, so a count
        // of 0 skips the loop and an empty list is returned.
        for (std::size_t i = count; i-- > 0;) {
            const unsigned char* entry = table76.data() + kFirstEventAt + i * kEventSize;
            long t = Utils::GetDateTimeFromArray(entry, 0);
            if (t <= from) continue;
            // Events of one second keep their order a second apart.
            if (t == last) ++t;
            else last = t;
            DJournal row;
            row.idFiders = idFiders_;
            row.dt = static_cast<std::int32_t>(t);
            row.IDSOB = ConvertJournalCodeToUniversalCode(tools::Converter::GetUShort(entry, kEventCodeAt));
            rows->push_back(row);
        }
    } catch (...) {
        toLog("Ошибка при чтении журнала событий", tools::MSG_ERROR);
        return nullptr;
    }
    return rows.release();
}

}  // namespace protocol

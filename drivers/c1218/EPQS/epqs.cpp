/*
 * Reads load profile, billing, instantaneous and event data from a meter and turns each kind into
 * a list of records. Each reader sends a command, takes the reply, checks the packed time at byte
 * 8, then decodes values at fixed offsets with a scale, a decimal count and a prefix letter from
 * the reply itself. Channels have to be read in ascending order, because 3 and 5 are only stored
 * and then added to 4 and 6. A failed request makes the whole call return null and drops what was
 * gathered; otherwise the caller receives the list as a raw pointer.
 */
#include "epqs.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "powerfactor.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr int kReplyMax = 250;
constexpr int kMultimReplyMax = 200;
constexpr std::size_t kDateAt = 8;

// Load profile: one reply per channel and day.
constexpr unsigned char kProfileCommandBefore = 0x17;  // channel k is asked with 0x17 + k
constexpr std::size_t kProfileIntervalAt = 12;
// The scale offsets lie four bytes before the scale itself, as MakeValueFromBCD_6 adds 4: here
// bytes 22 and 23, just before the decimals at 24.
constexpr int kProfileScaleAt = 18;
constexpr std::size_t kProfileDecimalsAt = 24;
// Two bytes per slot: a day of quarter hours needs 26 + 2 * 96 = 218 bytes, within kReplyMax.
constexpr std::size_t kProfileValuesAt = 26;
constexpr double kProfileScaleDivisor = 4294836225.0;  // 65535 squared
constexpr unsigned short kNoValue = 0xFFFF;
constexpr int kChannels = 6;

// Billing readings: one reply per channel and month.
constexpr unsigned char kBillingCommand = 0x20;
constexpr std::size_t kZonesAt = 12;
constexpr int kBillingScaleAt = 15;
constexpr std::size_t kBillingDecimalsAt = 21;
constexpr std::size_t kReadingsAt = 23;
// The month shares one command byte with the channel: 24 * 8 + 5 = 197 fits, and 31 would be the
// highest month that does.
constexpr int kMostMonths = 24;
constexpr int kStoredZones = 4;

// Instantaneous values.
constexpr unsigned char kMultimCommand = 0x70;
// Five groups of 8 bytes, one for each kind of quantity, with the scale at +4, the decimals at +6
// and the prefix at +7.
constexpr int kGroupsAt = 12;
constexpr int kRawValuesAt = 60;
constexpr int kRawValues = 19;

// Events: pages of 12 entries.
constexpr unsigned char kJournalCommand = 0x50;
constexpr std::size_t kPageCountAt = 12;
constexpr std::size_t kEntriesAt = 14;
constexpr int kEntriesPerPage = 12;
constexpr std::size_t kJournalReplyNeeded = kEntriesAt + 8 * kEntriesPerPage;
// Page 21 is the last whose parameter (12 p + 1) fits its byte.
constexpr int kLastPage = 21;
constexpr long kEarliestEvent = 1000000000;

// Channels 3 and 5 are kept and added to 4 and 6, which give Dr 3 and 4.
bool keptForNext(int channel) { return channel == 3 || channel == 5; }
bool addsKept(int channel) { return channel == 4 || channel == 6; }
// Gives 1, 2, 3 and 4 for channels 1, 2, 4 and 6. Channels 3 and 5 would collide with 2 and 3, but
// they make no records of their own.
int drOf(int channel) { return channel <= 2 ? channel : channel / 2 + 1; }

// Local midnight of the first day of the month months before the current one.
long monthStart(long now, int months) {
    const std::time_t time = now;
    std::tm parts{};
    localtime_r(&time, &parts);
    // Counting months from 1900 carries the borrow across years: March 2024 less 3 is 124 * 12 + 2
    // - 3 = 1487, which is year 123 and month index 11, December 2023.
    int month = parts.tm_year * 12 + parts.tm_mon - months;
    return tools::Converter::localTime(1900 + month / 12, month % 12 + 1, 1, 0, 0, 0);
}

int monthsBetween(long from, long now) {
    const std::time_t fromTime = from, nowTime = now;
    std::tm first{}, today{};
    localtime_r(&fromTime, &first);
    localtime_r(&nowTime, &today);
    // Counts month borders, not elapsed time: 31 January to 1 February is 1. A start in the future
    // gives 0, and a very old one is cut to kMostMonths.
    const int months = 12 * (today.tm_year - first.tm_year) + (today.tm_mon - first.tm_mon);
    return std::max(0, std::min(months, kMostMonths));
}

}  // namespace

// The values of channels 3 and 5 for the slots of one day, added to 4 and 6.
class Epqs::ProfileDay {
public:
    std::vector<double> values;
};

// A billing month's channel 3 or 5, added to 4 or 6.
struct Epqs::BillingStore {
    double total = 0;
    double zones[kStoredZones] = {};
};

// Reads a plain 16-bit number, low byte first, at pos + 4: the bytes 0x34 0x12 give 4660.
double Epqs::MakeValueFromBCD_6(const unsigned char* buf, int pos) { return buf[pos + 4] + 256.0 * buf[pos + 5]; }

// A prefix other than k, M or G counts as 1. For example 1500 with scale 2, 3 decimals and 'k'
// gives 1500 * 2 / 1000 * 1000 = 3000.
double Epqs::MakeVal(double value, double scale, unsigned char decimals, unsigned char prefix) {
    double multiplier = 1;
    if (prefix == 'k') multiplier = 1e3;
    if (prefix == 'M') multiplier = 1e6;
    if (prefix == 'G') multiplier = 1e9;
    return value * scale / pow(10, decimals) * multiplier;
}

// Matches the full 32-bit code, so the high bits matter: 7 gives 2, 0x8007 gives 22 and 0x20007
// gives 19. A code not listed becomes 255.
int Epqs::ConvertJournalCodeToUniversalCode(int code) {
    switch (code) {
        case 0: return 1;
        case 1: return 11;
        case 2: return 12;
        case 3: return 13;
        case 4: return 14;
        case 5: return 15;
        case 6: return 16;
        case 7: return 2;
        case 0x8000:
        case 0x8007: return 22;
        case 0x20007: return 19;
        case 0x40007:
        case 0x4000007: return 20;
        default: return 255;
    }
}

// Asks for six channels for each day, oldest day first and ending with the meter's current day,
// number 0.
std::list<DGR>* Epqs::getDGr(long from) {
    // The meter numbers its days by its own date; an interval is over once it
    // has ended by both clocks.
    const long now = meterClock_.intervalsEndedBy();
    toLog("Begin requesting profile data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ") ...",
          tools::MSG_INFO);
    auto list = std::make_unique<std::list<DGR>>();
    const int days = profileDays(meterClock_.meterNow(), from);
    for (int day = days; day >= 0; --day) {
        const long dayStart = meterClock_.dayStart(day);
        toLog("d_gr. Requesting data on: " + tools::Converter::getDateShortStr(dayStart, "."), tools::MSG_INFO);
        // A fresh store for each day keeps one day's channel 3 or 5 from being added to another's.
        ProfileDay store;
        for (int channel = 1; channel <= kChannels; ++channel) {
            if (!readProfileChannel(channel, day, dayStart, from, now, store, *list)) return nullptr;
        }
    }
    return list.release();
}

bool Epqs::readProfileChannel(int channel, int day, long dayStart, long from, long now, ProfileDay& store,
                              std::list<DGR>& out) {
    // The day number is split over two bytes, its lowest bit going to the top of the second: day 5
    // is sent as 2 and 0x80.
    const unsigned char p1 = static_cast<unsigned char>(day >> 1);
    const unsigned char p2 = (day & 1) ? 0x80 : 0x00;
    if (!sendRepeated(static_cast<unsigned char>(kProfileCommandBefore + channel), p1, p2)) {
        char text[64];
        std::snprintf(text, sizeof text, "Error sendCommand index0=%d index1=%d", p1, p2);
        writeLog(*this, text, tools::MSG_ERROR);
        return false;
    }
    const char* const noData = "d_gr. Can not receive data from meter. Requesting procedure will be terminated";
    epqs::Bytes reply;
    // The header up to the first value must be there before its fields are read; the values are
    // checked one by one below.
    if (readCovering(reply, kReplyMax, kProfileValuesAt) < 1) {
        toLog(noData, tools::MSG_FATAL);
        return false;
    }
    if (packedTime(reply, kDateAt) == 0) {
        toLog("d_gr. Date is not correct", tools::MSG_ERROR);
        return false;
    }
    // The interval arrives in seconds, so 1800 gives 30 minutes and 48 slots. Below 60 it becomes
    // 0 and is refused, as it divides next.
    const int minutes = tools::Converter::GetUShort(reply.data(), kProfileIntervalAt) / 60;
    if (minutes == 0) return false;
    const std::size_t slots = static_cast<std::size_t>(60 / minutes) * 24;
    // Channels 1, 2, 3 and 5 reset the store; 4 and 6 need it as the channel just before left it,
    // with the same number of slots, or values of different times would be added.
    if (!addsKept(channel)) {
        store.values.assign(slots, 0.0);
    } else if (store.values.size() != slots) {
        toLog("d_gr. The channels of one day give different intervals", tools::MSG_ERROR);
        return false;
    }
    const double factor = MakeValueFromBCD_6(reply.data(), kProfileScaleAt) / kProfileScaleDivisor;
    const unsigned char decimals = reply[kProfileDecimalsAt];
    const unsigned char prefix = reply[kProfileDecimalsAt + 1];
    for (std::size_t slot = 0; slot < slots; ++slot) {
        // Slots count by the day's wall clock: slot 5 at 30 minutes is minute 150, or 02:30. A
        // slot for which no start time is found is skipped.
        const std::optional<long> start = tools::localClockTime(dayStart, static_cast<long>(slot) * minutes);
        if (!start) continue;
        const long t = *start;
        // Takes only intervals that have ended before now and start after from, so the last one
        // already held is not returned again. When from equals now there is no lower limit.
        if (t + minutes * 60L >= now || (from != now && t <= from)) continue;
        const std::size_t at = kProfileValuesAt + 2 * slot;
        // Checked after the time filter, so a short reply fails the call only when a wanted slot
        // is missing.
        if (at + 2 > reply.size()) {
            toLog(noData, tools::MSG_FATAL);
            return false;
        }
        const unsigned short raw = tools::Converter::GetUShort(reply.data(), static_cast<int>(at));
        // An absent value in channel 3 or 5 leaves the slot at 0, so the partner channel then
        // counts alone.
        if (raw == kNoValue) continue;
        double value = raw == 0 ? 0 : MakeVal(raw, factor, decimals, prefix);
        if (keptForNext(channel)) {
            store.values[slot] = value;
            continue;
        }
        if (addsKept(channel)) value += store.values[slot];
        out.push_back(profileRecord(t, minutes, drOf(channel), value / 1000));
    }
    return true;
}

// Reads the closed months from the oldest to the latest, then the current state as month 0. With
// no month border since from, only the current state is read.
std::list<DAutoread>* Epqs::getDAutoread(long from) {
    // The meter closes its months by its own date.
    const long meterNow = meterClock_.meterNow();
    auto list = std::make_unique<std::list<DAutoread>>();
    toLog("Begin requesting archive data...", tools::MSG_INFO);
    const int months = monthsBetween(from, meterNow);
    if (months > 0) toLog("d_autoread. Requesting data for " + std::to_string(months) + " months", tools::MSG_INFO);
    for (int month = months; month >= 0; --month) {
        // A closed month is dated by its end, the first midnight of the month after it: month 1
        // gets the start of the current month.
        const long dt = month > 0 ? monthStart(meterNow, month - 1) : meterNow;
        if (month > 0) {
            toLog("d_autoread. Requesting data for: " + tools::Converter::getDateShortStr(dt, "."), tools::MSG_INFO);
        } else {
            toLog("d_autoread. Requesting data for current time", tools::MSG_INFO);
        }
        BillingStore store;
        for (int channel = 1; channel <= kChannels; ++channel) {
            // tp is 0 for a closed month and 1 for the current reading.
            if (!readBillingChannel(channel, month, dt, month > 0 ? 0 : 1, store, *list)) return nullptr;
        }
    }
    return list.release();
}

bool Epqs::readBillingChannel(int channel, int month, long dt, int tp, BillingStore& store,
                              std::list<DAutoread>& out) {
    const char* const noData = "d_autoread. Can not read data! Requesting procedure will be terminated";
    // The low three bits hold the channel less one and the rest the month: month 2, channel 3 is 2
    // * 8 + 2 = 18.
    if (!sendRepeated(kBillingCommand, 0, static_cast<unsigned char>(month * 8 + channel - 1))) {
        toLog(noData, tools::MSG_FATAL);
        return false;
    }
    epqs::Bytes reply;
    // The order matters: the zone count is read from the reply only once the header is known to be
    // there. Four zones need 23 + 16 = 39 bytes.
    if (readCovering(reply, kReplyMax, kReadingsAt) < 1 || packedTime(reply, kDateAt) == 0 ||
        reply.size() < kReadingsAt + 4 * reply[kZonesAt]) {
        toLog(noData, tools::MSG_FATAL);
        return false;
    }
    const int zoneCount = reply[kZonesAt];
    const double scale = MakeValueFromBCD_6(reply.data(), kBillingScaleAt);
    const unsigned char decimals = reply[kBillingDecimalsAt];
    const unsigned char prefix = reply[kBillingDecimalsAt + 1];
    double total = 0;
    double zones[kStoredZones] = {};
    for (int zone = 0; zone < zoneCount; ++zone) {
        const auto reading = tools::Converter::GetUInt32(reply.data(), static_cast<int>(kReadingsAt) + 4 * zone);
        double value = MakeVal(reading, scale, decimals, prefix) / 1000;
        // Added before the stored zone joins value; the stored channel enters the total once,
        // through store.total below. Summing after that step would count it twice.
        total += value;
        if (zone >= kStoredZones) continue;  // counts in the total only
        if (keptForNext(channel)) {
            store.zones[zone] = value;
        } else if (addsKept(channel)) {
            value += store.zones[zone];
        }
        zones[zone] = value;
    }
    if (keptForNext(channel)) {
        store.total = total;  // every zone, the ones not kept singly too
        return true;
    }
    if (addsKept(channel)) total += store.total;
    DAutoread record;
    record.idFiders = feeder();
    record.DT = static_cast<int32_t>(dt);
    record.Dr = drOf(channel);
    // Zn1 carries the total over all zones, Zn2 to Zn4 the first three zones singly.
    record.Zn1 = static_cast<float>(total);
    record.Zn2 = static_cast<float>(zones[0]);
    record.Zn3 = static_cast<float>(zones[1]);
    record.Zn4 = static_cast<float>(zones[2]);
    record.tp = tp;
    out.push_back(record);
    return true;
}

// The time argument is ignored: the result is a single record with the meter's present values.
std::list<DMultim>* Epqs::getDMultim(long) {
    toLog("d_multim. Requesting data for current time", tools::MSG_INFO);
    const char* const noData = "d_miltim. Can not read data! Requesting procedure will be terminated";
    if (!sendRepeated(kMultimCommand, 2, 0)) {
        toLog(noData, tools::MSG_FATAL);
        return nullptr;
    }
    epqs::Bytes reply;
    if (readCovering(reply, kMultimReplyMax, kRawValuesAt + 2 * kRawValues) < 1) {
        toLog(noData, tools::MSG_FATAL);
        return nullptr;
    }
    // In the hour that the autumn change repeats, the reading nearest to the meter's own clock is
    // taken.
    const long t = packedTime(reply, kDateAt, tools::ClockTimeEvidence::nearest(meterClock_.meterNow()));
    if (t == 0) {
        toLog("d_miltim. Error read journal date ...", tools::MSG_ERROR);
        return nullptr;
    }
    double values[kRawValues] = {};
    for (int v = 0; v < kRawValues; ++v) {
        // Values 10 to 12 go into no field of the record and stay 0.
        if (v >= 10 && v <= 12) continue;
        // Picks the scale group of a value. Value 8 is in group 3 at byte 36, so its scale is at
        // 40, its decimals at 42 and its prefix at 43, while the raw number is at 60 + 16 = 76.
        const int group = v == 0 ? 0 : v <= 3 ? 1 : v <= 6 ? 2 : v <= 15 ? 3 : 4;
        const int groupAt = kGroupsAt + 8 * group;
        const double scale = MakeValueFromBCD_6(reply.data(), groupAt);
        const double raw = tools::Converter::GetUShort(reply.data(), kRawValuesAt + 2 * v);
        values[v] = MakeVal(raw, scale, reply[groupAt + 6], reply[groupAt + 7]);
    }
    DMultim record;
    record.idFiders = feeder();
    record.dt = static_cast<int32_t>(t);
    record.FREQ = static_cast<float>(values[0]);
    record.UA = static_cast<float>(values[1]);
    record.UB = static_cast<float>(values[2]);
    record.UC = static_cast<float>(values[3]);
    record.IA = static_cast<float>(values[4]);
    record.IB = static_cast<float>(values[5]);
    record.IC = static_cast<float>(values[6]);
    // Powers are stored in thousands of the base unit, while voltages and currents stay unscaled.
    record.WA = static_cast<float>(values[7] / 1000);
    record.WB = static_cast<float>(values[8] / 1000);
    record.WC = static_cast<float>(values[9] / 1000);
    record.VAA = static_cast<float>(values[13] / 1000);
    record.VAB = static_cast<float>(values[14] / 1000);
    record.VAC = static_cast<float>(values[15] / 1000);
    // The last three values are power factors, and the record holds their angles.
    record.PFANGA = tools::powerFactorAngle(values[16], tools::BeyondUnity::NoAngle);
    record.PFANGB = tools::powerFactorAngle(values[17], tools::BeyondUnity::NoAngle);
    record.PFANGC = tools::powerFactorAngle(values[18], tools::BeyondUnity::NoAngle);
    return new std::list<DMultim>{record};
}

// Walks the pages from the newest events back and stops at the first event not later than from, at
// the last page the meter reports, or at kLastPage. The list is passed along because each page
// continues from the last event of the one before.
std::list<DJournal>* Epqs::getDJournal(long from) {
    auto list = std::make_unique<std::list<DJournal>>();
    toLog("d_jurnal. Requesting data", tools::MSG_INFO);
    for (int page = 0; page <= kLastPage; ++page) {
        JournalPage read = readJournalPage(page, from, *list);
        if (read.failed) return nullptr;
        if (read.limitReached || page + 1 == read.pages) break;
    }
    return list.release();
}

Epqs::JournalPage Epqs::readJournalPage(int page, long limit, std::list<DJournal>& out) {
    const char* const noData = "d_jurnal. Can not read data! Requesting procedure will be terminated";
    epqs::Bytes reply;
    // A page whose date does not decode is asked for again, up to the repeats setting.
    for (int attempt = 0;; ++attempt) {
        // The parameter is the number of the page's first entry, counted from 1: page 2 asks for
        // 25. The attempt count is tested first, so a used-up limit sends nothing more.
        if (attempt == repeats || !sendRepeated(kJournalCommand, 0, static_cast<unsigned char>(12 * page + 1))) {
            toLog(noData, tools::MSG_FATAL);
            return {true};
        }
        const int received = readCovering(reply, kReplyMax, kJournalReplyNeeded);
        // Receive errors end the call at once; only a reply with a bad date goes round the loop
        // again.
        if (received == -2) {
            toLog("Read timeout", tools::MSG_FATAL);
            return {true};
        }
        if (received < 1) {
            toLog(noData, tools::MSG_FATAL);
            return {true};
        }
        if (packedTime(reply, kDateAt) != 0) break;
    }
    // Entries come newest first, page after page: none after the one before
    // it, the first none after the meter's clock.
    long later = out.empty() ? packedTime(reply, kDateAt, tools::ClockTimeEvidence::nearest(meterClock_.meterNow()))
                             : static_cast<long>(out.back().dt);
    // Within a page the newest entry is the last one, at byte 14 + 88 = 102, so the loop runs
    // downwards.
    for (int entry = kEntriesPerPage - 1; entry >= 0; --entry) {
        const std::size_t at = kEntriesAt + 8 * static_cast<std::size_t>(entry);
        const long t = packedTime(reply, at, tools::ClockTimeEvidence::notAfter(later));
        // Also skips entries whose time does not decode, as those give 0; later keeps its value,
        // so they do not disturb the dating of the next entry.
        if (t <= kEarliestEvent) continue;
        later = t;
        // An event exactly at the limit counts as already read. Everything after it is no newer,
        // so the remaining pages are not needed.
        if (t <= limit) return {false, true};
        DJournal record;
        record.idFiders = feeder();
        record.dt = static_cast<int32_t>(t);
        // An entry is 8 bytes: the packed time, then the event code at +4.
        record.IDSOB = ConvertJournalCodeToUniversalCode(tools::Converter::GetInt32(reply.data(), static_cast<int>(at + 4)));
        out.push_back(record);
    }
    return {false, false, tools::Converter::GetUShort(reply.data(), kPageCountAt)};
}

}  // namespace protocol

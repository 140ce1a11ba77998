/*
 * Serves the load profile, its parameters, and the meter and channel configuration. A profile
 * request goes from the selector through range() to profile(), which reads the rows, groups them
 * by time, encodes one entry per time and packs the entries into blocks. recordedChannels()
 * decides which channels get a slot in both the profile and its parameters, so the two replies
 * agree on the channels and their order. A failed read ends in an error reply with its own log
 * line, apart from the case of no data.
 */
#include "profileservices.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "clock/clock.h"
#include "registerentries.h"
#include "saturate.h"
#include "utils.h"

namespace {

// The parameter object describes at most eight channels.
constexpr int kProfileChannels = 8;
// A stored interval value goes out in units of 1/10000, in a double-long:
// up to 214 MWh an interval.
constexpr double kValueScale = 10000.0;

// Only existence matters, so the query stops at the first matching row.
const char* const kChannelRecorded = "select 1 from d_GR where idFiders = ? and Dr = ? limit 1;";

// The channels 1..last the feeder has profile rows for, ascending; none when
// a read failed.
std::optional<std::vector<int>> recordedChannels(tools::DBMan& manager, sqlite3* db, int feeder, int last) {
    std::vector<int> channels;
    for (int k = 1; k <= last; ++k) {
        const tools::Read<int> recorded = manager.getInt(db, kChannelRecorded, {feeder, k});
        // One failed query voids the whole list: a partial one would silently take a value slot
        // out of every entry.
        if (!recorded) return std::nullopt;
        if (*recorded == 1) channels.push_back(k);
    }
    return channels;
}

bool isRecorded(const std::vector<int>& channels, int k) {
    return std::find(channels.begin(), channels.end(), k) != channels.end();
}

// Drops the seconds of the local time: 12:30:45 becomes 12:30:00.
long withoutSeconds(long t) {
    std::time_t time = t;
    std::tm fields{};
    // The reentrant call writes into fields instead of a static buffer shared between threads.
    localtime_r(&time, &fields);
    return t - fields.tm_sec;
}

std::string period(long from, long to) {
    return tools::Converter::getDateTimeShortStr(from) + " по " + tools::Converter::getDateTimeShortStr(to);
}

// { { time, status }, null, null, null, value of each channel slot }
dlms_Struct* profileEntry(long t, const std::map<int, float>& values, const std::vector<int>& channels,
                          Saturation& saturation) {
    auto stamp = new dlms_Struct();
    stamp->push_back(new dlms_Octet_String(t));
    const unsigned char clear = 0;
    auto status = new dlms_BitString();
    // Six status bits, all zero, taken from the one byte.
    status->setValue(&clear, 1, 6);
    stamp->push_back(status);
    auto entry = new dlms_Struct();
    entry->push_back(stamp);
    for (int i = 0; i < 3; ++i) entry->push_back(new dlms_NULL());
    // Walks the slots and not the values, so all entries have the same width and a missing value
    // becomes 0. With channels 1 and 3 and only channel 3 present at 1.5, the slots are 0 and
    // 15000.
    for (int channel : channels) {
        auto found = values.find(channel);
        const int value = found == values.end() ? 0 : saturation.fit<int>(found->second, kValueScale);
        entry->push_back(new dlms_Integer32(value));
    }
    return entry;
}

// Entries in blocks of at most blockBytes encoded bytes.
std::vector<std::unique_ptr<dlms_Block>> intoBlocks(std::vector<dlms_Struct*>& entries, int blockBytes) {
    std::vector<std::unique_ptr<dlms_Block>> blocks;
    for (dlms_Struct* entry : entries) {
        // A new block starts when the next entry would pass the limit. With a limit of 1000 and
        // entries of 300, any overhead aside, three fit (900) and the fourth (1200) opens a new
        // block. empty() is tested first because back() needs an element. An entry larger than the
        // limit gets a block to itself.
        if (blocks.empty() || blocks.back()->getSize() + entry->getSize() > blockBytes)
            blocks.push_back(std::make_unique<dlms_Block>());
        blocks.back()->push_back(entry);
    }
    // The entries now belong to the blocks; clearing the list keeps the caller from using the raw
    // pointers again.
    entries.clear();
    return blocks;
}

}  // namespace

std::unique_ptr<dlms_Block> ProfileDataService::getData() {
    if (!typeIs(kProfileBuffer)) {
        // Logged directly, as wrongType() would append a dot to the sender.
        toLog("ProfileDataService", kWrongTypeText, tools::MSG_ERROR);
        return error(SERVICE_WRONG_TYPE);
    }
    long from = 0;
    long to = 0;
    // Checked before the data base is opened, so a bad selector costs no file access.
    if (!range(from, to)) return error();
    return withDataBase(
        [&](tools::DBMan& manager, sqlite3* db) {
            toLog("ProfileDataService.", "Запрос данных за период: " + period(from, to), tools::MSG_INFO);
            // A range reaching past what may be served as the newest ends
            // there, the interval stamped at it still in.
            const tools::Read<long> notAfter = newestServable(manager, db);
            if (!notAfter) return readFailed("ProfileDataService.");
            // Adding 1 keeps a row stamped exactly at notAfter inside the range: with to = 5000
            // and notAfter = 4000 the end becomes 4001.
            return profile(manager, db, from, *notAfter < to ? *notAfter + 1 : to);
        },
        "ProfileDataService.");
}

// Turns the two selector elements into from and to. Use them only when it returns true, since an
// inverted range is stored before it is refused. Refusals are logged here, so the caller just
// returns the error.
bool ProfileDataService::range(long& from, long& to) const {
    const char* const sender = "ProfileDataService.";
    const dlms_Block* selector = parameters();
    // Guards the at(0) and at(1) below.
    if (selector == nullptr || selector->count() < 2) {
        toLog(sender, "Отсутствует дата в запросе", tools::MSG_ERROR);
        return false;
    }
    // An element of another type casts to null and becomes time 0, which the test below refuses.
    auto start = dynamic_cast<const dlms_Octet_String*>(selector->at(0));
    auto end = dynamic_cast<const dlms_Octet_String*>(selector->at(1));
    // Each date-time in the zone it states: a client on UTC asking for a day
    // gets that UTC day.
    const long now = tools::now();
    // The start moves back to the beginning of its day, while the end keeps its time down to the
    // minute. Equal bounds are accepted.
    const long startTime = start ? start->toDayStart(now) : 0;
    const long endTime = end ? end->toDateTime(tools::Converter::EmptyTime(now)) : 0;
    if (startTime != 0 && endTime != 0) {
        from = startTime;
        to = withoutSeconds(endTime);
        if (from <= to) return true;
    }
    toLog(sender, "Неверный формат даты в запросе", tools::MSG_ERROR);
    return false;
}

// Gives an error when there is nothing to send, one array when everything fits in one block, and
// otherwise the entry count followed by the blocks.
std::unique_ptr<dlms_Block> ProfileDataService::profile(tools::DBMan& manager, sqlite3* db, long from,
                                                        long to) const {
    const char* const sender = "ProfileDataService.";
    const int feeder = meter().idFiders;
    const tools::Read<std::list<DGR>> rows = manager.getDGr(feeder, from, to, db);
    if (!rows) return readFailed(sender);
    if (rows->empty()) {
        toLog(sender, "Данные графика нагрузки отсутствуют", tools::MSG_DEBUG);
        return error();
    }
    // Asked after the row check, so an empty range costs no channel queries.
    std::optional<std::vector<int>> channels = recordedChannels(manager, db, feeder, kProfileChannels);
    if (!channels) {
        return readFailed(sender);
    }
    toLog(sender,
          "Найдено каналов: " + std::to_string(channels->size()) + " Выбранно записей: " + std::to_string(rows->size()),
          tools::MSG_DEBUG);
    // Rows of a channel that has no slot take no place.
    std::map<long, std::map<int, float>> byTime;
    // The outer map sorts by time, so entries come out oldest first whatever order the rows arrive
    // in. A second row for the same time and channel replaces the first.
    for (const DGR& row : *rows) {
        if (isRecorded(*channels, row.Dr)) byTime[row.DT][row.Dr] = row.VAL;
    }
    // Rows may exist and still all belong to channels above kProfileChannels, which leaves nothing
    // to send.
    if (byTime.empty()) {
        toLog(sender, "Данные графика нагрузки отсутствуют", tools::MSG_DEBUG);
        return error();
    }
    Saturation saturation;
    std::vector<dlms_Struct*> entries;
    for (const auto& [t, values] : byTime) entries.push_back(profileEntry(t, values, *channels, saturation));
    int entryCount = static_cast<int>(entries.size());
    std::vector<std::unique_ptr<dlms_Block>> blocks = intoBlocks(entries, blockBytes);
    // The reply holds the count and at most 254 blocks: a longer range sends
    // its oldest entries, and the count says how many really follow.
    const std::size_t mostBlocks = dlms_Block::maxChildren - 1;
    if (blocks.size() > mostBlocks) {
        // Cuts from the back, where the newest entries are.
        blocks.resize(mostBlocks);
        const int asked = entryCount;
        entryCount = 0;
        // Recounted from what is left, since blocks need not hold equal numbers of entries.
        for (const auto& block : blocks) entryCount += block->count();
        toLog(sender,
              "Диапазон слишком велик: передано записей " + std::to_string(entryCount) + " из " +
                  std::to_string(asked),
              tools::MSG_WARNING);
    }
    toLog(sender,
          "Сформированно структур: " + std::to_string(entryCount) + ", заполненно блоков: " +
              std::to_string(blocks.size()),
          tools::MSG_DEBUG);
    if (saturation.held() > 0) toLog(sender, saturation.note(), tools::MSG_WARNING);

    auto replies = std::make_unique<dlms_Block>();
    // At least one block exists here, because byTime was not empty.
    if (blocks.size() == 1) {
        // A single block is unpacked into an array to keep the reply at one element; a count in
        // front would mark it as a transfer in blocks. release() gives up each popped entry so
        // that the array alone owns it.
        auto all = new dlms_Array();
        while (!blocks.front()->isEmpty()) all->push_back(blocks.front()->pop_front().release());
        replies->push_back(all);
        return replies;
    }
    // Counts entries, not blocks, and must come first in the list.
    replies->push_back(new dlms_Integer32(entryCount));
    for (auto& block : blocks) replies->push_back(block.release());
    return replies;
}

std::unique_ptr<dlms_Block> ProfileDataParamsService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("ProfileDataParamsService");
    return withDataBase([this](tools::DBMan& manager, sqlite3* db) { return parameters(manager, db); },
                        "ProfileDataParamsService.");
}

// Describes what the profile can deliver: a name and a scaler for each recorded channel, then the
// first and last time. Channels 1 and 3 give 2 × 2 + 2 = 6 elements.
std::unique_ptr<dlms_Block> ProfileDataParamsService::parameters(tools::DBMan& manager, sqlite3* db) const {
    const char* const sender = "ProfileDataParamsService.";
    const int feeder = meter().idFiders;
    const std::optional<std::vector<int>> channels = recordedChannels(manager, db, feeder, kProfileChannels);
    if (!channels) return readFailed(sender);
    // The span the profile serves: up to what may be served as the newest.
    const tools::Read<long> notAfter = newestServable(manager, db);
    if (!notAfter) return readFailed(sender);
    const tools::Read<long> firstRead = manager.getMinDateDGr(feeder, *notAfter, db);
    if (!firstRead) return readFailed(sender);
    const long first = *firstRead;
    // Runs the second query only when the first found a time. Otherwise last is 0 too, and both
    // times are still sent, so the structure keeps its two closing elements.
    const tools::Read<long> lastRead =
        first != 0 ? manager.getMaxDateDGr(feeder, *notAfter, db) : tools::Read<long>(0L);
    if (!lastRead) return readFailed(sender);
    const long last = *lastRead;
    auto captured = new dlms_Struct();
    for (int k : *channels) {
        captured->push_back(new dlms_Octet_String("1.1." + std::to_string(k) + ".29.0.255", "."));
        captured->push_back(scalerUnit(-1, dlms_unit::wattHour));
    }
    captured->push_back(new dlms_Octet_String(first));
    captured->push_back(new dlms_Octet_String(last));
    if (first != 0) {
        toLog(sender, "Данные есть за период: " + period(first, last), tools::MSG_INFO);
    } else {
        toLog(sender, "Время не найдено", tools::MSG_INFO);
        toLog(sender, "Данные есть за период: данных нет", tools::MSG_INFO);
    }
    auto reply = new dlms_Array();
    reply->push_back(captured);
    auto replies = std::make_unique<dlms_Block>();
    replies->push_back(reply);
    return replies;
}

std::unique_ptr<dlms_Block> MeterConfigService::getData() {
    if (!typeIs(kDataValue)) return wrongType("MeterConfigService", kWrongIndexText);
    Saturation saturation;
    auto config = new dlms_Struct();
    // An interval outside 0 to 65535 is held at the limit instead of wrapping, and the note is
    // logged below.
    config->push_back(new dlms_Unsigned16(saturation.fitWhole<unsigned short>(meter().interval)));
    config->push_back(new dlms_Unsigned8(0));
    config->push_back(new dlms_Unsigned8(1));
    config->push_back(new dlms_Unsigned8(0));
    if (saturation.held() > 0) toLog("MeterConfigService.", saturation.note(), tools::MSG_WARNING);
    return single(config);
}

// Common to the channel tables: it finds out which channels have rows, while descriptor() decides
// the layout of a table row.
std::unique_ptr<dlms_Block> ChannelDescriptorsService::getData() {
    if (!typeIs(kDataValue)) return wrongType(className_);
    const std::string sender = std::string(className_) + ".";
    return withDataBase(
        [&](tools::DBMan& manager, sqlite3* db) -> std::unique_ptr<dlms_Block> {
            std::optional<std::vector<int>> recorded = recordedChannels(manager, db, meter().idFiders, channels_);
            if (!recorded) {
                return readFailed(sender);
            }
            auto table = new dlms_Array();
            // Row k describes channel k, so an unrecorded channel gets a placeholder row and the
            // later ones keep their positions.
            for (int k = 1; k <= channels_; ++k) table->push_back(descriptor(k, isRecorded(*recorded, k)));
            auto replies = std::make_unique<dlms_Block>();
            replies->push_back(table);
            return replies;
        },
        sender);
}

dlms_Struct* ChannelConfigService::descriptor(int k, bool recorded) const {
    // The placeholder has the same seven field types as a real row, so both parse alike; its last
    // field is 255 where a recorded channel has its number.
    if (!recorded) {
        return structOf({new dlms_Unsigned8(255), new dlms_Integer8(0), new dlms_Unsigned8(255), new dlms_Bool(0),
                             new dlms_Unsigned8(1), new dlms_Unsigned8(255), new dlms_Unsigned8(255)});
    }
    const unsigned char unit = k <= 2 ? dlms_unit::wattHour : dlms_unit::varHour;
    // 4 * k - 1 gives 3, 7 and 11 for channels 1, 2 and 3, and reaches 255, the most a byte holds,
    // at k = 64.
    return structOf({new dlms_Unsigned8(static_cast<unsigned char>(4 * k - 1)), new dlms_Integer8(-1),
                         new dlms_Unsigned8(unit), new dlms_Bool(0), new dlms_Unsigned8(1), new dlms_Unsigned8(0),
                         new dlms_Unsigned8(static_cast<unsigned char>(k))});
}

// Close to ChannelConfigService::descriptor() but not interchangeable: here the boolean is the
// fifth field instead of the fourth, and a recorded channel has scaler 0 instead of -1.
dlms_Struct* ChannelCfgService::descriptor(int k, bool recorded) const {
    if (!recorded) {
        return structOf({new dlms_Unsigned8(255), new dlms_Integer8(0), new dlms_Unsigned8(255),
                             new dlms_Unsigned8(0), new dlms_Bool(0), new dlms_Unsigned8(255),
                             new dlms_Unsigned8(255)});
    }
    // Channels 1 and 2 are in watt-hours, 3 to 8 in var-hours, and from 9 on in volt-ampere-hours.
    const unsigned char unit = k <= 2 ? dlms_unit::wattHour : k <= 8 ? dlms_unit::varHour : dlms_unit::voltAmpereHour;
    // Channel 9, for example, starts with 4 × 9 - 1 = 35 and ends with 9.
    return structOf({new dlms_Unsigned8(static_cast<unsigned char>(4 * k - 1)), new dlms_Integer8(0),
                         new dlms_Unsigned8(unit), new dlms_Unsigned8(k <= 2 ? 3 : 1), new dlms_Bool(0),
                         new dlms_Unsigned8(0), new dlms_Unsigned8(static_cast<unsigned char>(k))});
}

#include "eventjournalservice.h"

#include <ctime>
#include <map>
#include <vector>

namespace {

const char* const sender = "EventJournalService.";

// An SL7000 code as the meter sends it: the low part, then the group.
dlms_Struct* codeBytes(int code) {
    auto pair = new dlms_Struct();
    if (code > 999) {
        pair->push_back(new dlms_Unsigned8(static_cast<unsigned char>(code % 100)));
        pair->push_back(new dlms_Unsigned8(static_cast<unsigned char>(code / 1000 - 1)));
    } else {
        pair->push_back(new dlms_Unsigned8(static_cast<unsigned char>(code)));
        pair->push_back(new dlms_Unsigned8(0));
    }
    return pair;
}

std::tm localDate(long time) {
    std::time_t t = time;
    std::tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

}  // namespace

std::list<int> EventJournalService::gostcodeToSl(int commonCode) {
    static const std::map<int, std::list<int>> table{
        {1, {36}},
        {2, {37}},
        {13, {33024, 33023}},
        {15, {32024, 32023}},
        {16, {31024, 31023}},
        {20, {31}},
        {22, {14}},
        {50, {44}},
        {51, {45}},
        {101, {18024, 18023}},
        {102, {20024, 20023}},
        {103, {25024, 25023}},
        {104, {26024, 26023}},
        {105, {27024, 27023}},
        {106, {28024, 28023}},
        {107, {29024, 29023}},
        {108, {30024, 30023}},
        {109, {34024, 34023}},
        {110, {35024, 35023}},
        {111, {36024, 36023}},
        {112, {37024, 37023}},
        {113, {38024, 38023}},
        {114, {39024, 39023}},
        {115, {41024, 41023}},
        {116, {1024, 1023}},
        {117, {11024, 11023}},
    };
    auto found = table.find(commonCode);
    return found == table.end() ? std::list<int>() : found->second;
}

bool EventJournalService::CcompareDays_(long first, long second) {
    std::tm a = localDate(first);
    std::tm b = localDate(second);
    return a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

std::unique_ptr<dlms_Block> EventJournalService::getData() {
    return withDataBase(
        [this](tools::DBMan& manager, sqlite3* db) {
            const tools::Read<long> notAfter = newestServable(manager, db);
            if (!notAfter) return readFailed(sender);
            const tools::Read<std::list<DJournal>> events = manager.getJournal(meter().idSchet, *notAfter, db);
            if (!events) return readFailed(sender);
            if (events->empty()) {
                toLog(sender, "Данные журнала событий отсутствуют", tools::MSG_INFO);
                return error();
            }
            // A count that failed would number the events from 0.
            const tools::Read<int> allEvents = manager.getCountJournal(meter().idSchet, *notAfter, db);
            if (!allEvents) return readFailed(sender);
            return journal(*events, *allEvents);
        },
        sender);
}

std::unique_ptr<dlms_Block> EventJournalService::journal(const std::list<DJournal>& events, int allEvents) const {
    // One SL7000 code at one time, newest first.
    struct Entry {
        int code;
        long time;
    };
    std::vector<Entry> entries;
    // Every code of an event carries the event's time: readers keep the
    // N023 code of a pair and pass the N024 over.
    for (const DJournal& event : events) {
        for (int code : gostcodeToSl(event.IDSOB)) entries.push_back({code, event.dt});
    }
    auto replies = std::make_unique<dlms_Block>();
    std::list<dlms_Block*> blocks{new dlms_Block()};
    int number = 2 * allEvents;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (blocks.back()->count() == entriesPerBlock) blocks.push_back(new dlms_Block());
        auto entry = new dlms_Struct();
        entry->push_back(codeBytes(entries[i].code));
        entry->push_back(new dlms_Unsigned16(static_cast<unsigned short>(number--)));
        // A reader dates a time-only entry by the entry sent after it, the
        // next older one: any other day, or none, needs the full date.
        auto stamp = new dlms_Octet_String();
        if (i + 1 < entries.size() && CcompareDays_(entries[i].time, entries[i + 1].time)) {
            stamp->fromDateTimeOnlTime(entries[i].time);
        } else {
            stamp->fromDateTime(entries[i].time);
        }
        entry->push_back(stamp);
        blocks.back()->push_back(entry);
    }
    // A full last block is followed by an empty one, as the readers expect.
    if (blocks.back()->count() == entriesPerBlock) blocks.push_back(new dlms_Block());
    replies->push_back(new dlms_Integer32(static_cast<int>(entries.size())));
    for (dlms_Block* block : blocks) replies->push_back(block);
    return replies;
}

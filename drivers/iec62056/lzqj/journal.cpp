/*
 * Reads the meter's event log and converts it to DJournal entries for both dialects. getDJournal
 * opens the session, requests the log in the form the dialect needs, and gives the reply to
 * parseJournal. Each line passes through two code tables: lzqjEvent or ed2500Event yields an
 * intermediate code, and ConvertJournalCodeToUniversalCode turns that into the stored IDSOB.
 * Fields are read at fixed positions, so the line lengths are checked before the status is
 * touched.
 */
#include <map>

#include "clock/clock.h"
#include "lzqj.h"
#include "readout.h"
#include "utils.h"

namespace protocol {

namespace lzqj {

namespace {

constexpr std::size_t kLzqjEventWithStatus = 28;       // "P.98(" + season + 12 digits + ")(" + 8 hex digits
constexpr std::size_t kLzqjEventWithSecondTime = 69;   // up to the second stamp's date
constexpr std::size_t kEd2500Event = 23;               // "P.220(" + season + 12 digits + ")(" + 2 hex digits

// The event code of an LZQJ status word, -1 for none; t2 the second time
// stamp of a power-down/up line.
int lzqjEvent(const std::string& line, long& t2) {
    t2 = 0;
    if (line.size() < kLzqjEventWithStatus) return -1;
    const int s = BufHexToInt(line, 20, 8);
    // The word is dropped only when this bit stands alone; together with others it does not
    // matter.
    if (s == 0x10) return -1;
    // Several bits may be set, and the first test that matches decides, so the order of these
    // tests is part of the result.
    if (s & 0x80) return 0;
    if (s & 0x40) return 1;
    if (s & 0x20) {
        // 0x0020 gives 204, 0x8020 gives 2 and 0x9020 gives 3.
        if (!(s & 0x8000)) return 204;
        // The second stamp's season digit stands before its date.
        if (line.size() >= kLzqjEventWithSecondTime) t2 = BufToTime(line, 54, BufToDate(line, 63), line[62]);
        return s & 0x1000 ? 3 : 2;
    }
    if (s & 0x100) return 201;
    if (s & 0x2000) return 202;
    if (s & 0x4000) return 203;
    if (s & 0x1) return 7;
    return -1;
}

int ed2500Event(const std::string& line) {
    static const std::map<int, int> codes = {
        {96, 0},    {97, 1},    {64, 2},    {66, 3},    {65, 4},    {1, 7},     {2, 7},     {255, 300},
        {32, 301},  {33, 302},  {3, 303},   {4, 304},   {98, 305},  {128, 306}, {129, 307}, {130, 308},
        {131, 309}, {132, 310}, {133, 311}, {134, 312}, {34, 317},  {35, 318}};
    if (line.size() < kEd2500Event) return -1;
    auto found = codes.find(BufHexToInt(line, 21, 2));
    // A status missing from the table is still recorded, as 255, while a line that is too short
    // gives -1 and is dropped.
    return found == codes.end() ? 255 : found->second;
}

DJournal event(int feeder, long t, int code) {
    DJournal e;
    e.idFiders = feeder;
    e.dt = static_cast<int32_t>(t);
    e.IDSOB = ConvertJournalCodeToUniversalCode(code);
    return e;
}

}  // namespace

// For example, ED2500 status 96 becomes 0 and is stored as 1; status 130 becomes 308 and is stored
// as 115. A code with no entry, such as 305, is stored as 255.
int ConvertJournalCodeToUniversalCode(int code) {
    static const std::map<int, int> universal = {
        {0, 1},     {1, 2},     {2, 19},    {3, 22},    {4, 20},    {7, 116},   {201, 122}, {202, 122},
        {203, 123}, {204, 0},   {300, 3},   {301, 115}, {302, 115}, {308, 115}, {303, 103}, {304, 103},
        {306, 101}, {307, 101}, {309, 101}, {310, 101}, {311, 101}, {312, 101}, {317, 117}, {318, 117}};
    auto found = universal.find(code);
    return found == universal.end() ? 255 : found->second;
}

std::list<DJournal> parseJournal(const std::string& reply, int dialect, int feeder) {
    std::list<DJournal> events;
    ReadoutLines lines(reply);
    for (std::size_t n = 1; n <= lines.count(); ++n) {
        const std::string line = lines.line(n);
        // The first empty line ends the log, and whatever follows it is not read.
        if (line.empty()) break;
        // The date starts after the name, the bracket and the season digit: 5 + 1 = 6 characters
        // for "P.98(", 6 + 1 = 7 for "P.220(".
        const long t = BufToDateTime(line, dialect == ED2500 ? 7 : 6);
        if (t < 1) continue;
        long t2 = 0;
        const int code = dialect == ED2500 ? ed2500Event(line) : lzqjEvent(line, t2);
        if (code < 0) continue;
        events.push_back(event(feeder, t, code));
        // One power line can hold both moments. Code 2 is stored at the first stamp and code 4 at
        // the second, as 19 and 20; without a usable second stamp the first stands alone.
        if (dialect == LZQJ && code == 2 && t2 >= 1) events.push_back(event(feeder, t2, 4));
    }
    return events;
}

}  // namespace lzqj

std::list<DJournal>* Lzqj::getDJournal(long from) {
    if (!HandShakeRemoute(repeats)) return nullptr;
    toLog("d_jurnal. Requesting data", tools::MSG_INFO);
    const long now = meterClock_.meterNow();
    // The window limits the LZQJ request only. ED2500 is asked without one, and parseJournal does
    // not filter by from, so older events can be returned.
    const std::string window = DateTimeToHexStr(earliestRead(from, now, depth), true, season_) + ";" +
                               DateTimeToHexStr(now + kEventsAhead, true, season_);
    bool answered;
    if (vers_ == lzqj::ED2500) {
        answered = optionSelect('1') && sendCommand("R5", "P.220()");
    } else {
        // Programming mode and the log's preparation, whatever the meter answers.
        Bytes ignored;
        link_.send(commandFrame(std::string(1, static_cast<char>(ACK)) + "051", ""));
        // Each answer is read off the line, so that it is not taken for the reply to the next
        // command. The separate buffer keeps it out of the link's own reply.
        link_.readData(readTimeout, ignored);
        link_.send(commandFrame("E2", "F101()"));
        link_.readData(readTimeout, ignored);
        answered = sendCommand("R5", "P.98(" + window + ")");
    }
    if (!answered) {
        // The log was not read: nothing to store, asked again next pass.
        toLog("Ошибка при чтении журнала событий", tools::MSG_ERROR);
        sendCloseSession();
        return nullptr;
    }
    // The events are parsed out of the stored reply before the session is closed.
    auto events = std::make_unique<std::list<DJournal>>(lzqj::parseJournal(link_.replyText(), vers_, idFiders_));
    sendCloseSession();
    return events.release();
}

}  // namespace protocol

/*
 * Reads the load profile one day at a time and turns it into DGR rows of energy per interval.
 * getDGr lets readProfileDayByDay call readProfileDay for the days, and each call requests P.01
 * for its day and passes the reply to parseProfileDay. There a header line sets interval, divisor,
 * channels and start time in a Block, and the value lines below it are read by that Block while
 * its time moves on. The position of a channel in the header decides which bracket of a value line
 * belongs to it.
 */
#include <cstring>

#include "clock/calendardays.h"
#include "readout.h"
#include "utils.h"
#include "zmdiec.h"

namespace protocol {

namespace {

constexpr int kDefaultInterval = 30;
constexpr int kChannels = 10;

bool holdsAfterFirst(const std::string& line, const char* text) { return line.find(text, 1) != std::string::npos; }

// The energy direction a channel code stands for; 0 for a channel not read.
int channelDr(const std::string& code, bool energyChannels, int& lastChannels) {
    // "Last" carries no number, so these channels are numbered by appearance: the first is 1, the
    // second 2. The counter must start at 0 for each header.
    if (code == "Last") return ++lastChannels;
    for (int d = 1; d <= kChannels; ++d) {
        const std::string number = std::to_string(d);
        // The code may have text around the number: "10.5.0" matches none of 1 to 9 and gives 10.
        if (code.find(number + ".5.0") != std::string::npos) return d;
        if (energyChannels && code.find(number + ".29") != std::string::npos) return d;
    }
    return 0;
}

// What one header says about the value lines below it.
struct Block {
    int interval = kDefaultInterval;
    double divisor = 1;
    std::vector<int> channels;
    long t = 0;  // start of the next value line's interval; 0 for a header without a valid time
};

Block readHeader(const std::string& line, Protocol* log) {
    Block block;
    // A missing, zero or unreadable interval falls back to the default, which also keeps the
    // division by it below valid.
    block.interval = BufToInt(line, 3);
    if (block.interval < 1) block.interval = kDefaultInterval;
    if (log) log->toLog("DltT = " + tools::Converter::ToString(block.interval), tools::MSG_DEBUG);
    if (holdsAfterFirst(line, ".5.0)") || holdsAfterFirst(line, "Last)")) {
        // Average powers become energy per interval; an interval above an hour
        // has no whole divisor, so it takes the exact one.
        int whole = 60 / block.interval;
        // With 15 minutes the divisor is 4, so an average of 8 kW becomes 2 kWh. With 120 minutes
        // the whole quotient is 0 and 0.5 is used, so 3 kW becomes 6 kWh.
        block.divisor = whole > 0 ? whole : 60.0 / block.interval;
        if (log) log->toLog("dx = " + tools::Converter::ToString(block.divisor), tools::MSG_DEBUG);
    }
    int lastChannels = 0;
    // Channel codes stand in every second bracket from the fifth; the first empty or missing one
    // ends the list.
    for (int k = 5;; k += 2) {
        std::string code = BufToStr(line, k);
        if (code.empty()) break;
        // An unread channel is stored as 0 and not dropped, or the channels after it would take
        // the wrong brackets. The ".29" codes count only while the divisor is 1.
        block.channels.push_back(channelDr(code, block.divisor == 1, lastChannels));
    }
    long stamp = SeasonedDateTime(line, 6);
    // The header's stamp is the end of the first interval, while rows carry the start: 00:15 with
    // 15 minutes gives 00:00.
    block.t = stamp > 0 ? stamp - block.interval * 60L : 0;
    return block;
}

}  // namespace

ProfileDay parseProfileDay(const std::string& reply, long lowerLimit, int feeder, Protocol* log) {
    ProfileDay day;
    ReadoutLines lines(reply);
    // An empty reply or an ERROR line means the meter has no data for the day, which is kept apart
    // from a failed read.
    if (lines.count() == 0 || lines.line(1).empty() || lines.line(1).rfind("P.01(ERROR)", 0) == 0) {
        day.noData = true;
        return day;
    }
    const bool debug = log && log->logger && log->logger->getLogLevel() > tools::LEVEL_NORMAL;
    double multiplier = 1;
    Block block;
    bool header = false;
    for (std::size_t n = 1; n <= lines.count(); ++n) {
        std::string line = lines.line(n);
        if (line.empty()) break;
        if (line.rfind("P.01(", 0) == 0 && !header) {
            block = readHeader(line, log);
            if (holdsAfterFirst(line, "(MW)") || holdsAfterFirst(line, "(MWh)")) multiplier = 1000;
            // The line after a header is a value line whatever it holds.
            header = true;
            continue;
        }
        header = false;
        // Skips value lines that come before a header or follow one without a valid time, as they
        // cannot be dated.
        if (block.t <= 0) continue;
        for (std::size_t k = 0; k < block.channels.size(); ++k) {
            if (block.channels[k] == 0) continue;
            // A value the meter did not send is no reading, not a zero.
            std::optional<std::string> text = bracketText(line, static_cast<int>(k + 1));
            if (!text || text->empty() || block.t < lowerLimit) continue;
            const DGR row = profileRow(feeder, block.t, block.interval, block.channels[k],
                                       GetVal(line, static_cast<int>(k + 1)) / block.divisor * multiplier, 100);
            day.rows.push_back(row);
            if (debug) {
                log->toLog("d_gr. Inserting. IDFiders : " + tools::Converter::ToString(feeder) + " Ind : " +
                               tools::Converter::ToString(row.Ind) + " Dr : " + tools::Converter::ToString(row.Dr) +
                               " Val : " + tools::Converter::ToString(row.VAL) +
                               " DT: " + tools::Converter::getDateTimeShortStr(row.DT),
                           tools::MSG_INFO);
            }
        }
        // Moves on even when the line gave no row, so that a gap does not shift the times of later
        // lines.
        block.t += block.interval * 60L;
    }
    return day;
}

DayRead ZMD_IEC::readProfileDay(long dayStart, std::list<DGR>& rows) {
    if (!HandShakeRemoute(repeats)) return DayRead::Failed;
    if (!selectMode(true)) {
        toLog("Ошибка команды 051", tools::MSG_ERROR);
        return DayRead::Failed;
    }
    const long dayEnd = tools::localMidnightAfter(dayStart, 1);
    toLog("Запрос данных ГН с " + tools::Converter::getDateTimeShortStr(dayStart), tools::MSG_INFO);
    // The window runs from the day's start with its time to the date of dayEnd at "0000".
    bool answered = link_.sendCommand(
        "R5", "P.01(" + DateTimeToHexStr(dayStart, true, season_) + ";" + DateTimeToHexStr(dayEnd, false, season_) + ")");
    // Runs before the result is examined, so closing must leave the reply and the refusal state in
    // link_ untouched.
    sendCloseSession();
    if (!answered) {
        toLog("Ошибка чтения коммерческих данных", tools::MSG_ERROR);
        return link_.refusedByMeter() ? DayRead::Refused : DayRead::Failed;
    }
    ProfileDay day = parseProfileDay(link_.replyText(), dayStart, idFiders_, this);
    if (day.noData) toLog("Нет данных за " + tools::Converter::getDateTimeShortStr(dayStart), tools::MSG_INFO);
    // Moves the rows without copying. A day without data adds none and still counts as read.
    rows.splice(rows.end(), day.rows);
    return DayRead::Read;
}

std::list<DGR>* ZMD_IEC::getDGr(long from) {
    return readProfileDayByDay(*this, from,
                               [this](long dayStart, std::list<DGR>& rows) { return readProfileDay(dayStart, rows); });
}

}  // namespace protocol

#include <map>
#include <optional>

#include "clock/calendardays.h"
#include "lzqj.h"
#include "profiledays.h"
#include "readout.h"
#include "utils.h"

namespace protocol {

namespace lzqj {

namespace {

constexpr int kDefaultInterval = 30;
constexpr std::size_t kHeaderWithStatus = 28;  // "P.01(" + season + 12 digits + ")(" + 8 hex digits

struct Block {
    int interval = kDefaultInterval;
    int channels = 4;
    int rcode = 100;
    double divisor = 1;
    bool skip = false;
    long t = 0;  // start of the next value line's interval; 0 for a header without a valid time
};

// A status of 0, 2 or 16 is a good block.
int rcodeOf(int status) { return status == 0 || status == 2 || status == 16 ? 100 : 201; }

void readHeader(const std::string& line, Block& block, Protocol* log) {
    const int status = line.size() >= kHeaderWithStatus ? BufHexToInt(line, 20, 8) : -1;
    block.rcode = rcodeOf(status);
    block.interval = BufToInt(line, 3);
    if (block.interval < 1) block.interval = kDefaultInterval;
    // Average powers become energy per interval; an interval above an hour
    // has no whole divisor, so it takes the exact one.
    if (line.find("1.5)", 1) != std::string::npos) {
        const int whole = 60 / block.interval;
        block.divisor = whole > 0 ? whole : 60.0 / block.interval;
    }
    const long stamp = BufToDateTime(line, 6);
    if (log) log->toLog("NextStr=" + line, tools::MSG_DEBUG);
    block.skip = !(block.rcode == 100 || (stamp > 0 && minuteOfDay(stamp) % block.interval == 0));
    block.t = stamp <= 0 ? 0 : block.skip ? stamp : stamp - 60L * block.interval;
    block.channels = BufToInt(line, 4);
}

}  // namespace

std::list<DGR> parseProfile(const std::string& reply, long from, int dialect, bool lastTen, int feeder,
                            Protocol* log) {
    std::list<DGR> rows;
    ReadoutLines lines(reply);
    if (lines.line(1).rfind("P.01(ERROR)", 0) == 0) {
        if (log) log->toLog("Нет данных за " + tools::Converter::getDateTimeShortStr(from), tools::MSG_INFO);
        return rows;
    }
    Block block;
    bool headerSeen = false;
    // ED2500 readings by channel: each interval's value is the increase over
    // the channel's reading before it; the first reading is the baseline only.
    std::map<int, double> previous;
    for (std::size_t n = 1; n <= lines.count(); ++n) {
        std::string line = lines.line(n);
        if (line.empty()) break;
        if (line.rfind("P.01(", 0) == 0) {
            readHeader(line, block, log);
            line = lines.line(++n);
            if (line.empty()) break;
            headerSeen = true;
        } else if (lastTen && !headerSeen) {
            ++n;  // the two lines before the first header
            continue;
        }
        if (block.t > 0) {
            for (int c = 1; c <= block.channels; ++c) {
                // A value the meter did not send is no reading, not a zero.
                const std::optional<std::string> text = bracketText(line, c);
                if (!text) break;
                if (block.skip || text->empty()) continue;
                double value = GetVal(line, c) / block.divisor;
                if (dialect == ED2500) {
                    auto last = previous.find(c);
                    const bool baseline = last == previous.end();
                    const double increase = baseline ? 0.0 : value - last->second;
                    previous[c] = value;
                    if (baseline) continue;
                    value = increase < 0 ? 0.0 : increase;
                }
                if (block.t < from) continue;
                rows.push_back(profileRow(feeder, block.t, block.interval, c, value, block.rcode));
            }
            block.t += 60L * block.interval;
        }
    }
    return rows;
}

}  // namespace lzqj

DayRead Lzqj::readProfilePass(long from, std::list<DGR>& rows) {
    if (!HandShakeRemoute(repeats)) return DayRead::Failed;
    // The dialect is known only once signed on.
    if (vers_ == lzqj::ED2500) use5hour_ = true;
    if (!use5hour_ && !optionSelect('1')) {
        toLog("Ошибка команды 051", tools::MSG_ERROR);
        sendCloseSession();
        return DayRead::Failed;
    }
    bool answered;
    if (use5hour_) {
        toLog("Запрос последних 10-ти значений графика нагрузки", tools::MSG_INFO);
        answered = optionSelect('3');
    } else {
        toLog("Запрос данных ГН за " + tools::Converter::getDateTimeShortStr(from), tools::MSG_INFO);
        const std::string window = "P.01(" + DateTimeToHexStr(from, true, season_) + ";" +
                                   DateTimeToHexStr(tools::localMidnightAfter(from, 1), false, season_) + ")";
        answered = sendCommand("R5", window);
        toLog("R5 " + window, tools::MSG_DEBUG);
    }
    sendCloseSession();
    if (!answered) {
        toLog("Ошибка чтения коммерческих данных", tools::MSG_ERROR);
        // The last ten values are no day of their own to hold back or give up.
        return link_.refusedByMeter() && !use5hour_ ? DayRead::Refused : DayRead::Failed;
    }
    const std::string reply = link_.replyText();
    if (use5hour_) profileReply_ = reply;
    rows.splice(rows.end(), lzqj::parseProfile(reply, from, vers_, use5hour_, idFiders_, this));
    return use5hour_ ? DayRead::ReadUpToNow : DayRead::Read;
}

// Day by day from from up to now; the ED2500 answers its last ten values at
// once.
std::list<DGR>* Lzqj::getDGr(long from) {
    return readProfileDayByDay(*this, from,
                               [this](long passFrom, std::list<DGR>& rows) { return readProfilePass(passFrom, rows); });
}

}  // namespace protocol

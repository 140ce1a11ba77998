#include "graphicsreq.h"

#include <algorithm>
#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr unsigned char kDayHeader = 0xE4;
constexpr long kEarlierWindow = 24 * 3600;
constexpr unsigned char kConfigChange = 0xE8;
constexpr unsigned char kTimeChange = 0xEA;
constexpr unsigned char kSlotEvent = 0xE5;
constexpr unsigned char kEndOfData = 0xFF;
constexpr int kShortRecord = 5;
constexpr int kLongRecord = 8;
constexpr long kSlotSeconds = 1800;
// Events before the end of 2004 predate any meter clock worth storing.
constexpr long kEarliestEvent = 1104530400;
constexpr int kValueBytes = 3;
// 60 minutes over the 30-minute slot: the meter's value is stored halved.
constexpr double kValueDivisor = 2.0;
constexpr int kDirections[4] = {1, 2, 3, 4};

bool isEvent(unsigned char code) {
    switch (code) {
    case 0xE5: case 0xE6: case 0xE7: case 0xE8: case 0xEA: case 0xEB: case 0xED: return true;
    default: return false;
    }
}

std::tm localFields(long t) {
    std::time_t when = t;
    std::tm fields{};
    localtime_r(&when, &fields);
    return fields;
}

// The start of the slot that t lies in: the clock's half hour.
long slotStartOf(long t) {
    const std::tm f = localFields(t);
    return t - (f.tm_min % 30) * 60L - f.tm_sec;
}

// The slot's number in its day, from 1, by the clock: two slots of an hour
// an autumn change repeats share theirs.
int indexOf(long slotStart) {
    const std::tm f = localFields(slotStart);
    return (f.tm_hour * 60 + f.tm_min) / 30 + 1;
}

template <class Row>
void dropLast(std::vector<Row>& rows, int count) {
    rows.resize(rows.size() - std::min(rows.size(), static_cast<std::size_t>(count)));
}

}  // namespace

GraphicsReq::GraphicsReq(IOHandler* ioHandler, int idFiders, tools::Logger* logger, std::string identityHex)
    : ioHandler(ioHandler), logger(logger), identityHex(std::move(identityHex)), idFiders(idFiders) {}

void GraphicsReq::log(const std::string& text, tools::TypeMessage kind) {
    if (logger) logger->SaveMessage(std::string(), text, kind);
}

int GraphicsReq::ConvertJournalCodeToUniversalCode(int code) {
    switch (code) {
    case 0xE5: return 2;
    case 0xE6: return 1;
    case 0xE8: return 122;
    case 0xEA: return 20;
    case 0xEB: return 123;
    case 0xED: return 22;
    default: return 255;
    }
}

long GraphicsReq::firstSlotAfter(long t) { return slotStartOf(t) + kSlotSeconds; }

void GraphicsReq::setDirectionConfig(unsigned short config) {
    const int bits[4] = {0, 1, 14, 15};
    channelCount = 0;
    for (int c = 0; c < 4; ++c) {
        channels[c] = (config >> bits[c]) & 1;
        channelCount += channels[c] ? 1 : 0;
    }
}

std::optional<std::vector<DGR>> GraphicsReq::getGraphics(long from, std::vector<DJournal>& events,
                                                          RefusedDay& refused) {
    std::vector<DGR> rows;
    const long firstDay = tools::localMidnightAfter(from, 0);
    bool firstWindow = true;
    const long today = tools::localMidnightAfter(tools::now(), 0);
    const bool whole = refused.readsDates(firstDay, today, [&](long day, bool alone) {
        // A window opens at the date's midnight (at from on the first date)
        // and runs to now, or, for a date alone, to the next midnight.
        const long start = std::max(from, day);
        const long end = alone ? tools::localMidnightAfter(day, 1) : 0;
        std::optional<Window> window = readWindow(start, end, from);
        // A window opened 24 hours earlier is tried once when the first blocks
        // of the first could not be read: a span of seconds, not a date.
        if (firstWindow && window && !window->whole && !window->refused && window->read <= 2) {
            log("Read error!", tools::MSG_INFO);
            window = readWindow(start - kEarlierWindow, end, from);
        }
        firstWindow = false;
        if (!window) return DatesRead{DayOutcome::Failed};
        // Whole dates only: the date the window stopped in is asked for again.
        // A block holding a date's first records also holds the last of the
        // date before: which of them the meter refused, its refusal does not
        // say.
        const long stopped = window->whole ? 0 : std::max(day, tools::localMidnightAfter(window->nextSlot, 0));
        // A later date's window keeps nothing of the dates before it, read already.
        const long keptFrom = day == firstDay ? 0 : day;
        const auto kept = [&](long t) { return t >= keptFrom && (stopped == 0 || t < stopped); };
        for (const DGR& r : window->rows) {
            if (kept(r.DT)) rows.push_back(r);
        }
        for (const DJournal& e : window->events) {
            if (kept(e.dt)) events.push_back(e);
        }
        // A date alone read to its end: what stopped the window was the next.
        if (window->whole || (alone && stopped > day)) return DatesRead{DayOutcome::Kept};
        return DatesRead{window->refused ? DayOutcome::Refused : DayOutcome::Failed, stopped};
    });
    if (rows.empty() && !whole) return std::nullopt;
    return rows;
}

std::optional<GraphicsReq::Window> GraphicsReq::readWindow(long start, long end, long from) {
    log("Graphic request since " + tools::Converter::getDateTimeShortStr(start), tools::MSG_INFO);
    if (!setInterval(start, end)) return std::nullopt;
    const int count = getPackCount();
    if (count < 0) return std::nullopt;
    Window window;
    window.whole = count == 0;
    if (count == 0) return window;
    const int blockSize = ioHandler->getUseDsmMode() ? IOHandler::kStreamPacketBytes : IOHandler::kTextBlockBytes;
    std::vector<unsigned char> blocks(static_cast<std::size_t>(blockSize) * static_cast<std::size_t>(count));
    window.read = ioHandler->ReadData("550", blocks.data(), count, count);
    window.whole = window.read >= count;
    window.refused = !window.whole && ioHandler->blockRefused();
    window.rows = decode(blocks.data(), window.read * blockSize, window.events, from, &window.nextSlot);
    return window;
}

bool GraphicsReq::setInterval(long from, long to) {
    if (!ioHandler->sendAcknowledged("W1", "576001(" + identityHex + ")")) {
        log("Ошибка записи параметров W1", tools::MSG_ERROR);
        return false;
    }
    // The meter's clock shows the host's wall clock, in whatever zone.
    const auto wallClock = [](long t) {
        return Util::str(Util::DateTime1970ToStr(Util::InstantShowingWallClockOf(t)));
    };
    const std::string window = wallClock(from) + wallClock(to == 0 ? tools::now() : to);
    return ioHandler->sendAcknowledged("W1", "554001(" + window + ")");
}

int GraphicsReq::getPackCount() {
    Frame reply;
    if (!ioHandler->sendCommand("R1", "554001(04)", &reply)) return -1;
    const Frame data = Util::decryptMessage(reply)[0];
    const int at = ioHandler->getUseDsmMode() ? 5 : 1;
    if (data.getSize() < at + 4) return -1;
    int count = 0;
    if (Util::xtoi(Util::str(data.subdiv(at, 4)).c_str(), &count) != 0) return -1;
    const int most = ioHandler->getUseDsmMode() ? IOHandler::kMaxStreamPackets : kMaxTextBlocks;
    if (count > most) {
        log("Error, Недопустимое число блоков профиля: " + std::to_string(count), tools::MSG_ERROR);
        return -1;
    }
    return count;
}

std::vector<DGR> GraphicsReq::decode(const unsigned char* data, int size, std::vector<DJournal>& events, long from,
                                     long* nextSlot) {
    std::vector<DGR> rows;
    const long now = tools::now();
    // The meter records a slot each half hour, one after the other: a day
    // header or a power-on places the walk, and each slot begins half an hour
    // after the one before it, across a season change (whose record is an
    // event) as across midnight.
    bool placed = false;
    long next = 0;
    // A stamp is the showing of its clock time not before what the walk has
    // passed: the second, in the hour an autumn change repeats, once the
    // first is behind.
    long walked = 0;
    double last[4] = {0, 0, 0, 0};
    bool timeChanged = false;
    int pos = 0;
    while (pos < size) {
        const unsigned char kind = data[pos];
        if (kind == kEndOfData) break;
        if (kind == kDayHeader || isEvent(kind)) {
            const int length = kind == kDayHeader || kind == kConfigChange ? kLongRecord : kShortRecord;
            if (pos + length > size) break;
            const long t = Util::BytesToDateTime1970(data, pos + 1, tools::ClockTimeEvidence::notBefore(walked));
            walked = std::max(walked, t);
            const auto config =
                length == kLongRecord ? static_cast<unsigned short>(data[pos + 5] << 8 | data[pos + 6]) : 0;
            if (kind == kDayHeader || kind == kSlotEvent) {
                next = slotStartOf(t);
                placed = true;
            }
            if (kind == kDayHeader) {
                setDirectionConfig(config);
                pos += length;
                continue;
            }
            if (kind == kTimeChange) {
                timeChanged = true;
                log("timechange", tools::MSG_INFO);
            }
            if (t > kEarliestEvent) {
                events.push_back({idFiders, static_cast<int32_t>(t), ConvertJournalCodeToUniversalCode(kind)});
            }
            if (kind == kConfigChange) setDirectionConfig(config);
            pos += length;
            continue;
        }
        if (pos + kValueBytes * channelCount + 1 > size) break;
        // After a clock set the slot is the one before, its values added to it.
        if (timeChanged) {
            dropLast(rows, channelCount);
            next -= kSlotSeconds;
        }
        const long slotStart = next;
        if (slotStart + kSlotSeconds >= now) break;
        walked = std::max(walked, slotStart);
        ++pos;
        for (int c = 0; c < 4; ++c) {
            if (!channels[c]) continue;
            if (slotStart >= from) {
                const double v = Util::GetBcd8Value(data, pos) / kValueDivisor;
                last[c] = timeChanged ? last[c] + v : v;
                DGR row;
                row.idFiders = idFiders;
                row.DT = static_cast<int32_t>(slotStart);
                row.Ind = indexOf(slotStart);
                row.Dr = kDirections[c];
                row.VAL = static_cast<float>(last[c]);
                row.rcode = 100;
                rows.push_back(row);
            }
            pos += kValueBytes;
        }
        timeChanged = false;
        next = slotStart + kSlotSeconds;
    }
    if (nextSlot) *nextSlot = placed ? next : 0;
    return rows;
}

}  // namespace protocol

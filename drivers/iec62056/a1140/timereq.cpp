#include "timereq.h"

#include <cstdio>
#include <ctime>

#include "bcd.h"
#include "clock/calendardays.h"
#include "clock/clock.h"

namespace protocol {

namespace {

constexpr int kClockCharacters = 14;
// A reply this short holds no clock value.
constexpr int kShortestReply = 3;
// The meter's clock is written this far ahead of the host's to cover the exchange.
constexpr long kWriteLead = 2;

int decimalPair(const Frame& text, int pos) { return Util::toInt(text.subdiv(pos, 2)); }

int hexPair(const Frame& text, int pos) { return Util::toHex(text.subdiv(pos, 2)); }

}  // namespace

long TimeReq::getTime() {
    Frame reply;
    if (!ioHandler->sendCommand("R1", "861001(07)", &reply) || reply.getSize() < kShortestReply) return 0;
    return toTime(Util::decryptMessage(reply)[0], 1);
}

long TimeReq::toTime(const Frame& text, int pos) {
    if (pos < 0 || text.getSize() < pos + kClockCharacters) return 0;
    std::time_t now = tools::now();
    std::tm fields{};
    localtime_r(&now, &fields);
    fields.tm_year = 100 + decimalPair(text, pos + 12);
    // The bits above the tens digit of month and day carry no date.
    fields.tm_mon = tools::bcdByteArithmetic(static_cast<unsigned char>(hexPair(text, pos + 8) & 0x1F)) - 1;
    fields.tm_mday = tools::bcdByteArithmetic(static_cast<unsigned char>(hexPair(text, pos + 6) & 0x3F));
    fields.tm_hour = decimalPair(text, pos + 4);
    fields.tm_min = decimalPair(text, pos + 2);
    fields.tm_sec = decimalPair(text, pos);
    // The clock sends no season: of an hour the autumn change repeats, the
    // showing nearer the concentrator's clock.
    return tools::localMomentOf(fields, tools::ClockTimeEvidence::nearest(now));
}

bool TimeReq::setTime() {
    std::time_t when = tools::now() + kWriteLead;
    std::tm f{};
    localtime_r(&when, &f);
    char clockText[96];
    std::snprintf(clockText, sizeof clockText, "%02d%02d%02d%02d%02d00%02d", f.tm_sec, f.tm_min, f.tm_hour,
                  f.tm_mday, f.tm_mon + 1, f.tm_year + 1900 - 2000);
    return ioHandler->sendAcknowledged("W2", std::string("861001(") + clockText + ")");
}

}  // namespace protocol

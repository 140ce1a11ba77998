/*
 * Simulates a meter that answers bracketed, block-summed messages with hexadecimal registers.
 * After the option select line opens programming mode, command checks the sum and sends each
 * message to a password, write, read or instant-value handler, which builds its answer with
 * elvinDataMessage or returns a NAK. Handlers share the session's mode, passwordAccepted flag and
 * description; the clock write changes description.clockOffset. Time fields go out through
 * meterDateTime and come in through readDateTime, which must keep the same packing. spoiled turns
 * a finished answer into a faulty one.
 */
#include "elvinmeter.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "clock/clock.h"
#include "iecmessages.h"
#include "simbytes.h"
#include "simcalendar.h"
#include "utils.h"

namespace metersim {

namespace {

// Lies above the 7-bit range of the block sum; sent alone as the whole answer for the LineDrop
// fault.
constexpr unsigned char kLineDrop = 0xFF;
constexpr int kLogRecords = 20;
// Base of the seven year bits, which therefore reach from 1996 to 2123. Writing and reading a date
// both use it.
constexpr int kEpochYear = 1996;

// The 7-bit sum of everything after the opening SOH/STX up to and including ETX.
unsigned char blockSum(const std::string& message) {
    // Starts at 1 to leave out the opening character. The message must not yet hold its sum byte,
    // which is why framed computes the sum before appending it.
    unsigned sum = 0;
    for (std::size_t i = 1; i < message.size(); ++i) sum += static_cast<unsigned char>(message[i]);
    return static_cast<unsigned char>(sum % 128);
}

std::string framed(std::string message) { return message + static_cast<char>(blockSum(message)); }

// STX "(" digits ")" ETX and its sum.
std::string elvinDataMessage(const std::string& digits) {
    // With no digits this is STX ( ) ETX, whose sum is 28 + 29 + 03 = 54 hexadecimal. An accepted
    // password or clock write is answered with this empty form.
    return framed(std::string(1, static_cast<char>(kStx)) + "(" + digits + ")" + static_cast<char>(kEtx));
}

std::string elvinBreakMessage() { return framed(std::string{static_cast<char>(kSoh), 'B', '0', static_cast<char>(kEtx)}); }

// Bytes as hexadecimal digit pairs, least significant byte first.
std::string littleEndian(std::uint32_t value, int bytes) {
    // 300 in two bytes is 012C and becomes "2C01"; bits beyond the asked bytes are dropped.
    std::string digits;
    char pair[4];
    for (int i = 0; i < bytes; ++i, value >>= 8) {
        std::snprintf(pair, sizeof pair, "%02X", value & 0xFF);
        digits += pair;
    }
    return digits;
}

std::string word(unsigned value) { return littleEndian(value, 2); }
std::string dword(std::uint32_t value) { return littleEndian(value, 4); }
std::string real(float value) {
    // Sends the float's bit pattern, low byte first: 1.0 is 3F800000 and becomes "0000803F".
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return littleEndian(bits, 4);
}

// Time word (2-second units since midnight), then date word (year - 1996 in
// the top seven bits, day of the year from 0 below).
std::string meterDateTime(long t) {
    const std::tm f = localOf(t);
    // 12:34:56 is 21600 + 1020 + 28 = 22648, or 5878, sent as "7858"; an odd second is rounded
    // down. 1 March 2024 is 28 << 9 | 60 = 383C, sent as "3C38".
    return word(static_cast<unsigned>(f.tm_hour * 1800 + f.tm_min * 30 + f.tm_sec / 2)) +
           word(static_cast<unsigned>((f.tm_year + 1900 - kEpochYear) << 9 | f.tm_yday));
}


int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The 16-bit value of four digits sent low byte first; -1 when they are none.
long readWord(const std::string& text, std::size_t at) {
    if (text.size() < at + 4) return -1;
    long value = 0;
    // Visits the second digit pair first, so "7858" is read as 5878. The size check above keeps
    // the four indexes inside the text.
    for (std::size_t i : {at + 2, at + 3, at, at + 1}) {
        const int d = hexDigit(text[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

long offsetAt(long t) {
    const std::tm f = localOf(t);
    return f.tm_gmtoff;
}

// A date-time field as local time; -1 when it is none. In the hour a clock
// change repeats, the first of the two: the meter's memory holds it first.
// A time the clock skips is the moment the clock shows it an hour on.
long readDateTime(const std::string& text, std::size_t at) {
    const long time = readWord(text, at);
    const long date = readWord(text, at + 4);
    // 43200 two-second units make 24 hours, so larger time words are refused. A word that is not
    // hexadecimal arrives here as -1.
    if (time < 0 || date < 0 || time >= 43200) return -1;
    std::tm f{};
    f.tm_year = static_cast<int>(date >> 9) + kEpochYear - 1900;
    // timegm carries the surplus days into later months: day 60 of 2024 is set as 61 January and
    // becomes 1 March.
    f.tm_mday = static_cast<int>(date & 0x1FF) + 1;  // counted on from 1 January
    f.tm_hour = static_cast<int>(time / 1800);
    f.tm_min = static_cast<int>(time % 1800 / 30);
    f.tm_sec = static_cast<int>(time % 30 * 2);
    // The wall clock read as UTC, and the offsets in force a day either side.
    const long wall = static_cast<long>(timegm(&f));
    long first = -1;
    for (long probe : {wall - 86400, wall + 86400}) {
        // Tries the offset from before and after a possible clock change and keeps a moment only
        // if its own offset gives back the same wall time. With offsets of +2 h before and +1 h
        // after, a repeated 02:30 fits both 00:30 and 01:30 UTC, and the earlier wins.
        const long t = wall - offsetAt(probe);
        if (offsetAt(t) == wall - t && (first < 0 || t < first)) first = t;
    }
    // Neither offset fits a skipped time, so the one from before the change is used: 02:30 at +1 h
    // is 01:30 UTC, which the clock shows as 03:30 at +2 h.
    return first >= 0 ? first : wall - offsetAt(wall - 86400);
}

const std::vector<std::pair<std::string, ElvinFault>>& elvinFaultNames() {
    // Static, so the reference handed to the engine's base stays valid after the constructor
    // returns.
    static const std::vector<std::pair<std::string, ElvinFault>> names = {
        {"nak", ElvinFault::Nak},           {"break", ElvinFault::BreakAnswer},
        {"line-drop", ElvinFault::LineDrop}, {"wrong-bcc", ElvinFault::WrongBcc},
        {"missing-bcc", ElvinFault::MissingBcc}, {"silence", ElvinFault::Silence},
        {"short", ElvinFault::ShortReply}};
    return names;
}

// The message with the digits of its brackets cut to half, framed again.
std::string shortened(const std::string& message) {
    const std::size_t open = message.find('(');
    const std::size_t close = message.rfind(')');
    // Answers that are not a bracketed STX message, such as a lone NAK, are cut by plain length;
    // one byte leaves nothing.
    if (message.empty() || message[0] != static_cast<char>(kStx) || open == std::string::npos ||
        close == std::string::npos || close < open) {
        return message.substr(0, message.size() / 2);
    }
    const std::string digits = message.substr(open + 1, close - open - 1);
    // Dividing by 4 and doubling keeps whole digit pairs: 24 digits become 12, and 10 become 4.
    // The new sum is correct, so the shortage shows only in the content.
    return elvinDataMessage(digits.substr(0, digits.size() / 4 * 2));
}

// Holds one meter's answers on top of the session base. The mode goes from Identified to
// Programming by the option select and to Idle by B0; commands other than a badly summed one get
// an empty reply outside Programming.
class ElvinMeterState : public IecSession<ElvinMeterDescription, ElvinFault> {
public:
    using IecSession::IecSession;

private:
    std::string optionSelect(const std::string& line) override {
        // The literal is split because a hexadecimal escape takes in the digits that follow it:
        // written as one, 051 would become part of \x06. Any other line, or the right one in
        // another mode, returns an empty string and leaves the mode alone.
        if (mode != Mode::Identified || line != "\x06" "051\r\n") return "";
        mode = Mode::Programming;
        return framed(std::string(1, static_cast<char>(kSoh)) + "P0" + static_cast<char>(kStx) + "(" +
                      description.prompt + ")" + static_cast<char>(kEtx));
    }

    std::string command(const std::string& message) override {
        const std::size_t n = message.size();
        // Runs before the mode check, so a wrong sum gets a NAK in any mode. The message must hold
        // at least its sum byte, as n - 1 is used as a length and an index.
        if (blockSum(message.substr(0, n - 1)) != static_cast<unsigned char>(message[n - 1])) {
            return std::string(1, static_cast<char>(kNak));
        }
        if (mode != Mode::Programming) return "";
        const auto [name, data] = commandParts(message);
        if (name == "B0") {
            mode = Mode::Idle;
            return "";
        }
        if (name == "P1") {
            // The data still has its brackets, so they are part of the comparison. A later wrong
            // password withdraws an earlier acceptance.
            passwordAccepted = data == "(" + description.password + ")";
            return passwordAccepted ? elvinDataMessage("") : std::string(1, static_cast<char>(kNak));
        }
        if (name == "W2") return writeRegister(data);
        if (name == "R2") return readRegister(data);
        if (name == "E2" && data == "E108()") return instantValues();
        return std::string(1, static_cast<char>(kNak));
    }

    std::string writeRegister(const std::string& data) {
        // The field starts after the five characters "D000(". A different register and an
        // unreadable time both end as -1 and share the NAK below.
        const long written = data.compare(0, 5, "D000(") == 0 ? readDateTime(data, 5) : -1;
        if (!passwordAccepted || written < 0) return std::string(1, static_cast<char>(kNak));
        // Only the distance to the host's time is kept: writing a time 90 seconds ahead stores 90,
        // and the host's clock is not touched.
        description.clockOffset = written - tools::now();
        return elvinDataMessage("");
    }

    std::string readRegister(const std::string& data) {
        if (data == "D000()") return elvinDataMessage(meterDateTime(meterNow()));
        if (data.compare(0, 5, "0200(") == 0) return profileDay(readDateTime(data, 5));
        if (data == "0020()") return readings(meterDateTime(meterNow()), description.current);
        // Ten characters are "0040(", four digits and the closing bracket, so substr always has
        // its four digits.
        if (data.compare(0, 5, "0040(") == 0 && data.size() == 10) return dayConsumption(data.substr(5, 4));
        if (data == "00C0()") return eventLog();
        if (data == "00E0()") return dateLog();
        return std::string(1, static_cast<char>(kNak));
    }

    // The intervals of the asked day from the asked time on that have ended.
    std::string profileDay(long from) {
        if (from < 0 || description.refusedDays.count(tools::Converter::EmptyTime(from))) {
            return std::string(1, static_cast<char>(kNak));
        }
        const long step = description.profileInterval * 60L;
        // 26 hours after a day's start lies in the next day whether the day had 23, 24 or 25
        // hours, and cutting back to that day's start gives the end of the asked one.
        const long dayEnd = tools::Converter::EmptyTime(tools::Converter::EmptyTime(from) + 86400 + 7200);
        std::string values;
        long first = 0;
        unsigned count = 0;
        for (const ElvinInterval& interval : description.profile) {
            if (interval.start < from || interval.start >= dayEnd || interval.start + step > meterNow()) continue;
            // The stamp is the start of the first interval kept, so the profile has to be in
            // ascending time order for it to be the earliest.
            if (count++ == 0) first = interval.start;
            for (std::uint16_t v : interval.values) values += word(v);
        }
        // A day without finished intervals is no error: it is answered with a zero stamp, a count
        // of 0 and the interval length.
        const std::string stamp = count ? meterDateTime(first) : "00000000";
        return elvinDataMessage(stamp + word(count) + word(static_cast<unsigned>(description.profileInterval)) + values);
    }

    std::string readings(const std::string& stamp, const std::vector<ElvinTariffs>& channels) const {
        std::string digits = stamp;
        for (int c = 0; c < description.channels; ++c) {
            const ElvinTariffs t = static_cast<std::size_t>(c) < channels.size() ? channels[c] : ElvinTariffs{};
            // Each channel takes 32 digits: three tariffs and a fourth dword that is 0. Channels
            // the list lacks are still written, so the answer's length depends on
            // description.channels alone.
            digits += dword(t[0]) + dword(t[1]) + dword(t[2]) + dword(0);
        }
        return elvinDataMessage(digits);
    }

    std::string dayConsumption(const std::string& number) {
        long day = 0;
        for (char c : number) {
            const int d = hexDigit(c);
            if (d < 0) return std::string(1, static_cast<char>(kNak));
            // Here the most significant digit comes first, unlike in readWord: "000A" is ten days
            // back and "0000" is today.
            day = day * 16 + d;
        }
        // Going back in 24-hour steps can miss midnight by an hour across a clock change. The two
        // hours added keep the moment inside the wanted day before it is cut to its start.
        const long dayStart = tools::Converter::EmptyTime(tools::Converter::EmptyTime(meterNow()) - day * 86400 + 7200);
        if (description.refusedDays.count(dayStart)) return std::string(1, static_cast<char>(kNak));
        const std::size_t j = static_cast<std::size_t>(day);
        // A day beyond description.days is still answered, with its date and default readings;
        // only refused days get a NAK.
        return readings(meterDateTime(dayStart), j < description.days.size() ? description.days[j]
                                                                              : std::vector<ElvinTariffs>{});
    }

    // Twenty records; those the meter has not written are erased (all F).
    std::string eventLog() const {
        std::string digits;
        for (int i = 0; i < kLogRecords; ++i) {
            if (static_cast<std::size_t>(i) >= description.events.size()) {
                // Twelve digits match a written record: eight of date and time, four of event
                // code. The answer is thus 240 digits whatever the number of events.
                digits += std::string(12, 'F');
                continue;
            }
            const ElvinEvent& e = description.events[static_cast<std::size_t>(i)];
            digits += meterDateTime(e.time) + word(static_cast<unsigned>(e.code));
        }
        return elvinDataMessage(digits);
    }

    std::string dateLog() const {
        std::string digits;
        for (int i = 0; i < kLogRecords; ++i) {
            const bool written = static_cast<std::size_t>(i) < description.dates.size();
            // Dropping the first four digits removes the time word and leaves the date word, so a
            // record here is four digits.
            digits += written ? meterDateTime(description.dates[static_cast<std::size_t>(i)]).substr(4) : "FFFF";
        }
        return elvinDataMessage(digits);
    }

    std::string instantValues() const {
        std::string digits;
        for (float v : description.instant) digits += real(v);
        return elvinDataMessage(digits);
    }

    std::optional<std::string> spoiled(std::string message, ElvinFault fault) const override {
        switch (fault) {
        case ElvinFault::Nak: return std::string(1, static_cast<char>(kNak));
        case ElvinFault::BreakAnswer: return elvinBreakMessage();
        case ElvinFault::LineDrop: return std::string(1, static_cast<char>(kLineDrop));
        // The mask keeps the altered sum within seven bits, and 7F wraps to 00, so it always
        // differs from the right one. This case and the next edit the last byte and need a message
        // that is not empty.
        case ElvinFault::WrongBcc: message.back() = static_cast<char>((message.back() + 1) & 0x7F); break;
        case ElvinFault::MissingBcc: message.pop_back(); break;
        case ElvinFault::Silence: return std::nullopt;
        case ElvinFault::ShortReply: return shortened(message);
        }
        return message;
    }
};

}  // namespace

ElvinMeterEngine::ElvinMeterEngine(ElvinMeterDescription description)
    : IecSessionEngine(std::make_unique<ElvinMeterState>(std::move(description)), elvinFaultNames()) {}

}  // namespace metersim

/*
 * Plays the meter's side of a mode C session. A client's bytes lose their parity bit in fromLine,
 * the base class cuts them into messages and passes them to signOn, optionSelect or command, and
 * the text these return gets its parity in toLine. What a command gets depends on the order of the
 * session: sign-on, then option select 1, then P1 for the writes that need the password. Clock
 * writes store an offset to tools::now(), and later stamps follow it. The dialects share one state
 * class and branch on description.dialect.
 */
#include "iecmeter.h"

#include <cstdio>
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

// Ten years in seconds, leap days left out. Added to the meter's time, it lets a P.220 answer take
// in events stamped ahead of the clock.
constexpr long kFarFuture = 10L * 365 * 86400;

// Even parity in bit 7, as a 7E1 character goes over an 8-bit line.
unsigned char withParity(unsigned char c) {
    c &= 0x7F;
    int ones = 0;
    for (unsigned char v = c; v; v >>= 1) ones += v & 1;
    // '1' is 0x31 with three ones and goes out as 0xB1; '0' is 0x30 with two and stays as it is.
    return ones % 2 ? static_cast<unsigned char>(c | 0x80) : c;
}

// The block check: exclusive or of everything after the opening SOH/STX up to
// and including ETX.
unsigned char blockCheck(const std::string& message) {
    unsigned char bcc = 0;
    // Starts at 1 to skip the opening character; the message must come without its own check
    // character. For SOH B 0 ETX the result is 0x42 ^ 0x30 ^ 0x03 = 0x71.
    for (std::size_t i = 1; i < message.size(); ++i) bcc ^= static_cast<unsigned char>(message[i]);
    return bcc & 0x7F;
}

// Empty text still makes a whole message, STX ETX and the check, so the client gets an answer.
std::string dataMessage(const std::string& text) {
    std::string message = std::string(1, static_cast<char>(kStx)) + text + static_cast<char>(kEtx);
    return message + static_cast<char>(blockCheck(message));
}

std::string commandMessage(const std::string& command, const std::string& data) {
    std::string message = std::string(1, static_cast<char>(kSoh)) + command + static_cast<char>(kStx) + data +
                          static_cast<char>(kEtx);
    return message + static_cast<char>(blockCheck(message));
}

// SOH B 0 ETX and its block check: the meter ends the session.
std::string breakMessage() {
    std::string message{static_cast<char>(kSoh), 'B', '0', static_cast<char>(kEtx)};
    return message + static_cast<char>(blockCheck(message));
}

// The engine keeps a reference to this list, not a copy, so the list has to outlive it; the static
// local sees to that.
const std::vector<std::pair<std::string, IecFault>>& iecFaultNames() {
    static const std::vector<std::pair<std::string, IecFault>> names = {
        {"nak", IecFault::Nak},         {"missing-bcc", IecFault::MissingBcc}, {"wrong-bcc", IecFault::WrongBcc},
        {"silence", IecFault::Silence}, {"break", IecFault::BreakAnswer}};
    return names;
}

// Local time as ten digits YYMMDDhhmm, or twelve with the seconds. Callers cut the long form after
// six digits into date and time, so the field widths must stay fixed.
std::string stamp(long t, bool seconds) {
    std::tm f = localOf(t);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", f.tm_year % 100, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                  f.tm_min);
    std::string result = text;
    if (seconds) {
        std::snprintf(text, sizeof text, "%02d", f.tm_sec);
        result += text;
    }
    return result;
}

// YYMMDDhhmm[ss] as local time, of a repeated hour the showing the season
// digit tells; -1 when it is not one.
long parseStamp(const std::string& digits, char season) {
    if (digits.size() < 10) return -1;
    int field[6] = {0, 0, 0, 0, 0, 0};
    // Ten digits leave the seconds at 0; an odd last digit and anything past the twelfth are not
    // read.
    for (std::size_t i = 0; i < digits.size() / 2 && i < 6; ++i) {
        char hi = digits[2 * i];
        char lo = digits[2 * i + 1];
        if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
        field[i] = (hi - '0') * 10 + (lo - '0');
    }
    std::tm f{};
    // tm_year counts from 1900, so the two digits 24 become 124, the year 2024.
    f.tm_year = 100 + field[0];
    f.tm_mon = field[1] - 1;
    f.tm_mday = field[2];
    f.tm_hour = field[3];
    f.tm_min = field[4];
    f.tm_sec = field[5];
    // Of a repeated hour, the showing the season digit tells ('1' summer,
    // '0' winter), the earlier for any other.
    std::optional<bool> summer;
    if (season == '0' || season == '1') summer = season == '1';
    return shownMoment(f, summer).value_or(-1);
}

// "sYYMMDDhhmm;sYYMMDDhhmm" between the brackets of P.01( ) or P.98( ).
bool parseWindow(const std::string& data, long& from, long& to) {
    std::size_t open = data.find('(');
    std::size_t semi = data.find(';');
    std::size_t close = data.find(')');
    // Each stamp needs at least its season digit; without this test the unsigned length semi -
    // open - 2 could wrap round.
    if (open == std::string::npos || semi == std::string::npos || close == std::string::npos || semi < open + 2 ||
        close < semi + 2) {
        return false;
    }
    // In P.01(02401010000;02401020000) open is 4, semi 16 and close 28: the season digits stand at
    // 5 and 17, the ten-digit stamps begin at 6 and 18.
    from = parseStamp(data.substr(open + 2, semi - open - 2), data[open + 1]);
    to = parseStamp(data.substr(semi + 2, close - semi - 2), data[semi + 1]);
    return from >= 0 && to >= 0;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The session of one meter. The mode and the password flag live in the base class, whose signOn
// clears the flag, so an accepted password does not carry over to the next session. Calls arrive
// under the engine's mutex, so nothing here locks.
class IecMeterState : public IecSession<IecMeterDescription, IecFault> {
public:
    using IecSession::IecSession;

private:
    // Runs before the framing, so that control characters are recognised whatever their parity
    // bit.
    unsigned char fromLine(unsigned char c) const override { return c & 0x7F; }
    // Parity goes on last, after the block check was formed over seven-bit characters and after a
    // fault was applied.
    unsigned char toLine(unsigned char c) const override { return withParity(c); }

    std::string optionSelect(const std::string& line) override {
        // ACK 0 Z Y CR LF is six characters with Y at index 3: 050 asks for the readout, 051 for
        // programming mode. Without a sign-on just before, there is no answer.
        if (mode != Mode::Identified || line.size() != 6 || line[1] != '0') return "";
        if (line[3] == '0') return readoutMessage(description.readout);
        // Looked up before the test for '1', so an entry under '1' would take the place of
        // programming mode.
        auto other = description.modeReadouts.find(line[3]);
        if (other != description.modeReadouts.end()) return readoutMessage(other->second);
        if (line[3] != '1') return "";
        mode = Mode::Programming;
        return commandMessage("P0", "(" + description.serial + ")");
    }

    std::string readoutMessage(const std::vector<std::string>& lines) {
        // A readout ends the session: a further option select goes unanswered until the next
        // sign-on.
        mode = Mode::Idle;
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        return dataMessage(text + "!\r\n");
    }

    std::string command(const std::string& message) override {
        const std::size_t n = message.size();
        // Tested before the mode, so a damaged command gets NAK in any mode, while an intact one
        // outside programming mode gets silence.
        if (blockCheck(message.substr(0, n - 1)) != static_cast<unsigned char>(message[n - 1])) {
            return std::string(1, static_cast<char>(kNak));
        }
        if (mode != Mode::Programming) return "";
        const auto [name, data] = commandParts(message);
        if (name == "B0") {
            mode = Mode::Idle;
            return "";
        }
        if (name == "P1") {
            // The brackets belong to the data and are compared too. A wrong password also
            // withdraws an acceptance given earlier in the session.
            passwordAccepted = data == "(" + description.password + ")";
            return std::string(1, static_cast<char>(passwordAccepted ? kAck : kNak));
        }
        if (description.dialect != IecMeterKind::Zmd) {
            // An empty result passes the command on to the shared ones below, so lzqjCommand must
            // return some text for whatever it has handled itself.
            std::string answer = lzqjCommand(name, data);
            if (!answer.empty()) return answer;
        }
        if (name == "R2") return readRegister(data);
        if (name == "W2") return writeRegister(data);
        if (name == "R5") return readLog(data);
        return std::string(1, static_cast<char>(kNak));
    }

    // The LZQJ and ED2500 commands; "" for one they share with the ZMD.
    std::string lzqjCommand(const std::string& name, const std::string& data) {
        const std::string ack(1, static_cast<char>(kAck));
        const bool lzqj = description.dialect == IecMeterKind::Lzqj;
        if (name == "E2" && lzqj) return ack;
        // The twelve-digit stamp is cut in two: of 240310140509 the date 0.9.2 takes 240310 and
        // the time 0.9.1 takes 140509.
        if (name == "R5" && data == "0.9.2()") return dataMessage("0.9.2(" + season(meterNow()) + stamp(meterNow(), true).substr(0, 6) + ")");
        if (name == "R5" && data == "0.9.1()") return dataMessage("0.9.1(" + season(meterNow()) + stamp(meterNow(), true).substr(6, 6) + ")");
        // P.220() names no window, so the range covers the log from 0 on. An empty log gives a
        // message with empty text, not an error.
        if (name == "R5" && data == "P.220()" && !lzqj) return dataMessage(eventText(0, meterNow() + kFarFuture));
        if (name == "W5" && lzqj) return writeDateOrTime(data);
        if (name == "W2" && !lzqj) {
            // C003(YYMMDDhhmmss000s): no password on this meter.
            if (data.compare(0, 5, "C003(") != 0 || data.size() < 5 + 12) return dataMessage("(ERROR)");
            // Every W2 of an ED2500 is answered here, so writeRegister with its password test is
            // not reached. The season digit behind the twelve digits is not read.
            return setClock(data.substr(5, 12)) ? ack : dataMessage("(ERROR)");
        }
        return "";
    }

    // W5 0.9.2(sYYMMDD)(password) or 0.9.1(shhmmss)(password).
    std::string writeDateOrTime(const std::string& data) {
        const bool date = data.compare(0, 6, "0.9.2(") == 0;
        const bool time = data.compare(0, 6, "0.9.1(") == 0;
        const std::string key = ")(" + description.password + ")";
        // Code and bracket take six characters, season digit and fields seven, so the password
        // bracket must start at index 13 and end the data. The season digit at index 6 is skipped.
        if (!passwordAccepted || !description.clockWritable || (!date && !time) || data.size() != 6 + 7 + key.size() ||
            data.compare(13, key.size(), key) != 0) {
            return dataMessage("(ERROR)");
        }
        const std::string now = stamp(meterNow(), true);
        const std::string fields = data.substr(7, 6);
        // The half not written is kept from the running clock: writing the date 240310 at 14:05:09
        // sets 240310140509.
        return setClock(date ? fields + now.substr(6, 6) : now.substr(0, 6) + fields)
                   ? std::string(1, static_cast<char>(kAck))
                   : dataMessage("(ERROR)");
    }

    // Keeps the distance to tools::now() rather than the time itself, so the clock runs on from
    // what was written. Digits that give no moment leave the old offset in place.
    bool setClock(const std::string& digits) {
        long written = parseStamp(digits, ' ');
        if (written < 0) return false;
        description.clockOffset = written - tools::now();
        return true;
    }

    std::string readRegister(const std::string& data) {
        // Without a bracket the whole text is the address. C003 is made from the clock before the
        // table is searched, so a register entry of that name has no effect.
        std::string address = data.substr(0, data.find('('));
        if (address == "C003") {
            return dataMessage("C003(" + stamp(meterNow(), true) + "000" + season(meterNow()) + ")");
        }
        auto found = description.registers.find(address);
        if (found == description.registers.end()) return dataMessage("(ERROR)");
        return dataMessage(address + "(" + found->second + ")");
    }

    std::string writeRegister(const std::string& data) {
        // The clock write C001 needs an accepted P1 and a writable clock; a refusal is an error
        // message, not NAK, and leaves the offset alone.
        if (!passwordAccepted || !description.clockWritable || data.compare(0, 5, "C001(") != 0 || data.size() < 5 + 12) {
            return dataMessage("(ERROR)");
        }
        long written = parseStamp(data.substr(5, 12), ' ');
        if (written < 0) return dataMessage("(ERROR)");
        description.clockOffset = written - tools::now();
        return std::string(1, static_cast<char>(kAck));
    }

    std::string readLog(const std::string& data) {
        long from = 0;
        long to = 0;
        bool profile = data.compare(0, 5, "P.01(") == 0;
        bool events = data.compare(0, 5, "P.98(") == 0;
        if ((!profile && !events) || !parseWindow(data, from, to)) return dataMessage("(ERROR)");
        // The lookup uses the window's start alone, so a window that merely runs into a refused
        // day is answered.
        if (profile && description.refusedDays.count(tools::Converter::EmptyTime(from))) {
            return std::string(1, static_cast<char>(kNak));
        }
        std::string text = profile ? profileText(from, to) : eventText(from, to);
        // Tested before the damage below, so a damaged day without values still gets this error
        // message unspoiled.
        if (text.empty()) return dataMessage(std::string(profile ? "P.01" : "P.98") + "(ERROR)\r\n");
        if (profile && description.damagedDays.count(tools::Converter::EmptyTime(from))) {
            // Silence yields no message, passed on as the empty answer that sends nothing.
            return spoiled(dataMessage(text), description.lineFault).value_or(std::string());
        }
        return dataMessage(text);
    }

    // The season digit of a stamp: summer time in force at it, or a meter
    // that keeps summer time all year.
    std::string season(long t) const { return description.summerTime || summerTimeAt(t) ? "1" : "0"; }

    // end is the end of the run's first interval. The ZMD stamps it with ten digits, the other
    // dialects with twelve.
    std::string profileHeader(long end) const {
        std::string header = "P.01(" + season(end) + stamp(end, description.dialect != IecMeterKind::Zmd) + ")(00000000)(" +
                             std::to_string(description.profileInterval) + ")(" +
                             std::to_string(description.channels.size()) + ")";
        for (const auto& [code, unit] : description.channels) header += "(" + code + ")(" + unit + ")";
        return header + "\r\n";
    }

    // The intervals that end after from and no later than to, a header before
    // each run of consecutive intervals of one season: a clock change begins
    // a new run, whose header's season digit tells the showing of its time.
    std::string profileText(long from, long to) const {
        std::string text;
        // No interval ends at -1, so the first value taken gets a header.
        long expected = -1;
        const long step = description.profileInterval * 60L;
        for (const IecProfileValue& value : description.profile) {
            // Values are stamped at their end: a window from midnight to midnight takes 00:30 up
            // to the next 00:00, and adjoining windows share no value.
            if (value.end <= from || value.end > to) continue;
            // With 30-minute steps, ends at 00:30, 01:00 and 02:00 give headers before 00:30 and
            // 02:00. The profile has to be in time order, or each jump back starts a run as well.
            if (value.end != expected || season(value.end) != season(value.end - step)) {
                text += profileHeader(value.end);
            }
            for (double v : value.values) text += "(" + number(v) + ")";
            text += "\r\n";
            expected = value.end + step;
        }
        return text;
    }

    // One line per event: time, status, then three channels whose first
    // value is the event number.
    std::string eventText(long from, long to) const {
        std::string text;
        for (const IecEvent& event : description.events) {
            // Unlike in the profile, both ends count, so an event exactly between two adjoining
            // windows appears in both.
            if (event.time < from || event.time > to) continue;
            if (description.dialect != IecMeterKind::Zmd) {
                text += lzqjEventLine(event);
                continue;
            }
            text += "P.98(" + season(event.time) + stamp(event.time, true) + ")(00)()(3)(C.7.0)()(0.0.0)()(C.4.0)()(" +
                    std::to_string(event.code) + ")(0)(0)\r\n";
        }
        return text;
    }

    // LZQJ: time and status word, and for a power-down the time power
    // returned, its hhmmss at 54 and season and YYMMDD at 62. ED2500: time
    // and a two-digit hexadecimal event code.
    std::string lzqjEventLine(const IecEvent& event) const {
        char code[16];
        if (description.dialect == IecMeterKind::Ed2500) {
            // The mask holds the code to two digits; a larger or negative value would widen the
            // field.
            std::snprintf(code, sizeof code, "%02X", event.code & 0xFF);
            return "P.220(" + season(event.time) + stamp(event.time, true) + ")(" + code + ")\r\n";
        }
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(event.code));
        std::string line = "P.98(" + season(event.time) + stamp(event.time, true) + ")(" + code + ")(2)(0.9.1)(0.9.2)(00000)(";
        if (event.until > 0) {
            const std::string until = stamp(event.until, true);
            line += until.substr(6, 6) + ")(" + season(event.until) + until.substr(0, 6) + ")";
        } else {
            // Zeros fill the same six and seven characters, so the fixed positions hold for events
            // without a return time too.
            line += "000000)(0000000)";
        }
        return line + "\r\n";
    }

    // message must not be empty, since its last character is removed or changed, whatever it is: a
    // lone ACK under MissingBcc leaves nothing to send.
    std::optional<std::string> spoiled(std::string message, IecFault fault) const override {
        switch (fault) {
        case IecFault::Nak: return std::string(1, static_cast<char>(kNak));
        case IecFault::MissingBcc: message.pop_back(); break;
        // 0x5A changes only the low seven bits, so the error outlasts the parity step: a check of
        // 0x71 goes out as 0x2B with correct parity.
        case IecFault::WrongBcc: message.back() = static_cast<char>(message.back() ^ 0x5A); break;
        case IecFault::Silence: return std::nullopt;
        case IecFault::BreakAnswer: return breakMessage();
        }
        return message;
    }
};

}  // namespace

IecMeterEngine::IecMeterEngine(IecMeterDescription description)
    : IecSessionEngine(std::make_unique<IecMeterState>(std::move(description)), iecFaultNames()) {}

}  // namespace metersim

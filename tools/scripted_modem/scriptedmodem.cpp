/*
 * Plays a modem on the master end of a pseudo-terminal. A thread in run() reads the line and hands
 * each chunk to take(), which treats it as call data, message text or command bytes, depending on
 * online_ and entering_; replies go back through put(). Test code calls the public methods from
 * other threads, so mutex_ guards the shared state. The private helpers expect that lock to be
 * held already, and as it is not recursive they must not call the public methods that take it.
 */
#include "scriptedmodem.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "clock/clock.h"
#include "seriallines.h"

namespace testing_support {
namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The decimal number at `at` (0 when there is none); `at` moves past it.
int number(const std::string& text, size_t& at) {
    // Stops at the first non-digit: in "IPR=9600" with `at` 4 it gives 9600 and leaves `at` at 8.
    int value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at++] - '0');
    }
    return value;
}

}  // namespace

ScriptedModem::ScriptedModem(int guardMs) : guardMs_(guardMs) {
    if (pipe(wake_) != 0) throw std::runtime_error("no pipe for the scripted modem");
    // Started last, because run() polls the pipe and uses the other members from its first pass.
    thread_ = std::thread([this] { run(); });
}

ScriptedModem::~ScriptedModem() {
    // The byte ends the thread's poll and makes run() return; the pipe may be closed only after
    // the join, as the thread still polls it until then.
    ssize_t written = write(wake_[1], "x", 1);
    (void)written;
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
}

void ScriptedModem::setEcho(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both profiles change, so a later ATZ does not undo the setting.
    stored_.echo = current_.echo = on;
}

void ScriptedModem::setVerbose(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    stored_.verbose = current_.verbose = on;
}

void ScriptedModem::setRate(int baud) {
    std::lock_guard<std::mutex> lock(mutex_);
    stored_.rate = current_.rate = baud;
}

void ScriptedModem::setAutobaud(bool supported) {
    std::lock_guard<std::mutex> lock(mutex_);
    autobaud_ = supported;
}

void ScriptedModem::queueDials(std::initializer_list<Dial> outcomes) {
    std::lock_guard<std::mutex> lock(mutex_);
    dials_.insert(dials_.end(), outcomes);
}

void ScriptedModem::setReply(const std::string& command, std::vector<std::string> lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[command] = std::move(lines);
}

void ScriptedModem::setLineBeforePrompt(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lineBeforePrompt_ = std::move(line);
}

void ScriptedModem::setMeter(Meter meter) {
    std::lock_guard<std::mutex> lock(mutex_);
    meter_ = std::move(meter);
}

void ScriptedModem::ring() {
    std::lock_guard<std::mutex> lock(mutex_);
    result("RING", 2);
    // Rings count only while automatic answer is on: after S0=2 the second ring connects, and
    // answerCall sets the count back to 0.
    if (autoAnswer_ > 0 && ++rings_ >= autoAnswer_) answerCall();
}

void ScriptedModem::dropCarrier() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!carrier_) return;
    carrier_ = false;
    online_ = false;
    escapePending_ = false;
    result("NO CARRIER", 3);
}

void ScriptedModem::sendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    put(bytes);
}

bool ScriptedModem::carrier() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return carrier_;
}

int ScriptedModem::rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_.rate;
}

bool ScriptedModem::echo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_.echo;
}

std::string ScriptedModem::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<ScriptedModem::Heard> ScriptedModem::heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

bool ScriptedModem::waitHeard(const std::string& command, int times, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so a command heard earlier counts at once. The match
    // is exact, in the case it was sent.
    return heardChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(heard_.begin(), heard_.end(),
                             [&](const Heard& h) { return h.command == command; }) >= times;
    });
}

bool ScriptedModem::quiet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // All three are read under one lock, so a change from guard time to owed command cannot slip
    // between them.
    return !escapePending_ && !commandOwed_ && nothingUnread();
}

bool ScriptedModem::caughtUp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nothingUnread();
}

bool ScriptedModem::nothingUnread() const {
    // While the thread is not waiting, it may hold bytes it has read but not handled, so an empty
    // line would prove nothing.
    if (!waiting_) return false;
    pollfd unread{line_.master(), POLLIN, 0};
    // A zero timeout looks without blocking; a poll error gives -1 and so does not count as empty.
    return poll(&unread, 1, 0) == 0;
}

void ScriptedModem::run() {
    for (;;) {
        int waitMs = 50;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A test clock moves by leaps: the guard time is looked at often.
            if (escapePending_)
                waitMs = static_cast<int>(std::clamp<long long>(escapeDueMs_ - tools::elapsedMs(), 0, 5));
        }
        pollfd watched[2] = {{line_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set before the poll and cleared before the read, so nobody sees waiting_ true with
            // the line emptied and its bytes still unhandled.
            waiting_ = true;
        }
        const int ready = poll(watched, 2, waitMs);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_ = false;
        }
        if (ready > 0) {
            // Checked before the line, so the destructor is not held up by input still to be read.
            if (watched[1].revents) return;
            if (watched[0].revents & POLLIN) {
                char chunk[4096];
                ssize_t got = ::read(line_.master(), chunk, sizeof chunk);
                std::lock_guard<std::mutex> lock(mutex_);
                // A guard time over by now is taken as kept: this thread
                // may only have been slow to look at the line.
                escapeIfDue();
                if (got > 0) take(std::string(chunk, static_cast<size_t>(got)));
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Also runs when the poll timed out, which is how an escape completes on a silent line.
        escapeIfDue();
    }
}

void ScriptedModem::take(const std::string& chunk) {
    // Recorded before any interpretation, so bytes at a wrong speed or in a call are kept too.
    received_ += chunk;
    if (online_) {
        takeCallData(chunk);
    } else if (entering_) {
        takeMessageText(chunk);
    } else {
        // A rate of 0 accepts any line speed; otherwise the speed set on the line must match.
        takeCommandBytes(chunk, current_.rate == 0 || lineRate() == current_.rate);
    }
}

// Command mode: a line ends at CR and starts at its "AT"; bytes before it
// (noise, a "+++" without a call) are skipped as a real modem skips them.
void ScriptedModem::takeCommandBytes(const std::string& chunk, bool understood) {
    for (size_t i = 0; i < chunk.size(); ++i) {
        char c = chunk[i];
        if (understood && current_.echo) put(std::string(1, c));
        if (c == '\n') continue;
        if (c != '\r') {
            // The partial line is a member, so a command split over chunks, "A" then "TZ\r", is
            // still put together.
            commandLine_ += c;
            continue;
        }
        std::string line;
        line.swap(commandLine_);
        // Searched in upper case but cut from the original: "xxatz" is heard as "atz".
        size_t start = upper(line).find("AT");
        if (start == std::string::npos) continue;
        // Logged before it is executed, and also when it is not understood; in that case no reply
        // follows.
        heard_.push_back({lineRate(), line.substr(start), understood});
        commandOwed_ = false;
        heardChanged_.notify_all();
        if (!understood) continue;
        execute(line.substr(start));
        if (online_) {
            // What follows the CR already belongs to the call: for "ATD1\rabc" that connects,
            // "abc" goes on as call data.
            takeCallData(chunk.substr(i + 1));
            return;
        }
        if (entering_) {
            // Likewise, bytes behind an accepted AT+CMGW line are the start of the message text.
            takeMessageText(chunk.substr(i + 1));
            return;
        }
    }
}

void ScriptedModem::takeCallData(const std::string& chunk) {
    if (chunk.empty()) return;
    std::string data = chunk;
    if (escapePending_) {
        // More came before the guard time ran out: it was data after all.
        escapePending_ = false;
        // The pluses were held back when they came, so they are put in front again: "+++" then
        // "abc" reaches the meter as "+++abc".
        data = "+++" + chunk;
    } else if (chunk == "+++") {
        escapePending_ = true;
        escapeDueMs_ = tools::elapsedMs() + guardMs_;
        return;
    }
    if (!meter_) return;
    // The meter runs on the modem's thread with mutex_ held, so it must not call the modem's
    // locking methods.
    std::string reply = meter_(data);
    if (!reply.empty()) put(reply);
}

void ScriptedModem::escapeIfDue() {
    if (!escapePending_ || tools::elapsedMs() < escapeDueMs_) return;
    escapePending_ = false;
    // Set in the same locked step that ends the guard time, so quiet() stays false until the next
    // command line is heard.
    commandOwed_ = true;
    online_ = false;  // the call stays up until ATH
    result("OK", 0);
}

void ScriptedModem::execute(const std::string& command) {
    // A scripted reply replaces the whole command: the key must match in case too, and no modem
    // state changes.
    auto fixed = replies_.find(command);
    if (fixed != replies_.end()) {
        for (const auto& reply : fixed->second) put("\r\n" + reply + "\r\n");
        return;
    }
    // Comes before the general parser, which would answer ERROR to every "+" command but IPR.
    if (executeSim(command)) return;
    // Without the "AT", the rest is a run of commands: "E0V1" turns echo off, then verbose on. A
    // missing number counts as 0. Settings made before an error stay: "E0X" turns echo off and
    // answers ERROR.
    std::string rest = upper(command.substr(2));
    int newRate = -1;
    size_t at = 0;
    while (at < rest.size()) {
        char c = rest[at++];
        // The rest of the line is the number to dial, which is ignored; dial() sends its own
        // results, so no OK follows here.
        if (c == 'D') return dial();
        if (c == '+') {
            if (rest.compare(at, 4, "IPR=") != 0) return result("ERROR", 4);
            at += 4;
            newRate = number(rest, at);
            if (newRate == 0 && !autobaud_) return result("ERROR", 4);
        } else if (c == '&') {
            if (at >= rest.size() || rest[at++] != 'W') return result("ERROR", 4);
            // Skips an optional profile number, as in "&W0"; there is one stored profile.
            number(rest, at);
            stored_ = current_;
        } else if (c == 'S') {
            int reg = number(rest, at);
            if (at >= rest.size() || rest[at++] != '=') return result("ERROR", 4);
            int value = number(rest, at);
            // Other registers are accepted and ignored.
            if (reg == 0) autoAnswer_ = value;
        } else {
            int value = number(rest, at);
            switch (c) {
                case 'E': current_.echo = value != 0; break;
                // Takes effect at once, so the OK to "ATV0" itself is already numeric.
                case 'V': current_.verbose = value != 0; break;
                case 'Z': current_ = stored_; break;
                // online_ is already false in command mode, so dropping the carrier is all that
                // ends the call.
                case 'H': carrier_ = false; break;
                case ' ': break;
                default: return result("ERROR", 4);
            }
        }
    }
    result("OK", 0);
    // A new rate applies after the reply, which still goes at the old one.
    if (newRate >= 0) current_.rate = newRate;
}

void ScriptedModem::dial() {
    Dial outcome = Dial::Connect;
    // Each dial uses up one outcome; an empty queue leaves Connect.
    if (!dials_.empty()) {
        outcome = dials_.front();
        dials_.pop_front();
    }
    switch (outcome) {
        case Dial::OkThenConnect: result("OK", 0); answerCall(); break;
        case Dial::Connect: answerCall(); break;
        case Dial::Busy: result("BUSY", 7); break;
        case Dial::NoCarrier: result("NO CARRIER", 3); break;
        case Dial::NoDialtone: result("NO DIALTONE", 6); break;
        case Dial::Silence: break;
    }
}

void ScriptedModem::answerCall() {
    result("CONNECT 9600", 1);
    // Serves dialled and automatically answered calls alike; from here input goes to takeCallData
    // until an escape or a dropped carrier.
    carrier_ = true;
    online_ = true;
    rings_ = 0;
}

// Text after AT+CMGW's prompt: ctrl-Z stores it, ESC drops it, a carriage
// return stays in the text and is answered by a new prompt.
void ScriptedModem::takeMessageText(const std::string& chunk) {
    for (size_t i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (current_.echo) put(std::string(1, c));
        if (c == '\x1A' || c == '\x1B') {
            entering_ = false;
            if (c == '\x1A') put("\r\n+CMGW: " + std::to_string(storeOnSim(entry_)) + "\r\n");
            result("OK", 0);
            // Bytes behind the ending character are commands again, so they are not lost when they
            // share its chunk.
            takeCommandBytes(chunk.substr(i + 1), current_.rate == 0 || lineRate() == current_.rate);
            return;
        }
        // Text gathers across chunks, since entry_ is cleared only by the next AT+CMGW.
        entry_.text += c;
        if (c == '\r') put("\r\n> ");
    }
}

// AT+CMGW and AT+CMSS; false for any other command. The destination is a
// string parameter, so it comes in double quotes.
bool ScriptedModem::executeSending(const std::string& command) {
    const std::string text = upper(command);
    if (text == "AT+CMGW" || text.rfind("AT+CMGW=", 0) == 0) {
        entry_ = {"STO UNSENT", "", ""};
        if (text.size() > 8) {
            // Index 8 is the opening quote and 9 the first character inside: in AT+CMGW="123" the
            // closing quote is at 12, so three characters are taken.
            const size_t close = command.find('"', 9);
            if (command[8] != '"' || close == std::string::npos) {
                result("ERROR", 4);
                return true;
            }
            entry_.sender = command.substr(9, close - 9);
        }
        // Set only once the destination is accepted, so after an ERROR the modem stays in command
        // mode.
        entering_ = true;
        if (!lineBeforePrompt_.empty()) put("\r\n" + lineBeforePrompt_ + "\r\n");
        put("\r\n> ");
        return true;
    }
    if (text.rfind("AT+CMSS=", 0) != 0) return false;
    size_t at = 8;
    auto found = sim_.find(number(text, at));
    if (found == sim_.end()) {
        put("\r\n+CMS ERROR: 321\r\n");
        return true;
    }
    found->second.status = "STO SENT";
    // Copied after the status change, so the record shows "STO SENT" and survives a later deletion
    // from the SIM.
    sentSms_.push_back(found->second);
    put("\r\n+CMSS: " + std::to_string(++messageReference_) + "\r\n");
    result("OK", 0);
    return true;
}

// The SIM commands of TS 27.005 in text mode; false for any other command.
bool ScriptedModem::executeSim(const std::string& command) {
    // True means that the command was handled and answered, even with an error; false passes it
    // on.
    if (executeSending(command)) return true;
    const std::string text = upper(command);
    size_t at = 0;
    if (text == "AT+CMGF=1") {
        // Text mode is the only one this SIM speaks.
    } else if (text == "AT+CPMS=\"SM\"") {
        // With two messages the reply reads "+CPMS: 2,30,2,30,2,30".
        const std::string count = std::to_string(sim_.size());
        put("\r\n+CPMS: " + count + ",30," + count + ",30," + count + ",30\r\n");
    } else if (text.rfind("AT+CMGR=", 0) == 0) {
        at = 8;
        auto found = sim_.find(number(text, at));
        if (found == sim_.end()) {
            put("\r\n+CMS ERROR: 321\r\n");
            return true;
        }
        Sms& sms = found->second;
        // Copied before the status changes, so the first read shows "REC UNREAD" and the next "REC
        // READ".
        const Sms shown = sms;
        // Reading a received message marks it read.
        if (sms.status == "REC UNREAD") sms.status = "REC READ";
        put("\r\n+CMGR: \"" + shown.status + "\",\"" + shown.sender + "\",,\"26/12/14,22:00:00+08\"\r\n" + shown.text +
            "\r\n");
    } else if (text.rfind("AT+CMGD=", 0) == 0) {
        at = 8;
        if (sim_.erase(number(text, at)) == 0) {
            put("\r\n+CMS ERROR: 321\r\n");
            return true;
        }
    } else {
        return false;
    }
    // Reached by the successful branches; the error branches have already answered and returned.
    result("OK", 0);
    return true;
}

void ScriptedModem::storeSms(const Sms& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    storeOnSim(message);
}

int ScriptedModem::storeOnSim(const Sms& message) {
    // Takes the lowest free index, so deleted places are reused: with 1 and 3 taken, the new
    // message gets 2.
    int index = 1;
    while (sim_.count(index)) ++index;
    sim_[index] = message;
    return index;
}

void ScriptedModem::deliverSms(const std::string& sender, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The message is stored before its announcement goes out, so a reader reacting to +CMTI finds
    // it.
    put("\r\n+CMTI: \"SM\"," + std::to_string(storeOnSim({"REC UNREAD", sender, text})) + "\r\n");
}

ScriptedModem::Sms ScriptedModem::smsAt(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sim_.find(index);
    return found == sim_.end() ? Sms{} : found->second;
}

std::vector<ScriptedModem::Sms> ScriptedModem::sentSms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sentSms_;
}

std::vector<int> ScriptedModem::smsIndices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> indices;
    // The map is ordered, so the indices come out ascending.
    for (const auto& entry : sim_) indices.push_back(entry.first);
    return indices;
}

void ScriptedModem::result(const std::string& verbose, int numeric) {
    // Success reads "\r\nOK\r\n" in verbose mode and "0\r" in numeric mode.
    put(current_.verbose ? "\r\n" + verbose + "\r\n" : std::to_string(numeric) + "\r");
}

void ScriptedModem::put(const std::string& bytes) { line_.write(bytes); }

int ScriptedModem::lineRate() const {
    termios settings = line_.settings();
    for (int rate : connection::lineRates()) {
        // termios holds a speed code, so each known rate is converted to its code for comparison.
        // An unlisted speed gives 0, which matches no fixed rate.
        if (connection::lineSpeed(rate) == cfgetospeed(&settings)) return rate;
    }
    return 0;
}

}  // namespace testing_support

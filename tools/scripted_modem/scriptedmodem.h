#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pseudoterminal.h"

namespace testing_support {

// A Hayes modem on a pseudo-terminal, answering from its own thread the way
// a real one does: echo and verbose or numeric results (E, V), ATZ and AT&W
// with a stored profile, AT+IPR, Sn=, dialling with a scripted outcome per
// dial, "+++" followed by the guard time of silence, ATH, rings with
// automatic answer, carrier drop, and in a call a data pass-through to a
// fake meter. At a fixed rate it hears nothing sent at another line speed.
// Its SIM stores short messages as TS 27.005 text mode shows them:
// AT+CMGF=1 selects text mode, AT+CPMS="SM" reports the count, AT+CMGR=n
// reads one, AT+CMGD=n deletes it, AT+CMGW="<da>" prompts "> " for a text
// ended by ctrl-Z (ESC cancels) and stores it, AT+CMSS=n sends a stored one;
// a message arriving from the network is announced by +CMTI.
class ScriptedModem {
public:
    enum class Dial { Connect, OkThenConnect, Busy, NoCarrier, NoDialtone, Silence };
    // One command line as it arrived: the line speed in baud and whether the
    // modem understood it (it was at the right speed).
    struct Heard {
        int rate;
        std::string command;
        bool understood;
    };
    using Meter = std::function<std::string(const std::string& request)>;
    // One message on the SIM; status as the modem shows it ("REC READ",
    // "REC UNREAD", "STO SENT"...).
    struct Sms {
        std::string status;
        std::string sender;
        std::string text;
    };

    // guardMs: the silence after "+++" that makes it an escape, on the clock
    // seam (a test clock's pauses make it).
    explicit ScriptedModem(int guardMs = 1000);
    ~ScriptedModem();
    ScriptedModem(const ScriptedModem&) = delete;
    ScriptedModem& operator=(const ScriptedModem&) = delete;

    const std::string& slavePath() const { return line_.slavePath(); }
    void linkAs(const std::string& fixedPath) const { line_.linkAs(fixedPath); }
    termios settings() const { return line_.settings(); }

    // Factory profile (what ATZ restores until AT&W stores another).
    void setEcho(bool on);
    void setVerbose(bool on);
    // The rate it listens at; 0 follows any rate (AT+IPR=0).
    void setRate(int baud);
    // Whether AT+IPR=0 is accepted.
    void setAutobaud(bool supported);
    // Outcomes of the next dials, in order; once used up, dials connect.
    void queueDials(std::initializer_list<Dial> outcomes);
    // A fixed reply for one exact command line; no lines means silence.
    void setReply(const std::string& command, std::vector<std::string> lines);
    // Answers data in a call; without one, call data is swallowed.
    void setMeter(Meter meter);
    // Puts a message at the first free index of the SIM (from 1).
    void storeSms(const Sms& message);
    // The indices of the messages on the SIM.
    std::vector<int> smsIndices() const;
    // The message at an index of the SIM (an empty one when there is none).
    Sms smsAt(int index) const;
    // A message from the network: stored unread and announced by +CMTI.
    void deliverSms(const std::string& sender, const std::string& text);
    // What AT+CMSS sent, in order: the destination in sender, and the text.
    std::vector<Sms> sentSms() const;
    // An unsolicited line (+CMTI, RING) sent between AT+CMGW and its prompt.
    void setLineBeforePrompt(std::string line);

    void ring();
    void dropCarrier();
    // Bytes the modem sends unprompted (unsolicited codes, line noise).
    void sendRaw(const std::string& bytes);

    bool carrier() const;
    int rate() const;
    bool echo() const;
    // Every byte the modem was sent, in order.
    std::string received() const;
    std::vector<Heard> heard() const;
    // Whether the modem waits on its line with nothing unread, no guard
    // time running and no command owed after an escape: it has answered all
    // it was sent and says nothing more unasked, and nothing is on its way.
    bool quiet() const;
    // Whether the modem waits on its line with nothing unread: it has taken
    // every byte sent so far, though a guard time may still run. A test
    // clock lets a pause pass only then, so that the guard time, which runs
    // on the clock seam, starts with the "+++" it follows.
    bool caughtUp() const;
    // Waits until a command line has been heard `times` times in all.
    bool waitHeard(const std::string& command, int times, int timeoutMs) const;

private:
    struct Profile {
        bool echo = true;
        bool verbose = true;
        int rate = 0;
    };

    void run();
    void take(const std::string& chunk);
    void takeCommandBytes(const std::string& chunk, bool understood);
    void takeCallData(const std::string& chunk);
    void execute(const std::string& command);
    bool executeSim(const std::string& command);
    bool executeSending(const std::string& command);
    void takeMessageText(const std::string& chunk);
    int storeOnSim(const Sms& message);
    bool executeOne(const std::string& command, size_t& at);
    void dial();
    void escapeIfDue();
    void answerCall();
    void result(const std::string& verbose, int numeric);
    void put(const std::string& bytes);
    int lineRate() const;
    // Under the lock: waiting on the line, nothing unread on it.
    bool nothingUnread() const;

    PseudoTerminal line_;
    int guardMs_;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable heardChanged_;
    Profile stored_;
    Profile current_;
    bool autobaud_ = true;
    int autoAnswer_ = 0;
    int rings_ = 0;
    bool carrier_ = false;
    bool online_ = false;
    bool escapePending_ = false;
    // After an escape the caller's command (ATH0, ATO) is on its way: until
    // its line is read, an empty line says nothing, as its bytes may still
    // be in the kernel's buffers.
    bool commandOwed_ = false;
    bool waiting_ = false;
    long long escapeDueMs_ = 0;
    std::deque<Dial> dials_;
    std::map<std::string, std::vector<std::string>> replies_;
    Meter meter_;
    std::map<int, Sms> sim_;
    std::vector<Sms> sentSms_;
    int messageReference_ = 0;
    // A text being entered after AT+CMGW's prompt, and its destination.
    bool entering_ = false;
    std::string lineBeforePrompt_;
    Sms entry_;
    std::string commandLine_;
    std::string received_;
    std::vector<Heard> heard_;
};

}  // namespace testing_support

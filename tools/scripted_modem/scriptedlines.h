#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "seriallines.h"

namespace testing_support {

class ScriptedModem;

// Serial lines for tests, installed while the object lives: the operating
// modes asked for are recorded (and refused, as a pseudo-terminal does),
// carrier detect follows a scripted modem, and every wait for input is cut
// to 1/scale of its length, at most longestWaitMs, so the long modem
// time-outs pass quickly while keeping their order.
class ScriptedLines : public connection::SerialLines {
public:
    explicit ScriptedLines(int scale = 20, int longestWaitMs = 200);
    ~ScriptedLines() override;
    ScriptedLines(const ScriptedLines&) = delete;
    ScriptedLines& operator=(const ScriptedLines&) = delete;

    // Without a modem, carrier detect fails as on a pseudo-terminal.
    void followCarrierOf(const ScriptedModem* modem) { modem_ = modem; }
    std::vector<int> modes() const;
    // Runs action once, as the next wait without a time limit (the wait for
    // a call) begins: a test rings from there, so the ring can never come
    // before the connection has cleared its input, however busy the machine.
    void atNextEndlessWait(std::function<void()> action);

    bool setOperatingMode(int descriptor, int mode) override;
    bool carrierDetect(int descriptor, bool& present) override;
    int waitReadable(int descriptor, int timeoutMs) override;

private:
    int scale_;
    int longestWaitMs_;
    const ScriptedModem* modem_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<int> modes_;
    std::function<void()> atEndlessWait_;
};

}  // namespace testing_support

#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "seriallines.h"

namespace testing_support {

class ScriptedModem;

// Serial lines for tests, installed while the object lives: the operating
// modes asked for are recorded (and refused, as a pseudo-terminal does) and
// carrier detect follows a scripted modem. The waits for input are the
// real ones, on the clock seam: a test clock told when the modem is quiet
// (ScriptedModem::quiet) passes the long modem time-outs at once when
// nothing is to come, and waits as long as the modem needs when something is.
class ScriptedLines : public connection::SerialLines {
public:
    ScriptedLines();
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
    const ScriptedModem* modem_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<int> modes_;
    std::function<void()> atEndlessWait_;
};

}  // namespace testing_support

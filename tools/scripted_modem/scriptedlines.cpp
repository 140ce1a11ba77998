/*
 * Registers itself as the serial lines in use, answers mode and carrier queries itself, and hands
 * waits to the base class after running a pending one-shot action.
 */
#include "scriptedlines.h"

#include <utility>

#include "scriptedmodem.h"

namespace testing_support {

ScriptedLines::ScriptedLines() { connection::setSerialLines(this); }

ScriptedLines::~ScriptedLines() { connection::setSerialLines(nullptr); }

std::vector<int> ScriptedLines::modes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
}

bool ScriptedLines::setOperatingMode(int, int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    modes_.push_back(mode);
    return false;
}

bool ScriptedLines::carrierDetect(int, bool& present) {
    // The modem is not owned, so it must outlive the queries made here.
    if (!modem_) return false;
    present = modem_->carrier();
    return true;
}

void ScriptedLines::atNextEndlessWait(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    atEndlessWait_ = std::move(action);
}

int ScriptedLines::waitReadable(int descriptor, int timeoutMs) {
    if (timeoutMs < 0) {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The swap empties the stored action, so it runs once; calling it after the lock is
            // released lets it use this object's locking methods.
            action.swap(atEndlessWait_);
        }
        if (action) action();
    }
    return SerialLines::waitReadable(descriptor, timeoutMs);
}

}  // namespace testing_support

#pragma once

#include <chrono>
#include <string>

#include "logger.h"

// A line of the program log that clients can cause in floods (refused or
// late connections, refused logins): written at most once in a gap, so that
// no client fills the disk. The lines left out are counted; the next line
// written tells how many, and when a burst ends with lines left out, the
// server loop's tick writes its last one with the count of the others.
// On the clock seam; used by the single server thread only.
class FloodedWarning {
public:
    explicit FloodedWarning(std::chrono::seconds gap, tools::TypeMessage kind = tools::MSG_WARNING);
    ~FloodedWarning();
    FloodedWarning(const FloodedWarning&) = delete;
    FloodedWarning& operator=(const FloodedWarning&) = delete;

    void write(const std::string& text);
    void write(const std::string& sender, const std::string& text);

    // Ends every burst whose gap has passed: the tick of the server loop.
    static void endBursts();
    // True while some burst holds lines left out: the loop must tick again.
    static bool burstsOpen();

private:
    bool gapPassed(long now) const;
    void writeLine(const std::string& sender, const std::string& text, long leftOut, long now);
    void endBurst(long now);

    long gapSeconds_;
    tools::TypeMessage kind_;
    long lastWritten_ = 0;
    bool written_ = false;
    long leftOut_ = 0;
    // The last line left out, written when its burst ends.
    std::string heldSender_;
    std::string heldText_;
};

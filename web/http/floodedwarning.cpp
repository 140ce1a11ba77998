#include "http/floodedwarning.h"

#include "logger.h"
#include "platform.h"

namespace {

const char kSender[] = "WebServer. ";

}  // namespace

void FloodedWarning::write(const std::string& text) {
    auto now = std::chrono::steady_clock::now();
    if (written_ && now - lastWritten_ < gap_) {
        ++leftOut_;
        return;
    }
    std::string line = text;
    if (leftOut_ > 0) line += "; " + std::to_string(leftOut_) + " more such left out of the log since the last";
    tools::Logger(tools::platformPath("/var/sd/log/"), "Webpanel.log").SaveMessage(kSender, line, tools::MSG_WARNING);
    written_ = true;
    lastWritten_ = now;
    leftOut_ = 0;
}

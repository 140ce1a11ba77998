#include "http/floodedwarning.h"

#include <algorithm>
#include <vector>

#include "clock.h"
#include "platform.h"

namespace {

const char kSender[] = "WebServer. ";

// Every warning alive, for the tick; never destroyed, as warnings kept in
// statics may outlive it otherwise.
std::vector<FloodedWarning*>& everyWarning() {
    static auto* warnings = new std::vector<FloodedWarning*>;
    return *warnings;
}

}  // namespace

FloodedWarning::FloodedWarning(std::chrono::seconds gap, tools::TypeMessage kind)
    : gapSeconds_(static_cast<long>(gap.count())), kind_(kind) {
    everyWarning().push_back(this);
}

FloodedWarning::~FloodedWarning() {
    auto& warnings = everyWarning();
    warnings.erase(std::remove(warnings.begin(), warnings.end(), this), warnings.end());
}

void FloodedWarning::write(const std::string& text) { write(kSender, text); }

void FloodedWarning::write(const std::string& sender, const std::string& text) {
    long now = tools::now();
    if (!gapPassed(now)) {
        ++leftOut_;
        heldSender_ = sender;
        heldText_ = text;
        return;
    }
    writeLine(sender, text, leftOut_, now);
}

// A clock set back ends the gap rather than stretching it.
bool FloodedWarning::gapPassed(long now) const {
    return !written_ || now - lastWritten_ >= gapSeconds_ || now < lastWritten_;
}

void FloodedWarning::writeLine(const std::string& sender, const std::string& text, long leftOut, long now) {
    std::string line = text;
    if (leftOut > 0) line += "; " + std::to_string(leftOut) + " more such left out of the log since the last";
    tools::Logger(tools::platformPath("/var/sd/log/"), "Webpanel.log").SaveMessage(sender, line, kind_);
    written_ = true;
    lastWritten_ = now;
    leftOut_ = 0;
    heldSender_.clear();
    heldText_.clear();
}

// The held line is one of those left out: the count names the others.
void FloodedWarning::endBurst(long now) {
    if (leftOut_ == 0 || !gapPassed(now)) return;
    std::string sender = heldSender_, text = heldText_;
    writeLine(sender, text, leftOut_ - 1, now);
}

void FloodedWarning::endBursts() {
    long now = tools::now();
    for (FloodedWarning* warning : everyWarning()) warning->endBurst(now);
}

bool FloodedWarning::burstsOpen() {
    const auto& warnings = everyWarning();
    return std::any_of(warnings.begin(), warnings.end(), [](const FloodedWarning* w) { return w->leftOut_ > 0; });
}

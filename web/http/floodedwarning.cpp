#include "http/floodedwarning.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <tuple>

#include "clock/clock.h"
#include "platform.h"

namespace {

// Sources, or kinds of a source, beyond the ones told apart share this one.
const char kOthers[] = "\x01others";

// One kind and source: when it last wrote, and the burst since.
struct Burst {
    long lastWritten = 0;
    long leftOut = 0;
    // The last line left out, written when its burst ends.
    std::string heldSender;
    std::string heldText;
    tools::TypeMessage heldType = tools::MSG_INFO;

    bool gapPassed(long now) const {
        return now - lastWritten >= static_cast<long>(FloodedWarning::kGap.count());
    }
    void writeLine(const std::string& sender, const std::string& text, tools::TypeMessage type, long count,
                   long now) {
        std::string line = text;
        if (count > 0) line += "; " + std::to_string(count) + " more such left out of the log since the last";
        writeProgramLog(sender, line, type);
        lastWritten = now;
        leftOut = 0;
        heldSender.clear();
        heldText.clear();
    }
    // The held line is one of those left out: the count names the others.
    void end(long now) {
        if (leftOut == 0 || !gapPassed(now)) return;
        const std::string sender = heldSender, text = heldText;
        writeLine(sender, text, heldType, leftOut - 1, now);
    }
};

struct Key {
    std::string family;
    std::string source;
    std::string kind;
    bool operator<(const Key& other) const {
        return std::tie(family, source, kind) < std::tie(other.family, other.source, other.kind);
    }
};

// Only bursts within their gap or holding lines are kept: the others would
// write their next line at once, as a new one does. Ordered by family and
// source, so that each family's and each source's bursts lie together.
std::map<Key, Burst>& bursts() {
    static auto* all = new std::map<Key, Burst>;
    return *all;
}

bool idle(const Burst& burst, long now) { return burst.leftOut == 0 && burst.gapPassed(now); }

void forgetIdle(const std::string& family, long now) {
    for (auto at = bursts().lower_bound({family, "", ""}); at != bursts().end() && at->first.family == family;)
        at = idle(at->second, now) ? bursts().erase(at) : std::next(at);
}

size_t sourcesOf(const std::string& family) {
    size_t count = 0;
    const std::string* last = nullptr;
    for (auto at = bursts().lower_bound({family, "", ""}); at != bursts().end() && at->first.family == family; ++at) {
        count += last && *last == at->first.source ? 0 : 1;
        last = &at->first.source;
    }
    return count;
}

size_t kindsOf(const std::string& family, const std::string& source) {
    size_t count = 0;
    for (auto at = bursts().lower_bound({family, source, ""});
         at != bursts().end() && at->first.family == family && at->first.source == source; ++at)
        ++count;
    return count;
}

bool knownSource(const std::string& family, const std::string& source) {
    auto at = bursts().lower_bound({family, source, ""});
    return at != bursts().end() && at->first.family == family && at->first.source == source;
}

// Where a line is counted: its own kind and source while the bounds allow.
Key placeOf(const std::string& family, const std::string& source, const std::string& kind) {
    Key key{family, source, kind};
    if (!knownSource(family, source) && sourcesOf(family) >= FloodedWarning::kMaxSourcesPerFamily)
        key.source = kOthers;
    if (bursts().count(key) == 0 && kindsOf(family, key.source) >= FloodedWarning::kMaxKindsPerSource)
        key.kind = kOthers;
    return key;
}

}  // namespace

// Logging leaves errno as it was: a caller may still report it.
void writeProgramLog(const std::string& sender, const std::string& text, tools::TypeMessage type) {
    const int saved = errno;
    tools::Logger(tools::platformPath("/var/sd/log/"), "Webpanel.log").SaveMessage(sender, text, type);
    errno = saved;
}

void FloodedWarning::write(const std::string& family, const std::string& kind, const std::string& source,
                           const std::string& sender, const std::string& text, tools::TypeMessage type) {
    const long now = tools::elapsedSeconds();
    forgetIdle(family, now);
    const Key key = placeOf(family, source, kind);
    auto found = bursts().find(key);
    if (found == bursts().end()) {
        bursts()[key].writeLine(sender, text, type, 0, now);
        return;
    }
    Burst& burst = found->second;
    if (burst.gapPassed(now)) {
        burst.writeLine(sender, text, type, burst.leftOut, now);
        return;
    }
    ++burst.leftOut;
    burst.heldSender = sender;
    burst.heldText = text;
    burst.heldType = type;
}

void FloodedWarning::endBursts() {
    const long now = tools::elapsedSeconds();
    for (auto at = bursts().begin(); at != bursts().end();) {
        const bool forgotten = idle(at->second, now);
        at->second.end(now);
        at = forgotten ? bursts().erase(at) : std::next(at);
    }
}

bool FloodedWarning::burstsOpen() {
    return std::any_of(bursts().begin(), bursts().end(), [](const auto& entry) { return entry.second.leftOut > 0; });
}

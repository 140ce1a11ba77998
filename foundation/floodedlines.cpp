/*
 * Decides whether a line goes to the log at once or is only counted, with one burst per family,
 * source and kind in bursts_. A write first drops the family's idle bursts, which frees their
 * places under the bounds, then picks the key, then writes the line or holds it. Held lines
 * surface in two ways: the next line with room carries their count, or endBursts writes the last
 * of them once the gap has passed.
 */
#include "floodedlines.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "clock/clock.h"

namespace tools {

namespace {

// Sources, or kinds of a source, beyond the ones told apart share this one.
const char kOthers[] = "\x01others";

}  // namespace

std::string FloodedLines::leftOutInEnglish(long count) {
    return "; " + std::to_string(count) + " more such left out of the log since the last";
}

std::string FloodedLines::leftOutInRussian(long count) {
    return "; таких строк не записано в журнал: " + std::to_string(count);
}

// Empty strings sort first, so lower_bound on {family, "", ""} lands on the family's first burst;
// the scans below rely on this order.
bool FloodedLines::Key::operator<(const Key& other) const {
    return std::tie(family, source, kind) < std::tie(other.family, other.source, other.kind);
}

bool FloodedLines::gapPassed(const Burst& burst, long now) {
    return now - burst.gapBegan >= static_cast<long>(kGap.count());
}

// A burst still holding lines is not idle however old it is, since erasing it would lose their
// count.
bool FloodedLines::idle(const Burst& burst, long now) { return burst.leftOut == 0 && gapPassed(burst, now); }

bool FloodedLines::roomFor(const Burst& burst, long now) const {
    return gapPassed(burst, now) || burst.written < linesPerGap_;
}

void FloodedLines::writeLine(Burst& burst, const std::string& sender, const std::string& text, TypeMessage type,
                             long count, long now) {
    write_(sender, count > 0 ? text + leftOut_(count) : text, type);
    // A gap starts with the line that finds the old one passed: begun at 100 and next written at
    // 117, it runs until 127.
    if (gapPassed(burst, now)) {
        burst.gapBegan = now;
        burst.written = 0;
    }
    ++burst.written;
    burst.leftOut = 0;
    burst.heldSender.clear();
    burst.heldText.clear();
}

void FloodedLines::end(Burst& burst, long now) {
    if (burst.leftOut == 0) return;
    const std::string sender = burst.heldSender, text = burst.heldText;
    // The held line is itself among those left out: with 5 left out it is written with a count of
    // 4, with 1 it goes out bare.
    writeLine(burst, sender, text, burst.heldType, burst.leftOut - 1, now);
}

void FloodedLines::forgetIdle(const std::string& family, long now) {
    for (auto at = bursts_.lower_bound({family, "", ""}); at != bursts_.end() && at->first.family == family;)
        at = idle(at->second, now) ? bursts_.erase(at) : std::next(at);
}

std::size_t FloodedLines::sourcesOf(const std::string& family) const {
    std::size_t count = 0;
    const std::string* last = nullptr;
    for (auto at = bursts_.lower_bound({family, "", ""}); at != bursts_.end() && at->first.family == family; ++at) {
        // Equal sources are neighbours in the map, so comparing with the previous entry is enough
        // to count distinct ones.
        count += last && *last == at->first.source ? 0 : 1;
        last = &at->first.source;
    }
    return count;
}

std::size_t FloodedLines::kindsOf(const std::string& family, const std::string& source) const {
    std::size_t count = 0;
    for (auto at = bursts_.lower_bound({family, source, ""});
         at != bursts_.end() && at->first.family == family && at->first.source == source; ++at)
        ++count;
    return count;
}

bool FloodedLines::knownSource(const std::string& family, const std::string& source) const {
    auto at = bursts_.lower_bound({family, source, ""});
    return at != bursts_.end() && at->first.family == family && at->first.source == source;
}

FloodedLines::Key FloodedLines::placeOf(const std::string& family, const std::string& source,
                                        const std::string& kind) const {
    Key key{family, source, kind};
    if (!knownSource(family, source) && sourcesOf(family) >= kMaxSourcesPerFamily) key.source = kOthers;
    // Kinds are counted under the source chosen above, so sources sharing kOthers share its 16
    // kinds too.
    if (bursts_.count(key) == 0 && kindsOf(family, key.source) >= kMaxKindsPerSource) key.kind = kOthers;
    return key;
}

void FloodedLines::write(const std::string& family, const std::string& kind, const std::string& source,
                         const std::string& sender, const std::string& text, TypeMessage type) {
    const long now = elapsedSeconds();
    forgetIdle(family, now);
    const Key key = placeOf(family, source, kind);
    auto found = bursts_.find(key);
    if (found == bursts_.end()) {
        Burst& burst = bursts_[key];
        // Without this, a clock reading below 10 would leave the gap counted from 0 and cut it
        // short.
        burst.gapBegan = now;
        writeLine(burst, sender, text, type, 0, now);
        return;
    }
    Burst& burst = found->second;
    if (roomFor(burst, now)) {
        writeLine(burst, sender, text, type, burst.leftOut, now);
        return;
    }
    ++burst.leftOut;
    // Only the latest text is kept; earlier held ones survive just in the count.
    burst.heldSender = sender;
    burst.heldText = text;
    burst.heldType = type;
}

void FloodedLines::endBursts() {
    const long now = elapsedSeconds();
    for (auto at = bursts_.begin(); at != bursts_.end();) {
        const bool forgotten = idle(at->second, now);
        // Writing the held line starts a new gap, so the burst stays and goes on limiting its
        // source.
        if (gapPassed(at->second, now)) end(at->second, now);
        at = forgotten ? bursts_.erase(at) : std::next(at);
    }
}

bool FloodedLines::burstsOpen() const {
    return std::any_of(bursts_.begin(), bursts_.end(), [](const auto& entry) { return entry.second.leftOut > 0; });
}

}  // namespace tools

/*
 * Forwards each line to one of two flood limiters, with the stored peer as its source, so peer()
 * has to be called before the lines it concerns.
 */
#include "peerlines.h"

namespace tools {

namespace {

// The families of lines; the peers are the sources.
const char kListener[] = "listener";
const char kTraces[] = "traces";

}  // namespace

// Only the connection limiter is given kWholePerGap; bursts have a limiter of their own, so
// repeated damaged frames use up none of its places.
PeerLines::PeerLines(FloodedLines::Write write, FloodedLines::LeftOut leftOut)
    : connectionLines_(write, leftOut, kWholePerGap), burstLines_(write, leftOut) {}

void PeerLines::write(const std::string& kind, const std::string& sender, const std::string& text,
                      TypeMessage type) {
    connectionLines_.write(kListener, kind, peer_, sender, text, type);
}

void PeerLines::writeTrace(const std::string& sender, const std::string& text, TypeMessage type) {
    connectionLines_.write(kTraces, text, peer_, sender, text, type);
}

void PeerLines::writeBurst(const std::string& kind, const std::string& sender, const std::string& text,
                           TypeMessage type) {
    burstLines_.write(kListener, kind, peer_, sender, text, type);
}

void PeerLines::tick() {
    connectionLines_.endBursts();
    burstLines_.endBursts();
}

}  // namespace tools

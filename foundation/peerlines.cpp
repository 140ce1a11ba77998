#include "peerlines.h"

namespace tools {

namespace {

// Every line goes into one family: the listener is the family, its peers the sources.
const char kListener[] = "listener";

}  // namespace

PeerLines::PeerLines(FloodedLines::Write write, FloodedLines::LeftOut leftOut)
    : connectionLines_(write, leftOut, kWholePerGap), burstLines_(write, leftOut) {}

void PeerLines::write(const std::string& kind, const std::string& sender, const std::string& text,
                      TypeMessage type) {
    connectionLines_.write(kListener, kind, peer_, sender, text, type);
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

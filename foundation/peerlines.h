#pragma once

// The lines a listener writes about the connections it takes: the wait and
// the accept, the admission, the start and end of a session, why a
// connection was refused or ended, a damaged frame. They are limited for the
// listener as a whole, not for each connection (tools::FloodedLines, the
// peer as the source), so that a peer that calls again for every bad frame
// or refused call adds no more to the log than one that stays, and a flood
// of connections from many peers costs a bounded number of lines in a gap.
// The lines left out are counted; the count is written with the next line
// of their kind from that peer, or by the tick once their gap has passed.
// The lines of the requests an open session serves are the listener's own
// and are written whole, not through here.
// On the clock seam's monotonic time; used by the listener's one thread.
//
//   tools::PeerLines lines(write, tools::FloodedLines::leftOutInEnglish);
//   lines.peer("");                                  // the listener's own lines
//   lines.write(sender, "Waiting for client... ", tools::MSG_INFO);
//   connection.waitForConnect();
//   lines.tick();
//   lines.peer(connection.getDeviceName());           // the caller's lines
//   lines.write("Peer accepted", sender, "Peer accepted: " + address, tools::MSG_INFO);

#include <cstddef>
#include <string>

#include "floodedlines.h"
#include "logger.h"

namespace tools {

class PeerLines {
public:
    // Lines of one kind from one peer written whole in a gap: a client that
    // tries again a few times in a row keeps every line.
    static constexpr std::size_t kWholePerGap = 5;

    PeerLines(FloodedLines::Write write, FloodedLines::LeftOut leftOut);

    // The lines that follow are about the connection of who (the device name
    // of the caller); "" for the listener's own, between connections.
    void peer(const std::string& who) { peer_ = who; }

    // A line about the connection; kind is its fixed text, without what
    // varies (an address, a count).
    void write(const std::string& kind, const std::string& sender, const std::string& text, TypeMessage type);
    // A line whose whole text is fixed: the text is its kind.
    void write(const std::string& sender, const std::string& text, TypeMessage type) {
        write(text, sender, text, type);
    }
    // The trace of a frame, of the kind of its text: the same frame again is
    // the same kind. Traces are a family of their own, so that the many
    // frames of a peer take none of the places of the lines about its
    // connection.
    void writeTrace(const std::string& sender, const std::string& text, TypeMessage type);
    // A line of what comes in bursts within one connection (a damaged
    // frame): once in a gap.
    void writeBurst(const std::string& kind, const std::string& sender, const std::string& text, TypeMessage type);

    // The listener's tick, at every connection and between reads: the
    // bursts whose gap has passed are ended.
    void tick();

private:
    FloodedLines connectionLines_;
    FloodedLines burstLines_;
    std::string peer_;
};

}  // namespace tools

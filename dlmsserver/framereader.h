#pragma once

// The emulated meter's ear on the line: the frames an upper system sends,
// hunted for among line noise (framehunt.h), one byte at a time from the
// connection.
//
//   FrameReader reader(connection, serverLines, sender);
//   reader.newClient();
//   FrameBytes frame = reader.receive(6000);   // empty when nothing came
//   if (!reader.connected()) ...               // the client hung up
//
// The candidate frame open longest has a deadline: it starts at the first
// byte the line brings while that candidate is the oldest (a lone flag opens
// none, and neither do the bytes that proved the candidate before it wrong),
// and a candidate still open at its deadline is given up; the hunt goes on
// with the candidates behind its opening flag. The client stays, whatever
// the line brought; a read that fails (the client hung up) ends it at once.
// Frames with a wrong check sequence are discarded and counted, as a
// standard server does; what the hunt writes to the log goes through the
// server's limit of the lines its callers cause (peerlines.h), shared by all
// its connections: a burst of discards is one line as it begins and one with
// its count in each gap, and a client calling again and again adds no more.

#include <cstddef>
#include <cstdint>
#include <string>

#include "connection.h"
#include "framehunt.h"
#include "hdlcheader.h"
#include "logger.h"
#include "peerlines.h"

namespace protocols {
namespace outprotocols {

class FrameReader {
public:
    // lines: the server's, which outlive every client; sender: of the lines.
    FrameReader(connection::Connection& connection, tools::PeerLines& lines, std::string sender);

    // Forgets what the last client left unread and its counts.
    void newClient();
    // The client is there: the connection says so and no read from it has
    // failed since it came.
    bool connected();

    // One frame; fewer bytes than its length byte + 2 when the connection
    // failed before it arrived whole; empty when none came within timeoutMs
    // (by the clock seam).
    FrameBytes receive(int timeoutMs);

    // What the hunt has cost since the client came (FrameHunt::work).
    std::uint64_t huntWork() const { return hunt_.work(); }

private:
    enum class Read { Byte, Nothing, Failed };
    Read readByte(int waitMs, unsigned char& byte);
    // The byte to the hunt, the deadline following its oldest candidate;
    // true when a frame ended.
    bool take(unsigned char byte);
    void giveUpOldest();
    // The line of what the hunt passed over, before a return.
    void noteHunt();
    void noteDiscard();

    void log(const std::string& kind, const std::string& text, tools::TypeMessage type);

    connection::Connection& connection_;
    tools::PeerLines& lines_;
    std::string sender_;
    FrameHunt hunt_;
    // The candidate the deadline is for, and the deadline (by the clock seam),
    // kNoDeadline until a byte of the line comes while it is the oldest.
    std::uint64_t deadlineFor_ = FrameHunt::kNone;
    long long deadline_ = 0;
    // A read failed: the client is gone.
    bool failed_ = false;
    // Discards told to the lines of them.
    unsigned long discardsLogged_ = 0;
};

}  // namespace outprotocols
}  // namespace protocols

#pragma once

// The emulated meter's ear on the line: the frames an upper system sends,
// hunted for among line noise, one byte at a time from the connection.
//
//   FrameReader reader(connection, [&](const std::string& text, tools::TypeMessage type) { log(text, type); });
//   reader.newClient();
//   FrameBytes frame = reader.receive(6000);   // empty when nothing came
//
// A candidate frame opens with a flag and a frame format byte; its length
// byte says where it ends. A candidate that proves none (no closing flag, a
// wrong HCS or FCS) is read again from the byte after its opening flag, and
// so is one that cannot complete: as soon as a whole frame with right check
// sequences lies behind its opening flag, that frame is taken. Frames with
// a wrong check sequence are discarded and counted, as a standard server does.
// The frame deadline starts at the first byte the line brings to a candidate:
// neither a flag with nothing behind it yet nor a candidate made of a
// discarded frame's own bytes starts it. A candidate still open at its
// deadline is given up and the hunt goes on behind its opening flag: the
// client stays, whatever the line brought.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "connection.h"
#include "hdlcheader.h"
#include "logger.h"

namespace protocols {
namespace outprotocols {

class FrameReader {
public:
    using Log = std::function<void(const std::string&, tools::TypeMessage)>;

    FrameReader(connection::Connection& connection, Log log);

    // Forgets what the last client left unread and its counts.
    void newClient();
    // The client is there.
    bool connected();

    // One frame; fewer bytes than its length byte + 2 when the connection
    // failed before it arrived whole; empty when none came within timeoutMs
    // (by the clock seam).
    FrameBytes receive(int timeoutMs);

private:
    enum class Read { Byte, Nothing, Failed };
    Read readByte(int waitMs, unsigned char& byte);
    // True when frame holds one whole frame with right check sequences.
    bool wholeFrame(std::vector<unsigned char>& frame);
    // A whole frame with right check sequences that ends with the last byte
    // of frame and opens after its first byte: what lies before it is dropped.
    bool frameBehind(std::vector<unsigned char>& frame);
    // A candidate that proved no frame: read again from its second byte.
    void huntAgain(std::vector<unsigned char>& frame);
    void noteSkipped();
    void giveUpCandidate(std::vector<unsigned char>& frame);
    void keepForNextCall(std::vector<unsigned char>& frame);

    connection::Connection& connection_;
    Log log_;
    // Bytes received but not yet part of a frame.
    std::deque<unsigned char> unread_;
    // The last byte read closed a frame.
    bool afterFlag_ = false;
    // How long a frame may take from its frame format byte on (by the clock
    // seam) before it is given up as noise.
    static constexpr int kFrameDeadlineMs = 4000;
    // Noise bytes passed over in this call of receive.
    std::size_t skipped_ = 0;
    // Frames discarded for a wrong HCS or FCS since the client connected.
    unsigned long discarded_ = 0;
};

}  // namespace outprotocols
}  // namespace protocols

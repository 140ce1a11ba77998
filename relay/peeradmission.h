#pragma once

#include "ConfigLoader.h"
#include "connection.h"
#include "peerlines.h"

namespace outprotocol {

// Decides whether the client a server of an output port has just accepted
// may stay. Network clients ("address:2404") are checked against the IPv4
// addresses of the key allowed_peers (separated by commas or blanks; empty
// admits any address); a refused client is disconnected, and the server goes
// on listening. A caller through a modem or a line has no address and is let
// in. Every decision is logged through the server's lines of its callers,
// whose peer the caller is by then.
bool admitPeer(connection::Connection& server, tools::ConfigLoader& config, tools::PeerLines& lines);

// Accepts the next client of a listening server and admits it; the lines
// that follow are the client's (lines.peer), the server's tick taken first.
// False when the accept failed (logged under sender, after a pause so that
// an accept that keeps failing cannot fill the log) or the peer was refused.
bool acceptAdmittedPeer(connection::Connection& server, tools::ConfigLoader& config, tools::PeerLines& lines,
                        const std::string& sender);

}  // namespace outprotocol

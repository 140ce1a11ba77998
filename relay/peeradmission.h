#pragma once

#include "ConfigLoader.h"
#include "connection.h"
#include "logger.h"

namespace outprotocol {

// Decides whether the client a server of an output port has just accepted
// may stay. Network clients ("address:2404") are checked against the IPv4
// addresses of the key allowed_peers (separated by commas or blanks; empty
// admits any address); a refused client is disconnected, and the server goes
// on listening. A caller through a modem or a line has no address and is let
// in. Every decision is logged.
bool admitPeer(connection::Connection& server, tools::ConfigLoader& config, tools::Logger& log);

}  // namespace outprotocol

#pragma once

#include <string>
#include <vector>

#include "startprogram.h"

namespace connection {

// The modem's PPP link to one peer, run by pppd. The GPRS connection brings
// it up before its TCP client connects; Relayworker brings it up before an
// IEC 104 station on a GPRS port starts.
class PppLink {
public:
    enum class Outcome { AlreadyUp, Started, Failed };

    // modemstr: the port row's peer name; empty means the peer "vpn" on the
    // interface "ppp_vpn1". program: what is run for "pppd"; without "/" it
    // is looked up in PATH. startLimitMs: how long one "pppd call <peer>"
    // may take to return before it is ended.
    PppLink(std::string program, const std::string& modemstr, long startLimitMs = tools::kLinkBringUpLimitMs);

    // The peer becomes an argument of pppd and names a file below /etc/ppp/peers.
    bool validPeer() const { return peerValid; }
    const std::string& interface() const { return interfaceName; }
    const std::vector<std::string>& startArguments() const { return startArgs; }

    // Whether the interface is listed in the network-device table.
    bool isUp() const;
    // Up to three attempts: start pppd, wait for the interface, test it again
    // 15 s later, and kill the link when it does not hold. A pppd that does
    // not return within the start limit is ended and fails the call at once.
    Outcome bringUp();
    // Why the last bringUp failed, with how the last pppd start ended.
    const std::string& failure() const { return failureText; }
    // Kills the peer's pppd, and again 2 s later.
    void stop();

private:
    Outcome failed(const std::string& why);
    bool linkHolds();
    bool pollForLink();
    void killPeerPppd();

    std::string program;
    long startLimit;
    std::string failureText;
    bool peerValid = false;
    std::vector<std::string> startArgs;
    std::string interfaceName;
};

}  // namespace connection

#pragma once

#include <string>
#include <vector>

namespace connection {

// The modem's PPP link to one peer, run by pppd. The GPRS connection brings
// it up before its TCP client connects; Relayworker brings it up before an
// IEC 104 station on a GPRS port starts.
class PppLink {
public:
    enum class Outcome { AlreadyUp, Started, Failed };

    // modemstr: the port row's peer name; empty means the peer "vpn" on the
    // interface "ppp_vpn1". program: what is run for "pppd"; without "/" it
    // is looked up in PATH.
    PppLink(std::string program, const std::string& modemstr);

    // The peer becomes an argument of pppd and names a file below /etc/ppp/peers.
    bool validPeer() const { return peerValid; }
    const std::string& interface() const { return interfaceName; }
    const std::vector<std::string>& startArguments() const { return startArgs; }

    // Whether the interface is listed in the network-device table.
    bool isUp() const;
    // Up to three attempts: start pppd, wait for the interface, test it again
    // 15 s later, and kill the link when it does not hold.
    Outcome bringUp();
    // Kills the peer's pppd, and again 2 s later.
    void stop();

private:
    bool linkHolds();
    bool pollForLink();
    void start();
    void killPeerPppd();

    std::string program;
    bool peerValid = false;
    std::vector<std::string> startArgs;
    std::string interfaceName;
};

}  // namespace connection

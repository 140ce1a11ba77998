/*
 * Decides whether a client that has just connected may stay, by holding its address against the
 * configured list of allowed peers. acceptAdmittedPeer waits for a client, makes it the peer of
 * the log lines and passes it to admitPeer. That one cuts the address out of the device name,
 * looks it up through listed and disconnects a client it refuses. The device name must be read
 * after the accept, as it is what identifies the caller.
 */
#include "peeradmission.h"

#include <arpa/inet.h>

#include <sstream>
#include <string>

#include "clock/clock.h"

namespace outprotocol {
namespace {

const char* const kNetworkPortText = ":2404";
const char* const kPeersSender = "Peers";

// inet_pton takes the full dotted form alone: "10.0.0", a host name or an empty text gives false.
bool parseAddress(const std::string& text, in_addr& address) { return inet_pton(AF_INET, text.c_str(), &address) == 1; }

// An entry that is not an address admits nobody: a typo must not open the port.
bool listed(const std::string& allowed, const in_addr& peer, tools::PeerLines& lines) {
    std::string entries = allowed;
    for (char& c : entries) {
        if (c == ',') c = ' ';
    }
    std::istringstream words(entries);
    std::string word;
    bool found = false;
    while (words >> word) {
        in_addr entry{};
        if (!parseAddress(word, entry)) {
            const std::string notAnAddress = "allowed_peers: not an IPv4 address: ";
            lines.write(notAnAddress + word, kPeersSender, notAnAddress + word, tools::MSG_ERROR);
            continue;
        }
        // The loop goes on after a match, so that bad entries further down the list are still
        // reported.
        if (entry.s_addr == peer.s_addr) found = true;
    }
    return found;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t,") == std::string::npos; }

}  // namespace

bool admitPeer(connection::Connection& server, tools::ConfigLoader& config, tools::PeerLines& lines) {
    const std::string device = server.getDeviceName();
    const std::string suffix = kNetworkPortText;
    const bool network = device.size() > suffix.size() &&
                         device.compare(device.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!network) {
        lines.write("Peer accepted (no network address)", kPeersSender, "Peer accepted (no network address): " + device,
                    tools::MSG_INFO);
        return true;
    }
    const std::string address = device.substr(0, device.size() - suffix.size());
    const std::string allowed = config.getValue("allowed_peers");
    in_addr peer{};
    // An empty list admits before the address is even parsed; with a list, an address that cannot
    // be parsed is refused.
    bool admitted = blank(allowed) || (parseAddress(address, peer) && listed(allowed, peer, lines));
    if (admitted) {
        lines.write("Peer accepted", kPeersSender, "Peer accepted: " + address, tools::MSG_INFO);
        return true;
    }
    lines.write("Peer refused", kPeersSender, "Peer refused, not in allowed_peers: " + address, tools::MSG_WARNING);
    server.disconnect();
    return false;
}

bool acceptAdmittedPeer(connection::Connection& server, tools::ConfigLoader& config, tools::PeerLines& lines,
                        const std::string& sender) {
    if (server.waitForConnect() < 0) {
        const std::string failed = "Error while accepting client. Connection error: ";
        lines.write(failed, sender, failed + server.getLastError(), tools::MSG_INFO);
        tools::sleepSeconds(1);
        return false;
    }
    lines.tick();
    lines.peer(server.getDeviceName());
    return admitPeer(server, config, lines);
}

}  // namespace outprotocol

#pragma once

#include <memory>
#include <string>

#include "netconnection.h"
#include "ppplink.h"

namespace connection {

// The TCP client of NETConnection reached over the modem's PPP link: before
// connecting it makes sure the link of its peer (the port row's modemstr,
// "vpn" when empty) is up, starting pppd for it when not.
class GPRSConnection : public NETConnection {
public:
    // pppdProgram: what is run for "pppd"; without "/" it is looked up in PATH.
    // startLimitMs: how long one start of pppd may take to return.
    explicit GPRSConnection(std::string pppdProgram = "pppd", long startLimitMs = tools::kLinkBringUpLimitMs);

    KESTROVA_CONNECTION_NAME_OVERRIDES;
    // connecting brings the link up if needed, then connects the TCP client;
    // disconnect closes the TCP side, with idsector 1 also the peer's pppd.
    KESTROVA_CONNECTION_OPEN_OVERRIDES;

    // Derives the link settings from the port row, once per object.
    void Init();
    // Whether the link's interface is listed in the network-device table.
    bool pppIsUp();

private:
    std::string program;
    long startLimit;
    std::unique_ptr<PppLink> link;
};

}  // namespace connection

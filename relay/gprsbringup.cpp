/*
 * Tries to bring up a PPP link to the peer named in the port's modemstr, giving the reason in
 * failure when it returns false.
 */
#include "gprsbringup.h"

#include <iostream>

#include "ppplink.h"

namespace outprotocol {

bool GPRS_connect(const Ports& port, std::string& failure, const std::string& program, long startLimitMs) {
    const std::string peer = fieldText(port.modemstr);
    connection::PppLink link(program, peer, startLimitMs);
    std::cout << "ModemStr = " << peer << std::endl;
    std::cout << "connectionName = " << link.interface() << std::endl;
    if (!link.validPeer()) {
        failure = "invalid PPP peer name in modemstr";
        std::cout << failure << std::endl;
        return false;
    }
    // Each outcome other than Failed counts as success, and failure then keeps the text the caller
    // passed in.
    if (link.bringUp() != connection::PppLink::Outcome::Failed) return true;
    failure = link.failure();
    return false;
}

}  // namespace outprotocol

#include "gprsbringup.h"

#include <iostream>

#include "ppplink.h"

namespace outprotocol {

bool GPRS_connect(const Ports& port, const std::string& program) {
    const std::string peer = fieldText(port.modemstr);
    connection::PppLink link(program, peer);
    std::cout << "ModemStr = " << peer << std::endl;
    std::cout << "connectionName = " << link.interface() << std::endl;
    if (!link.validPeer()) {
        std::cout << "invalid PPP peer name in modemstr" << std::endl;
        return false;
    }
    return link.bringUp() != connection::PppLink::Outcome::Failed;
}

}  // namespace outprotocol

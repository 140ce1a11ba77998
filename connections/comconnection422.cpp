/*
 * Supplies only the texts that identify the RS-422 variant; opening, line settings and transfer
 * are inherited from COMConnection.
 */
#include "comconnection422.h"

namespace connection {

std::string COMConnection422::getDescriptions() {
    return "COMConnection422 - base type of connection to connect through the 422 COM-port";
}

std::string COMConnection422::getName() { return "RS422"; }

std::string COMConnection422::getVersion() { return "1.0.1"; }

}  // namespace connection

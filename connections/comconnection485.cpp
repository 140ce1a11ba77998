/*
 * Returns the fixed texts that identify the RS-485 variant; nothing here opens, configures or
 * reads a port.
 */
#include "comconnection485.h"

namespace connection {

std::string COMConnection485::getDescriptions() {
    return "COMConnection485 - base type of connection to connect through the 485 COM-port";
}

std::string COMConnection485::getName() { return "RS485"; }

std::string COMConnection485::getVersion() { return "1.0.1"; }

}  // namespace connection

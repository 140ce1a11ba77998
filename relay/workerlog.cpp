/*
 * Builds per-port file names from the port number, padded with a zero from 0 to 9: port 7 gives
 * Relayworker_id07.log, while 12 and -1 stay unpadded.
 */
#include "workerlog.h"

#include "platform.h"

namespace outprotocol {

std::string portNumberText(int idPort) {
    const std::string number = std::to_string(idPort);
    return idPort >= 0 && idPort <= 9 ? "0" + number : number;
}

std::string logFileNameFor(int idPort) { return "Relayworker_id" + portNumberText(idPort) + ".log"; }

std::string owedDaysFileFor(int idPort, const std::string& kind) {
    return tools::platformPath("/var/sd/Kestrova/owed/port" + portNumberText(idPort) + "_" + kind + ".days");
}

}  // namespace outprotocol

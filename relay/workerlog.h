#pragma once

#include <string>

namespace outprotocol {

// The port number as the worker's log names it: two digits at least.
std::string portNumberText(int idPort);
// "Relayworker_id" + that number + ".log", the file the worker and its
// protocols share.
std::string logFileNameFor(int idPort);
// The file in which the port keeps the days it owes upward (kind: "uppd",
// "maket"), below the platform root: a restarted worker finds it there.
std::string owedDaysFileFor(int idPort, const std::string& kind);

}  // namespace outprotocol

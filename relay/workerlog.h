#pragma once

#include <string>

namespace outprotocol {

// The port number as the worker's log names it: two digits at least.
std::string portNumberText(int idPort);
// "Relayworker_id" + that number + ".log", the file the worker and its
// protocols share.
std::string logFileNameFor(int idPort);

}  // namespace outprotocol

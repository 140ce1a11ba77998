#pragma once

#include <string>

#include "records.h"

namespace outprotocol {

// Brings up the PPP link of a GPRS port's peer (the row's modemstr) before
// its IEC 104 station starts; true when the link is up. program: what is run
// for "pppd".
bool GPRS_connect(const Ports& port, const std::string& program = "pppd");

}  // namespace outprotocol

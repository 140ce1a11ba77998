#pragma once

#include <string>

#include "records.h"
#include "startprogram.h"

namespace outprotocol {

// Brings up the PPP link of a GPRS port's peer (the row's modemstr) before
// its IEC 104 station starts; true when the link is up, else false with the
// reason in failure. program: what is run for "pppd"; startLimitMs: how long
// one start of it may take to return.
bool GPRS_connect(const Ports& port, std::string& failure, const std::string& program = "pppd",
                  long startLimitMs = tools::kLinkBringUpLimitMs);

}  // namespace outprotocol

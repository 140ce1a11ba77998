#pragma once

#include <string>

#include "logger.h"

namespace outprotocol {

// At log level debug or trace, one debug line: the prefix, then each byte as
// two upper-case hexadecimal digits and a blank. At the normal level nothing
// is built.
void bufferToLog(tools::Logger& log, const std::string& sender, const std::string& prefix,
                 const unsigned char* bytes, int count);

}  // namespace outprotocol

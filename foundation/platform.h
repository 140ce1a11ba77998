#pragma once

#include <string>

namespace tools {

// Every fixed platform path (/etc/Kestrova/..., /var/sd/..., /dev/ttyM0, /tmp/makets)
// goes through here, so a whole installation can live below one directory:
// the value of KESTROVA_ROOT is put in front; unset or empty means the real root.
std::string platformPath(const std::string& fixedPath);

// The root itself ("" for the real root), without a trailing "/".
std::string platformRoot();

}  // namespace tools

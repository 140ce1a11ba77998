#pragma once

#include <string>

namespace tools {

// Every fixed platform path (/etc/Kestrova/..., /var/sd/..., /dev/ttyM0, /tmp/makets)
// goes through here, so a whole installation can live below one directory:
// the value of KESTROVA_ROOT is put in front; unset or empty means the real root.
std::string platformPath(const std::string& fixedPath);

// The root itself ("" for the real root), without a trailing "/".
std::string platformRoot();

// The file of that name in the directory of the data base at dbPath, where
// the programs keep what belongs with the data.
std::string besideDataBase(const std::string& dbPath, const std::string& name);

}  // namespace tools

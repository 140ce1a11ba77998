#pragma once

#include <string>

namespace tools {

// A setting of the driver and connection plug-ins, read from
// /etc/Kestrova/Plugins.conf (below KESTROVA_ROOT) at each call. A missing or
// unreadable file, a missing key and an empty value give fallback.
// Values may be keys or passwords: nothing here logs or prints one, and
// callers must not either.
std::string pluginSetting(const std::string& key, const std::string& fallback);

}  // namespace tools

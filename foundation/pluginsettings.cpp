/*
 * Looks up one key in a settings file that is loaded anew at each call, so an edited value is seen
 * without a restart.
 */
#include "pluginsettings.h"

#include "ConfigLoader.h"
#include "platform.h"

namespace tools {

std::string pluginSetting(const std::string& key, const std::string& fallback) {
    ConfigLoader settings(platformPath("/etc/Kestrova/Plugins.conf"));
    if (settings.loadConfig() != 0) return fallback;
    auto found = settings.values().find(key);
    if (found == settings.values().end() || found->second.empty()) return fallback;
    return found->second;
}

}  // namespace tools

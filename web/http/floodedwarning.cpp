#include "http/floodedwarning.h"

#include <cerrno>

#include "platform.h"

// Logging leaves errno as it was: a caller may still report it.
void writeProgramLog(const std::string& sender, const std::string& text, tools::TypeMessage type) {
    const int saved = errno;
    tools::Logger(tools::platformPath("/var/sd/log/"), "Webpanel.log").SaveMessage(sender, text, type);
    errno = saved;
}

tools::FloodedLines& FloodedWarning::lines() {
    static auto* all = new tools::FloodedLines(writeProgramLog, tools::FloodedLines::leftOutInEnglish);
    return *all;
}

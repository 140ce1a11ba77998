// Pollmaster: starts and watches one Pollworker per polling port.
#include <cstdio>
#include <cstring>
#include <memory>

#include "clock/clock.h"
#include "platform.h"
#include "poller.h"

namespace {

const char kVersion[] = "1.0.2";
// Until then SIGTERM ends the program at once: there is nothing to stop yet.
const long kStartDelaySeconds = 15;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    tools::sleepSeconds(kStartDelaySeconds);
    installStopHandler();
    auto poller = argc > 1 ? std::make_unique<Poller>(argv[1]) : std::make_unique<Poller>();
    int result = poller->startPoller();
    if (result == -1) printMissingConfiguration(tools::platformPath("/etc/Kestrova/Pollmaster.conf"));
    poller->stopPoller();
    return exitStatus(result);
}

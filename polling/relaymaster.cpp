// Relaymaster: starts and watches the web server and one Relayworker per
// output port.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform.h"
#include "relayer.h"
#include "signallog.h"

namespace {

const char kVersion[] = "1.0.4";

// Returning would only fault again, so this one handler writes its line and
// ends the program itself; a fault inside it takes the default action.
extern "C" void segmentationFault(int) {
    SignalLog::write(tools::MSG_FATAL, "Error while accessing memory. Program will be terminated and restart");
    _exit(-1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    installStopHandler();
    std::unique_ptr<Relayer> relayer;
    if (argc > 1) {
        relayer = std::make_unique<Relayer>(argv[1]);
    } else {
        relayer = std::make_unique<Relayer>();
        SignalLog::installFaultHandler(segmentationFault);
    }
    int result = relayer->startRelayer();
    if (result == -1) printMissingConfiguration(tools::platformPath("/etc/Kestrova/Relaymaster.conf"));
    relayer->stopRelayer();
    return exitStatus(result);
}

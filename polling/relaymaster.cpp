// Relaymaster: starts and watches the web server and one Relayworker per
// output port.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform.h"
#include "relayer.h"

namespace {

const char kVersion[] = "1.0.4";

// Returning would only fault again, so this one handler logs and ends the
// program itself; a fault inside it takes the default action.
void segmentationFault(int) {
    if (rel) rel->logFatal("Error while accessing memory. Program will be terminated and restart");
    _exit(-1);
}

void installFaultHandler() {
    struct sigaction action {};
    action.sa_handler = segmentationFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGSEGV, &action, nullptr);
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
        installFaultHandler();
    }
    rel = relayer.get();
    int result = relayer->startRelayer();
    if (result == -1) printMissingConfiguration(tools::platformPath("/etc/Kestrova/Relaymaster.conf"));
    relayer->stopRelayer();
    rel = nullptr;
    return exitStatus(result);
}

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

// A stack of its own, so that an overflowed stack still gets its line.
alignas(16) char faultStack[64 * 1024];

void installFaultHandler() {
    stack_t alternate{};
    alternate.ss_sp = faultStack;
    alternate.ss_size = sizeof faultStack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = segmentationFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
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
    int result = relayer->startRelayer();
    if (result == -1) printMissingConfiguration(tools::platformPath("/etc/Kestrova/Relaymaster.conf"));
    relayer->stopRelayer();
    return exitStatus(result);
}

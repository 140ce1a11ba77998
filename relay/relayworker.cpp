// Relayworker: serves one output port. Started by Relaymaster with the port's
// idports and the path of Relaymaster's configuration file.
#include <cstdio>
#include <cstring>
#include <string>

#include "ConfigLoader.h"
#include "logger.h"
#include "porthandler.h"
#include "release.h"
#include "sessionheap.h"
#include "signallog.h"
#include "utils.h"
#include "workerlog.h"

namespace {

constexpr const char* kVersion = "1.0.20";

void printUsage() {
    std::printf("\nUsage: Relayworker [OPTIONS] [PORT_NUMBER CONFIG_FILE]\n"
                "Options: -v    Module version\n"
                "         -h    This text\n"
                "Example: ./Relayworker 1 /etc/Kestrova/Relaymaster.conf\n\n");
}

}  // namespace

// The options -v and -h are answered before anything is read or logged. With a port and a
// configuration file it sets up logging and heap first, then hands over to the port handler, whose
// start() holds the process until it returns.
int main(int argc, char** argv) {
    SignalLog::installWorkerHandlers("Has been stop by Relaymaster");
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
        printUsage();
        return 0;
    }
    // Both the port and the file are needed. No log is open yet, so the exit status is the only
    // sign of a refusal.
    if (argc < 3) return -1;

    const std::string configPath = argv[2];
    tools::ConfigLoader config(configPath);
    config.loadConfig();
    std::string portText = argv[1];
    // A one-digit port gets a leading zero: "1" becomes "01", and the start message shows it that
    // way.
    if (portText.size() == 1) portText = "0" + portText;
    const int portNumber = tools::Converter::GetInt32s(portText);
    // The file the port handler and the protocols write to as well.
    const std::string fileName = outprotocol::logFileNameFor(portNumber);
    const std::string logRoot = config.getValue("pathtologdir");
    tools::Logger log(logRoot, fileName);
    log.setLogLevel(config.getValue("loglevel"));
    // Given the same root and file name as the logger above, so both name one log.
    SignalLog::prepare(logRoot, fileName, "");
    log.SaveMessage("Relayer", " ", tools::MSG_INFO);
    log.SaveMessage("", std::string("********** STARTING KESTROVA v") + MAIN_VERSION + " - " + CODE_NAME + " **********",
                    tools::MSG_INFO);
    log.SaveMessage("", "Relayworker " + portText + " has been started", tools::MSG_INFO);

    std::printf("Port#:%d\n", portNumber);
    // Output to a pipe is held in a buffer, and start() may run long, so the line is pushed out
    // now.
    std::fflush(stdout);
    // Set before the handler exists, so the setting already holds for whatever its sessions free.
    outprotocol::keepFreedHeapBetweenSessions();
    outprotocol::PortHandler handler(portNumber, configPath);
    handler.start();
    return 0;
}

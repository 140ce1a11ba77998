// Pollworker: polls the meters of one port. Started by Pollmaster with the
// port's idports and the path of Pollmaster's configuration file.
#include <cstdio>
#include <cstring>
#include <string>

#include "ConfigLoader.h"
#include "logger.h"
#include "porthandler.h"
#include "release.h"
#include "signallog.h"
#include "utils.h"

namespace {

constexpr const char* kVersion = "1.0.8";
constexpr const char* kSender = "Poller";

void writeBanner(tools::Logger& log, const std::string& number) {
    log.SaveMessage(kSender, " ", tools::MSG_INFO);
    log.SaveMessage(kSender,
                    std::string("********** STARTING KESTROVA v") + MAIN_VERSION + " - " + CODE_NAME + " **********",
                    tools::MSG_INFO);
    log.SaveMessage(kSender, "Pollworker " + number + " has been started", tools::MSG_INFO);
}

}  // namespace

int main(int argc, char** argv) {
    SignalLog::installWorkerHandlers("Has been stop by Pollmaster");
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    // Both the idports and the configuration path are required. Negative results reach the parent
    // as their low eight bits, so -1 is seen as 255 and -4 as 252.
    if (argc < 3) return -1;

    const std::string configPath = argv[2];
    tools::ConfigLoader config(configPath);
    if (config.loadConfig() == -1) return -2;
    const std::string logRoot = config.getValue("pathtologdir");
    const std::string pathtocon = config.getValue("pathtocon");
    const std::string pathtopr = config.getValue("pathtopr");
    // Ends the run only when all four values are missing; a single one is enough to go on. An
    // rdepth that is absent, not a number or 0 counts as missing, since GetInt32s gives 0 for
    // each.
    if (logRoot.empty() && pathtocon.empty() && pathtopr.empty() &&
        tools::Converter::GetInt32s(config.getValue("rdepth")) == 0)
        return -3;

    // The number in the file name is the one the polling cycle writes under.
    const int idPort = tools::Converter::GetInt32s(argv[1]);
    // Port 7 gives "07" and Pollworker_id07.log, port 12 gives "12"; an argument that is not a
    // number is read as port 0.
    const std::string number = PortHandler::portNumberText(idPort);
    const std::string fileName = PortHandler::logFileNameFor(idPort);
    tools::Logger log(logRoot, fileName);
    log.setLogLevel(config.getValue("loglevel"));
    SignalLog::prepare(logRoot, fileName, kSender);
    writeBanner(log, number);

    PortHandler handler(pathtocon, pathtopr, logRoot, config.getValue("pathtos3"));
    // start loads the configuration again from configPath and loops over passes and sleeps,
    // returning only when polling ends. Its -1 (no data base path, or no reopening after a sleep)
    // becomes -4; other results, such as -5 for a port without meters, exit with 0.
    return handler.start(idPort, configPath) == -1 ? -4 : 0;
}

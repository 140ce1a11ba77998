#include "relayer.h"

#include "platform.h"
#include "signallog.h"

namespace {

const SupervisorTexts kRelayerTexts{
    "Relaymaster",
    "Relayer.log",
    "relayworkername",
    "Relaymaster exit ",
    "Terminating process: ",
    "No any Relayworker to start or Pollworker has not started. Verification cycle down ",
};

const int kMaxTriesByDefault = 3;
const int kMaxTriesWithPath = 5;

}  // namespace

Relayer::Relayer()
    : Supervisor(kRelayerTexts, tools::platformPath("/etc/Kestrova/Relaymaster.conf"), kMaxTriesByDefault) {}

Relayer::Relayer(std::string configPath) : Supervisor(kRelayerTexts, std::move(configPath), kMaxTriesWithPath) {}

// Where the segmentation fault handler writes its line.
void Relayer::logOpened() { SignalLog::prepare(logDir, kRelayerTexts.logFile, "Relayer"); }

// Without output ports the web server is still started and watched; a list
// that could not be read is read again later. The ports it supervises come
// first: a failed read of either is one failed read of the port lists.
int Relayer::readPorts() {
    note("Get id ports");
    const tools::Read<std::list<int>> output = dbLayer->getIDPortsListForRelay(db);
    if (!portListRead(output)) return kReadAgain;
    const tools::Read<std::list<int>> polling = dbLayer->getIDPortsListForPoll(db);
    if (!portListRead(polling)) return kReadAgain;
    note("ports pol =" + std::to_string(polling->size()));
    messageToLog(output->empty() ? MLNoPorts : MLPortList, tools::MSG_INFO);
    ports = *output;
    return 0;
}

// An empty webpanel key means there is no web server to run. webpanel_args
// holds further arguments only (a port, a trace log), never a program: the
// web server is recognised by its exact program.
void Relayer::startChildren() {
    std::string webpanel = config->getValue("webpanel");
    std::string webConfig = tools::platformPath("/etc/Kestrova/Webpanel.conf");
    std::string arguments = "-conf " + webConfig;
    std::string extra = config->getValue("webpanel_args");
    if (!extra.empty()) arguments += " " + extra;
    if (!webpanel.empty() && passable(webConfig)) startOthers(webpanel, arguments);
    startRelayworker(ports);
}

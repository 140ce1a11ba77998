// The protocols this worker carries, as the port handler enters them.
#include <memory>

#include "directport.h"
#include "gprsbringup.h"
#include "iec104station.h"
#include "mailmakets.h"
#include "porthandler.h"
#include "quorvel.h"
#include "uppdclient.h"
#include "workerlog.h"

namespace outprotocol {
namespace {

// A protocol this build does not carry: the worker says so and ends.
ProtocolEntries::Entry missing(const std::string& name) {
    return [name](PortContext& context) {
        context.log.SaveMessage("Relayworker. ", "Protocol not available in this build: " + name, tools::MSG_ERROR);
    };
}

}  // namespace

ProtocolEntries builtInEntries() {
    ProtocolEntries entries;
    entries.sl7000 = missing("SL7000 emulation");
    entries.uppdCycle = [](PortContext& context) {
        nUPPD::cUPPD client(&context.config, &context.log, &context.port);
        if (client.Init()) client.SendActiveOBJ();
    };
    entries.iec104 = [](PortContext& context) { iec10x::IEC104().start(context.portNumber, context.configPath); };
    entries.direct = [](PortContext& context) {
        DirectPort().start(&context.port, &context.config, context.connectionType);
    };
    entries.quorvel = [](PortContext& context) { Quorvel().start(&context.port, &context.config); };
    // The scheduler owns its own reader and a logger on the worker's file.
    entries.mail = [](PortContext& context) {
        auto* log = new tools::Logger(context.config.getValue("pathtologdir"), logFileNameFor(context.portNumber));
        log->setLogLevel(context.config.getValue("loglevel"));
        mailmakets::MailMakets(new tools::ConfigLoader(context.configPath), log, context.portNumber).startAsClient();
    };
    entries.gprsConnect = [](const Ports& port) { return GPRS_connect(port); };
    return entries;
}

}  // namespace outprotocol

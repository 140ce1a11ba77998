// The protocols this worker carries, as the port handler enters them.
#include <memory>

#include "directport.h"
#include "gprsbringup.h"
#include "iec104station.h"
#include "mailmakets.h"
#include "peeradmission.h"
#include "porthandler.h"
#include "quorvel.h"
#include "sl7k.h"
#include "uppdclient.h"
#include "workerlog.h"

namespace outprotocol {

// Fills the table with small functions; each builds its protocol object when the port handler
// calls it, so making the table starts nothing.
ProtocolEntries builtInEntries() {
    ProtocolEntries entries;
    entries.sl7000 = [](PortContext& context) {
        // The temporary server lives until the end of this statement, which includes the whole run
        // of startAsServer.
        protocols::outprotocols::SL7k(&context.port, context.configPath, logFileNameFor(context.portNumber),
                                      [](connection::Connection& server, tools::ConfigLoader& config,
                                         tools::PeerLines& lines) { return admitPeer(server, config, lines); })
            .startAsServer();
    };
    entries.uppdSession = [](PortContext& context, long dayTime) {
        nUPPD::cUPPD client(&context.config, &context.log, &context.port);
        // A day is sent only after Init succeeded, but the result and the reason are read either
        // way, so a failed Init is reported through them too.
        if (client.Init()) client.SendActiveOBJ(dayTime);
        return UppdSessionEnd(client.result(), client.nothingToSend());
    };
    entries.iec104 = [](PortContext& context) { iec10x::IEC104().start(context.portNumber, context.configPath); };
    entries.direct = [](PortContext& context) {
        DirectPort().start(&context.port, &context.config, context.connectionType);
    };
    entries.quorvel = [](PortContext& context) { Quorvel().start(&context.port, &context.config); };
    // The scheduler owns its own reader and a logger on the worker's file.
    entries.mail = [](PortContext& context) {
        // This logger is separate from the one in the context, though it is given the same file
        // name and level.
        auto* log = new tools::Logger(context.config.getValue("pathtologdir"), logFileNameFor(context.portNumber));
        log->setLogLevel(context.config.getValue("loglevel"));
        mailmakets::MailMakets makets(new tools::ConfigLoader(context.configPath), log, context.portNumber);
        // The worker's start moment has to be handed over before startAsClient takes control.
        makets.owesFrom(context.startedMs);
        makets.startAsClient();
    };
    entries.gprsConnect = [](const Ports& port, std::string& failure) { return GPRS_connect(port, failure); };
    return entries;
}

}  // namespace outprotocol

// The protocols this worker carries, as the port handler enters them.
#include <memory>

#include "directport.h"
#include "gprsbringup.h"
#include "iec104station.h"
#include "porthandler.h"
#include "quorvel.h"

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
    entries.uppdCycle = missing("UPPD client");
    entries.mail = missing("mail makets");
    entries.iec104 = [](PortContext& context) { iec10x::IEC104().start(context.portNumber, context.configPath); };
    entries.direct = [](PortContext& context) {
        DirectPort().start(&context.port, &context.config, context.connectionType);
    };
    entries.quorvel = [](PortContext& context) { Quorvel().start(&context.port, &context.config); };
    entries.gprsConnect = [](const Ports& port) { return GPRS_connect(port); };
    return entries;
}

}  // namespace outprotocol

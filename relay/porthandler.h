#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConfigLoader.h"
#include "dbman.h"
#include "logger.h"
#include "oweddays.h"
#include "records.h"

namespace outprotocol {

// The upward protocol an output port runs, chosen once per process.
enum class ProtocolKind { SL7000Emulation, UppdClient, DirectChannel, MailMakets, QuorvelServer, Iec104Station };

// The first matching rule wins: port modes 4, 5 and 6, then a mail
// connection type, then port mode 10; anything else is the IEC 104 station.
ProtocolKind chooseProtocol(int portmode, const std::string& connectionType);

// What a protocol is started with.
struct PortContext {
    int portNumber;
    std::string configPath;
    tools::ConfigLoader& config;
    tools::Logger& log;  // the worker logger
    Ports& port;
    std::string connectionType;
    // When the worker began, on the monotonic clock: a port that owes nothing
    // yet owes the day due then, however long its row took to read, as the
    // trusted date puts that moment.
    long long startedMs;
};

// How a UPPD session of a day ended: the client's result and, when the day
// had nothing to send and no session was opened, why.
struct UppdSessionEnd {
    UppdSessionEnd(int result, std::string nothingToSend = "")
        : result(result), nothingToSend(std::move(nothingToSend)) {}
    int result;
    std::string nothingToSend;
};

// How each protocol is entered. The worker's own entries come from
// builtInEntries(); tests put stand-ins in their place.
struct ProtocolEntries {
    using Entry = std::function<void(PortContext&)>;
    Entry sl7000;     // runs the emulated meter's server
    // One session of the UPPD client sending the day that holds the time.
    std::function<UppdSessionEnd(PortContext&, long dayTime)> uppdSession;
    Entry direct;
    Entry mail;
    Entry quorvel;
    Entry iec104;
    // Brings the PPP link of a GPRS port up: true when it is, else false
    // with the reason in its second argument.
    std::function<bool(const Ports&, std::string&)> gprsConnect;
};
ProtocolEntries builtInEntries();

// Serves one output port for the rest of the process's life: reads the port
// row and its connection type and runs exactly one upward protocol.
class PortHandler {
public:
    PortHandler(int portNumber, std::string configPath, ProtocolEntries entries = builtInEntries());
    ~PortHandler();
    PortHandler(const PortHandler&) = delete;
    PortHandler& operator=(const PortHandler&) = delete;

    // Returns when the protocol returns or at the first failure; a data base
    // that cannot be read is tried again every minute.
    void start();

private:
    bool readPort();
    // The port's row and connection type; false when a read failed.
    bool readPortRows(tools::DBMan& dbLayer, sqlite3* db);
    void run(ProtocolKind kind);
    void runUppd(PortContext& context);
    // The days of a pass with nothing to send, by why.
    using NothingToSend = std::map<std::string, std::vector<long>>;
    // One UPPD session of an owed day; a day that failed waits for its retry.
    void sendUppdDay(PortContext& context, long day, OwedDays& owed, NothingToSend& nothing);
    void sayNothingToSend(const NothingToSend& nothing);
    // Days given up together, said in one line.
    void giveUpUppdDays(const std::optional<DaySpan>& past);
    tools::Read<tools::DBMan::DataKept> readDataKept();
    void message(const std::string& text, tools::TypeMessage type);

    tools::ConfigLoader config;
    int portNumber;
    std::string configPath;
    ProtocolEntries entries;
    std::unique_ptr<tools::Logger> log;
    std::unique_ptr<Ports> port;
    // The owed UPPD days said to have nothing to send, each said once.
    std::set<long> saidNothingToSend;
    std::string connectionType;
    long long startedMs = 0;
};

}  // namespace outprotocol

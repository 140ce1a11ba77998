/*
 * Runs one station on an output port, from its settings to the end of its sessions. init loads the
 * configuration, opens the log, reads the port's rows from the data base and obtains the
 * connection; start then enters the server or the client loop. Both loops go through
 * runSessionLogged, where a session hands its requests to services, and afterSession, which lets
 * the data base go and rereads the settings. They share connection, port and the stopping flag.
 * services is built around a data base handle, so followDataBase has to run before a request is
 * served.
 */
#include "iec104station.h"

#include <exception>
#include <fstream>
#include <iostream>

#include "clock/clock.h"
#include "iec104session.h"
#include "peeradmission.h"
#include "clock/periodboundary.h"
#include "platform.h"
#include "utils.h"
#include "workerlog.h"

namespace iec10x {
namespace {

using tools::Converter;

// The inner select turns the port's number, bound to the question mark, into its type; the outer
// one turns that type into the name the connection is looked up by.
const char* const kConnectionNameSql =
    "select nametypeport from sp_typeport where idtypeport=(select idtypeport from t_ports where idports=?)";
const char* const kTrafficFile = "/var/sd/log/traffic.stat";
const int kIdleLimitMinutes = 2;

}  // namespace

// The callback looks at log on every call because init creates it later than lines; a line written
// before that is dropped.
IEC104::IEC104()
    : lines(
          [this](const std::string& sender, const std::string& text, tools::TypeMessage type) {
              if (log) log->SaveMessage(sender, text, type);
          },
          tools::FloodedLines::leftOutInEnglish) {}

// connection is a plain pointer obtained from the catalogue and is handed back to it. The body
// runs before the members are destroyed, so the catalogue still exists here.
IEC104::~IEC104() {
    if (connection) catalogue->closeConnection(connection);
}

void IEC104::message(const std::string& text, tools::TypeMessage type) {
    if (log) log->SaveMessage("", text, type);
}

// kind is the fixed part of the text and goes to the limiter along with the full line, so lines
// that differ just in an address or a byte count share one kind. message bypasses that limit.
void IEC104::callerLine(const std::string& kind, const std::string& text, tools::TypeMessage type) {
    lines.write(kind, "", text, type);
}

// Returns -1 when init fails, otherwise the result of the loop chosen by portmode: 1 is the
// client, any other value the server.
int IEC104::start(int idports, const std::string& path) {
    if (!init(idports, path)) {
        message("IEC104 init error ", tools::MSG_ERROR);
        return -1;
    }
    return port->portmode == 1 ? startAsClient() : startAsServer();
}

// The order matters: the paths of the catalogue, the log and the data base come from the loaded
// configuration, and the log must exist before prepare so that its failures can be written.
bool IEC104::init(int idports, const std::string& path) {
    configPath = path;
    portNumber = idports;
    config = std::make_unique<tools::ConfigLoader>(path);
    config->loadConfig();
    catalogue = std::make_unique<ConnectionManager>(config->getValue("pathtocon"));
    log = std::make_unique<tools::Logger>(config->getValue("pathtologdir"), outprotocol::logFileNameFor(idports));
    log->setDebugLevel();
    log->setLogLevel(config->getValue("loglevel"));
    message("Starting Relayer procedure", tools::MSG_INFO);
    return prepare(idports);
}

// Stops at the first thing the station can't run without: data base, ASDU address, port row,
// connection name, connection, IP address. Each case logs its own reason and makes start return
// -1.
bool IEC104::prepare(int idports) {
    dbman = std::make_unique<tools::DBMan>(config->getValue("pathtos3"), config->getValue("pathtologdir"));
    const std::string dbPath = config->getValue("pathtodb");
    base = std::make_unique<tools::FollowedDataBase>(*dbman, dbPath);
    servedDate = std::make_unique<tools::ServedDate>(dbPath);
    base->follow();
    if (!base->handle()) {
        message("Can not find data base file with path: " + dbPath, tools::MSG_ERROR);
        return false;
    }
    std::string asdu;
    std::string name;
    // The lambda reports just whether the reads worked. A read that worked but found nothing
    // passes it, and the checks below turn that into a failed start.
    base->readUntilDone([&] { return readStationRows(idports, asdu, name); }, "the port",
                        tools::FollowedDataBase::kRetryReadSeconds,
                        [this](const std::string& text) { message(text, tools::MSG_ERROR); });
    if (asdu.empty()) {
        message("ASDU address can't be null or empty!", tools::MSG_ERROR);
        return false;
    }
    codec.setAsduText(asdu);
    if (!port) {
        message("Can't retrieve port's information from DB.", tools::MSG_ERROR);
        return false;
    }
    if (name.empty()) {
        message("Can't retrieve connection name from DB.", tools::MSG_ERROR);
        return false;
    }
    // exist is tested first, so connection is assigned only for a name the catalogue knows; the
    // assignment inside the condition also catches a null result.
    if (!catalogue->exist(name) || !(connection = catalogue->getConnectionByName(name))) {
        message("Can't load dynamic library for Connection: " + name, tools::MSG_ERROR);
        return false;
    }
    if (port->ipadres[0] == '\0') {
        message("IP address is empty. Exit", tools::MSG_FATAL);
        return false;
    }
    connection->setExternalParameter(*port);
    makeServices();
    // Opened again by the first request.
    base->letGo();
    return true;
}

// The results go to locals first and are handed over after all three reads have worked, so a
// failed attempt leaves asdu, name and port as they were. A read that worked without finding a row
// sets port to null.
bool IEC104::readStationRows(int idports, std::string& asdu, std::string& name) {
    const tools::Read<std::string> asduRead = dbman->getASDU(base->handle());
    if (!asduRead) return false;
    const tools::Read<std::optional<Ports>> row = dbman->getPorts(base->handle(), idports);
    if (!row) return false;
    const tools::Read<std::string> nameRead = dbman->getString(base->handle(), kConnectionNameSql, {idports});
    if (!nameRead) return false;
    asdu = *asduRead;
    port = *row ? std::make_unique<Ports>(**row) : nullptr;
    name = *nameRead;
    return true;
}

// A restore may have put another file in place since the last request.
void IEC104::followDataBase() {
    // The old services hold the handle they were built with, so they are replaced when follow
    // reports a change.
    if (base->follow()) makeServices();
}

// Needs port and servedDate to be set, as both are dereferenced. The clock limit is copied again
// here because a new object would otherwise lose the station's setting.
void IEC104::makeServices() {
    services = std::make_unique<StationServices>(codec, *dbman, base->handle(), *servedDate, *port, log.get());
    services->clockCommandLimitMs = clockCommandLimitMs;
}

// The inner block ends the session and its link before the totals are read. If run throws, the
// rest is skipped, so such a session leaves no traffic record.
void IEC104::runSession() {
    // A clock synchronisation within the session does not change its length.
    const long began = tools::elapsedSeconds();
    {
        // Every connection starts its counters at 0.
        Iec104Link link(*connection, log.get(), linkSettings);
        link.lines = &lines;
        // The data base is followed before services is dereferenced, since following may replace
        // the object that services points to.
        Iec104Session session(link, codec, log.get(),
                              [this](RequestType type, const IEC10xObject& request, bool test, Iec104Link& on) {
                                  followDataBase();
                                  return services->serve(type, request, test, on);
                              });
        session.idleLimitMinutes = kIdleLimitMinutes;
        session.whileIdle = [this] { base->letGo(); };
        session.readTimeoutSeconds = readTimeoutSeconds;
        session.lines = &lines;
        session.run();
    }
    const long received = connection->getTotalVolumeRecive();
    const long sent = connection->getTotalVolumeSend();
    SaveConnStat(tools::elapsedSeconds() - began, received, sent);
    callerLine("Received size(bytes)",
               "Received size(bytes): " + std::to_string(received) + " Send size(bytes): " + std::to_string(sent),
               tools::MSG_INFO);
    callerLine("Total protocol transferred data size(bytes)",
               "Total protocol transferred data size(bytes): " + std::to_string(received + sent), tools::MSG_INFO);
}

// A session that threw ends with its reason in the log; the next peer is served.
void IEC104::runSessionLogged() {
    try {
        runSession();
    } catch (const std::exception& error) {
        callerLine("Error in iec104cycle", std::string("Error in iec104cycle: ") + error.what(), tools::MSG_ERROR);
    }
}

// Both loops call this, the client also after a pass without a session. The reread config is the
// object that the next admission check is given.
void IEC104::afterSession() {
    // Nothing is asked until the next session: no file is held meanwhile.
    base->letGo();
    config->loadConfig();
    log->setLogLevel(config->getValue("loglevel"));
}

// The listening socket is set up once, before the loop. A peer that isn't admitted leads straight
// back to waiting, without a session or afterSession; stopping is looked at between peers.
int IEC104::startAsServer() {
    message("Protocol IEC104 start in server mode", tools::MSG_INFO);
    if (!connection->standby()) {
        message("Can not bind to socket with address: " + connection->getDeviceName(), tools::MSG_ERROR);
        return BadNetworkConnection;
    }
    while (!stopping) {
        lines.peer("");
        callerLine("Waiting for client", "Waiting for client on port: " + std::to_string(port->ipport),
                   tools::MSG_INFO);
        if (!outprotocol::acceptAdmittedPeer(*connection, *config, lines, "")) continue;
        callerLine("Client connected", "Client connected with address: " + connection->getDeviceName(),
                   tools::MSG_INFO);
        runSessionLogged();
        connection->disconnect();
        callerLine("All data has been send", "All data has been send. No more request.", tools::MSG_INFO);
        afterSession();
    }
    return 0;
}

// With startmode 0 the first pass connects at once, after the offset. With any other value pass 1
// just waits for the period's boundary and pass 2 is the first to connect. A failed connection is
// logged and waits for the next boundary too.
int IEC104::startAsClient() {
    for (int pass = 1; !stopping; ++pass) {
        if (port->startmode == 0 || pass > 1) {
            message("Sleeping time offset ", tools::MSG_INFO);
            tools::sleepSeconds(port->timeoffset);
            message("Protocol IEC104 start as client. Using connection: " + connection->getDescriptions(),
                    tools::MSG_INFO);
            message("Trying connect to remote iec104 server: " + connection->getDeviceName(), tools::MSG_INFO);
            if (connection->connecting()) std::cout << "connected" << std::endl;
            if (connection->getConnectionStatus() == 1) {
                runSessionLogged();
                message("All data has been send. No more request. Disconnecting. Initiate sleep", tools::MSG_INFO);
                connection->disconnect();
            } else {
                message("Can not connect to remote server: " + connection->getLastError(), tools::MSG_ERROR);
                message("Next try after period. Initiate sleep", tools::MSG_INFO);
            }
        }
        afterSession();
        // The period may have been changed by a parameter command meanwhile.
        long next = tools::countSleepTime(port->period, tools::now());
        // Sleeping in steps of 60 seconds lets the loop notice stop, a changed period or a clock
        // that was set, because next is worked out again after each step. The price is that a pass
        // may begin up to a minute after the boundary.
        while (!stopping && tools::now() < next) {
            tools::sleepSeconds(60);
            next = tools::nearerBoundary(next, port->period, 0, tools::now());
        }
    }
    return 0;
}

// The flag is set before the disconnect, so a loop whose session ends through it finds stopping
// already true. connection is null until prepare has found it.
void IEC104::stop() {
    stopping = true;
    if (connection && connection->getConnectionStatus() == 1) connection->disconnect();
}

// 120 octets received and 300 sent in 15 seconds give "Received(bytes): [120] Sended(bytes): [300]
// Duration: [15] sec" after the date, followed by an empty line that separates the records.
std::string IEC104::trafficLine(long now, long duration, long received, long sent) {
    return "Date: " + Converter::getDateTimeShortStr(now) + " Received(bytes): [" + std::to_string(received) +
           "] Sended(bytes): [" + std::to_string(sent) + "] Duration: [" + std::to_string(duration) + "] sec \r\n" +
           "\r\n";
}

// Binary mode keeps the line ends exactly as trafficLine wrote them. When the file can't be opened
// the record is dropped and the station carries on.
void IEC104::SaveConnStat(long duration, long received, long sent) {
    std::ofstream out(tools::platformPath(kTrafficFile), std::ios::app | std::ios::binary);
    if (out) out << trafficLine(tools::now(), duration, received, sent);
}

}  // namespace iec10x

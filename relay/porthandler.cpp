#include "porthandler.h"

#include <algorithm>
#include <iostream>

#include "clock/clock.h"
#include "followeddatabase.h"
#include "uppdclient.h"
#include "utils.h"
#include "workerlog.h"

namespace outprotocol {
namespace {

const char* const kRelayworkerSender = "Relayworker. ";
const char* const kConnectionTypeSql = "select nametypeport from sp_typeport where idtypeport=?";
// A failed UPPD day is tried again after a minute, the wait doubling up to this.
const long kLongestUppdWaitSeconds = 30 * 60;

bool isMailType(const std::string& name) {
    return name == "MAIL_GPRS" || name == "mail_gprs" || name == "MAIL" || name == "mail";
}

}  // namespace

ProtocolKind chooseProtocol(int portmode, const std::string& connectionType) {
    if (portmode == 4) return ProtocolKind::SL7000Emulation;
    if (portmode == 5) return ProtocolKind::UppdClient;
    if (portmode == 6) return ProtocolKind::DirectChannel;
    if (isMailType(connectionType)) return ProtocolKind::MailMakets;
    if (portmode == 10) return ProtocolKind::QuorvelServer;
    return ProtocolKind::Iec104Station;
}

PortHandler::PortHandler(int portNumber, std::string configPath, ProtocolEntries entries)
    : config(configPath), portNumber(portNumber), configPath(configPath), entries(std::move(entries)) {
    // A missing file leaves every key empty: no log, and no data base to open.
    config.loadConfig();
}

PortHandler::~PortHandler() = default;

void PortHandler::message(const std::string& text, tools::TypeMessage type) { log->SaveMessage(kRelayworkerSender, text, type); }

void PortHandler::start() {
    startedMs = tools::elapsedMs();
    log = std::make_unique<tools::Logger>(config.getValue("pathtologdir"), logFileNameFor(portNumber));
    log->setLogLevel(config.getValue("loglevel"));
    if (!readPort()) return;
    run(chooseProtocol(port->portmode, connectionType));
}

bool PortHandler::readPort() {
    tools::DBMan dbLayer(config.getValue("pathtos3"), config.getValue("pathtologdir"));
    dbLayer.alsoReportCutsTo([this](const std::string& line) { message(line, tools::MSG_WARNING); });
    tools::FollowedDataBase base(dbLayer, config.getValue("pathtodb"));
    base.follow();
    if (!base.handle()) {
        message("Can't open DataBase file. Requesting procedure will be terminated", tools::MSG_FATAL);
        return false;
    }
    base.readUntilDone([&] { return readPortRows(dbLayer, base.handle()); }, "the port",
                       tools::FollowedDataBase::kRetryReadSeconds,
                       [this](const std::string& text) { message(text, tools::MSG_ERROR); });
    // The protocols open the data base on their own; this handle, kept for
    // the worker's life, would hold a file replaced on disk and its space.
    base.letGo();
    if (!port) {
        message("Can't retrieve port's information from DB. Replication procedure will be terminated",
                tools::MSG_FATAL);
        return false;
    }
    std::cout << "name: " << connectionType << "S: select nametypeport from sp_typeport where idtypeport="
              << port->idtypeport << std::endl;
    if (connectionType.empty()) {
        message("Can't retrieve connection name from DB.", tools::MSG_ERROR);
        return false;
    }
    return true;
}

bool PortHandler::readPortRows(tools::DBMan& dbLayer, sqlite3* db) {
    const tools::Read<std::optional<Ports>> row = dbLayer.getPorts(db, portNumber);
    if (!row) return false;
    port = *row ? std::make_unique<Ports>(**row) : nullptr;
    if (!port) return true;
    const tools::Read<std::string> type = dbLayer.getString(db, kConnectionTypeSql, {port->idtypeport});
    if (type) connectionType = *type;
    return type.done();
}

void PortHandler::run(ProtocolKind kind) {
    PortContext context{portNumber, configPath, config, *log, *port, connectionType, startedMs};
    switch (kind) {
    case ProtocolKind::SL7000Emulation:
        std::cout << "SL7k" << std::endl;
        entries.sl7000(context);
        break;
    case ProtocolKind::UppdClient:
        std::cout << "UPPD" << std::endl;
        runUppd(context);
        break;
    case ProtocolKind::DirectChannel:
        std::cout << "Direct channel" << std::endl;
        tools::sleepSeconds(port->timeoffset);
        entries.direct(context);
        break;
    case ProtocolKind::MailMakets:
        std::cout << "starting mailmakets" << std::endl;
        entries.mail(context);
        break;
    case ProtocolKind::QuorvelServer:
        std::cout << "QV protocol" << std::endl;
        tools::sleepSeconds(port->timeoffset);
        entries.quorvel(context);
        break;
    case ProtocolKind::Iec104Station:
        std::cout << "IEC104" << std::endl;
        if (connectionType == "GPRS") {
            std::cout << "conn = GPRS, try to start gprs" << std::endl;
            // The station is started even without the link: it retries on its own.
            std::string failure;
            if (!entries.gprsConnect(*port, failure))
                message("GPRS link not up: " + failure, tools::MSG_ERROR);
        }
        entries.iec104(context);
        break;
    }
}

// Yesterday is sent every period; a port with startmode other than 0 makes
// its first exchange one period after the start. Each day whose session
// failed is sent again after its own growing waits, between the periods,
// until it is delivered or past the data kept; the days owed, those that came
// due while the worker was not running among them, are kept for a restart.
// The period and the waits are durations, on the monotonic clock; which day
// is yesterday, and which days have ended, the trusted date tells.
void PortHandler::runUppd(PortContext& context) {
    // A period of 0 would make the loop spin and fill the log.
    const long long periodMs = static_cast<long long>(std::max(port->period, 1)) * 60 * 1000;
    long long nextCycleMs = tools::elapsedMs() + (port->startmode == 0 ? 0 : periodMs);
    const auto report = [this](const std::string& text, tools::TypeMessage type) { message(text, type); };
    tools::TrustedDate date(tools::TrustedDate::recordPathFor(config.getValue("pathtodb")), report);
    OwedDays owed(owedDaysFileFor(portNumber, "uppd"), kLongestUppdWaitSeconds, date, report);
    owed.load();
    for (;;) {
        giveUpUppdDays(owed.review(readDataKept()));
        // A period's day waits until the date and the clock both show it.
        const std::optional<long> reached = date.reached();
        if (tools::elapsedMs() >= nextCycleMs && reached) {
            const long dayTime = nUPPD::Day::yesterdayTime(*reached);
            giveUpUppdDays(owed.comeDue(dayTime, context.startedMs));
            owed.owe(dayTime);
            nextCycleMs = tools::elapsedMs() + periodMs;
        }
        // Each day due is sent once a pass: one that fails waits its wait.
        NothingToSend nothing;
        for (std::optional<long> day = owed.oldestDue(); day; day = owed.oldestDue(*day))
            sendUppdDay(context, *day, owed, nothing);
        sayNothingToSend(nothing);
        log->SaveMessage("Relayworker", "Initiate sleep", tools::MSG_INFO);
        log->SaveMessage("Relayworker", " ", tools::MSG_INFO);
        tools::sleepMs(static_cast<long>(owed.waitMs(std::max(0LL, nextCycleMs - tools::elapsedMs()))));
    }
}

// Only a session that delivered its day's graph ends its day. A day with
// nothing to send opened no session: it is looked for again on its waits,
// and said once, not at every look.
void PortHandler::sendUppdDay(PortContext& context, long day, OwedDays& owed, NothingToSend& nothing) {
    const UppdSessionEnd end = entries.uppdSession(context, owed.day(day).time);
    if (end.result == nUPPD::cUPPD::kFinished) {
        saidNothingToSend.erase(day);
        owed.done(day);
        return;
    }
    const long wait = owed.failed(day);
    if (end.result == nUPPD::cUPPD::kNothingToSend) {
        if (saidNothingToSend.insert(day).second) nothing[end.nothingToSend].push_back(day);
        return;
    }
    saidNothingToSend.erase(day);
    message("UPPD day " + isoDateText(day) + " not delivered; next try in " +
                std::to_string(wait) + " seconds",
            tools::MSG_ERROR);
}

// The days of a pass that had nothing to send, one line for each reason.
void PortHandler::sayNothingToSend(const NothingToSend& nothing) {
    for (const auto& [why, days] : nothing) {
        const DaySpan span(days);
        message(days.size() == 1
                    ? "UPPD day " + daysText(span, isoDateText) + " is not sent: " + why +
                          "; it stays owed, and no session is opened for it while it has nothing to send"
                    : "UPPD days " + daysText(span, isoDateText) + " are not sent, for each: " + why +
                          "; they stay owed, and no session is opened for them while they have nothing to send",
                tools::MSG_ERROR);
    }
}

// A worker down for long gives up many days at once: one line for them.
void PortHandler::giveUpUppdDays(const std::optional<DaySpan>& past) {
    if (!past) return;
    for (auto at = saidNothingToSend.begin(); at != saidNothingToSend.end();)
        at = *at <= past->last() ? saidNothingToSend.erase(at) : std::next(at);
    message(givenUpText(*past, "UPPD day", "UPPD days", isoDateText), tools::MSG_ERROR);
}

// A read that fails leaves the ledger deciding by the last one that worked,
// so that a lock which lasts days still lets the old days go.
tools::Read<tools::DBMan::DataKept> PortHandler::readDataKept() {
    tools::DBMan dbLayer(config.getValue("pathtos3"), config.getValue("pathtologdir"));
    tools::FollowedDataBase base(dbLayer, config.getValue("pathtodb"));
    base.follow();
    const tools::Read<tools::DBMan::DataKept> kept =
        base.handle() ? dbLayer.readDataKept(base.handle()) : tools::ReadFailure{tools::RowsRead::Failed};
    base.letGo();
    return kept;
}

}  // namespace outprotocol

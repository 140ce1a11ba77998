#include "mailmakets.h"

#include <algorithm>
#include <cstring>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "clock/dayoftries.h"
#include "clock/trusteddate.h"
#include "maketparadox.h"
#include "platform.h"
#include "textmakets.h"
#include "utils.h"
#include "workerlog.h"

namespace outprotocol {
namespace mailmakets {
namespace {

const char* const kDefaultConfig = "/etc/Kestrova/Relaymaster.conf";
const char* const kConnectionTypeSql =
    "select nametypeport from sp_typeport where idtypeport=(select idtypeport from t_ports where idports=?)";
const char* const kMaketTypeSql =
    "select ParamDescr from t_SysParam where ParamName='PORTMODE'"
    " and Val=(select cast(portMode as text) from t_ports where idports=?)";
const int kAttachmentNamed = -5;
// A maket that cannot be formed is tried again after a minute, the wait
// doubling up to this.
const long kRetryFormMostSeconds = 15 * 60;


// A refusal in the 5xx range is for good; any other (4xx, a connection lost,
// no reply) may pass. The mail connection gives a refusal's reply code
// negated, -1 when there was none.
bool refusedForGood(int sent) { return sent <= -500 && sent >= -599; }

std::string upToZero(const tools::spbyte<char>& maket) {
    const char* bytes = maket.getValue();
    return bytes ? std::string(bytes, strnlen(bytes, maket.getSize())) : "";
}

}  // namespace

MailMakets::MailMakets(tools::ConfigLoader* config, tools::Logger* log, int portNumber)
    : ioutprotocol(config, log, portNumber), workerStartMs_(tools::elapsedMs()) {}

MailMakets::~MailMakets() { release(); }

void MailMakets::release() {
    maket.reset();
    if (connections && mailConnection) connections->closeConnection(mailConnection);
    mailConnection = nullptr;
    connections.reset();
    base.reset();
    dbLayer.reset();
    attachmentMode = false;
}

// Without a loadable configuration there is no logger yet.
void MailMakets::message(const std::string& text, int type) {
    if (log) log->SaveMessage(sender, text, type);
}

int MailMakets::Init(const std::string& name) {
    release();
    sender = name;
    if (!config) config = std::make_unique<tools::ConfigLoader>(tools::platformPath(kDefaultConfig));
    if (config->loadConfig() != 0) return -2;
    const std::string logDir = config->getValue("pathtologdir");
    if (!log) {
        log = std::make_unique<tools::Logger>(logDir, name + "_id" + portNumberText(portNumber) + ".log");
        log->setLogLevel(config->getValue("loglevel"));
    }
    message("MailMakets protocol has been started", tools::MSG_INFO);
    message("Create database manager and load SQLite3 libs..", tools::MSG_DEBUG);
    dbLayer = std::make_unique<tools::DBMan>(config->getValue("pathtos3"), logDir);
    message("Database manager has been created and SQLite3 libs has been loaded", tools::MSG_DEBUG);
    const std::string dbPath = config->getValue("pathtodb");
    base = std::make_unique<tools::FollowedDataBase>(*dbLayer, dbPath);
    base->follow();
    if (!base->handle()) {
        message("MailMakets protocol can't connect to " + dbPath + " database", tools::MSG_ERROR);
        return -1;
    }
    message("Creating ConnectionsManager..", tools::MSG_DEBUG);
    connections = std::make_unique<ConnectionManager>(config->getValue("pathtocon"));
    message("ConnectionsManager has been created", tools::MSG_DEBUG);
    const std::optional<std::string> stored = portText(kConnectionTypeSql, "connection type");
    if (!stored) return kDataBaseReadFailed;
    const std::string& type = *stored;
    if (type.empty()) {
        message("MailMakets protocol has been exit with error - can't geting connection type", tools::MSG_FATAL);
        return -1;
    }
    if (!connections->exist(type)) {
        message("Can't load dynamic library for connection: " + type, tools::MSG_ERROR);
        return -1;
    }
    message("Load dynamic library of connection " + type + "..", tools::MSG_DEBUG);
    mailConnection = connections->getConnectionByName(type);
    if (!mailConnection) {
        message("Connection dynamic library " + type + " has not been loaded", tools::MSG_ERROR);
        return -1;
    }
    message("Connection dynamic library " + type + " has been loaded", tools::MSG_DEBUG);
    return chooseMaket();
}

// The first maket name the port mode's description contains decides.
int MailMakets::chooseMaket() {
    const std::optional<std::string> stored = portText(kMaketTypeSql, "maket type");
    if (!stored) return kDataBaseReadFailed;
    const std::string& type = *stored;
    auto has = [&type](const char* name) { return type.find(name) != std::string::npos; };
    std::string chosen;
    if (has("Maket30817")) {
        maket = std::make_unique<Maket30817>(base->handle(), dbLayer.get());
        chosen = "Maket30817";
    } else if (has("Maket30917")) {
        maket = std::make_unique<Maket30917>(base->handle(), dbLayer.get());
        chosen = "Maket30917";
    } else if (has("MaketParadox")) {
        maket = std::make_unique<MaketParadox>(base->handle(), dbLayer.get());
        attachmentMode = true;
        chosen = "MaketParadox";
    } else if (has("Maket30818")) {
        maket = std::make_unique<Maket30818>(base->handle(), dbLayer.get());
        chosen = "Maket30818";
    } else if (has("Maket4024")) {
        return -1;
    } else {
        message("Please! Choose maket type in t_ports.NamePorts!", tools::MSG_FATAL);
        return -1;
    }
    message("Set makets type - " + chosen, tools::MSG_INFO);
    message("Set makets type complete!", tools::MSG_DEBUG);
    return 0;
}

std::optional<std::string> MailMakets::portText(const char* sql, const std::string& what) {
    const tools::Read<std::string> text = dbLayer->getString(base->handle(), sql, {portNumber});
    if (text) return *text;
    message("Can't read the " + what + " from the data base: " + tools::DBMan::status, tools::MSG_ERROR);
    return std::nullopt;
}

int MailMakets::startAsClient() {
    int ready = Init("Relayworker");
    while (ready == kDataBaseReadFailed) {
        message("Next try to read the port in " + std::to_string(tools::FollowedDataBase::kRetryReadSeconds) +
                    " seconds",
                tools::MSG_ERROR);
        tools::sleepSeconds(tools::FollowedDataBase::kRetryReadSeconds);
        ready = Init("Relayworker");
    }
    message("Init completed", tools::MSG_DEBUG);
    if (ready == -1) message("Protocol can't initialize required tools and exit..", tools::MSG_ERROR);
    if (ready < 0) return 0;
    const auto report = [this](const std::string& text, tools::TypeMessage type) { message(text, type); };
    tools::TrustedDate date(tools::TrustedDate::recordPathFor(config->getValue("pathtodb")), report);
    OwedDays owed(owedDaysFileFor(portNumber, "maket"), kRetryFormMostSeconds, date, report);
    owed.load();
    for (long cycle = 1;; ++cycle) {
        const Ports port = readPort();
        const bool sends = port.startmode == 0 || cycle >= 2;
        bool periodsDayOwed = false;
        if (sends) {
            if (port.timeoffset > 0) {
                message("Sleeping timeoffset - " + std::to_string(port.timeoffset) + " seconds...",
                        tools::MSG_DEBUG);
                pause(port.timeoffset);
            }
            reviewDays(owed);
            periodsDayOwed = oweYesterday(owed, date);
            if (!sendDueDays(port, owed)) return 1;
        }
        // The period is a duration from this moment, not aligned to the
        // clock; the makets that fail meanwhile are tried again within it.
        // A period of 0 would make the loop spin and fill the log.
        const long long nextCycleMs = tools::elapsedMs() + static_cast<long long>(std::max(port.period, 1)) * 60 * 1000;
        for (;;) {
            message("Initiate sleep", tools::MSG_INFO);
            message(" ", tools::MSG_INFO);
            const long long untilCycle = std::max(0LL, nextCycleMs - tools::elapsedMs());
            const long long wait = sends ? owed.waitMs(untilCycle) : untilCycle;
            pause(static_cast<long>((wait + 999) / 1000));
            if (tools::elapsedMs() >= nextCycleMs) break;
            reviewDays(owed);
            if (sends && !periodsDayOwed) periodsDayOwed = oweYesterday(owed, date);
            if (!sendDueDays(port, owed)) return 1;
        }
    }
}

// Each period mails yesterday's maket, also when it was mailed before, once
// the date and the box's clock both show yesterday; false until they do.
bool MailMakets::oweYesterday(OwedDays& owed, const tools::TrustedDate& date) {
    const std::optional<long> reached = date.reached();
    if (!reached) return false;
    const long yesterday = tools::localMidnightAfter(*reached, -1);
    giveUpDays(owed.comeDue(yesterday, workerStartMs_));
    owed.owe(yesterday);
    return true;
}

// Without the row there is no period either: it is read again a minute later.
Ports MailMakets::readPort() {
    for (;;) {
        // A restore may have put another file in place since the last maket.
        base->follow();
        const std::optional<Ports> port = dbLayer->getPorts(base->handle(), portNumber).valueOr(std::nullopt);
        if (port) return *port;
        message("Can't retrieve port's information from DB.", tools::MSG_ERROR);
        pause(tools::FollowedDataBase::kRetryReadSeconds);
    }
}

// Each day due is taken once a pass: a day that fails waits at least its
// first wait, however long the days after it take.
bool MailMakets::sendDueDays(const Ports& port, OwedDays& owed) {
    for (std::optional<long> day = owed.oldestDue(); day; day = owed.oldestDue(*day)) {
        const std::optional<Mailed> mailed = sendDay(*day, port);
        if (!mailed) {
            tryAgainOrGiveUp(*day, owed);
        } else if (*mailed == Mailed::NoConnection) {
            // A cycle is not tried again within the process: its master's restart is the retry.
            message("The maket worker ends: it cannot connect to the mail server. Relaymaster starts it again; "
                    "the makets owed are kept",
                    tools::MSG_ERROR);
            return false;
        } else if (*mailed == Mailed::Sent) {
            owed.done(*day);
        } else if (*mailed == Mailed::RefusedForGood) {
            giveUp(*day, "the mail server refused it: " + mailConnection->getLastError(), owed);
        } else {
            // Refused for now: the server may take it later.
            message("Next try to mail the maket of " + tools::dayText(*day) + " in " +
                        std::to_string(owed.failed(*day, OwedDays::Failure::Delivery)) + " seconds",
                    tools::MSG_ERROR);
        }
    }
    return true;
}

// A day that can never be formed (a damaged day, a missing library) must not
// hold back the days after it, however long the data base keeps its data.
// Only failures to form count: a maket the server refused for now was formed.
void MailMakets::tryAgainOrGiveUp(long day, OwedDays& owed) {
    const long wait = owed.failed(day, OwedDays::Failure::Forming);
    if (owed.triedForADay(day, OwedDays::Failure::Forming)) {
        giveUp(day, "it could not be formed for a day of tries", owed);
        return;
    }
    // A lock or a damaged table may pass: the same day is tried again.
    message("Next try to form the maket of " + tools::dayText(day) + " in " + std::to_string(wait) + " seconds",
            tools::MSG_ERROR);
}

void MailMakets::giveUp(long day, const std::string& why, OwedDays& owed) {
    message("The maket of " + tools::dayText(day) + " is given up: " + why, tools::MSG_ERROR);
    owed.done(day);
}

// A read that fails leaves the ledger deciding by the last one that worked,
// so that a lock which lasts days still lets the old days go.
void MailMakets::reviewDays(OwedDays& owed) {
    base->follow();
    giveUpDays(owed.review(dbLayer->readDataKept(base->handle())));
}

// A worker down for long gives up many days at once: one line for them.
void MailMakets::giveUpDays(const std::optional<DaySpan>& past) {
    if (!past) return;
    message(givenUpText(*past, "The maket of", "The makets of", tools::dayText), tools::MSG_ERROR);
}

// Nothing is read during a wait: no file is held meanwhile.
void MailMakets::pause(long seconds) {
    base->letGo();
    tools::sleepSeconds(seconds);
}

std::optional<MailMakets::Mailed> MailMakets::sendDay(long day, const Ports& port) {
    message("maket->formMaket(t)", tools::MSG_DEBUG);
    // A restore may have put another file in place since the last maket.
    base->follow();
    tools::spbyte<char> text = form(day);
    message("maket->formMaket(t) completed", tools::MSG_DEBUG);
    if (text.getSize() == 0) return std::nullopt;
    message("Sending maket from " + tools::dayText(day), tools::MSG_INFO);
    message("File-Maket text: " + upToZero(text), tools::MSG_TRACE);
    return mail(text, &port);
}

tools::spbyte<char> MailMakets::form(long day) {
    tools::spbyte<char> text = maket->formMaket(day);
    for (const std::string& warning : maket->warnings()) message(warning, tools::MSG_WARNING);
    if (text.getSize() == 0) message("No maket formed: " + maket->whyNoMaket(), tools::MSG_ERROR);
    return text;
}

MailMakets::Mailed MailMakets::mail(tools::spbyte<char>& text, const Ports* port) {
    mailConnection->setDeviceName(config->getConfigPath());
    if (port) mailConnection->setExternalParameter(*port);
    if (!mailConnection->connecting()) {
        message("Error - " + mailConnection->getLastError(), tools::MSG_ERROR);
        return Mailed::NoConnection;
    }
    const int kind = attachmentMode ? kAttachmentNamed : 0;
    const int sent = mailConnection->send(kind, reinterpret_cast<unsigned char*>(text.getValue()), text.getSize());
    if (sent < 0) {
        message("Protocol can't send data to current mail - " + mailConnection->getLastError(), tools::MSG_ERROR);
        mailConnection->disconnect();
        return refusedForGood(sent) ? Mailed::RefusedForGood : Mailed::RefusedForNow;
    }
    message("Maket has been sent", tools::MSG_INFO);
    mailConnection->disconnect();
    return Mailed::Sent;
}

bool MailMakets::sendMakets(long day, int port) {
    portNumber = port;
    return sendMakets(day);
}

bool MailMakets::sendMakets(long day) {
    const int ready = Init("MMSender");
    if (ready == -1) message("Protocol can't initialize required tools and exit..", tools::MSG_ERROR);
    if (ready < 0) return false;
    message("Sending maket from " + tools::dayText(day), tools::MSG_INFO);
    tools::spbyte<char> text = form(day);
    if (text.getSize() == 0) return false;
    message("File-Maket text: " + upToZero(text), tools::MSG_TRACE);
    return mail(text, nullptr) == Mailed::Sent;
}

}  // namespace mailmakets
}  // namespace outprotocol

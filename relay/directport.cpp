#include "directport.h"

#include <algorithm>
#include <iostream>

#include "clock/clock.h"
#include "peeradmission.h"
#include "secretmask.h"
#include "workerlog.h"

namespace {

const char* const kNetworkName = "Ethernet";
const char* const kModemName = "Modem";

// The device is opened below /dev: a path of its own must not lead elsewhere.
bool bareDeviceName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

DirectPort::DirectPort()
    : lines(
          [this](const std::string& sender, const std::string& text, tools::TypeMessage type) {
              logger->SaveMessage(sender, text, type);
          },
          tools::FloodedLines::leftOutInRussian) {}

DirectPort::~DirectPort() {
    releaseMeterSide();
    if (incoming) catalogue->closeConnection(incoming);
}

void DirectPort::message(const std::string& line, tools::TypeMessage type) {
    logger->SaveMessage(logSource, line, type);
}

void DirectPort::callerLine(const std::string& kind, const std::string& text, tools::TypeMessage type) {
    lines.write(kind, logSource, text, type);
}

void DirectPort::start(Ports* row, tools::ConfigLoader* configuration, std::string type) {
    if (!prepare(row, configuration, std::move(type))) return;
    for (;;) {
        if (!listen()) return;
        Wait wait = waitForCaller();
        if (wait == Wait::Stop) return;
        if (wait == Wait::Again) continue;
        Pass pass;
        do {
            pass = pumpPass();
        } while (pass == Pass::GoOn);
        endSession(pass);
    }
}

bool DirectPort::prepare(Ports* row, tools::ConfigLoader* configuration, std::string type) {
    port = row;
    config = configuration;
    connectionType = std::move(type);
    logger = std::make_unique<tools::Logger>(config->getValue("pathtologdir"),
                                             outprotocol::logFileNameFor(port->idports));
    logger->setLogLevel(config->getValue("loglevel"));
    message("Старт процесса DirectPort", tools::MSG_INFO);

    catalogue = std::make_unique<ConnectionManager>(config->getValue("pathtocon"));
    if (!chooseIncoming()) {
        message("Ошибка при получении порта ожидания", tools::MSG_ERROR);
        std::cout << "inCon=NULL" << std::endl;
        return false;
    }
    rememberedSpeed = port->rsspeed;
    configureIncoming();
    incomingName = incoming->getDeviceName();
    std::cout << "inName=" << incomingName << std::endl;
    return true;
}

bool DirectPort::chooseIncoming() {
    const std::string address = fieldText(port->ipadres);
    network = address == kNetworkName;
    if (network) std::cout << "use net connection for wait ..." << std::endl;
    const std::string name = network ? kNetworkName : kModemName;
    std::cout << "getConnectionByName(" << name << ")" << std::endl;
    if (!network && !address.empty() && port->ismodem == 0 && !bareDeviceName(address)) {
        message("Недопустимое имя устройства: " + address, tools::MSG_ERROR);
        return false;
    }
    incoming = catalogue->getConnectionByName(name);
    return incoming != nullptr;
}

void DirectPort::configureIncoming() {
    if (network) {
        incoming->setExternalParameter(*port);
        return;
    }
    Ports record;
    record.rsspeed = port->rsspeed;
    record.readtm = port->readtm;
    record.writetm = port->writetm;
    const std::string device = fieldText(port->ipadres);
    const bool named = !device.empty() && port->ismodem == 0;
    // Without a device of its own the modem plug-in takes the box's modem line.
    record.ismodem = named ? 0 : 1;
    incoming->setExternalParameter(record);
    if (named) {
        std::cout << "inConName = /dev/" << device << std::endl;
        incoming->setDeviceName("/dev/" + device);
    }
}

// Asked before every wait: harmless while the server listens, and needed
// after a failed accept closed its socket.
bool DirectPort::listen() {
    if (!network || incoming->standby()) return true;
    message("Невозможно установить соединение через предложенный канал связи " + incomingName, tools::MSG_ERROR);
    incoming->disconnect();
    return false;
}

DirectPort::Wait DirectPort::waitForCaller() {
    lines.peer("");
    callerLine("Ожидание соединения", "Ожидание соединения " + incomingName, tools::MSG_INFO);
    std::cout << "wait for connect ..." << std::endl;
    if (incoming->waitForConnect() < 0) {
        const std::string failed = "Невозможно установить соединение: ";
        callerLine(failed, failed + incoming->getLastError(), tools::MSG_ERROR);
        incoming->disconnect();
        // A device that fails at once would otherwise fill the log in a tight loop.
        tools::sleepSeconds(1);
        return Wait::Again;
    }
    lines.tick();
    lines.peer(incoming->getDeviceName());
    // Success is only what admission lets in.
    if (!outprotocol::admitPeer(*incoming, *config, lines)) return Wait::Again;
    std::cout << "connect is OK!" << std::endl;
    callerLine("Успешное подключение", tools::MSG_INFO);

    meterSide = catalogue->getConnectionByName(connectionType);
    if (!meterSide) {
        message("Ошибка при получении порта вывода", tools::MSG_ERROR);
        incoming->disconnect();
        return Wait::Stop;
    }
    port->ismodem = 0;
    port->rsspeed = rememberedSpeed;
    meterSide->setExternalParameter(*port);
    if (port->idtypeport == 1) {
        const std::string address = fieldText(port->modemstr);
        std::cout << "using out network ip = " << address << std::endl;
        meterSide->setDeviceName(address);
    }
    std::cout << "outConName = " << meterSide->getDeviceName() << std::endl;
    // A meter side that does not open fails its sends until a time limit ends the session.
    meterSide->connecting();
    sessionStart = tools::elapsedSeconds();
    idle = false;
    callerGone = false;
    meterSideDump.clear();
    return Wait::Connected;
}

bool DirectPort::hasData(connection::Connection* from, unsigned char* byte) { return from->receive(1, byte, 1) == 1; }

int DirectPort::copy(Direction direction) {
    const bool toMeter = direction == Direction::ToMeter;
    connection::Connection* from = toMeter ? incoming : meterSide;
    connection::Connection* to = toMeter ? meterSide : incoming;
    int count = 0;
    int got = 0;
    while (count < kBufferSize && (got = from->receive(1, &buffer[count], 1)) == 1) ++count;
    // Silence is 0 on the network and -2 on a serial line; any other failure
    // is a caller gone.
    if (toMeter && got < 0 && got != kSerialSilence) callerGone = true;
    if (count > 0) {
        dumpPassed(direction, static_cast<size_t>(count));
        to->send(sendPause, buffer.data(), count);
    }
    return count;
}

// The channel parses nothing, so it cannot tell where a caller's bytes carry
// a meter's password: their dump hides every byte, and the meter side's
// every byte that may be what the line sends back of them.
void DirectPort::dumpPassed(Direction direction, size_t size) {
    if (direction == Direction::FromMeter) {
        meterSideDump.received(logger.get(), logSource, ">> ", buffer.data(), size);
        return;
    }
    const tools::DumpMask everyByte{0, size};
    tools::logHexDump(logger.get(), logSource, "<< ", buffer.data(), size, everyByte);
    meterSideDump.sent(logger.get(), buffer.data(), size, meterAnswersWithinMs(), everyByte);
}

// The caller waits for the meter as long as it likes: as long as a network
// session stays open in silence, or the port's read time-out when longer.
long long DirectPort::meterAnswersWithinMs() const {
    return std::max(kMaxIdleSeconds * 1000LL, tools::LineEcho::answerWithin(port->readtm));
}

DirectPort::Pass DirectPort::pumpPass() {
    const int moved = copy(Direction::ToMeter) + copy(Direction::FromMeter);
    if (callerGone || (!network && incoming->getConnectionStatus() != 1)) return Pass::Closed;
    const long now = tools::elapsedSeconds();
    if (now - sessionStart > maxSessionTime) return Pass::TimedOut;
    // A modem call has no idle limit: its carrier tells when it ends.
    if (!network) return Pass::GoOn;
    if (moved > 0) {
        idle = false;
        return Pass::GoOn;
    }
    if (!idle) {
        idle = true;
        idleSince = now;
    }
    return now - idleSince > kMaxIdleSeconds ? Pass::TimedOut : Pass::GoOn;
}

void DirectPort::endSession(Pass how) {
    if (how == Pass::Closed) {
        callerLine("Соединение закрыто", tools::MSG_INFO);
        std::cout << "session is closed" << std::endl;
        meterSide->disconnect();
    } else {
        std::cout << "connect timeout ..." << std::endl;
        callerLine("Таймаут связи. Соединение будет закрыто", tools::MSG_ERROR);
        callerLine("session ended", whyTimedOut(), tools::MSG_INFO);
        meterSide->disconnect();
        unsigned char dropped;
        if (network) {
            while (hasData(incoming, &dropped)) {
            }
        }
    }
    incoming->disconnect();
    releaseMeterSide();
}

// Which bound ended the session, and when.
std::string DirectPort::whyTimedOut() const {
    const long now = tools::elapsedSeconds();
    const std::string lasted =
        "The direct channel's session ended after " + std::to_string(now - sessionStart) + " s: ";
    if (now - sessionStart > maxSessionTime)
        return lasted + "its bound of " + std::to_string(maxSessionTime) + " s was passed";
    return lasted + "nothing passed either way for " + std::to_string(now - idleSince) + " s, past its bound of " +
           std::to_string(kMaxIdleSeconds) + " s";
}

void DirectPort::releaseMeterSide() {
    if (meterSide) catalogue->closeConnection(meterSide);
    meterSide = nullptr;
}

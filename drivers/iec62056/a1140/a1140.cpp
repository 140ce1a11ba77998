/*
 * Ties one meter session together: init builds the link and then the requests that talk over it,
 * and the getters hand each request's result to the host as a list. Getters called before init
 * return null or 0. getTime also feeds the meter clock that later stamps the current and
 * instantaneous readings. The journal is filled by getDGr and emptied by getDJournal, so those two
 * belong in that order.
 */
#include "a1140.h"

#include "clock/clock.h"
#include "iecframe.h"
#include "pluginsettings.h"

namespace protocol {

namespace {

template <class Row>
std::list<Row>* handOut(std::optional<std::vector<Row>> rows) {
    // A failed read stays null, while a completed read without rows becomes an empty list. The
    // list is kept nowhere here, so the receiver owns it.
    if (!rows) return nullptr;
    return new std::list<Row>(rows->begin(), rows->end());
}

}  // namespace

A1140::~A1140() = default;

// Two digits for each character, so "A1" becomes "4131".
std::string A1140::identityHex(const std::string& identity) {
    std::string hex;
    for (unsigned char c : identity) hex += Util::Byte2Hex(c);
    return hex;
}

void A1140::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder, int pause,
                 int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts);
    idFiders = feeder;

    // The link comes after the stored settings it is built from and before the requests, which
    // receive its raw pointer and must be rebuilt whenever it is.
    ioHandler = std::make_unique<IOHandler>(connection, sendPause, readTimeout, repeats, logger);
    ioHandler->setUseDsmMode(false);
    const std::string identity = identityHex(tools::pluginSetting(kIdentitySetting, kDefaultIdentity));
    ioHandler->setSecret(identity);
    graphicsReq = std::make_unique<GraphicsReq>(ioHandler.get(), idFiders, logger, identity);
    currentValReq = std::make_unique<CurrentValReq>(ioHandler.get(), idFiders);
    multimReq = std::make_unique<MultimReq>(ioHandler.get());
    timeReq = std::make_unique<TimeReq>(ioHandler.get());
    // A new session must not reuse the clock reading or the events of the previous one.
    meterClock_.reset();
    journal.reset();
}

bool A1140::HandShakeRemoute(int attempts) {
    return ioHandler && ioHandler->HandShake(attempts, address, password);
}

void A1140::CloseSession() {
    if (!ioHandler) return;
    ioHandler->sendBytes(Util::text(breakFrame()));
    tools::sleepSeconds(1);
}

long A1140::getTime() {
    const long t = timeReq ? timeReq->getTime() : 0;
    // Zero means the read failed, so the clock keeps what it last learned.
    if (t != 0) meterClock_.read(t, tools::now());
    return t;
}

void A1140::SetTime() {
    toLog("Установка времени на счетчике..", tools::MSG_INFO);
    if (timeReq && timeReq->setTime()) {
        toLog("Время на счетчике успешно установлено", tools::MSG_INFO);
    } else {
        toLog("Ошибка при установке времени на счетчике", tools::MSG_ERROR);
    }
}

std::list<DGR>* A1140::getDGr(long from) {
    refusedDay.startRead(from);
    // Cleared before the read, so that after a failure getDJournal returns null and not the events
    // of an earlier read.
    journal.reset();
    if (!graphicsReq) return nullptr;
    // What is stored ends at from: the slots that begin after it are asked for.
    const long since = GraphicsReq::firstSlotAfter(from);
    std::vector<DJournal> events;
    std::optional<std::vector<DGR>> rows = graphicsReq->getGraphics(since, events, refusedDay);
    if (rows) journal = std::move(events);
    return handOut(std::move(rows));
}

std::list<DAutoread>* A1140::getDAutoread(long from) {
    return currentValReq ? handOut(currentValReq->getCurrentVal(from, meterClock_.meterNow())) : nullptr;
}

std::list<DMultim>* A1140::getDMultim(long) {
    return multimReq ? handOut(multimReq->getMultim(idFiders, meterClock_.meterNow())) : nullptr;
}

std::list<DJournal>* A1140::getDJournal(long) {
    std::list<DJournal>* events = handOut(std::move(journal));
    // A moved-from optional still holds a value; without the reset a second call would return an
    // empty list, which reads as success, instead of null.
    journal.reset();
    return events;
}

}  // namespace protocol

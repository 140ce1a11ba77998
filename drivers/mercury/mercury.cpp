/*
 * Holds one meter's session and clock, with each exchange taking the same path: sendCommand frames
 * the request, logs and sends it, and readData collects the answer and checks its CRC and sender.
 * The two share sentAddress_ and dump_. HandShakeRemoute sets opened_, ensureSession uses that
 * flag to open the channel only when needed, and CloseSession clears it. init has to run before
 * any exchange, as it supplies the connection and settings they use.
 */
#include "mercury.h"

#include <ctime>
#include <stdexcept>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "mercuryreaders.h"
#include "pluginsettings.h"
#include "secretmask.h"
#include "utils.h"

namespace protocol {

// Shared by all driver objects; a handshake whose version read fails leaves the previous value
// standing.
std::string sVers;

namespace {

// Silence after a received byte that ends a reply; the wait for the first byte is the caller's
// timeout instead.
constexpr int kReplyGapMs = 200;
constexpr unsigned char kOpenChannel = 0x01;

}  // namespace

// Only the local state is reset: nothing is sent to the meter, so the next ensureSession signs on
// anew.
void Mercury::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder,
                   int pause, int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts);
    opened_ = false;
    idFiders_ = feeder;
    meterClock_.reset();
}

// At level 1 a password of two characters fills the first two digits and the setting the other
// four. Any other level passes an empty text, so its setting supplies all the digits.
mercury::Bytes Mercury::getPwd(unsigned char level) const {
    if (level == 1) return mercury::passwordData(1, password, tools::pluginSetting("mercury.password1", "111111"));
    return mercury::passwordData(level, "", tools::pluginSetting("mercury.password2", "222222"));
}

// Stops at replyMax without waiting out the gap, so an exact length saves 200 ms. On -2 and -3 the
// bytes stay in reply: callers must go by the result, not by the vector's size.
int Mercury::readData(int timeoutMs, Bytes& reply, int replyMax) {
    reply.clear();
    unsigned char byte = 0;
    if (connection->receive(timeoutMs, &byte, 1) < 1) return -1;
    reply.push_back(byte);
    while (static_cast<int>(reply.size()) < replyMax && connection->receive(kReplyGapMs, &byte, 1) >= 1) {
        reply.push_back(byte);
    }
    // Dumped before the checks, so that a damaged or foreign reply shows in the log too.
    dump_.received(logger, logSource, "<<", reply.data(), reply.size());
    if (!mercury::crcMatches(reply)) {
        toLog("Ошибка целостности пакета данных (CRC)", tools::MSG_ERROR);
        return -2;
    }
    // Another meter's answer on a shared line is not this meter's.
    if (sentAddress_ != mercury::kBroadcast && reply[0] != sentAddress_) return -3;
    return static_cast<int>(reply.size());
}

int Mercury::sendCommand(unsigned char command, const Bytes& data, Bytes& reply, int replyMax, int timeoutMs) {
    reply.clear();
    try {
        if (address.empty()) {
            toLog("Не определен логический номер счетчика", tools::MSG_ERROR);
            toLog("Ошибка приема/передачи команды", tools::MSG_ERROR);
            return -1;
        }
        // Caught below, so a missing connection ends as a logged -1 like a failed send.
        if (!connection) throw std::runtime_error("no connection");
        // Only the low byte goes on the line: 300 becomes 44. It is kept because readData compares
        // the answer's first byte with it.
        sentAddress_ = static_cast<unsigned char>(tools::Converter::GetInt32s(address) & 0xFF);
        Bytes request = mercury::frame(sentAddress_, command, data);
        tools::DumpMask secret;
        // The frame is address, command, level, then the digits at 3 to 8; these are masked in
        // both dumps.
        if (command == kOpenChannel) secret = {mercury::kPasswordAt, mercury::kPasswordDigits};
        tools::logHexDump(logger, logSource, ">>", request.data(), request.size(), secret);
        dump_.sent(logger, request.data(), request.size(), tools::LineEcho::answerWithin(readTimeout), secret);
        connection->send(sendPause, request.data(), static_cast<int>(request.size()));
        return readData(timeoutMs, reply, replyMax);
    } catch (const std::exception&) {
        toLog("Ошибка приема/передачи команды", tools::MSG_ERROR);
        return -1;
    }
}

bool Mercury::HandShakeRemoute(int attempts) {
    if (opened_) return true;
    toLog("Begin handshake procedure...", tools::MSG_INFO);
    Bytes reply;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Only a channel test without a usable answer is tried again; once it succeeds, the
        // open-channel result decides.
        if (sendCommand(0x00, {}, reply, mercury::kStatusReplyBytes, 800) <= 0) continue;
        int result = sendCommand(kOpenChannel, getPwd(1), reply, mercury::kStatusReplyBytes, readTimeout);
        // A refused password answers with a non-zero status: no session.
        if (result < 4 || (result == 4 && reply[1] != 0)) return false;
        // A full reply is six bytes: address, three version numbers and CRC. The session opens
        // even when this read fails.
        if (sendCommand(0x08, {0x03}, reply, mercury::kVersionReplyBytes, readTimeout / 2) > 5) {
            sVers = std::to_string(reply[1]) + "." + std::to_string(reply[2]) + "." + std::to_string(reply[3]);
            toLog("Версия счетчика: " + sVers, tools::MSG_INFO);
        }
        opened_ = true;
        sessionFlag = true;
        return true;
    }
    opened_ = false;
    return false;
}

bool Mercury::ensureSession() { return opened_ || HandShakeRemoute(repeats); }

long Mercury::getTime() {
    Bytes r;
    // On failure meterClock_ keeps what it had. The fields come in the order SetTime writes them,
    // so the weekday in r[4] is passed over.
    if (sendCommand(0x04, {0x00}, r, mercury::kTimeReplyBytes, readTimeout) < 10) {
        toLog("Не могу получить время со счетчика.", tools::MSG_ERROR);
        return 0;
    }
    // Byte 8 is the meter's season: 0 summer time, 1 winter time; it tells
    // the showing of an hour the autumn change repeats, else the showing
    // nearer the concentrator's clock.
    const long reference = tools::now();
    tools::ClockTimeEvidence evidence = tools::ClockTimeEvidence::nearest(reference);
    if (r[8] == 0 || r[8] == 1) evidence = evidence.withSeason(r[8] == 0);
    const long meterTime = bcdLocalTime(r[1], r[2], r[3], r[5], r[6], r[7], evidence);
    meterClock_.read(meterTime, reference);
    return meterTime;
}

void Mercury::SetTime() {
    toLog("Начинаю коррекцию времени ...", tools::MSG_INFO);
    Bytes r;
    // Setting the clock needs the channel opened at level 2, whatever level is open already.
    int result = sendCommand(kOpenChannel, getPwd(2), r, 20, readTimeout);
    if (result <= 3 || r[1] != 0) {
        toLog("Ошибка открытия сессии с уровнем 2 (проверьте пароль на изменение)", tools::MSG_ERROR);
        toLog("Ошибка при выполнении синхронизации времени", tools::MSG_ERROR);
        return;
    }
    // Taken after the channel is open, so the wait for that answer does not make the time stale.
    std::time_t now = tools::now();
    std::tm t{};
    localtime_r(&now, &t);
    using mercury::ByteToBCD;
    // Tuesday 5 March 2024, 14:30:00 in winter time goes out after the first byte as hex 00 30 14
    // 02 05 03 24 01.
    Bytes data{0x0C,
               ByteToBCD(t.tm_sec),
               ByteToBCD(t.tm_min),
               ByteToBCD(t.tm_hour),
               ByteToBCD(t.tm_wday),
               ByteToBCD(t.tm_mday),
               ByteToBCD(t.tm_mon + 1),
               ByteToBCD(t.tm_year - 100),
               static_cast<unsigned char>(tools::inSummerTime(now) ? 0 : 1)};
    result = sendCommand(0x03, data, r, 20, readTimeout);
    if (result == 4 && r[1] == 0) {
        toLog("Новое время " + tools::Converter::getDateTimeShortStr(now) + " успешно установлено!", tools::MSG_INFO);
        return;
    }
    // Four bytes with a non-zero status are the meter's own refusal; any other result is a failed
    // exchange.
    if (result == 4) {
        toLog("Ошибка при установке времени (код ошибки " + std::to_string(r[1]) + ")", tools::MSG_ERROR);
    } else {
        toLog("Ошибка выполнения команды установки времени", tools::MSG_ERROR);
    }
    toLog("Ошибка при выполнении синхронизации времени", tools::MSG_ERROR);
}

// The answer is not looked at: the flags drop either way, and a second call sends nothing.
void Mercury::CloseSession() {
    if (!opened_) return;
    Bytes r;
    sendCommand(0x02, {}, r, mercury::kStatusReplyBytes, readTimeout / 2);
    opened_ = false;
    sessionFlag = false;
}

}  // namespace protocol

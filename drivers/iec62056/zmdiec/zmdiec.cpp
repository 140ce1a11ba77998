/*
 * Holds the session side of the ZMD driver: sign-on, mode selection, closing, and reading and
 * setting the meter's clock. The data requests build on it in a fixed order: HandShakeRemoute,
 * selectMode, commands, sendCloseSession. link_.signedOn tells whether a session is open, and
 * season_ and meterClock_ carry what getTime learned over to later requests.
 */
#include "zmdiec.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "clock/clock.h"
#include "pluginsettings.h"
#include "readout.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr int kIdentificationWait = 2000;  // ms per byte
constexpr std::size_t kIdentificationMax = 50;
// "/XXX5ZMD..." with its CR: anything this short is no identification.
constexpr std::size_t kShortestIdentification = 15;

// The W2 data: the time as YYMMDDhhmmss, then "000".
std::string clockText(long t) {
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so 5 March 2013 07:09:00 gives
    // "130305070900000".
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d000", (f.tm_year + 1900 - 2000) % 100, f.tm_mon + 1,
                  f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    return text;
}

}  // namespace

// link_ gets this object while it is still being built, so its constructor must not use members
// declared after it.
ZMD_IEC::ZMD_IEC() : link_(*this) {}

void ZMD_IEC::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder,
                   int pause, int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts);
    // Clears what an earlier session left behind; winter time is assumed until getTime reads the
    // meter's flag.
    link_.signedOn = false;
    season_ = '0';
    idFiders_ = feeder;
    meterClock_.reset();
}

// An empty password selects the default, which is used as it stands; only a configured one goes
// through eightCharacterPassword.
std::string ZMD_IEC::GetPW() const {
    return password.empty() ? defaultPassword() : eightCharacterPassword(password);
}

bool ZMD_IEC::debugging() const {
    return logger && !silent && logger->getLogLevel() > tools::LEVEL_NORMAL;
}

// Returns at once when a session is open. Otherwise it repeats the request until an identification
// of sufficient length arrives; with no attempts allowed it fails without sending.
bool ZMD_IEC::HandShakeRemoute(int attempts) {
    if (link_.signedOn) return true;
    toLog("Begin handshake procedure...", tools::MSG_INFO);
    std::string identification;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        link_.send("/?" + address + "!\r\n");
        identification = ConvertStr8to7(link_.readString(kIdentificationWait, kIdentificationMax));
        link_.bufferToLog("<<", identification);
        if (identification.size() < kShortestIdentification) continue;
        // An unfamiliar identification is only logged, and the session goes on.
        if (identification.find("ZMD", 1) == std::string::npos) {
            toLog("Счетчик прислал строку " + identification, tools::MSG_DEBUG);
            toLog("Предупреждение. Неизвестный тип счетчика. Будет использован протокол ZMD.", tools::MSG_ERROR);
        }
        link_.signedOn = true;
        return true;
    }
    toLog("Error|, счетчик не отвечает " + identification, tools::MSG_ERROR);
    return false;
}

// The last digit chooses the mode: 1 for programming, which the R5, R2, P1 and W2 commands here
// use, 0 for the data readout, which arrives as the reply.
bool ZMD_IEC::selectMode(bool programming) {
    return link_.sendCommand(std::string(1, static_cast<char>(ACK)) + (programming ? "051" : "050"), "");
}

void ZMD_IEC::sendCloseSession() {
    link_.send(breakFrame());
    tools::sleepSeconds(1);
    // Without this the next HandShakeRemoute would skip the sign-on although the session has
    // ended.
    link_.signedOn = false;
}

// Needs a session already signed on, since it starts with the mode selection. Returns 0 on
// failure.
long ZMD_IEC::getTime() {
    if (!selectMode(true)) {
        toLog("Error|, Ошибка чтения даты/времени", tools::MSG_ERROR);
        return 0;
    }
    if (!link_.sendCommand("R2", "C003()")) {
        toLog("Error|, Ошибка чтения даты", tools::MSG_ERROR);
        return 0;
    }
    // The STX and "C003(" take six characters, so the date starts at index 6 and the summer-time
    // flag is at 21.
    long t = BufToDateTime(link_.replyText(), 6, &season_);
    sendCloseSession();
    if (t <= 0) toLog("Не могу получить время со счетчика.", tools::MSG_ERROR);
    else meterClock_.read(t, tools::now());
    return t;
}

// Failures end in the log only; the caller gets no result.
void ZMD_IEC::SetTime() {
    try {
        if (!HandShakeRemoute(repeats)) throw std::runtime_error("not signed on");
        // Taken after the sign-on, so that repeated attempts do not make the time stale.
        long t = tools::now() + 2;
        if (!selectMode(true)) throw std::runtime_error("option select refused");
        const std::string pw = GetPW();
        link_.setSecret(pw);
        if (!link_.sendCommand("P1", "(" + pw + ")")) {
            toLog("Ошибка. Пароль не принят!", tools::MSG_ERROR);
            throw std::runtime_error("password refused");
        }
        bool written = link_.sendCommand("W2", "C001(" + clockText(t) + ")");
        // A reply alone is not enough: only an ACK counts as the time being set.
        if (!written || link_.lastReply() != IecReply::Ack) throw std::runtime_error("time not acknowledged");
        toLog("Новое время успешно установлено - " + tools::Converter::getDateTimeShortStr(t), tools::MSG_INFO);
    } catch (const std::exception&) {
        toLog("Ошибка при выполнении синхронизации времени", tools::MSG_ERROR);
    }
}

std::string ZMD_IEC::defaultPassword() { return tools::pluginSetting("zmd_iec_password", "73915482"); }

}  // namespace protocol

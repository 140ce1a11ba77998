/*
 * Signs on to an Elvin meter and runs the clock and password commands of a session.
 * HandShakeRemoute sends the address, learns the model from the identification and lets
 * optionSelect enter programming mode, which sets link_.signedOn. getTime and SetTime send no
 * sign-on themselves, so they need one still standing; getTime clears the flag when done, and the
 * next sign-on starts afresh. init comes first, as it supplies the settings.
 */
#include "elvin.h"

#include <cstdlib>
#include <iostream>

#include "clock/clock.h"
#include "pluginsettings.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr std::size_t kIdentificationMax = 50;
// An identification this short names no model the driver knows.
constexpr std::size_t kLongestUnsupported = 19;
constexpr std::size_t kPromptReply = 100;
constexpr std::size_t kClockReply = 50;
constexpr std::size_t kPasswordLength = 4;

}  // namespace

// link_ refers back to this object and reads its timeout, logger and connection at each use, so it
// can be bound before init has run.
Elvin::Elvin() : link_(*this) {}

void Elvin::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder, int pause,
                 int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts);
    // Sign-on, model and clock belong to one meter; kept over a second init, they would let the
    // handshake return early or take the channel count from the wrong model.
    link_.signedOn = false;
    versionPending_ = true;
    kind_ = ElvinKind::None;
    idFiders_ = feeder;
    meterClock_.reset();
}

// Only silence is retried; an identification of 19 characters or fewer ends the sign-on at once. A
// longer one with neither model name leaves kind_ as it was, which after init is None and counts
// as 4 channels.
bool Elvin::HandShakeRemoute(int attempts) {
    if (link_.signedOn) return true;
    toLog("Begin handshake procedure...", tools::MSG_INFO);
    std::string identification;
    bool identified = false;
    for (int attempt = 0; attempt < attempts && !identified; ++attempt) {
        if (address.size() == 1) address = "0" + address;
        link_.send("/?" + address + "!\r\n");
        tools::sleepMs(20);
        identification = link_.readString(readTimeout, kIdentificationMax);
        if (identification.empty()) continue;
        std::cout << "SStr =" << identification << std::endl;
        link_.bufferToLog("<<", identification);
        if (identification.size() <= kLongestUnsupported) {
            toLog("Error|, Не поддерживаемая версия " + identification, tools::MSG_ERROR);
            return false;
        }
        if (identification.find("MP14T", 1) != std::string::npos) {
            kind_ = ElvinKind::MP14T;
        } else if (identification.find("MT16U", 1) != std::string::npos) {
            kind_ = ElvinKind::MT16U;
        }
        identified = true;
    }
    if (!identified) {
        toLog("Error|, счетчик не отвечает " + identification, tools::MSG_ERROR);
        return false;
    }
    if (versionPending_) {
        toLog("Meter version is " + identification, tools::MSG_INFO);
        versionPending_ = false;
    }
    return optionSelect();
}

// Programming mode at the present speed; the meter answers with its P0 prompt.
bool Elvin::optionSelect() {
    tools::sleepMs(10);
    link_.send(std::string(1, static_cast<char>(ACK)) + "051\r\n");
    const std::size_t n = link_.readData(readTimeout, kPromptReply);
    link_.bufferToLog("<<", link_.reply().data(), n);
    std::cout << "readData len = " << n << std::endl;
    // Only a prompt of 12 or 16 bytes signs on; another count leaves signedOn false, and the
    // handshake fails without a further attempt.
    if (n == 12 || n == 16) {
        std::cout << "Handshake is OK" << std::endl;
        link_.signedOn = true;
    }
    return link_.signedOn;
}

std::string Elvin::getPW() const {
    if (password.empty()) return tools::pluginSetting("elvin_password", "5173");
    return password.size() >= kPasswordLength ? password
                                              : std::string(kPasswordLength - password.size(), '0') + password;
}

bool Elvin::SendPW() {
    const std::string pw = getPW();
    // Set before the command, so that the password is already masked when sendCommand prints and
    // dumps it.
    link_.setSecret(pw);
    if (link_.sendCommand("P1", "(" + pw + ")", kClockReply)) return true;
    toLog("Ошибка - пароль не принят.", tools::MSG_ERROR);
    return false;
}

long Elvin::getTime() {
    long t = 0;
    if (link_.sendCommand("R2", "D000()", kClockReply)) {
        // In the hour a clock change repeats, the moment nearer the concentrator's clock.
        const std::vector<long> shown = ElvinFields(link_.reply().data(), link_.reply().size()).BufToDateTimes(2);
        const long now = tools::now();
        for (long moment : shown) {
            // Zero means no moment yet. With moments 3600 s apart and the host 600 s past the
            // first, the distances are 600 and 3000, so the first stays; a tie also keeps the
            // earlier.
            if (t == 0 || std::labs(moment - now) < std::labs(t - now)) t = moment;
        }
    }
    if (t != 0) {
        meterClock_.read(t, tools::now());
        std::cout << "Meter time is " << tools::Converter::getDateTimeShortStr(t) << std::endl;
    } else {
        toLog("Error|, Ошибка чтения даты/времени", tools::MSG_ERROR);
    }
    link_.signedOn = false;
    return t;
}

void Elvin::SetTime() {
    toLog("Начинаю коррекцию времени ...", tools::MSG_INFO);
    // Taken before the password exchange, so the 2 seconds have to cover both commands.
    const long t = tools::now() + 2;
    if (SendPW() && link_.sendCommand("W2", "D000(" + DateTimeToHexStr(t) + ")", kClockReply)) {
        getTime();
        toLog("Новое время - " + tools::Converter::getDateTimeShortStr(t), tools::MSG_INFO);
        return;
    }
    toLog("Ошибка при выполнении синхронизации времени", tools::MSG_ERROR);
}

void Elvin::CloseSession() {
    if (!link_.signedOn) return;
    link_.send(ElvinLink::breakFrame());
    tools::sleepSeconds(1);
    link_.signedOn = false;
}

// Codes 2 to 13 map in pairs to code / 2 + 10, so 6 and 7 both give 13; a code not listed gives
// 255.
int Elvin::ConvertJournalCodeToUniversalCode(int code) {
    switch (code) {
    case 0: return 1;
    case 1: case 14: case 15: return 2;
    case 2: case 3: return 11;
    case 4: case 5: return 12;
    case 6: case 7: return 13;
    case 8: case 9: return 14;
    case 10: case 11: return 15;
    case 12: case 13: return 16;
    case 16: case 22: case 32: case 64: case 128: return 122;
    case 256: case 512: case 1024: case 2048: case 3840: return 19;
    default: return 255;
    }
}

}  // namespace protocol

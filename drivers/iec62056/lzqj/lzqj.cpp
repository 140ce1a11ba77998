/*
 * Signs a meter on, reads its clock and sets it. HandShakeRemoute opens the session and lets
 * identify pick the dialect in vers_, which SetTime then uses to choose the write format. The
 * signedOn flag in link_ ties the steps together: while it is set a further handshake does
 * nothing, and sendCloseSession clears it. getTime does not sign on itself, so a session must be
 * open before it is called. It also keeps the meter's season digit in season_, which the clock
 * writes send back.
 */
#include "lzqj.h"

#include <cstdio>
#include <ctime>
#include <iostream>

#include "clock/clock.h"
#include "pluginsettings.h"
#include "readout.h"
#include "utils.h"

namespace protocol {

namespace lzqj {

namespace {

// Gives the whole field or nothing, so a reply cut short never yields a shorter field that could
// pass for a date or time. The characters themselves are not checked here.
std::string digits(const std::string& text, std::size_t pos, std::size_t count) {
    return pos + count <= text.size() ? text.substr(pos, count) : "";
}

}  // namespace

long BufToDate(const std::string& text, std::size_t pos, char* season) {
    if (season && pos > 0 && pos <= text.size() && (text[pos - 1] == '0' || text[pos - 1] == '1')) {
        *season = text[pos - 1];
    }
    // The date gets a midnight time appended so the common parser can read it: "240315" becomes
    // "240315000000", local midnight of 15 March 2024.
    const std::string date = digits(text, pos, 6);
    return date.empty() ? 0 : protocol::BufToDateTime(date + "000000", 0);
}

long BufToTime(const std::string& text, std::size_t pos, long day, char season) {
    const std::string time = digits(text, pos, 6);
    // A day of 0 is what BufToDate gives for no date, so a failed date makes the whole time 0 too.
    if (day <= 0 || time.empty()) return 0;
    // The date of day after the season digit: "sYYMMDD" + hhmmss.
    return protocol::SeasonedDateTime(season + DateTimeToHexStr(day, false, '0').substr(1, 6) + time, 1);
}

long BufToDateTime(const std::string& text, std::size_t pos, char* season) {
    // The digit is taken from the text rather than from season, which may be null or still hold an
    // earlier digit. A blank stands for no season known.
    const char digit = pos > 0 && pos <= text.size() ? text[pos - 1] : ' ';
    return BufToTime(text, pos + 6, BufToDate(text, pos, season), digit);
}

}  // namespace lzqj

namespace {

constexpr int kIdentificationWait = 2000;  // ms per byte
constexpr std::size_t kIdentificationMax = 50;
constexpr std::size_t kShortestIdentification = 15;

struct ClockFields {
    std::string date;  // YYMMDD
    std::string time;  // hhmmss
};

// Both fields come from one local-time conversion, so they belong to the same moment even close to
// midnight. For 15 March 2024 10:15:30 the text is "240315101530", split into "240315" and
// "101530".
ClockFields clockFields(long t) {
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    char text[48];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", (f.tm_year + 1900 - 2000) % 100, f.tm_mon + 1,
                  f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    const std::string digits = text;
    return {digits.substr(0, 6), digits.substr(6, 6)};
}

}  // namespace

Lzqj::Lzqj() : link_(*this) {}

void Lzqj::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder, int pause,
                int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts);
    // A new connection has no session yet; a flag left set would make HandShakeRemoute return
    // without signing on.
    link_.signedOn = false;
    vers_ = lzqj::LZQJ;
    use5hour_ = false;
    season_ = '0';
    profileReply_.clear();
    idFiders_ = feeder;
    meterClock_.reset();
}

std::string Lzqj::defaultPassword() { return tools::pluginSetting("lzqj_password", "73915482"); }

std::string Lzqj::GetPW() const {
    return password.empty() ? defaultPassword() : eightCharacterPassword(password);
}

bool Lzqj::sendCommand(const std::string& cmd, const std::string& data) {
    std::cout << link_.masked("sendCommand()" + cmd + " " + data) << std::endl;
    return link_.sendCommand(cmd, data);
}

// The mode character ends the option line and decides what the meter does next: the clock code
// here uses '1' ahead of its R5, P1, W5 and W2 commands.
bool Lzqj::optionSelect(char mode) { return sendCommand(std::string(1, static_cast<char>(ACK)) + "05" + mode, ""); }

// LZQJ is looked for first, so it wins when both names occur. The search starts at index 1, past
// the leading character. An unknown meter is still served, as LZQJ.
void Lzqj::identify(const std::string& identification) {
    if (identification.find("LZQJ", 1) != std::string::npos) {
        vers_ = lzqj::LZQJ;
    } else if (identification.find("ED", 1) != std::string::npos) {
        // vers_ outlives the session, so the type is logged on the change to ED2500 and not at
        // each later sign-on.
        if (vers_ == lzqj::LZQJ) toLog("Счетчик ED2500", tools::MSG_INFO);
        vers_ = lzqj::ED2500;
    } else {
        vers_ = lzqj::LZQJ;
        toLog("Счетчик прислал строку " + identification, tools::MSG_DEBUG);
        toLog("Предупреждение. Неизвестный тип счетчика. Будет использован протокол LZQJ.", tools::MSG_ERROR);
    }
}

bool Lzqj::HandShakeRemoute(int attempts) {
    if (link_.signedOn) return true;
    toLog("Begin handshake procedure...", tools::MSG_INFO);
    // An ED2500 needs time after the session it just ended.
    if (vers_ == lzqj::ED2500) tools::sleepSeconds(2);
    // Wake-up: NUL and DEL, which go on the line as 0x00 0xFF; not dumped,
    // a NUL has no place in a log line.
    unsigned char wakeUp[] = {0x00, 0xFF};
    if (connection) connection->send(sendPause, wakeUp, sizeof wakeUp);
    // A one-digit address is padded in place, "7" to "07", so later sign-ons find it already at
    // two digits.
    if (address.size() == 1) address = "0" + address;
    std::string identification;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        link_.send("/?" + address + "!\r\n");
        identification = ConvertStr8to7(link_.readString(kIdentificationWait, kIdentificationMax));
        link_.bufferToLog("<<", identification);
        // A short or empty answer counts as none: it uses up an attempt, and the request is sent
        // again.
        if (identification.size() < kShortestIdentification) continue;
        identify(identification);
        link_.signedOn = true;
        return true;
    }
    toLog("Error|, счетчик не отвечает " + identification, tools::MSG_ERROR);
    return false;
}

void Lzqj::sendCloseSession() {
    // Without an open session nothing is sent, so calling this twice does no harm.
    if (!link_.signedOn) return;
    link_.send(breakFrame());
    tools::sleepSeconds(1);
    link_.signedOn = false;
}

long Lzqj::getTime() {
    if (!optionSelect('1')) {
        toLog("Error|, Ошибка чтения даты/времени", tools::MSG_ERROR);
        return 0;
    }
    if (!sendCommand("R5", "0.9.2()")) {
        toLog("Error|, Ошибка чтения даты", tools::MSG_ERROR);
        return 0;
    }
    // The reply has one character before the register name, so in "0.9.2(s" the bracket is at
    // index 6, the season digit at 7 and the date at 8. The date is read first because BufToTime
    // needs its day.
    const long day = lzqj::BufToDate(link_.replyText(), 8, &season_);
    if (!sendCommand("R5", "0.9.1()")) {
        toLog("Error|, Ошибка чтения времени", tools::MSG_ERROR);
        return 0;
    }
    // The time's own season digit stands before it: "0.9.1(shhmmss)".
    const std::string time = link_.replyText();
    const long t = lzqj::BufToTime(time, 8, day, time.size() > 7 ? time[7] : ' ');
    sendCloseSession();
    if (t <= 0) toLog("Не могу получить время со счетчика.", tools::MSG_ERROR);
    else meterClock_.read(t, tools::now());
    return t;
}

namespace {

// Carries no detail: it only takes a failed step straight to the one handler in SetTime.
struct ClockWriteFailed {};

}  // namespace

void Lzqj::writeClockLzqj(long t) {
    const ClockFields fields = clockFields(t);
    const std::string pw = GetPW();
    // The password must be registered before P1 goes out, because sendCommand prints each command
    // and masks only what link_ knows as secret.
    link_.setSecret(pw);
    if (!sendCommand("P1", "(" + pw + ")")) {
        toLog("Ошибка. Пароль не принят!", tools::MSG_ERROR);
        throw ClockWriteFailed{};
    }
    const std::string season(1, season_);
    for (const std::string& data : {"0.9.2(" + season + fields.date + ")(" + pw + ")",
                                    "0.9.1(" + season + fields.time + ")(" + pw + ")"}) {
        // A reply alone is not enough: the meter must acknowledge each write. The date goes first,
        // and a refusal there keeps the time from being sent.
        if (!sendCommand("W5", data) || link_.lastReply() != IecReply::Ack) throw ClockWriteFailed{};
    }
    toLog("Новое время успешно установлено - " + tools::Converter::getDateTimeShortStr(t), tools::MSG_INFO);
}

void Lzqj::writeClockEd2500(long t) {
    const ClockFields fields = clockFields(t);
    // ED2500 takes date, time and season in a single command without a password: 15 March 2024
    // 10:15:30 in winter gives "C003(2403151015300000)".
    const std::string data = "C003(" + fields.date + fields.time + "000" + season_ + ")";
    if (sendCommand("W2", data) && link_.lastReply() == IecReply::Ack) {
        toLog("Новое время успешно установлено - " + tools::Converter::getDateTimeShortStr(t), tools::MSG_INFO);
    }
}

void Lzqj::SetTime() {
    try {
        if (!HandShakeRemoute(repeats)) throw ClockWriteFailed{};
        // The time is fixed before the option select, so the exchanges that follow eat into the
        // two seconds added.
        const long t = tools::now() + 2;
        if (!optionSelect('1')) throw ClockWriteFailed{};
        // vers_ can be relied on only after the handshake above, which may have just changed it.
        if (vers_ == lzqj::ED2500) {
            writeClockEd2500(t);
        } else {
            writeClockLzqj(t);
        }
    } catch (const ClockWriteFailed&) {
        toLog("Ошибка при выполнении синхронизации времени", tools::MSG_ERROR);
    }
}

}  // namespace protocol

/*
 * Opens a session with the meter, reads and sets its clock, and carries the framed exchanges that
 * the readers rest on. A call passes down through request and transfer: the frame is coded and
 * sent, then the reply is found among line noise, checked, unmasked and stripped of its header.
 * init clears the session, HandShakeRemoute obtains the version, key and interval that later reads
 * depend on, and getTime records the meter's clock for the readers. Failures on the line travel up
 * as exceptions, which the handshake, clock and close calls catch.
 */
#include "energo9.h"

#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "secretmask.h"
#include "utils.h"

namespace protocol {

namespace {

// kReadField and kSetClock go out masked with the session key; the other three are sent plain.
constexpr unsigned char kOpen = 0x03;
constexpr unsigned char kClose = 0x05;
constexpr unsigned char kReadField = 0x06;
constexpr unsigned char kReadClock = 0x07;
constexpr unsigned char kSetClock = 0x08;

// Noise the receiver skips while looking for a start byte.
constexpr int kMaxNoise = 512;

}  // namespace

// The set spans both generations: 0x16 and 0x21 take the older layouts, 0x24 and up the newer
// ones. The log prints the number in decimal, so 0x24 appears there as 36.
bool Energo9::supportedVersion(int version) {
    switch (version) {
    case 0x16: case 0x21: case 0x24: case 0x25: case 0x30: case 0x31: return true;
    default: return false;
    }
}

void Energo9::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder,
                   int pause, int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts);
    opened_ = false;
    // serialText was moved from just above, so the number has to come from serial.
    serialNumber_ = static_cast<std::uint32_t>(tools::Converter::GetInt32s(serial));
    idFiders_ = feeder;
    key_.reset();
    version_ = 0;
    energyScale_ = 0.001f;
    meterInterval_ = 30;
    meterClock_.reset();
}

// Gives -1 without a connection; callers take anything below 1 as no byte.
int Energo9::readByte(unsigned char& byte) {
    if (!connection) return -1;
    return connection->receive(readTimeout, &byte, 1);
}

Energo9::Bytes Energo9::receiveFrame() {
    unsigned char byte = 0;
    int noise = 0;
    do {
        // The start byte counts towards the limit too, so it must be among the first 512 bytes
        // received.
        if (readByte(byte) < 1 || ++noise > kMaxNoise) throw ks::KsError("No reply (code 21)");
    } while (byte != ks::kStart);
    Bytes frame{byte};
    if (readByte(byte) < 1) throw ks::KsError("No reply (code 21)");
    frame.push_back(byte);
    // N counts the data alone, so the command and the CRC add two: with N = 5 there are 7 bytes
    // still to come and 9 in all.
    std::size_t rest = static_cast<std::size_t>(frame[1]) + 2;
    for (std::size_t i = 0; i < rest; ++i) {
        if (readByte(byte) < 1) throw ks::KsError("Wrong length!");
        frame.push_back(byte);
    }
    if (!ks::crcMatches(frame)) throw ks::KsError("CRC error!");
    dump_.received(logger, logSource, ">> ", frame.data(), frame.size());
    return frame;
}

Energo9::Bytes Energo9::transfer(unsigned char command, const Bytes& data, bool masked) {
    if (!connection) throw ks::KsError("Connection object is null.");
    // N is a single byte, so data may hold at most 255 bytes. This plain copy serves the log;
    // codeFrame builds the frame that is sent.
    Bytes plain{ks::kStart, static_cast<unsigned char>(data.size()), command};
    plain.insert(plain.end(), data.begin(), data.end());
    tools::logHexDump(logger, logSource, "Send: ", plain.data(), plain.size());
    Bytes frame = ks::codeFrame(command, data, masked ? key_ : std::nullopt);
    connection->send(sendPause, frame.data(), static_cast<int>(frame.size()));
    tools::logHexDump(logger, logSource, "<< ", frame.data(), frame.size());
    dump_.sent(logger, frame.data(), frame.size(), tools::LineEcho::answerWithin(readTimeout));
    // The meter masks every reply once a key is held.
    Bytes reply = ks::decodeFrame(receiveFrame(), key_);
    tools::logHexDump(logger, logSource, "Receive: ", reply.data(), reply.size());
    return reply;
}

Energo9::Bytes Energo9::request(unsigned char command, const Bytes& data, bool masked) {
    Bytes reply = transfer(command, data, masked);
    return Bytes(reply.begin() + 3, reply.end());
}

Energo9::Bytes Energo9::readField(unsigned char field, int index) {
    // The index goes high byte first: slot 300 is sent as 1, 44.
    return request(kReadField, {field, static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)},
                   true);
}

bool Energo9::openSession() {
    Bytes data(8, 0);
    // The serial number fills the first four bytes, high byte first, and the rest stay zero:
    // 1000000 gives 00 0F 42 40 00 00 00 00.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<unsigned char>(serialNumber_ >> (24 - 8 * i));
    // Each try opens a new session: a key left by a failed try would garble its reply.
    key_.reset();
    Bytes reply = request(kOpen, data, false);
    if (reply.size() < 5) throw ks::KsError("Wrong length!");
    version_ = reply[0];
    key_ = ks::SessionKey{reply[1], reply[2], reply[3], reply[4]};
    toLog("Версия счетчика: " + std::to_string(version_), tools::MSG_INFO);
    // The version chooses the field of the interval, so it is checked first.
    if (!supportedVersion(version_)) return false;
    Bytes intervalField = readField(newer() ? 8 : 7, 0);
    // A zero interval is refused because the profile reader divides by it.
    if (intervalField.empty() || intervalField[0] == 0) throw ks::KsError("Wrong length!");
    meterInterval_ = intervalField[0];
    return true;
}

bool Energo9::HandShakeRemoute(int attempts) {
    if (opened_) return true;
    toLog("Begin handshake procedure...", tools::MSG_INFO);
    // An exception uses up one try and the loop goes on; an unsupported version ends the handshake
    // at once.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            if (!openSession()) {
                toLog("Версия счетчика " + std::to_string(version_) + " не поддерживается!", tools::MSG_ERROR);
                return false;
            }
            opened_ = true;
            sessionFlag = true;
            return true;
        } catch (const std::exception&) {
        }
    }
    toLog("Error|, счетчик не отвечает ", tools::MSG_ERROR);
    return false;
}

long Energo9::getTime() {
    try {
        if (!opened_) throw ks::KsError("No session");
        Bytes d = request(kReadClock, {}, false);
        // A garbled clock is no clock: fields out of range fail the read.
        if (d.size() < 8 || d[1] < 1 || d[1] > 31 || d[2] < 1 || d[2] > 12 || d[5] > 23 || d[6] > 59 || d[7] > 59) {
            throw ks::KsError("Wrong length!");
        }
        // The year's two bytes follow the generation's order: 2024 comes as E8 07 from a newer
        // meter and as 07 E8 from an older one.
        int year = newer() ? tools::Converter::GetUShortChecked(d.data(), d.size(), 3)
                           : tools::Converter::GetUShortBigEndianChecked(d.data(), d.size(), 3);
        std::tm fields{};
        fields.tm_mday = d[1];
        fields.tm_mon = d[2] - 1;
        fields.tm_year = year - 1900;
        fields.tm_hour = d[5];
        fields.tm_min = d[6];
        fields.tm_sec = d[7];
        // The meter sends no season: an hour the autumn change repeats is
        // the showing nearer the concentrator's clock.
        const long reference = tools::now();
        const long meterTime = tools::localMomentOf(fields, tools::ClockTimeEvidence::nearest(reference));
        // Keeps the meter's time together with the host moment it was read at; the readers take
        // their present moment and day starts from here.
        meterClock_.read(meterTime, reference);
        return meterTime;
    } catch (const std::exception&) {
        toLog("Не могу получить время со счетчика.", tools::MSG_ERROR);
        return 0;
    }
}

void Energo9::SetTime() {
    try {
        std::time_t now = tools::now();
        std::tm local{};
        localtime_r(&now, &local);
        int year = local.tm_year + 1900;
        auto hi = static_cast<unsigned char>(year >> 8);
        auto lo = static_cast<unsigned char>(year & 0xFF);
        // The weekday is counted from Monday as 0, so tm_wday 0 (Sunday) becomes 6 and 1 becomes
        // 0. The fields stand in the order getTime reads them.
        Bytes data{static_cast<unsigned char>((local.tm_wday + 6) % 7), static_cast<unsigned char>(local.tm_mday),
                   static_cast<unsigned char>(local.tm_mon + 1), newer() ? lo : hi, newer() ? hi : lo,
                   static_cast<unsigned char>(local.tm_hour), static_cast<unsigned char>(local.tm_min),
                   static_cast<unsigned char>(local.tm_sec)};
        Bytes reply = transfer(kSetClock, data, true);
        // The result is in the reply's command byte, and zero alone counts as success. A refusal
        // and a failed exchange both end at the error line below.
        if (reply[2] == 0) {
            toLog("Новое время успешно установлено - " + tools::Converter::getDateTimeShortStr(now),
                  tools::MSG_INFO);
            return;
        }
    } catch (const std::exception&) {
    }
    toLog("Ошибка при выполнении синхронизации времени", tools::MSG_ERROR);
}

void Energo9::CloseSession() {
    try {
        // transfer throws when there is no reply or no connection; the visit is ending, so the
        // failure stops here.
        transfer(kClose, {}, false);
    } catch (const std::exception&) {
    }
}

long Energo9::AddMonths(long t, int months) { return tools::localTimeMonthsAfter(t, months); }

}  // namespace protocol

/*
 * Runs the exchanges that the readers build on: a frame from epqsframe goes out, and readData
 * keeps what follows the length byte of the reply, so reply offsets here count from the byte after
 * it. init has to come first, since the exchanges use the connection, serial and session settings
 * it stores. getTime reads the clock with repeats and hands it to meterClock_. SetTime resolves
 * both secrets, takes the drift from getTime and passes it to correct, which performs a challenge
 * and answer in two exchanges. The protected helpers serve the derived drivers.
 */
#include "epqsdriver.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "des.h"
#include "pluginsettings.h"
#include "utils.h"

namespace protocol {

const char* const kEpqsDefaultKeySetting = "epqs_default_key";
const char* const kEpqsConstantSetting = "epqs_correction_constant";
const char* const kEpqsSentinelSetting = "epqs_default_password";

namespace {

constexpr unsigned char kClockCommand = 0x90;
constexpr int kClockReplyMax = 70;
// The packed time takes four bytes from offset 8, so a usable reply holds at least 8 + 4 = 12.
constexpr int kClockReplyNeeded = 12;
constexpr std::size_t kPackedTimeAt = 8;
// correctionFrame sends the seconds as one signed byte, so a limit above 127 would turn into the
// wrong sign.
constexpr int kCorrectionLimit = 50;
constexpr int kCorrectionReplyMax = 30;
// readData keeps at most max - 1 bytes, so with a maximum of 30 this asks for all 29.
constexpr int kCorrectionReplyNeeded = 29;
constexpr int kAnswerReplyMax = 27;
constexpr int kAnswerReplyNeeded = 10;
constexpr std::size_t kResultAt = 7;
constexpr unsigned char kAccepted = 6;
constexpr unsigned char kDataRefused = 0x0A;
constexpr unsigned char kPasswordRefused = 0x0B;
constexpr std::size_t kKeySize = 8;

const char* const kCorrectionFailed = "Ошибка коррекции времени ";

// A block setting of 16 hexadecimal digits; none when unset or malformed.
std::optional<epqs::Block> blockSetting(const char* key) {
    const std::string text = tools::pluginSetting(key, "");
    const bool hex = text.size() == 2 * kKeySize &&
                     std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!hex) return std::nullopt;
    std::string upper = text;
    // Digits typed in either case give the same block.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::vector<unsigned char> bytes = tools::Converter::parseHexStr(upper, static_cast<int>(kKeySize));
    epqs::Block block{};
    // The copy has no bound of its own: it relies on the count passed to parseHexStr to stay
    // within the block.
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

// Names the setting but not its value, so a malformed key does not end up in the log.
std::string missingSetting(const char* key) {
    return std::string("Time correction needs the setting ") + key +
           " in Plugins.conf (16 hexadecimal digits); the meter clock is left as it is";
}

template <std::size_t N>
void wipe(std::array<unsigned char, N>& secret) {
    std::fill(secret.begin(), secret.end(), 0);
}

}  // namespace

void EpqsDriver::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder, int pause,
                     int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    // start goes before pause here, unlike in init's own parameter list; the numbers convert
    // silently, so a swap would still compile.
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts);
    idFiders_ = feeder;
    // A reading from an earlier visit must not carry over when the object is set up again.
    meterClock_.reset();
}

int EpqsDriver::sendCommand(unsigned char command, unsigned char p1, unsigned char p2) {
    if (!connection) return 0;
    epqs::Bytes frame = epqs::requestFrame(epqs::meterAddress(serial), command, p1, p2);
    tools::logHexDump(dumpLogger(), logSource, ">> ", frame.data(), frame.size());
    dump_.sent(dumpLogger(), frame.data(), frame.size(), tools::LineEcho::answerWithin(readTimeout));
    try {
        return connection->send(sendPause, frame.data(), static_cast<int>(frame.size()));
    } catch (int) {
        // An int thrown by the connection counts as a request that did not go out, so callers only
        // test for a positive result.
        return 0;
    }
}

int EpqsDriver::readData(int timeout, epqs::Bytes& reply, int max) {
    reply.clear();
    if (!connection) return -1;
    try {
        unsigned char byte = 0;
        int got = connection->receive(timeout, &byte, 1);
        if (got <= 0) return got;
        // The length byte counts itself: a length of 14 means 13 more bytes. A length of 0 or 1
        // reads nothing further and gives 0.
        const int length = byte;
        int count = 0;
        for (int i = 0; i < length - 1; ++i) {
            got = connection->receive(timeout, &byte, 1);
            if (got <= 0) {
                if (got == -2) std::cout << "TIMEOUT !!!" << std::endl;
                // The kept part of a longer reply is whole; a reply cut short is not.
                if (count < max - 1) {
                    dumpReceived(reply);
                    return got;
                }
                break;
            }
            // The bytes beyond max - 1 are read and dropped, so they cannot pass for the next reply.
            if (count < max - 1) {
                reply.push_back(byte);
                ++count;
            }
        }
        dumpReceived(reply);
        return count;
    } catch (int) {
        return -1;
    }
}

void EpqsDriver::dumpReceived(const epqs::Bytes& reply) {
    dump_.received(dumpLogger(), logSource, "<< ", reply.data(), reply.size());
}

bool EpqsDriver::sendRepeated(unsigned char command, unsigned char p1, unsigned char p2) {
    // Stops at the first request that goes out; waiting for the reply is left to the caller. With
    // repeats at 0 nothing is sent and the result is false.
    for (int attempt = 0; attempt < repeats; ++attempt) {
        if (sendCommand(command, p1, p2) > 0) return true;
    }
    return false;
}

int EpqsDriver::readCovering(epqs::Bytes& reply, int max, std::size_t needed) {
    const int received = readData(readTimeout, reply, max);
    if (received < 1) return received;
    // A whole but short reply becomes 0, so after a positive result the caller may index the first
    // needed bytes.
    return reply.size() < needed ? 0 : received;
}

long EpqsDriver::packedTime(const epqs::Bytes& reply, std::size_t at, const tools::ClockTimeEvidence& evidence) {
    if (reply.size() < at + 4) return 0;
    return tools::Converter::decodeIntToDateTime(tools::Converter::GetInt32(reply.data(), static_cast<int>(at)),
                                                 evidence);
}

int EpqsDriver::profileDays(long now, long& from) const {
    constexpr long kMostDays = 255;
    long days = tools::localDaysBetween(from, now);
    // Only a gap beyond 255 days falls back to depth. With depth 30, 300 days become 30 while 40
    // stay 40, and in both cases from moves back 60 seconds.
    if (days > kMostDays) days = depth;
    if (days >= depth) from -= 60;
    // Also caps a depth setting above 255; a negative count passes through unchanged.
    return static_cast<int>(std::min(days, kMostDays));
}

DGR EpqsDriver::profileRecord(long t, int minutes, int dr, double kw) {
    const std::time_t time = t;
    std::tm parts{};
    localtime_r(&time, &parts);
    DGR record;
    record.idFiders = idFiders_;
    record.DT = static_cast<int32_t>(t);
    // Intervals are numbered from 1 by local time: with minutes at 30, 13:30 gives 810 / 30 + 1 =
    // 28. minutes must not be 0.
    record.Ind = (parts.tm_hour * 60 + parts.tm_min) / minutes + 1;
    record.Dr = dr;
    record.VAL = static_cast<float>(kw);
    record.rcode = 100;
    record.VAL_POKAZ = 0;
    if (sessionFlag) {
        char text[32] = {};
        ctime_r(&time, text);
        toLog("d_gr. Inserting. Ind : " + std::to_string(record.Ind) + " Dr : " + std::to_string(record.Dr) +
                  " Val : " + tools::Converter::ToString(record.VAL) +
                  " ValPokaz: " + tools::Converter::ToString(record.VAL_POKAZ) + " DT: " + text,
              tools::MSG_INFO);
    }
    return record;
}

long EpqsDriver::getTime() {
    for (int attempt = 1; attempt <= repeats; ++attempt) {
        if (sendCommand(kClockCommand, 0, 0) <= 0) {
            toLog("Meter not answer ... try once again", tools::MSG_ERROR);
            continue;
        }
        epqs::Bytes reply;
        if (readData(readTimeout, reply, kClockReplyMax) >= kClockReplyNeeded) {
            // No season is sent: of a repeated hour, the showing nearer the concentrator's clock.
            const long reference = tools::now();
            const long t = packedTime(reply, kPackedTimeAt, tools::ClockTimeEvidence::nearest(reference));
            if (t == 0) toLog("Can not convert date-time from EPQS", tools::MSG_FATAL);
            else meterClock_.read(t, reference);
            // A time that cannot be decoded also returns at once, as 0: the repeats cover failed
            // sends and short replies, not the content.
            return t;
        }
        if (attempt < repeats) {
            toLog("Meter not answer ... try once again ...", tools::MSG_ERROR);
        } else {
            toLog("Meter not answer after all attempts", tools::MSG_FATAL);
        }
    }
    return 0;
}

std::optional<epqs::Block> EpqsDriver::PwdToArray(const std::string& password) {
    if (password.empty() || password == tools::pluginSetting(kEpqsSentinelSetting, "5173")) {
        return blockSetting(kEpqsDefaultKeySetting);
    }
    epqs::Block key;
    // The characters themselves become the key bytes, unlike the settings, which are parsed as
    // hexadecimal: "1234" gives the character codes of "12340000".
    key.fill('0');
    std::copy_n(password.begin(), std::min(password.size(), kKeySize), key.begin());
    return key;
}

double EpqsDriver::pow(int base, int exp) {
    double result = 1;
    // The sign of exp chooses between multiplying and dividing: base 10 with exp -2 gives about
    // 0.01, and exp 0 leaves 1.
    for (int i = 0; i < std::abs(exp); ++i) result = exp > 0 ? result * base : result / base;
    return result;
}

void EpqsDriver::SetTime() {
    // Both secrets are checked before anything goes to the meter.
    std::optional<epqs::Block> constant = blockSetting(kEpqsConstantSetting);
    std::optional<epqs::Block> key = PwdToArray(password);
    if (!constant || !key) {
        toLog(missingSetting(!constant ? kEpqsConstantSetting : kEpqsDefaultKeySetting), tools::MSG_ERROR);
        toLog(kCorrectionFailed, tools::MSG_ERROR);
        return;
    }
    const long meterTime = getTime();
    // Stays true when the clocks already agree: no correction is sent and no failure is logged.
    bool done = true;
    if (meterTime == 0) {
        done = false;
    } else if (const long difference = tools::now() - meterTime; difference != 0) {
        // A positive value moves a slow meter forward. A meter 120 s behind gets +50 and keeps the
        // other 70 s; one that is 7 s ahead gets -7.
        const int seconds = static_cast<int>(std::min<long>(std::labs(difference), kCorrectionLimit));
        done = correct(*key, *constant, difference < 0 ? -seconds : seconds);
    }
    // correct uses both blocks by reference, so they can be cleared only after it has returned.
    wipe(*key);
    wipe(*constant);
    if (!done) toLog(kCorrectionFailed, tools::MSG_ERROR);
}

// The first exchange sends the constant with the seconds and brings back the challenge; the second
// sends the answer and brings back the result code. The meter's acceptance code alone gives true.
bool EpqsDriver::correct(const epqs::Block& key, const epqs::Block& constant, int seconds) {
    if (!connection) return false;
    const epqs::Address address = epqs::meterAddress(serial);
    // Neither request is dumped: they carry the constant and the answer.
    epqs::Bytes request = epqs::correctionFrame(address, constant, seconds);
    const int sent = connection->send(sendPause, request.data(), static_cast<int>(request.size()));
    // Takes the sent bytes and the position of the constant, so it has to run before the request
    // is zeroed.
    dump_.sent(dumpLogger(), request.data(), request.size(), tools::LineEcho::answerWithin(readTimeout),
               {epqs::kConstantAt, constant.size()});
    std::fill(request.begin(), request.end(), 0);
    epqs::Bytes reply;
    // Tested after the zeroing, so that a failed send clears the request as well.
    if (sent <= 0 || readData(readTimeout, reply, kCorrectionReplyMax) < kCorrectionReplyNeeded) return false;

    epqs::Block answer{};
    // answer first holds the challenge, which desBlock then transforms in place.
    std::copy_n(reply.begin() + epqs::kChallengeAt, answer.size(), answer.begin());
    desBlock(key.data(), answer.data(), true);
    request = epqs::answerFrame(address, answer);
    wipe(answer);
    const int answered = connection->send(sendPause, request.data(), static_cast<int>(request.size()));
    dump_.sent(dumpLogger(), request.data(), request.size(), tools::LineEcho::answerWithin(readTimeout),
               {epqs::kAnswerAt, answer.size()});
    std::fill(request.begin(), request.end(), 0);
    if (answered <= 0 || readData(readTimeout, reply, kAnswerReplyMax) < kAnswerReplyNeeded) return false;

    // Offset 7 lies within the ten bytes required above. A code not listed returns false without
    // its own message, and SetTime logs the general failure.
    switch (reply[kResultAt]) {
        case kAccepted:
            toLog("Коррекция времени прошла успешно!", tools::MSG_INFO);
            return true;
        case kPasswordRefused:
            toLog("Error| Неверный пароль для коррекции времени", tools::MSG_ERROR);
            return false;
        case kDataRefused:
            toLog("Error| Неверные данные для коррекции времени", tools::MSG_ERROR);
            return false;
        default:
            return false;
    }
}

}  // namespace protocol

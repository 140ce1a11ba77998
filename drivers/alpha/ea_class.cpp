/*
 * Talks to an Alpha meter over the lent connection: frames go out through sendFrame, replies come
 * back byte by byte through readData, and a reply is accepted once its CRC holds. ReadClass logs
 * on through HandShakeRemoute, gathers the packets with readPackets and keeps the bytes in
 * classes_. Later calls work from that copy: storedClass and heldOrRead give it out, and SetTime
 * takes the meter's date from it. So the clock class must have been read, as getTime does, before
 * SetTime can send a time.
 */
#include "ea_class.h"

#include <ctime>
#include <exception>

#include "alpharecords.h"
#include "clock/clock.h"
#include "pluginsettings.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr SessionDefaults kAlphaDefaults{1, 60, 30, 5000, 700, 15};
constexpr int kPasswordPause = 250;
constexpr int kPacketHead = 5;
// The meter's time stands in class 9 from byte 27. getTime and SetTime decode it with the same
// pair, so the two must stay in step.
constexpr int kClock = 9;
constexpr int kClockOffset = 27;

// Lets storedClass return a reference when no copy is held, so it has to outlive the call.
const AlphaBytes kNoClass;

}  // namespace

void AlphaClassLink::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder,
                          int pause, int timeout, int spare, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, spare, days, minutes, attempts,
                         kAlphaDefaults);
    // Taken from serial, as serialText has been moved from by now. A serial of 01234567 gives 67;
    // one shorter than two characters is used whole.
    address = serial.size() >= 2 ? serial.substr(serial.size() - 2) : serial;
    password = tools::pluginSetting("alpha_password", "5173");
    loggedOn_ = false;
    idFiders_ = feeder;
    meterClock_.reset();
}

int AlphaClassLink::readData(int timeout, unsigned char* buf, int n, int start, tools::DumpMask mask) {
    if (!connection) return -1;
    int stored = 0;
    while (stored < n) {
        unsigned char byte = 0;
        if (connection->receive(timeout, &byte, 1) < 1) break;
        // Dropped bytes are not counted in stored, so n bytes are still awaited from the start
        // byte on. Once one byte is stored, a later byte equal to start is plain data.
        if (stored == 0 && start >= 0 && byte != start) continue;
        buf[stored++] = byte;
    }
    dump_.received(logger, logSource, "<< ", buf, static_cast<std::size_t>(stored), mask);
    return stored;
}

void AlphaClassLink::sendFrame(const AlphaBytes& frame, int pause, tools::DumpMask mask) {
    if (!connection) return;
    AlphaBytes copy = frame;
    connection->send(pause, copy.data(), static_cast<int>(copy.size()));
    tools::logHexDump(logger, logSource, ">> ", frame.data(), frame.size(), mask);
    dump_.sent(logger, frame.data(), frame.size(), tools::LineEcho::answerWithin(readTimeout), mask);
}

// The reference points into classes_ and dangles once that class is read again or CleanClasses
// runs; reads of other classes leave it valid.
const AlphaBytes& AlphaClassLink::storedClass(int classNumber) const {
    auto found = classes_.find(classNumber);
    return found == classes_.end() ? kNoClass : found->second;
}

// An empty copy counts as none, so a class that failed before is asked for again at the next call.
const AlphaBytes& AlphaClassLink::heldOrRead(int classNumber) {
    if (storedClass(classNumber).empty()) ReadClass(classNumber, 0, 0);
    return storedClass(classNumber);
}

AlphaBytes AlphaClassLink::ReadClass(int classNumber, int offset, int length, bool reread) {
    if (!reread) return storedClass(classNumber);
    // The old copy goes before the exchange, so a failed read leaves nothing stale for storedClass
    // to hand out.
    classes_.erase(classNumber);
    AlphaBytes result;
    try {
        if (!HandShakeRemoute(repeats) || !loggedOn_) return {};
        sendFrame(classReadRequest(offset, length, classNumber), sendPause);
        bool whole = false;
        try {
            whole = readPackets(result);
        } catch (const std::exception&) {
            // A broken-off profile still holds its whole days.
            whole = classNumber == 17;
        }
        if (!whole) return {};
    } catch (const std::exception&) {
        return {};
    }
    // Kept under the class number alone, so a read with another offset or length replaces the copy
    // held before.
    classes_[classNumber] = result;
    return result;
}

// A packet is a five-byte head, its data and two CRC bytes. In the last head byte the low seven
// bits are the data count and the top bit marks the final packet: 0x83 means three data bytes, ten
// bytes in all, and no more to come. A head whose third byte is not 0 is a status reply with one
// further byte.
bool AlphaClassLink::readPackets(AlphaBytes& result) {
    for (int packet = 0; packet < kMaxClassPackets; ++packet) {
        unsigned char buf[kPacketHead + 0x7F + 2] = {};
        int got = readData(readTimeout, buf, kPacketHead);
        // Without a connection readData gives -1, which must not reach CheckCRCABB as a length.
        if (got < 0) got = 0;
        bool data = got == kPacketHead && buf[2] == 0;
        int body = data ? (buf[4] & 0x7F) + 2 : 1;
        if (got == kPacketHead) {
            int more = readData(readTimeout, buf + kPacketHead, body);
            if (more > 0) got += more;
        }
        if (!CheckCRCABB(buf, got)) {
            log("Error reading class - incorrect CRC!", tools::MSG_ERROR);
            return false;
        }
        if (!data) return false;
        bool last = (buf[4] & 0x80) != 0;
        int count = buf[4] & 0x7F;
        // A packet cut short could still pass the CRC by chance; its missing bytes would be added
        // as zeros.
        if (got != kPacketHead + count + 2) return false;
        if (!last) sendFrame(continueRequest(), sendPause);
        result.insert(result.end(), buf + kPacketHead, buf + kPacketHead + count);
        if (last) return true;
    }
    // Ends the exchange with a meter that never marks a last packet, after 4096 packets or at most
    // 520192 data bytes.
    log("Error reading class - too many packets", tools::MSG_ERROR);
    return false;
}

// The meter's identification reply carries four key bytes, which are mixed with the password
// before it is sent. Identification is retried up to attempts times; the password goes out once,
// so a wrong one is not repeated here.
bool AlphaClassLink::sendIdentificationAndPassword(int attempts, const AlphaBytes& afterPassword) {
    log("Begin handshake procedure...", tools::MSG_INFO);
    unsigned char node = static_cast<unsigned char>(tools::Converter::GetInt32s(address) & 0xFF);
    unsigned char ident[kIdentReplySize] = {};
    bool identified = false;
    for (int attempt = 0; attempt < attempts && !identified; ++attempt) {
        sendFrame(functionFrame(kFnIdentify, {node}), sendPause);
        // Waiting for the start byte skips line noise before the reply, and the mask keeps the key
        // out of the dump.
        int got = readData(secondTimeout, ident, kIdentReplySize, kAlphaStart, {kIdentKeyOffset, 4});
        identified = got == kIdentReplySize && ident[0] == kAlphaStart && CheckCRCABB(ident, got);
    }
    if (!identified) {
        log("Error, meter does not answer", tools::MSG_ERROR);
        return false;
    }
    std::array<unsigned char, 4> p = Password(password);
    // The two halves of the password bytes are swapped, then the key follows: a, b, c, d becomes
    // c, d, a, b.
    unsigned char in8[8] = {p[2], p[3], p[0], p[1], ident[9], ident[10], ident[11], ident[12]};
    std::array<unsigned char, 4> scrambled = EncryptedPassword(in8);
    sendFrame(functionFrame(kFnPassword, AlphaBytes(scrambled.begin(), scrambled.end())), kPasswordPause,
              {5, 4});
    // Goes out before the reply to the password is read, so the reply read below comes after both
    // frames.
    if (!afterPassword.empty()) sendFrame(afterPassword, kPasswordPause);

    unsigned char reply[kShortReplySize] = {};
    int got = readData(readTimeout, reply, kShortReplySize);
    if (got <= 0) {
        log("Error while sending password - not answer (readlen=0)", tools::MSG_ERROR);
        return false;
    }
    // The status is looked at before the CRC, and in a full-length reply only. A shorter one falls
    // through to the CRC check; the order changes the logged text, not the outcome.
    if (got == kShortReplySize && reply[2] == 6) {
        log("Incorrect password", tools::MSG_ERROR);
        return false;
    }
    if (got == kShortReplySize && reply[2] != 0) {
        log("Error while sending password", tools::MSG_ERROR);
        return false;
    }
    if (!CheckCRCABB(reply, got)) {
        log("Error, incorrect CRC", tools::MSG_ERROR);
        return false;
    }
    return true;
}

bool AlphaClassLink::sendF2() {
    sendFrame(functionFrame(kFnF2, {200}), sendPause);
    unsigned char reply[kShortReplySize] = {};
    int got = readData(readTimeout, reply, kShortReplySize);
    return got == kShortReplySize && CheckCRCABB(reply, got) && reply[2] == 0;
}

// Rows carry the start of their interval and its 1-based number in the local day. With 30 minutes,
// an end at 10:30 gives DT 10:00 and Ind 600 / 30 + 1 = 21; an end at midnight gives 23:30 of the
// day before and Ind 48.
DGR AlphaClassLink::profileValue(long intervalEnd, int dr, double value, int status) {
    // Guards the divisions below; the 30 stays in the member for later calls.
    if (interval <= 0) interval = 30;
    DGR g;
    g.idFiders = idFiders_;
    g.DT = static_cast<int32_t>(intervalEnd - interval * 60L);
    std::time_t raw = g.DT;
    std::tm tm{};
    localtime_r(&raw, &tm);
    g.Ind = (tm.tm_hour * 60 + tm.tm_min) / interval + 1;
    g.Dr = dr;
    g.VAL = static_cast<float>(value);
    g.rcode = status;
    g.VAL_POKAZ = 0;
    if (tools::dumpsWanted(logger)) {
        log("d_gr. Inserting. IDFiders : " + std::to_string(g.idFiders) + " Ind : " + std::to_string(g.Ind) +
                " Dr : " + std::to_string(g.Dr) + " Val : " + tools::Converter::ToString(g.VAL) +
                " DT: " + tools::Converter::getDateTimeShortStr(g.DT),
            tools::MSG_DEBUG);
    }
    return g;
}

long AlphaClassLink::getTime() {
    AlphaBytes clock = ReadClass(kClock, 0, 0);
    const long meterTime = clock.empty() ? 0 : DCBToDateTime(clock, kClockOffset, 6);
    // A failed read returns 0 and leaves meterClock_ as it was.
    if (meterTime != 0) meterClock_.read(meterTime, tools::now());
    return meterTime;
}

void AlphaClassLink::SetTime() {
    try {
        HandShakeRemoute(repeats);
        if (!loggedOn_) return;
        // No fresh read is made: with no clock class held this gives 0 and nothing is sent.
        long meterTime = DCBToDateTime(storedClass(kClock), kClockOffset, 6);
        if (meterTime == 0) return;
        long t = tools::now() + 2;
        log("SetTime: old meterTime = " + tools::Converter::getDateTimeShortStr(meterTime) +
                ", new meterTime = " + tools::Converter::getDateTimeShortStr(t),
            tools::MSG_INFO);
        // Only the time of day can be sent: across midnight the meter's date
        // would stay behind and its clock jump by a day.
        if (tools::Converter::EmptyTime(meterTime) != tools::Converter::EmptyTime(t)) {
            log("SetTime skipped: the meter's date differs from the new time's date", tools::MSG_WARNING);
            return;
        }
        std::time_t raw = t;
        std::tm tm{};
        localtime_r(&raw, &tm);
        // Packed decimal digits: 14:05:09 goes out as 0x14, 0x05, 0x09.
        AlphaBytes hms{static_cast<unsigned char>(ByteToBCD(tm.tm_hour)),
                       static_cast<unsigned char>(ByteToBCD(tm.tm_min)),
                       static_cast<unsigned char>(ByteToBCD(tm.tm_sec))};
        sendFrame(functionFrame(kFnSetTime, hms), sendPause);
        unsigned char reply[kShortReplySize] = {};
        int got = readData(readTimeout, reply, kShortReplySize, kAlphaStart);
        if (got != kShortReplySize || !CheckCRCABB(reply, got)) {
            log("SetTime error: Incorrect CRC", tools::MSG_ERROR);
        } else if (reply[2] != 0) {
            log("SetTime error: the meter refused, status " + tools::Converter::ToString(int(reply[2])),
                tools::MSG_ERROR);
        } else {
            log("SetTime is OK", tools::MSG_INFO);
        }
    } catch (const std::exception& e) {
        log(std::string("Error set time to meter:") + e.what(), tools::MSG_ERROR);
    }
}

}  // namespace protocol

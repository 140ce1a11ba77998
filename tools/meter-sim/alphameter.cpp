/*
 * Plays the meter's side of the Alpha protocol on a byte stream. Bytes handed to receive gather in
 * pending_, are cut into frames, checked by CRC and passed to answer; spoil then applies an armed
 * fault to the reply. A client has to be identified and then log on before class data is served. A
 * class request fills outgoing_, and continue frames drain it packet by packet. The private
 * methods count on receive holding mutex_.
 */
#include "alphameter.h"

#include <algorithm>
#include <ctime>

#include "clock/clock.h"
#include "simbytes.h"

namespace metersim {

namespace {

void putTime(AlphaData& out, std::size_t at, long t, int fields) {
    std::time_t raw = t;
    std::tm tm{};
    localtime_r(&raw, &tm);
    int values[] = {tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    // The class may be shorter than its clock field, or empty; it grows with zeros so that the
    // writes below stay inside it.
    if (out.size() < at + fields) out.resize(at + fields, 0);
    for (int i = 0; i < fields; ++i) out[at + i] = bcd(values[i]);
}

void appendCrc(AlphaData& frame) {
    unsigned short c = AlphaEngine::crc(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(c >> 8));
    frame.push_back(static_cast<unsigned char>(c));
}

// Length of the frame that starts the buffer: 0 while incomplete, -1 for a byte that starts none.
int frameLength(const AlphaData& b) {
    if (b.empty()) return 0;
    if (b[0] == 0x0D) return 1;
    if (b[0] != kStx) return -1;
    if (b.size() < 2) return 0;
    switch (b[1]) {
        // Five header bytes, b[4] data bytes and two CRC bytes: identification with one data byte
        // is 8 bytes long.
        case 0x18: return b.size() < 5 ? 0 : b[4] + 7;
        case 0x05: return 10;
        case 0x81: return 4;
        case 0x1C: return 10;
        default: return -1;
    }
}

}  // namespace

unsigned short AlphaEngine::crc(const unsigned char* data, std::size_t count) {
    unsigned short c = 0;
    for (std::size_t i = 0; i < count; ++i) {
        c ^= static_cast<unsigned short>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000) ? static_cast<unsigned short>((c << 1) ^ 0x1021) : c << 1;
    }
    return c;
}

AlphaEngine::AlphaEngine(AlphaMeterData data) : data_(std::move(data)) {}

std::vector<std::string> AlphaEngine::faultKinds() const { return {"corrupt-crc", "silence", "refuse", "busy"}; }

bool AlphaEngine::injectFault(const std::string& kind, int frameNumber, int count) {
    std::vector<std::string> kinds = faultKinds();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Replies count from 0 over the engine's life: frameNumber 3 and count 2 spoil replies 3 and
    // 4. A later call for the same number replaces the kind.
    for (int i = 0; i < count; ++i) faults_[frameNumber + i] = kind;
    return true;
}

int AlphaEngine::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<std::vector<unsigned char>> AlphaEngine::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<int> AlphaEngine::timesSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timesSet_;
}

std::vector<unsigned char> AlphaEngine::receive(const unsigned char* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(pending_.end(), data, data + count);
    AlphaData out;
    for (;;) {
        int length = frameLength(pending_);
        if (length < 0) {
            pending_.erase(pending_.begin());
            continue;
        }
        if (length == 0 || pending_.size() < static_cast<std::size_t>(length)) break;
        AlphaData frame(pending_.begin(), pending_.begin() + length);
        pending_.erase(pending_.begin(), pending_.begin() + length);
        if (length == 1) continue;  // the carriage return after the password
        if (crc(frame.data(), frame.size() - 2) != ((frame[length - 2] << 8) | frame[length - 1])) continue;
        received_.push_back(frame);
        AlphaData reply = answer(frame);
        // Silence from answer takes no reply number, so it does not shift the armed faults.
        if (reply.empty()) continue;
        reply = spoil(reply);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    return out;
}

AlphaData AlphaEngine::spoil(AlphaData reply) {
    // answer has already run, so its effects stay whatever the fault: a packet lost to silence has
    // left outgoing_, and its number is used up.
    auto fault = faults_.find(sent_++);
    if (fault == faults_.end()) return reply;
    if (fault->second == "silence") return {};
    if (fault->second == "corrupt-crc") reply.back() ^= 0x5A;
    if (fault->second == "refuse" || fault->second == "busy") {
        AlphaData refusal{kStx, 0, static_cast<unsigned char>(fault->second == "busy" ? 0x0C : 0x04), 0};
        appendCrc(refusal);
        return refusal;
    }
    return reply;
}

AlphaData AlphaEngine::shortReply(unsigned char status) const {
    AlphaData r{kStx, 0, status, 0};
    appendCrc(r);
    return r;
}

bool AlphaEngine::passwordMatches(const unsigned char* scrambled) const {
    std::string digits = data_.password.substr(0, 8);
    // Short passwords are padded on the left to eight digits, and pair packs two digits as BCD:
    // 12345678 gives p = 0x34127856.
    digits.insert(0, 8 - digits.size(), '0');
    auto pair = [&](int i) { return static_cast<unsigned>((digits[i] - '0') * 16 + (digits[i + 1] - '0')); };
    // The password as the meter holds it, digit pairs in the order the scramble takes them.
    unsigned p = (pair(2) << 24) | (pair(0) << 16) | (pair(6) << 8) | pair(4);
    unsigned k = ((unsigned(data_.key[0]) << 24) | (data_.key[1] << 16) | (data_.key[2] << 8) | data_.key[3]) +
                 0xAB41u;
    // 1 to 16 steps, from the low four bits of the byte sum: a sum of 0xED gives 13 + 1 = 14.
    int steps = static_cast<int>(((k >> 24) + ((k >> 16) & 0xFF) + ((k >> 8) & 0xFF) + (k & 0xFF)) & 0x0F) + 1;
    unsigned carry = 0;
    for (int i = 0; i < steps; ++i) {
        unsigned top = k >> 31;
        // The bit shifted out returns one step later, as in a 33-bit rotation: 0x80000001 becomes
        // 2, then 5.
        k = (k << 1) | carry;
        carry = top;
        p ^= k;
    }
    unsigned sent = (unsigned(scrambled[0]) << 24) | (scrambled[1] << 16) | (scrambled[2] << 8) | scrambled[3];
    return sent == p;
}

AlphaData AlphaEngine::answer(const AlphaData& f) {
    if (f[1] == 0x18) {
        unsigned char fn = f[2];
        if (fn == 6) {
            if (f[4] != 1 || f[5] != data_.node) return {};
            identified_ = true;
            AlphaData r{kStx, 0, 0, 0, 0, 0, 0, 0, 0, data_.key[0], data_.key[1], data_.key[2], data_.key[3]};
            appendCrc(r);
            return r;
        }
        if (fn == 1) {
            // The length test comes before passwordMatches, which reads four bytes. A failed
            // attempt also ends an earlier logon.
            loggedOn_ = identified_ && f[4] == 4 && passwordMatches(&f[5]);
            return shortReply(loggedOn_ ? 0 : 6);
        }
        if (fn == 0xF2) return shortReply(loggedOn_ ? 0 : 4);
        if (fn == 2 && loggedOn_ && f[4] == 3) {
            // The time is only recorded, 12:30:15 as 45015; the clock in class 9 does not move.
            timesSet_.push_back(fromBcd(f[5]) * 3600 + fromBcd(f[6]) * 60 + fromBcd(f[7]));
            return shortReply(0);
        }
        return shortReply(4);
    }
    if (f[1] == 0x05) {
        // Class 9 is served even without an entry, because classData creates it and putTime sizes
        // it.
        if (!loggedOn_ || (!data_.classes.count(f[7]) && f[7] != 9)) return shortReply(4);
        outgoing_ = classData(f[7], (f[3] << 8) | f[4]);
        return nextPacket();
    }
    if (f[1] == 0x81) return outgoing_.empty() ? AlphaData{} : nextPacket();
    // Instrumentation request: quantity f[5], phase f[6].
    auto found = data_.instruments.find(f[5] * 256 + f[6]);
    if (found == data_.instruments.end()) return {kStx, 0, 0x0B};
    return found->second;
}

AlphaData AlphaEngine::classData(int classNumber, int offset) {
    AlphaData c = data_.classes[classNumber];
    if (classNumber == 9) putTime(c, 27, tools::now() + data_.clockOffset, 6);
    if (classNumber == 12 && data_.dailyRing) return eaDailyRing(tools::now() + data_.clockOffset);
    if (classNumber != 17 || offset == 0) return c;
    if (data_.eaLayout) {
        // The offset counts days back from the end: 2 with 198-byte records sends the last 396
        // bytes.
        std::size_t want = static_cast<std::size_t>(offset) * data_.eaDayRecordSize;
        return want >= c.size() ? c : AlphaData(c.end() - want, c.end());
    }
    // Here the offset counts profile bytes back from the end, and the 8 bytes behind the profile
    // follow in any case: 384 profile bytes and offset 8 send 16 bytes.
    std::size_t profile = c.size() - 8;
    std::size_t want = static_cast<std::size_t>(offset);
    return want >= profile ? c : AlphaData(c.end() - 8 - want, c.end());
}

AlphaData AlphaEngine::nextPacket() {
    std::size_t n = std::min<std::size_t>(outgoing_.size(), static_cast<std::size_t>(data_.packetSize));
    bool last = n == outgoing_.size();
    // The top bit of the length byte marks the last packet, so packetSize must stay below 128. 100
    // bytes at 64 a packet go out with 0x40, then 0xA4.
    AlphaData p{kStx, 0, 0, 0, static_cast<unsigned char>(n | (last ? 0x80 : 0))};
    p.insert(p.end(), outgoing_.begin(), outgoing_.begin() + n);
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
    appendCrc(p);
    return p;
}

}  // namespace metersim

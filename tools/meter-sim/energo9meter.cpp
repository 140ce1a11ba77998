/*
 * Builds the data of two meter generations and answers framed requests from it. The builder writes
 * each record in the byte order and number format of its generation, so the engine can use stored
 * bytes as reply data without converting them. Incoming bytes gather in a buffer until a frame
 * passes its CRC; the frame is then unmasked, expanded, recorded and dispatched by command, and
 * the reply is packed, masked, checksummed and, where a fault is due, spoiled. Opening a session
 * with the right serial hands out the key and turns masking on; closing it turns masking off.
 */
#include "energo9meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "clock/clock.h"
#include "simcalendar.h"

namespace metersim {

namespace {

using Bytes = std::vector<unsigned char>;

// 1-Wire CRC, bit by bit: reflected polynomial 0x8C.
unsigned char crc8(const unsigned char* p, std::size_t n) {
    // The register starts at zero and shifts right, low bit first. The same routine checks
    // requests and seals replies, so a change here affects both directions.
    unsigned char reg = 0;
    for (std::size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int b = 0; b < 8; ++b) reg = (reg & 1) ? static_cast<unsigned char>((reg >> 1) ^ 0x8C) : reg >> 1;
    }
    return reg;
}

}  // namespace

namespace e9 {

// Packs local time into 32 bits: years since 2000 from bit 25, month from 21, day from 16, hour
// from 11, minute from 5 and half the seconds below. 2024-03-15 10:30:20 becomes 0x306F53CA,
// stored as CA 53 6F 30 when little-endian and 30 6F 53 CA otherwise. An odd second is lost in the
// halving.
Bytes packedDate(long t, bool littleEndian) {
    std::tm f = localOf(t);
    std::uint32_t w = (static_cast<std::uint32_t>(f.tm_year - 100) << 25) | (static_cast<std::uint32_t>(f.tm_mon + 1) << 21) |
                      (static_cast<std::uint32_t>(f.tm_mday) << 16) | (static_cast<std::uint32_t>(f.tm_hour) << 11) |
                      (static_cast<std::uint32_t>(f.tm_min) << 5) | static_cast<std::uint32_t>(f.tm_sec / 2);
    Bytes out(4);
    for (int i = 0; i < 4; ++i) out[littleEndian ? i : 3 - i] = static_cast<unsigned char>(w >> (8 * i));
    return out;
}

Bytes shortFloat(double value) {
    // The smallest upward exponent that fits the mantissa into 17 bits.
    int exponent = 0;
    // For 100 the mantissa starts at 10000000 and is divided twice, to 100000 with exponent 2.
    // That is 0x186A0, so the bytes are 85 86 A0: the top mantissa bit shares the first byte with
    // the exponent.
    double mantissa = value * 100000;
    while (mantissa >= 131072 && exponent < 15) {
        mantissa /= 10;
        ++exponent;
    }
    auto m = static_cast<std::uint32_t>(std::lround(mantissa));
    return {static_cast<unsigned char>(0x80 | (exponent << 1) | ((m >> 16) & 1)), static_cast<unsigned char>(m >> 8),
            static_cast<unsigned char>(m)};
}

Bytes single(float value) {
    // Shifting the copied bit pattern puts the least significant byte first whatever the host's
    // own byte order is.
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits >> 16),
            static_cast<unsigned char>(bits >> 24)};
}

Bytes lnDouble(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Bytes out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
    return out;
}

Bytes bcd(double value, int decimals) {
    // 1100.5 with two decimals becomes 110050, stored as 00 00 00 11 00 50 and the control byte
    // 02. Digit pairs are filled from the back, and a negative value sets only the top bit of the
    // control byte.
    auto digits = static_cast<std::uint64_t>(std::llround(std::fabs(value) * std::pow(10.0, decimals)));
    Bytes out(7);
    for (int i = 5; i >= 0; --i) {
        out[i] = static_cast<unsigned char>((digits % 10) | ((digits / 10 % 10) << 4));
        digits /= 100;
    }
    out[6] = static_cast<unsigned char>((value < 0 ? 0x80 : 0) | (decimals & 0x0F));
    return out;
}

void put(Bytes& into, std::size_t at, const Bytes& bytes) {
    // Grows the record with zero bytes when the write ends past it and never shrinks it, so fields
    // may be placed in any order and gaps between them read as zero.
    if (into.size() < at + bytes.size()) into.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), into.begin() + static_cast<long>(at));
}

}  // namespace e9

namespace {

// Half-hour profile up to now (a full ring of slots records, each stamped by
// the local clock at its end), registers of three tariffs and five events, in
// the layout of the generation.
Energo9Data buildMeter(bool newer, long now, int slots) {
    Energo9Data d;
    d.serial = newer ? 31000042 : 21000042;
    d.version = newer ? 0x31 : 0x21;
    const int held = slots, nextSlot = 10;
    // Rounds down to a whole half hour, so the newest record is the last interval that has ended.
    long lastEnd = now - now % 1800;
    for (int n = 0; n < held; ++n) {
        // Walks back from the slot before the next one to be written. With 48 slots, n = 0 lands
        // in slot 9 and n = 10 wraps to 47; adding slots before the remainder keeps the index from
        // going negative.
        int slot = (nextSlot - 1 - n + slots) % slots;
        long end = lastEnd - 1800L * n;
        Bytes rec;
        e9::put(rec, 0, e9::packedDate(end, newer));
        double base = 100 + n;  // Wh of the interval, per channel a step apart
        // Both layouts begin with the date. The newer one keeps its six values as 4-byte floats
        // from 0x4C, which makes a 100-byte record; the older one packs them in three bytes each
        // straight after the date, 22 bytes in all.
        if (newer) {
            for (int c = 0; c < 6; ++c) e9::put(rec, 0x4C + 4 * static_cast<std::size_t>(c), e9::single(static_cast<float>(base + c)));
        } else {
            for (int c = 0; c < 6; ++c) e9::put(rec, 4 + 3 * static_cast<std::size_t>(c), e9::shortFloat(base + c));
        }
        d.fields[{newer ? 0x0E : 0x19, slot}] = rec;
    }
    Bytes header(6);
    header[0] = 5;   // next journal slot
    header[1] = 6;   // journal records held
    // Next profile slot and records held, 16 bits in the generation's order.
    for (auto [at, value] : {std::pair<std::size_t, int>{2, nextSlot}, {4, held}}) {
        // A count of 48 is stored as 30 00 for the newer generation and 00 30 for the older.
        header[at + (newer ? 0 : 1)] = static_cast<unsigned char>(value & 0xFF);
        header[at + (newer ? 1 : 0)] = static_cast<unsigned char>(value >> 8);
    }
    d.fields[{newer ? 11 : 10, 0}] = header;
    d.fields[{newer ? 8 : 7, 0}] = {30};
    for (int e = 0; e < 6; ++e) {
        Bytes rec;
        e9::put(rec, 0, e9::packedDate(now - 3600L * (e + 1), newer));
        rec.push_back(static_cast<unsigned char>(e + 1));
        d.fields[{newer ? 0x0D : 0x0C, 4 - e}] = rec;
    }
    // Register k of tariff t: a = 1000·t + 100·k + 0.5, b..e a tenth of it apart.
    for (int t = 1; t <= 3; ++t) {
        Bytes month, current;
        for (int k = 0; k < 6; ++k) {
            double a = 1000.0 * t + 100.0 * k + 0.5;
            double parts[4] = {a / 10, a / 20, a / 40, a / 50};
            // The newer generation splits a register over two fields: the total goes to field 5
            // and the four parts to field 4, 32 bytes per register. The older one keeps all five
            // numbers together in field 4, 35 bytes per register, so register 1 has its total at
            // 39 and its parts at 46, 53, 60 and 67.
            if (newer) {
                e9::put(current, 4 + 8 * static_cast<std::size_t>(k), e9::lnDouble(a));
                for (int p = 0; p < 4; ++p) e9::put(month, 4 + 32 * static_cast<std::size_t>(k) + 8 * static_cast<std::size_t>(p), e9::lnDouble(parts[p]));
            } else {
                e9::put(month, 4 + 35 * static_cast<std::size_t>(k), e9::bcd(a, 2));
                for (int p = 0; p < 4; ++p) e9::put(month, 11 + 35 * static_cast<std::size_t>(k) + 7 * static_cast<std::size_t>(p), e9::bcd(parts[p], 3));
            }
        }
        d.fields[{4, t - 1}] = month;
        if (newer) d.fields[{5, t - 1}] = current;
    }
    if (newer) {
        for (int p = 0; p < 3; ++p) {
            e9::put(d.network, 8 * static_cast<std::size_t>(p), e9::lnDouble(3000.0 + 100 * p));  // W
            e9::put(d.network, 0x18 + 8 * static_cast<std::size_t>(p), e9::lnDouble(4000.0));      // var
            e9::put(d.network, 0x30 + 8 * static_cast<std::size_t>(p), e9::lnDouble(230.0 + p));
            e9::put(d.network, 0x48 + 8 * static_cast<std::size_t>(p), e9::lnDouble(5.0 + p));
            e9::put(d.network, 0x60 + 2 * static_cast<std::size_t>(p), p == 1 ? Bytes{0, 0} : Bytes{0x88, 0x13});  // 50.00 Hz
            e9::put(d.network, 0x66 + 2 * static_cast<std::size_t>(p), {static_cast<unsigned char>(90 + p), 0});
        }
    } else {
        // The full size is set first because word writes by index and, unlike put, does not grow
        // the buffer.
        d.network.assign(0x28, 0);
        auto word = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) d.network[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        };
        for (int p = 0; p < 3; ++p) {
            word(0x08 + 8 * static_cast<std::size_t>(p), 39100 * 39100u);  // 230 V · 170
            word(0x0C + 8 * static_cast<std::size_t>(p), 1024 * 1024u);    // 1024 / 1024 · 1.004
        }
        d.network[0x20] = 2;
        d.network[0x21] = 0xF4;  // 500: 50.0 Hz
        d.network[0x22] = 0x01;
    }
    return d;
}

}  // namespace

// The name decides the generation, and with it the field numbers, byte order and record layout; an
// unknown name gives no meter.
std::optional<Energo9Data> energo9Meter(const std::string& name, long now, int profileSlots) {
    if (name == "energo9-older") return buildMeter(false, now, profileSlots);
    if (name == "energo9-newer") return buildMeter(true, now, profileSlots);
    return std::nullopt;
}

std::vector<std::string> energo9MeterNames() { return {"energo9-older", "energo9-newer"}; }

// Everything that changes while the engine runs. It does no locking of its own: the engine's
// methods hold the mutex before they reach in here.
struct Energo9Engine::State {
    Energo9Data data;
    Bytes input;
    bool session = false;
    // Number of the next reply, which is also the key looked up in faults. Replies that a fault
    // silences count too.
    int sent = 0;
    std::map<int, std::string> faults;
    // Accepted frames as they stand after unmasking and expansion, without their CRC.
    std::vector<Bytes> good;
    Bytes clockSet;

    void applyKey(Bytes& frame) const {
        // Start byte, length and command stay readable; the key repeats from the fourth byte on.
        // XOR undoes itself, so one routine masks and unmasks. The CRC must not be in the frame at
        // that moment, or it would be masked as well.
        for (std::size_t i = 3; i < frame.size(); ++i) frame[i] ^= data.key[(i - 3) % 4];
    }

    static Bytes expand(const Bytes& frame) {
        // Bit 7 of the command marks packed data, whose first byte names the escape value. Frames
        // without the bit, or without room for an escape, come back unchanged.
        if (!(frame[2] & 0x80) || frame.size() < 4) return frame;
        Bytes out{frame[0], 0, static_cast<unsigned char>(frame[2] & 0x7F)};
        for (std::size_t i = 4; i < frame.size();) {
            // Escape, count and value stand for a run: with escape FF, the bytes FF 05 00 12
            // expand to five zeros and 12. An escape too near the end to have both a count and a
            // value is copied as an ordinary byte.
            if (frame[i] == frame[3] && i + 2 < frame.size()) {
                out.insert(out.end(), frame[i + 1], frame[i + 2]);
                i += 3;
            } else {
                out.push_back(frame[i++]);
            }
        }
        // The length and the command bit are rewritten so that later code sees the frame as if it
        // had been sent unpacked.
        out[1] = static_cast<unsigned char>(out.size() - 3);
        return out;
    }

    // Escape: the highest value the data lack; runs of four or more packed.
    static Bytes pack(unsigned char command, const Bytes& data) {
        Bytes plain{0x7E, static_cast<unsigned char>(data.size()), command};
        plain.insert(plain.end(), data.begin(), data.end());
        if (data.size() < 5) return plain;
        unsigned char escape = 0xFF;
        while (std::find(data.begin(), data.end(), escape) != data.end()) --escape;
        Bytes packed{escape};
        for (std::size_t i = 0; i < data.size();) {
            std::size_t j = i;
            while (j < data.size() && data[j] == data[i] && j - i < 255) ++j;
            // A packed run costs three bytes, so a run of three would gain nothing. Runs stop at
            // 255 because the count is one byte; a longer one continues as a new run.
            if (j - i >= 4) {
                packed.insert(packed.end(), {escape, static_cast<unsigned char>(j - i), data[i]});
            } else {
                packed.insert(packed.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(j));
            }
            i = j;
        }
        // The escape byte counts towards the packed size, and a tie goes to the plain form. Eight
        // zeros shrink to FF FF 08 00 and are sent packed.
        if (packed.size() >= data.size()) return plain;
        Bytes out{0x7E, static_cast<unsigned char>(packed.size()), static_cast<unsigned char>(command | 0x80)};
        out.insert(out.end(), packed.begin(), packed.end());
        return out;
    }

    // Order matters here: faults on the content act before masking and CRC, so the receiver gets a
    // well-sealed frame with bad data, while faults on the line act on the finished frame.
    Bytes reply(unsigned char command, const Bytes& data, bool masked) {
        Bytes frame = pack(command, data);
        std::string fault;
        auto f = faults.find(sent);
        if (f != faults.end()) fault = f->second;
        // Counted before the silence check, so a swallowed reply uses up its number and the next
        // fault number still fits.
        ++sent;
        if (fault == "silence") return {};
        if (fault == "short-data") frame = pack(command, Bytes(data.begin(), data.begin() + std::min<long>(2, static_cast<long>(data.size()))));
        // The escape is EE, and the last byte is an escape with no count or value after it. The
        // CRC added below is correct, so only the expansion can notice.
        if (fault == "bad-escape") frame = {0x7E, 3, static_cast<unsigned char>(command | 0x80), 0xEE, 0x01, 0xEE};
        if (masked) applyKey(frame);
        // The CRC covers the masked bytes from the length on, so a receiver checks it before
        // unmasking.
        frame.push_back(crc8(frame.data() + 1, frame.size() - 1));
        if (fault == "corrupt-crc") frame.back() ^= 0x55;
        if (fault == "truncate") frame.resize(frame.size() / 2);
        if (fault == "noise") frame.insert(frame.begin(), {0x00, 0xFF, 0x13});
        return frame;
    }

    Bytes clockData(bool newer) const {
        std::tm f = localOf(tools::now() + data.clockOffset);
        int year = f.tm_year + 1900;
        auto hi = static_cast<unsigned char>(year >> 8), lo = static_cast<unsigned char>(year);
        // Weekdays run from Monday as 0 to Sunday as 6. Only the year depends on the generation:
        // 2024 is E8 07 for the newer and 07 E8 for the older.
        return {static_cast<unsigned char>((f.tm_wday + 6) % 7), static_cast<unsigned char>(f.tm_mday),
                static_cast<unsigned char>(f.tm_mon + 1), newer ? lo : hi, newer ? hi : lo,
                static_cast<unsigned char>(f.tm_hour), static_cast<unsigned char>(f.tm_min),
                static_cast<unsigned char>(f.tm_sec)};
    }

    Bytes answer(Bytes frame) {
        bool maskedRequest = frame[2] == 0x06 || frame[2] == 0x08 || frame[2] == 0x86 || frame[2] == 0x88;
        // The mask lies over the packed bytes, escape included, so it has to come off before
        // expansion. Only commands 06 and 08, packed or not, are taken as masked.
        if (session && maskedRequest) applyKey(frame);
        frame = expand(frame);
        good.push_back(frame);
        unsigned char command = frame[2];
        Bytes data(frame.begin() + 3, frame.end());
        bool newer = data_newer();
        switch (command) {
        case 0x03: {
            // The serial arrives most significant byte first for both generations; fewer than four
            // bytes count as serial 0.
            std::uint32_t serial = data.size() >= 4 ? (std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                                                       std::uint32_t(data[2]) << 8 | data[3])
                                                    : 0;
            if (serial != this->data.serial) return {};  // another meter's serial: silence
            Bytes r{this->data.version, this->data.key[0], this->data.key[1], this->data.key[2], this->data.key[3]};
            // A new session: its own answer goes out unmasked.
            session = true;
            return reply(command, r, false);
        }
        case 0x05: {
            // The reply is built while the session still stands, so the answer to closing it is
            // itself masked.
            Bytes out = reply(command, {0}, session);
            session = false;
            return out;
        }
        case 0x06: {
            // Field reads need an open session and exactly three data bytes; otherwise nothing is
            // sent and no reply number is used.
            if (!session || data.size() != 3) return {};
            // One byte of field number, then the record index, high byte first. A field that is
            // not stored is answered with eight zeros instead of silence.
            auto it = this->data.fields.find({data[0], data[1] << 8 | data[2]});
            return reply(command, it == this->data.fields.end() ? Bytes(8, 0) : it->second, true);
        }
        case 0x07: return reply(command, clockData(newer), session);
        case 0x08:
            // The bytes are only kept for lastClockSet; clock reads go on following the test clock
            // and the configured offset.
            clockSet = data;
            return reply(0x00, {}, session);
        case 0x0D: return reply(command, this->data.network, session);
        default: return {};
        }
    }

    // The two named meters, 0x21 and 0x31, fall on either side of this threshold.
    bool data_newer() const { return data.version >= 0x24; }
};

Energo9Engine::Energo9Engine(Energo9Data data) : state_(std::make_unique<State>()) { state_->data = std::move(data); }
Energo9Engine::~Energo9Engine() = default;

std::vector<unsigned char> Energo9Engine::receive(const unsigned char* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.input.insert(s.input.end(), data, data + count);
    Bytes out;
    for (;;) {
        auto start = std::find(s.input.begin(), s.input.end(), 0x7E);
        // Drops noise before the start byte; with no start byte at all, the whole buffer goes.
        s.input.erase(s.input.begin(), start);
        // A frame is its data length plus four: start, length, command and CRC. An incomplete one
        // stays in the buffer for the next call.
        if (s.input.size() < 2 || s.input.size() < static_cast<std::size_t>(s.input[1]) + 4) break;
        std::size_t length = static_cast<std::size_t>(s.input[1]) + 4;
        Bytes frame(s.input.begin(), s.input.begin() + static_cast<long>(length));
        if (crc8(frame.data() + 1, length - 2) != frame.back()) {
            s.input.erase(s.input.begin());  // not a frame: look for the next start byte
            continue;
        }
        s.input.erase(s.input.begin(), s.input.begin() + static_cast<long>(length));
        frame.pop_back();
        Bytes answer = s.answer(frame);
        out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
}

std::vector<std::string> Energo9Engine::faultKinds() const {
    return {"silence", "corrupt-crc", "truncate", "bad-escape", "short-data", "noise"};
}

// Stores one entry per reply number, so a later call for the same number replaces the earlier
// fault. Numbers count from the engine's start, not from this call.
bool Energo9Engine::injectFault(const std::string& kind, int frameNumber, int count) {
    auto kinds = faultKinds();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) state_->faults[frameNumber + i] = kind;
    return true;
}

int Energo9Engine::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->sent;
}

std::vector<std::vector<unsigned char>> Energo9Engine::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->good;
}

// Empty until a clock-setting command has arrived.
std::vector<unsigned char> Energo9Engine::lastClockSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->clockSet;
}

bool Energo9Engine::sessionOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->session;
}

}  // namespace metersim

/*
 * Answers requests of two meter dialects with data computed by formula at the moment of the
 * request. Bytes pass through feed, which cuts out frames with a good CRC and the right address;
 * serve then picks a reply builder by frame size, command and dialect, and emit applies a due
 * fault and puts the length byte in front. Setting the clock takes two steps in order: a challenge
 * request that carries the wanted shift, then an answer that proves the key. An accepted shift
 * moves the clock offset and so the dates in later replies. The engine's public methods guard this
 * state with one mutex.
 */
#include "epqsmeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>

#include "clock/clock.h"
#include "pluginsettings.h"
#include "simcalendar.h"
#include "utils.h"
#include "simdes.h"

namespace metersim {

namespace {

using Bytes = std::vector<unsigned char>;

// Replies are built without their length byte, which emit adds, so on the wire the date and all
// other offsets below are one higher.
constexpr std::size_t kDateAt = 8;

// CRC-16/ARC bit by bit: reflected polynomial 0xA001, start 0.
std::uint16_t crcArc(const unsigned char* data, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// This and the other put helpers write in place: the caller must have sized the reply to hold the
// bytes.
void put16(Bytes& reply, std::size_t at, unsigned value) {
    reply[at] = static_cast<unsigned char>(value);
    reply[at + 1] = static_cast<unsigned char>(value >> 8);
}

void put32(Bytes& reply, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) reply[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Six bytes of packed BCD, least significant digit pair first.
void putBcd(Bytes& reply, std::size_t at, unsigned long long value) {
    // 110000 is written as 00 00 11 00 00 00. Digits beyond the twelfth are dropped.
    for (int i = 0; i < 6; ++i, value /= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100);
        reply[at + i] = static_cast<unsigned char>((pair / 10) << 4 | pair % 10);
    }
}

// The LZQM float: b3 the biased exponent, b2..b0 the mantissa; the sign goes elsewhere.
void putMeterFloat(Bytes& reply, std::size_t at, float value) {
    // An IEEE float splits its exponent over two bytes; here the exponent gets the last byte to
    // itself and the sign bit's place is cleared. 230.0 is 0x43660000 and becomes 00 00 66 86.
    std::uint32_t bits = 0;
    float magnitude = std::fabs(value);
    std::memcpy(&bits, &magnitude, 4);
    reply[at] = static_cast<unsigned char>(bits);
    reply[at + 1] = static_cast<unsigned char>(bits >> 8);
    reply[at + 2] = static_cast<unsigned char>((bits >> 16) & 0x7F);
    reply[at + 3] = static_cast<unsigned char>(bits >> 23);
}

long monthStart(long t, int monthsBack) {
    std::time_t time = t;
    std::tm parts{};
    localtime_r(&time, &parts);
    // The month may go below zero: one month back from January gives -1, which mktime turns into
    // December of the year before. The -1 for daylight saving makes mktime work it out for the
    // target date instead of keeping today's.
    parts.tm_mon -= monthsBack;
    parts.tm_mday = 1;
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// The one table of fault names, used both to list the kinds and to look one up, so the two cannot
// drift apart.
const std::map<std::string, EpqsFault>& epqsFaultsByName() {
    static const std::map<std::string, EpqsFault> kinds = {{"silence", EpqsFault::Silence},
                                                           {"truncate", EpqsFault::Truncate},
                                                           {"zero-date", EpqsFault::ZeroDate},
                                                           {"short-reply", EpqsFault::ShortReply},
                                                           {"refuse", EpqsFault::Refuse}};
    return kinds;
}

// The meter's event codes, cycled through its journal.
constexpr std::uint32_t kEpqsEventCodes[] = {0, 1, 7, 0x8000, 0x20007, 0x40007, 9, 5};
constexpr unsigned char kLzqmPhaseCodes[] = {0, 3, 7, 9, 4};

}  // namespace

// Years since 2000 take the top seven bits, then month, day, hour, minute and half seconds, so two
// times two seconds apart differ by one within a minute.
std::uint32_t epqsPackedTime(long t) {
    std::time_t time = t;
    std::tm p{};
    localtime_r(&time, &p);
    return static_cast<std::uint32_t>(p.tm_year - 100) << 25 | static_cast<std::uint32_t>(p.tm_mon + 1) << 21 |
           static_cast<std::uint32_t>(p.tm_mday) << 16 | static_cast<std::uint32_t>(p.tm_hour) << 11 |
           static_cast<std::uint32_t>(p.tm_min) << 5 | static_cast<std::uint32_t>(p.tm_sec / 2);
}

EpqsDescription epqsMeter(EpqsDialect dialect) {
    EpqsDescription meter;
    meter.dialect = dialect;
    return meter;
}

EpqsDescription configuredEpqsMeter(EpqsDialect dialect) {
    EpqsDescription meter = epqsMeter(dialect);
    // Each setting is copied over the front of its block; bytes beyond what the parser returns
    // keep the description's defaults.
    for (auto [key, block] : {std::pair{"epqs_default_key", &meter.key}, std::pair{"epqs_correction_constant", &meter.constant}}) {
        const std::vector<unsigned char> bytes = tools::Converter::parseHexStr(tools::pluginSetting(key, "0"), 8);
        std::copy(bytes.begin(), bytes.end(), block->begin());
    }
    return meter;
}

class EpqsEngine::State {
public:
    // The generator is seeded from d, which works because d is declared before random_ and so is
    // initialised first. A given seed makes the challenges repeatable; otherwise they differ from
    // run to run.
    explicit State(EpqsDescription description)
        : d(std::move(description)), random_(d.challengeSeed ? *d.challengeSeed : std::random_device{}()) {}

    void feed(const unsigned char* data, std::size_t count, Bytes& out);

    EpqsDescription d;
    std::map<int, EpqsFault> faults;
    // Number of the next reply and the key into faults.
    int sent = 0;
    std::vector<Bytes> received;
    // Three entries for each answer frame: the frame, the eight bytes the client computed, and the
    // eight bytes expected.
    std::vector<Bytes> secrets;
    // Shifts in seconds that were accepted and still stand; a Refuse fault takes its entry out
    // again.
    std::vector<int> corrections;

private:
    bool addressed(const Bytes& frame) const;
    Bytes serve(const Bytes& frame);
    Bytes serveEpqs(unsigned char command, unsigned char p1, unsigned char p2, long now);
    Bytes serveLzqm(unsigned char command, unsigned char p1, long now);
    Bytes epqsProfile(int channel, int day, long now) const;
    Bytes epqsBilling(int channel, int month, long now) const;
    Bytes epqsMultim(long now) const;
    Bytes epqsJournal(int page, long now) const;
    Bytes lzqmProfile(int reg, int day, long now) const;
    Bytes lzqmCurrent() const;
    Bytes lzqmIncrease() const;
    Bytes lzqmMultim() const;
    Bytes lzqmJournal(int block, long now) const;
    Bytes challenge(const Bytes& frame);
    Bytes answer(const Bytes& frame);
    void emit(Bytes reply, Bytes& out);

    Bytes input_;
    std::array<unsigned char, 8> challenge_{};
    // Result of comparing the constant in the last challenge request, held back until the answer
    // is judged.
    bool constantGood_ = false;
    // Shift asked for with the last challenge request; it takes effect only when the answer is
    // accepted.
    int pendingSeconds_ = 0;
    // True between a challenge and the next answer, so a challenge serves one answer only.
    bool challenged_ = false;
    std::mt19937 random_;
};

void EpqsEngine::State::feed(const unsigned char* data, std::size_t count, Bytes& out) {
    input_.insert(input_.end(), data, data + count);
    while (!input_.empty()) {
        // The first byte is the length of the whole frame, itself and the two CRC bytes included.
        const std::size_t size = input_[0];
        if (size < 3) {  // no frame is this short: drop the byte
            input_.erase(input_.begin());
            continue;
        }
        // The rest has yet to come: the bytes stay in the buffer and the next call carries on from
        // here.
        if (input_.size() < size) return;
        Bytes frame(input_.begin(), input_.begin() + static_cast<long>(size));
        const std::uint16_t crc = crcArc(frame.data(), size - 2);
        // The CRC follows low byte first. On a mismatch one byte is dropped, not the frame, so a
        // real frame that begins inside the bad bytes can still be found.
        if (frame[size - 2] != (crc & 0xFF) || frame[size - 1] != (crc >> 8)) {
            input_.erase(input_.begin());
            continue;
        }
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(size));
        // Frames for another address are consumed but neither recorded nor answered.
        if (!addressed(frame)) continue;
        received.push_back(frame);
        Bytes reply = serve(frame);
        if (!reply.empty()) emit(std::move(reply), out);
    }
}

bool EpqsEngine::State::addressed(const Bytes& frame) const {
    // Nine bytes also guarantee that serve may read the positions 7 and 8.
    if (frame.size() < 9) return false;
    // The serial is padded to ten digits and compared pair by pair from its end, each pair read as
    // one hexadecimal byte: 12345678 must arrive as 78 56 34 12 00.
    std::string digits = std::string(10, '0') + d.serial;
    digits = digits.substr(digits.size() - 10);
    for (int i = 0; i < 5; ++i) {
        const std::string pair = digits.substr(8 - 2 * i, 2);
        if (frame[1 + i] != static_cast<unsigned char>(std::stoi(pair, nullptr, 16))) return false;
    }
    return true;
}

Bytes EpqsEngine::State::serve(const Bytes& frame) {
    const long now = tools::now() + d.clockOffset;
    // The two clock-setting frames are told apart by size and code, and any other frame must be a
    // 14-byte read. An empty result means no reply at all, and no reply number is used.
    if (frame.size() == 30 && frame[7] == 0x01 && frame[8] == 0x03) return challenge(frame);
    if (frame.size() == 27 && frame[7] == 0x01 && frame[8] == 0x05) return answer(frame);
    if (frame.size() != 14 || frame[7] != 0x11 || frame[8] != 0x01) return {};
    // The clock is read the same way in both dialects, so it is handled before they part.
    if (frame[9] == 0x90) {
        Bytes reply(16, 0);
        put32(reply, kDateAt, epqsPackedTime(now));
        return reply;
    }
    return d.dialect == EpqsDialect::Epqs ? serveEpqs(frame[9], frame[10], frame[11], now)
                                          : serveLzqm(frame[9], frame[10], now);
}

Bytes EpqsEngine::State::serveEpqs(unsigned char command, unsigned char p1, unsigned char p2, long now) {
    // Commands 18 to 1D select channels 1 to 6. The day count is spread over two bytes, its lowest
    // bit in the top bit of p2: p1 = 1 with p2 = 0x80 asks for three days back.
    if (command >= 0x18 && command <= 0x1D) return epqsProfile(command - 0x17, p1 * 2 + (p2 >> 7), now);
    // The low three bits give the channel and the rest the month: 10 means channel 3, one month
    // back.
    if (command == 0x20) return epqsBilling(p2 % 8 + 1, p2 / 8, now);
    if (command == 0x70) return epqsMultim(now);
    // p2 is an entry number counted from 1 with twelve entries to a page, so 12 is still page 0
    // and 13 is page 1.
    if (command == 0x50) return epqsJournal((p2 - 1) / 12, now);
    return {};
}

Bytes EpqsEngine::State::serveLzqm(unsigned char command, unsigned char p1, long now) {
    // Commands 2 to 5 select registers 1 to 4, and p1 is the number of days back.
    if (command >= 2 && command <= 5) return lzqmProfile(command - 1, p1, now);
    if (command == 8) return lzqmCurrent();
    if (command == 6) return lzqmIncrease();
    if (command == 9) return lzqmMultim();
    if (command == 0x0A) return lzqmJournal(0, now);
    if (command == 0x0B) return lzqmJournal(1 + p1, now);
    return {};
}

// Slot j of channel k on day n holds 100 k + j + n, slot j starting when the
// clock shows j intervals past midnight; channel 4 has no value at 01:30, nor
// has a slot the clock skips. The slot still running holds what it has
// counted so far, its share of the whole; later slots have none.
Bytes EpqsEngine::State::epqsProfile(int channel, int day, long now) const {
    const int slots = 86400 / d.profileSeconds;
    Bytes reply(26 + 2 * static_cast<std::size_t>(slots), 0);
    const long dayStart = midnightDatesAfter(now, -day);
    put32(reply, kDateAt, epqsPackedTime(dayStart));
    put16(reply, 12, static_cast<unsigned>(d.profileSeconds));
    put16(reply, 22, 0xFFFF);  // the scale: 65535 / 65535^2
    reply[24] = 0;
    reply[25] = 'M';
    for (int j = 0; j < slots; ++j) {
        const std::optional<long> start = clockTimeOnDate(dayStart, static_cast<long>(j) * d.profileSeconds);
        // 0xFFFF stands for no value and remains for slots that are skipped, still to come or left
        // out.
        long value = 0xFFFF;
        if (start && *start < now && !(channel == 4 && j == 3)) {
            const long whole = 100 * channel + j + day;
            // Channel 2, slot 5, one day back holds 206; the same slot half elapsed would report
            // 103. Multiplying before dividing keeps the integer division from cutting the share
            // to zero.
            value = *start + d.profileSeconds <= now ? whole : whole * (now - *start) / d.profileSeconds;
        }
        put16(reply, 26 + 2 * static_cast<std::size_t>(j), static_cast<unsigned>(value));
    }
    return reply;
}

// Zone z of channel k in month i holds 1000 k + 10 z + i kWh.
Bytes EpqsEngine::State::epqsBilling(int channel, int month, long now) const {
    Bytes reply(23 + 4 * static_cast<std::size_t>(d.billingZones), 0);
    // Month 0 is the running one and is stamped with the present time. Month 1 carries the start
    // of the current month, which is the moment the previous month closed.
    put32(reply, kDateAt, epqsPackedTime(month > 0 ? monthStart(now, month - 1) : now));
    reply[12] = static_cast<unsigned char>(d.billingZones);
    put16(reply, 19, 1);
    reply[21] = 0;
    reply[22] = 'k';
    for (int z = 1; z <= d.billingZones; ++z) put32(reply, 23 + 4 * (z - 1), static_cast<std::uint32_t>(1000 * channel + 10 * z + month));
    return reply;
}

// Frequency 50.00 Hz, 230.1 V, 5.12 A, active powers 1178, 1179, 1180 kW
// (as W / 1000), power factors 1.0, 0.866 and 0.5.
Bytes EpqsEngine::State::epqsMultim(long now) const {
    Bytes reply(100, 0);
    put32(reply, kDateAt, epqsPackedTime(now));
    const unsigned char decimals[6] = {2, 1, 2, 0, 3, 0};
    const unsigned char prefixes[6] = {0, 0, 0, 'k', 0, 0};
    // Six 8-byte descriptors fill bytes 12 to 59, each with a multiplier, a decimal count and a
    // prefix, and the values follow from byte 60. With one decimal in the second descriptor, 2301
    // reads as 230.1.
    for (int g = 0; g < 6; ++g) {
        put16(reply, 12 + 8 * g + 4, 1);
        reply[18 + 8 * g] = decimals[g];
        reply[19 + 8 * g] = prefixes[g];
    }
    const unsigned raw[19] = {5000, 2301, 2302, 2303, 512, 513, 514, 1178, 1179, 1180,
                              0xEEEE, 0xEEEE, 0xEEEE, 1300, 1301, 1302, 1000, 866, 500};
    for (int v = 0; v < 19; ++v) put16(reply, 60 + 2 * static_cast<std::size_t>(v), raw[v]);
    return reply;
}

// Entry e of page p happened 12 p + 11 - e + 1 journal spacings ago.
Bytes EpqsEngine::State::epqsJournal(int page, long now) const {
    Bytes reply(14 + 8 * 12, 0);
    put32(reply, kDateAt, epqsPackedTime(now));
    put16(reply, 12, static_cast<unsigned>(d.journalPages));
    // A page past the end still carries the date and the page count, with all its entries left at
    // zero.
    if (page >= d.journalPages) return reply;
    for (int e = 0; e < 12; ++e) {
        // Entries run from oldest to newest within a page: on page 0 the first is 12 spacings old
        // and the last is 1, and page 1 goes on from 24 down to 13.
        const int age = 12 * page + 11 - e + 1;
        put32(reply, 14 + 8 * static_cast<std::size_t>(e), epqsPackedTime(now - age * d.journalSpacing));
        put32(reply, 18 + 8 * static_cast<std::size_t>(e), kEpqsEventCodes[age % 8]);
    }
    return reply;
}

// 48 values; value j of register k on day n is 100 k + j + n.
Bytes EpqsEngine::State::lzqmProfile(int reg, int day, long) const {
    const int values = 86400 / d.profileSeconds;
    Bytes reply(11 + 2 * static_cast<std::size_t>(values), 0);
    // Counts from 1, so the first value sits at byte 9. Register 2 one day back starts with 202.
    // The present time is not used, so today's later slots are filled as well.
    for (int j = 1; j <= values; ++j) put16(reply, 7 + 2 * static_cast<std::size_t>(j), static_cast<unsigned>(100 * reg + j + day));
    return reply;
}

// Zone z of register k: 100 k + 10 z kWh now, and k + z kWh more than at midnight.
Bytes EpqsEngine::State::lzqmCurrent() const {
    Bytes reply(100, 0);
    for (int k = 1; k <= 4; ++k)
        for (int z = 1; z <= 3; ++z) putBcd(reply, 24 * k - 21 + 6 * z, 1000ULL * (100 * k + 10 * z));
    return reply;
}

Bytes EpqsEngine::State::lzqmIncrease() const {
    Bytes reply(56, 0);
    for (int k = 1; k <= 4; ++k) {
        for (int z = 1; z <= 3; ++z) {
            const std::uint32_t value = 1000u * static_cast<std::uint32_t>(k + z);
            // Twelve bytes per register, three of its four cells filled. Register 2, zone 3 is
            // 5000, written as 88 13 00 at byte 27.
            const std::size_t at = 12 * k - 6 + 3 * z;
            reply[at] = static_cast<unsigned char>(value);
            reply[at + 1] = static_cast<unsigned char>(value >> 8);
            reply[at + 2] = static_cast<unsigned char>(value >> 16);
        }
    }
    return reply;
}

// 230 V, 5 A and 0.575 kW on each phase (a power factor of 0.5), phase B
// exporting; 50.00 Hz.
Bytes EpqsEngine::State::lzqmMultim() const {
    Bytes reply(64, 0);
    // Four groups of three floats lie end to end from byte 10 to 57, one float per phase in each
    // group.
    for (int phase = 0; phase < 3; ++phase) {
        putMeterFloat(reply, 10 + 4 * phase, 0.575f);
        putMeterFloat(reply, 22 + 4 * phase, 0.25f);
        putMeterFloat(reply, 34 + 4 * phase, 230.0f);
        putMeterFloat(reply, 46 + 4 * phase, 5.0f);
    }
    put16(reply, 58, 5000);
    reply[61] = 0x40;
    return reply;
}

// Block 0: power failures, 4-byte times from byte 8; block 1: five phase
// events of 5 bytes; block 2: ten parameter changes. Hours ago: 1..11.
Bytes EpqsEngine::State::lzqmJournal(int block, long now) const {
    Bytes reply(56, 0);
    if (block == 0 || block == 2) {
        // Oldest first: block 0 goes from 11 hours ago to 1, block 2 from 11 to 2. The extra two
        // minutes in block 2 keep its times apart from those of block 0.
        for (int i = 0; i < (block == 0 ? 11 : 10); ++i) put32(reply, 8 + 4 * i, epqsPackedTime(now - (11 - i) * 3600L - block * 60));
    } else {
        for (int i = 0; i < 5; ++i) {
            // Unlike the other blocks, this one is newest first, 1 to 5 hours ago, each time
            // followed by its code byte.
            put32(reply, 8 + 5 * i, epqsPackedTime(now - (i + 1) * 3600L - 30));
            reply[12 + 5 * i] = kLzqmPhaseCodes[i];
        }
    }
    return reply;
}

Bytes EpqsEngine::State::challenge(const Bytes& frame) {
    // The outcome is only remembered here. The challenge goes out either way, and a wrong constant
    // shows up in the result of the answer.
    constantGood_ = std::equal(d.constant.begin(), d.constant.end(), frame.begin() + 9);
    // The shift is one signed byte: 0xFE means two seconds back, and the range is -128 to 127.
    pendingSeconds_ = static_cast<signed char>(frame[27]);
    for (unsigned char& b : challenge_) b = static_cast<unsigned char>(random_());
    challenged_ = true;
    Bytes reply(32, 0);
    std::copy(challenge_.begin(), challenge_.end(), reply.begin() + 16);
    return reply;
}

Bytes EpqsEngine::State::answer(const Bytes& frame) {
    secrets.push_back(frame);
    Bytes reply(10, 0);
    // The client must return the challenge encrypted with DES under the shared key; the meter
    // computes the same and compares.
    const Bytes expected = desEncrypt(d.key, challenge_.data());
    const bool good = challenged_ && std::equal(expected.begin(), expected.end(), frame.begin() + 17);
    // Cleared whatever the outcome, so sending the same answer twice fails the second time.
    challenged_ = false;
    secrets.emplace_back(frame.begin() + 17, frame.begin() + 25);
    secrets.push_back(expected);
    // A wrong constant takes precedence over a wrong key. An answer with no challenge before it
    // also gets 0x0A, because constantGood_ starts out false.
    reply[7] = !constantGood_ ? 0x0A : good ? 0x06 : 0x0B;
    if (reply[7] == 0x06) {
        // Shifts add up: two accepted corrections of 3 seconds leave the clock 6 seconds further
        // on.
        d.clockOffset += pendingSeconds_;
        corrections.push_back(pendingSeconds_);
    }
    return reply;
}

void EpqsEngine::State::emit(Bytes reply, Bytes& out) {
    // The number advances even when the reply is then silenced, so later faults keep their places.
    auto fault = faults.find(sent++);
    if (fault != faults.end()) {
        switch (fault->second) {
            case EpqsFault::Silence: return;
            case EpqsFault::ZeroDate:
                // Replies too short to hold a date, such as the 10-byte clock result, pass
                // unchanged.
                if (reply.size() >= kDateAt + 4) std::fill_n(reply.begin() + kDateAt, 4, 0);
                break;
            // The length byte is computed after the cut, so the frame looks complete and only its
            // content is too short.
            case EpqsFault::ShortReply: reply.resize(std::min<std::size_t>(reply.size(), 12)); break;
            case EpqsFault::Refuse:
                // Only an accepted clock setting matches. By now answer has already moved the
                // clock and noted the shift, so both are taken back to fit the refusal.
                if (reply.size() == 10 && reply[7] == 0x06) {
                    reply[7] = 0x0B;
                    d.clockOffset -= pendingSeconds_;
                    corrections.pop_back();
                }
                break;
            case EpqsFault::Truncate: {
                // The length byte announces the whole reply but only half of it follows, leaving
                // the receiver waiting for the rest.
                Bytes frame{static_cast<unsigned char>(reply.size() + 1)};
                frame.insert(frame.end(), reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2));
                out.insert(out.end(), frame.begin(), frame.end());
                return;
            }
        }
    }
    // The length counts itself: the 16-byte clock reply goes out with 17 in front.
    out.push_back(static_cast<unsigned char>(reply.size() + 1));
    out.insert(out.end(), reply.begin(), reply.end());
}

EpqsEngine::EpqsEngine(EpqsDescription description) : state_(std::make_unique<State>(std::move(description))) {}

EpqsEngine::~EpqsEngine() = default;

Bytes EpqsEngine::receive(const unsigned char* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out;
    state_->feed(data, count, out);
    return out;
}

void EpqsEngine::injectFault(EpqsFault fault, int replyNumber, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One entry per reply number; a second fault for the same number replaces the first.
    for (int i = 0; i < count; ++i) state_->faults[replyNumber + i] = fault;
}

std::vector<std::string> EpqsEngine::faultKinds() const {
    std::vector<std::string> names;
    for (const auto& entry : epqsFaultsByName()) names.push_back(entry.first);
    return names;
}

bool EpqsEngine::injectFault(const std::string& kind, int frameNumber, int count) {
    auto found = epqsFaultsByName().find(kind);
    if (found == epqsFaultsByName().end()) return false;
    // The lock is taken by the called overload. Holding it here as well would deadlock, as
    // std::mutex cannot be locked twice by one thread.
    injectFault(found->second, frameNumber, count);
    return true;
}

int EpqsEngine::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->sent;
}

std::vector<Bytes> EpqsEngine::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->received;
}

long EpqsEngine::clockOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->d.clockOffset;
}

void EpqsEngine::setClockOffset(long offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole offset, including shifts gained from accepted corrections; the list of
    // corrections stays as it is.
    state_->d.clockOffset = offset;
}

std::vector<int> EpqsEngine::corrections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // feeding the engine.
    return state_->corrections;
}

std::vector<Bytes> EpqsEngine::secretsSeen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->secrets;
}

}  // namespace metersim

#include "a1140meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "clock/clock.h"
#include "simbytes.h"
#include "simcalendar.h"

namespace metersim {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kBlockBytes = 64;
constexpr int kPacketBytes = 256;
constexpr int kArchiveRecords = 15;
constexpr int kRecordBytes = 512;
constexpr long kSlot = 1800;
constexpr unsigned char kSeasonChange = 0xED;

// CRC-16/ARC, bit by bit: reflected polynomial A001, start 0, no final xor.
unsigned short crc16(const Bytes& bytes) {
    unsigned short crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<unsigned short>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// Exclusive or of everything after the opening SOH or STX, seven bits.
unsigned char blockCheck(const Bytes& message) {
    unsigned char bcc = 0;
    for (std::size_t i = 1; i < message.size(); ++i) bcc ^= message[i];
    return bcc & 0x7F;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes a1140DataMessage(const std::string& text) {
    Bytes message{kStx};
    for (char c : text) message.push_back(static_cast<unsigned char>(c));
    message.push_back(kEtx);
    message.push_back(blockCheck(message));
    return message;
}

Bytes a1140CommandMessage(const std::string& command, const std::string& data) {
    Bytes message{kSoh};
    for (char c : command + std::string(1, static_cast<char>(kStx)) + data) message.push_back(static_cast<unsigned char>(c));
    message.push_back(kEtx);
    message.push_back(blockCheck(message));
    return message;
}

Bytes errorReply(int code) { return a1140DataMessage("(ERR" + std::to_string(code) + ")"); }

// STX, three bytes, the 256 data bytes, ETX, CRC-16 low byte first.
Bytes streamPacket(const unsigned char* data) {
    Bytes packet{kStx, 0, 0, 0};
    packet.insert(packet.end(), data, data + kPacketBytes);
    packet.push_back(kEtx);
    const unsigned short crc = crc16(packet);
    packet.push_back(static_cast<unsigned char>(crc & 0xFF));
    packet.push_back(static_cast<unsigned char>(crc >> 8));
    return packet;
}

std::string hexText(const unsigned char* bytes, std::size_t count) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hexadecimal text to a number; -1 when it holds another character.
long hexNumber(const std::string& text) {
    if (text.empty()) return -1;
    long value = 0;
    for (char c : text) {
        if (hexValue(c) < 0) return -1;
        value = value * 16 + hexValue(c);
    }
    return value;
}

void putUInt32(unsigned char* at, unsigned long value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// A register value: 16 BCD digits of millionths, least significant byte first.
void putRegister(unsigned char* at, double value) {
    auto millionths = static_cast<unsigned long long>(std::llround(value * 1e6));
    for (int i = 0; i < 8; ++i) {
        const int low = static_cast<int>(millionths % 10);
        millionths /= 10;
        const int high = static_cast<int>(millionths % 10);
        millionths /= 10;
        at[i] = static_cast<unsigned char>(high << 4 | low);
    }
}

// A profile value: five BCD digits and an exponent digit e, worth digits · 10^(e − 6).
void putProfileValue(unsigned char* at, double value) {
    int exponent = 0;
    long digits = std::lround(value * 1e6);
    while (digits > 99999 && exponent < 9) {
        ++exponent;
        digits = std::lround(value * std::pow(10.0, 6 - exponent));
    }
    const std::string text = [&] {
        char t[8];
        std::snprintf(t, sizeof t, "%05ld%d", digits, exponent);
        return std::string(t);
    }();
    for (int i = 0; i < 3; ++i) at[i] = static_cast<unsigned char>((text[2 * i] - '0') << 4 | (text[2 * i + 1] - '0'));
}

void putBigEndian(Bytes& packet, int at, int value) {
    packet[static_cast<std::size_t>(at)] = static_cast<unsigned char>((value >> 8) & 0xFF);
    packet[static_cast<std::size_t>(at) + 1] = static_cast<unsigned char>(value & 0xFF);
}

const std::vector<std::pair<std::string, A1140Fault>>& a1140FaultNames() {
    static const std::vector<std::pair<std::string, A1140Fault>> names = {
        {"crc", A1140Fault::Crc}, {"missing-etx", A1140Fault::MissingEtx}, {"nak", A1140Fault::Nak},
        {"silence", A1140Fault::Silence}};
    return names;
}

}  // namespace

long a1140WallSeconds(long hostTime) {
    std::time_t when = hostTime;
    std::tm f{};
    localtime_r(&when, &f);
    return static_cast<long>(timegm(&f));
}

long a1140HostTime(long wallSeconds) {
    std::time_t when = wallSeconds;
    std::tm f{};
    gmtime_r(&when, &f);
    f.tm_isdst = -1;
    return static_cast<long>(std::mktime(&f));
}

class A1140Engine::State {
public:
    explicit State(A1140MeterDescription d) : description(std::move(d)) {}

    A1140MeterDescription description;
    enum class Mode { Idle, Identified, Session } mode = Mode::Idle;
    bool profileOpen = false;
    Bytes window;  // the profile stream of the last window set
    std::vector<bool> refusedBytes;  // the window's bytes of a refused day
    std::vector<bool> damagedBytes;  // the window's bytes of a day the line damages
    Bytes input;
    std::map<int, A1140Fault> faults;
    int sent = 0;
    std::vector<Bytes> receivedFrames;

    Bytes take(const unsigned char* data, std::size_t count) {
        input.insert(input.end(), data, data + count);
        Bytes out;
        std::size_t used = 0;
        std::vector<Bytes> answers;
        while (!input.empty() && nextFrame(used, answers)) {
            input.erase(input.begin(), input.begin() + static_cast<long>(used));
            for (const Bytes& answer : answers) send(answer, out);
            answers.clear();
        }
        return out;
    }

private:
    long meterNow() const { return tools::now() + description.clockOffset; }

    // Consumes one complete frame from input; false when it holds only the start of one.
    bool nextFrame(std::size_t& used, std::vector<Bytes>& answers) {
        const unsigned char first = input[0];
        if (first == '/' || first == kAck) {
            auto lf = std::find(input.begin(), input.end(), '\n');
            if (lf == input.end()) return false;
            used = static_cast<std::size_t>(lf - input.begin()) + 1;
            const std::string line(input.begin(), input.begin() + static_cast<long>(used));
            receivedFrames.push_back(bytesOf(line));
            Bytes answer = first == '/' ? signOn(line) : optionSelect(line);
            if (!answer.empty()) answers.push_back(answer);
            return true;
        }
        if (first == kSoh) {
            auto etx = std::find(input.begin(), input.end(), kEtx);
            if (etx == input.end() || etx + 1 == input.end()) return false;
            used = static_cast<std::size_t>(etx - input.begin()) + 2;
            const Bytes message(input.begin(), input.begin() + static_cast<long>(used));
            receivedFrames.push_back(message);
            answers = command(message);
            return true;
        }
        used = 1;  // noise between frames
        return true;
    }

    Bytes signOn(const std::string& line) {
        if (line != "/?" + description.address + "!\r\n") return {};
        mode = Mode::Identified;
        profileOpen = false;
        return bytesOf(description.identification + "\r\n");
    }

    Bytes optionSelect(const std::string& line) {
        if (mode != Mode::Identified || line != "\x06" "056\r\n") return {};
        mode = Mode::Session;
        std::string serial = description.serial;
        serial = std::string(serial.size() < 16 ? 16 - serial.size() : 0, '0') + serial;
        return a1140CommandMessage("P0", "(" + serial.substr(serial.size() - 16) + ")");
    }

    std::vector<Bytes> command(const Bytes& message) {
        const Bytes body(message.begin(), message.end() - 1);
        if (blockCheck(body) != message.back()) return {Bytes{kNak}};
        const std::string name(message.begin() + 1, message.begin() + 3);
        if (name == "B0") {
            mode = Mode::Idle;
            profileOpen = false;
            return {};
        }
        if (mode != Mode::Session) return {};
        // The data lie between STX and ETX; the block check after ETX may be an STX itself.
        const auto etx = message.end() - 2;
        auto stx = std::find(message.begin() + 1, etx, kStx);
        if (stx == etx) return {Bytes{kNak}};
        const std::string data(stx + 1, etx);
        if (name == "R1") return {readRegister(data)};
        if (name == "W1") return {write(data)};
        if (name == "W2") return {writeClock(data)};
        if (name == "RD") return readStream(data);
        return {Bytes{kNak}};
    }

    Bytes readRegister(const std::string& data) {
        if (data == "861001(07)") return a1140DataMessage("(" + clockText(meterNow()) + ")");
        if (data == "554001(04)") {
            if (!profileOpen) return errorReply(3);
            char count[16];
            std::snprintf(count, sizeof count, "%04X0000", static_cast<unsigned>(window.size() / kBlockBytes));
            return a1140DataMessage(std::string("(") + count + ")");
        }
        if (data == "543008(09)") {
            unsigned char value[9] = {};
            if (!description.archive.empty()) {
                putUInt32(value + 5, static_cast<unsigned long>(a1140WallSeconds(description.archive.front().day)));
            }
            return a1140DataMessage("(" + hexText(value, 9) + ")");
        }
        if (data == "543005(10)") {
            unsigned char value[16] = {};
            std::copy(description.tariffConfig.begin(), description.tariffConfig.end(), value);
            return a1140DataMessage("(" + hexText(value, 16) + ")");
        }
        if (data.size() == 10 && data.compare(0, 3, "550") == 0 && data.compare(6, 4, "(40)") == 0) {
            const long block = hexNumber(data.substr(3, 3));
            if (!profileOpen || block < 1 || static_cast<std::size_t>(block) * kBlockBytes > window.size()) {
                return errorReply(2);
            }
            if (holdsAny(refusedBytes, block)) return errorReply(6);
            Bytes message = a1140DataMessage("(" + hexText(window.data() + (block - 1) * kBlockBytes, kBlockBytes) + ")");
            if (holdsAny(damagedBytes, block)) message.back() ^= 0x5A;
            return message;
        }
        return errorReply(5);
    }

    Bytes write(const std::string& data) {
        const std::string identity = hexText(reinterpret_cast<const unsigned char*>(description.identity.data()),
                                             description.identity.size());
        if (data == "576001(" + identity + ")") {
            profileOpen = true;
            return {kAck};
        }
        if (data.size() == 24 && data.compare(0, 7, "554001(") == 0 && data.back() == ')') {
            const long from = wallSecondsOf(data.substr(7, 8));
            const long to = wallSecondsOf(data.substr(15, 8));
            if (!profileOpen || from < 0 || to < 0) return errorReply(3);
            window = profileStream(a1140HostTime(from), a1140HostTime(to));
            return {kAck};
        }
        return errorReply(4);
    }

    Bytes writeClock(const std::string& data) {
        if (data.size() != 22 || data.compare(0, 7, "861001(") != 0 || data.back() != ')') return errorReply(4);
        int field[7];
        for (int i = 0; i < 7; ++i) {
            const char hi = data[7 + 2 * i];
            const char lo = data[8 + 2 * i];
            if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return errorReply(4);
            field[i] = (hi - '0') * 10 + (lo - '0');
        }
        std::tm f{};
        f.tm_sec = field[0];
        f.tm_min = field[1];
        f.tm_hour = field[2];
        f.tm_mday = field[3];
        f.tm_mon = field[4] - 1;
        f.tm_year = 100 + field[6];
        f.tm_isdst = -1;
        description.clockOffset = static_cast<long>(std::mktime(&f)) - tools::now();
        return {kAck};
    }

    std::vector<Bytes> readStream(const std::string& data) {
        if (data == "507000(00)") return {streamPacket(currentTotals().data())};
        if (data == "508000(00)") return {streamPacket(currentTariffs().data())};
        if (data == "606000(00)") return {networkPacket()};
        if (data.size() != 10 || data.compare(3, 4, "001(") != 0 || data.back() != ')') return {errorReply(5)};
        const long packets = hexNumber(data.substr(7, 2));
        Bytes stream;
        if (data.compare(0, 3, "543") == 0) stream = archiveBytes();
        if (data.compare(0, 3, "550") == 0 && profileOpen) stream = window;
        if (stream.empty() || packets < 1) return {errorReply(2)};
        stream.resize(std::max(stream.size(), static_cast<std::size_t>(packets) * kPacketBytes), 0xFF);
        std::vector<Bytes> answer;
        for (long i = 0; i < packets; ++i) answer.push_back(streamPacket(stream.data() + i * kPacketBytes));
        return answer;
    }

    static std::string clockText(long t) {
        std::time_t when = t;
        std::tm f{};
        localtime_r(&when, &f);
        char text[96];
        std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d00%02d", f.tm_sec, f.tm_min, f.tm_hour, f.tm_mday,
                      f.tm_mon + 1, f.tm_year % 100);
        return text;
    }

    // Eight characters: four bytes of wall-clock seconds, least significant first.
    static long wallSecondsOf(const std::string& text) {
        long value = 0;
        for (int i = 3; i >= 0; --i) {
            const long byte = hexNumber(text.substr(2 * static_cast<std::size_t>(i), 2));
            if (byte < 0) return -1;
            value = value * 256 + byte;
        }
        return value;
    }

    // Whether the text block (numbered from 1) holds a byte marked.
    static bool holdsAny(const std::vector<bool>& marked, long block) {
        const auto first = marked.begin() + (block - 1) * kBlockBytes;
        return std::find(first, first + kBlockBytes, true) != first + kBlockBytes;
    }

    // Day headers, events and slot records of the days from `from` to `to`,
    // each day from its midnight: the records that begin before `to`, slots
    // complete by the meter's clock, a slot each half hour of the day (46 to
    // 50); then the end mark, padded with it to whole blocks. Where its clock
    // changes season the meter records the change, stamped with the clock
    // time it shows after it, before the slot that follows (before the day's
    // header when the change begins the day). refusedBytes and damagedBytes
    // mark the bytes of the refused and damaged days.
    Bytes profileStream(long from, long to) {
        Bytes stream;
        refusedBytes.clear();
        damagedBytes.clear();
        const long now = meterNow();
        // The memory holds nothing from before the first recorded day.
        const long first = description.profile.empty() ? to : localMidnight(description.profile.begin()->first);
        const long start = std::max(localMidnight(from), first);
        long offset = offsetAt(start - kSlot);
        for (long day = start; day < to && day <= now; day = nextMidnight(day)) {
            appendSeasonChange(stream, day, offset);
            unsigned char header[8] = {0xE4};
            putUInt32(header + 1, static_cast<unsigned long>(a1140WallSeconds(day)));
            header[5] = static_cast<unsigned char>(description.channelConfig >> 8);
            header[6] = static_cast<unsigned char>(description.channelConfig & 0xFF);
            stream.insert(stream.end(), header, header + 8);
            for (long slot = day; slot < nextMidnight(day) && slot < to && slot + kSlot <= now; slot += kSlot) {
                auto values = description.profile.find(slot);
                if (values == description.profile.end()) break;
                appendSeasonChange(stream, slot, offset);
                appendEvents(stream, slot);
                appendSlot(stream, values->second);
            }
            refusedBytes.resize(stream.size(), description.refusedDays.count(day) > 0);
            damagedBytes.resize(stream.size(), description.damagedDays.count(day) > 0);
        }
        stream.push_back(0xFF);
        stream.resize((stream.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, 0xFF);
        refusedBytes.resize(stream.size(), false);
        damagedBytes.resize(stream.size(), false);
        return stream;
    }

    static long offsetAt(long t) {
        const std::time_t when = t;
        std::tm f{};
        localtime_r(&when, &f);
        return f.tm_gmtoff;
    }

    // The season-change record at t when the clock's offset there is not
    // the one before it.
    static void appendSeasonChange(Bytes& stream, long t, long& offset) {
        if (offsetAt(t) == offset) return;
        offset = offsetAt(t);
        unsigned char record[5] = {kSeasonChange};
        putUInt32(record + 1, static_cast<unsigned long>(a1140WallSeconds(t)));
        stream.insert(stream.end(), record, record + 5);
    }

    // The events of a slot, before its values.
    void appendEvents(Bytes& stream, long slot) const {
        for (const A1140Event& event : description.events) {
            if (event.time < slot || event.time >= slot + kSlot) continue;
            unsigned char record[5] = {event.code};
            putUInt32(record + 1, static_cast<unsigned long>(a1140WallSeconds(event.time)));
            stream.insert(stream.end(), record, record + 5);
        }
    }

    void appendSlot(Bytes& stream, const A1140Directions& values) const {
        stream.push_back(0x00);  // status
        const int bits[4] = {0, 1, 14, 15};
        for (int d = 0; d < 4; ++d) {
            if (!((description.channelConfig >> bits[d]) & 1)) continue;
            unsigned char value[3];
            putProfileValue(value, values[static_cast<std::size_t>(d)]);
            stream.insert(stream.end(), value, value + 3);
        }
    }

    Bytes archiveBytes() const {
        Bytes archive(kArchiveRecords * kRecordBytes, 0x00);
        for (std::size_t r = 0; r < description.archive.size() && r < kArchiveRecords; ++r) {
            const A1140BillingRecord& record = description.archive[r];
            unsigned char* at = archive.data() + r * kRecordBytes;
            putTotals(at, record.totals);
            putTariffs(at + 128, record.tariffs);
            std::copy(description.tariffConfig.begin(), description.tariffConfig.end(), at + 256);
            putUInt32(at + 453, static_cast<unsigned long>(a1140WallSeconds(record.day)));
        }
        return archive;
    }

    static void putTotals(unsigned char* at, const A1140Directions& totals) {
        const int offsets[4] = {0, 8, 112, 120};
        for (int d = 0; d < 4; ++d) putRegister(at + offsets[d], totals[static_cast<std::size_t>(d)]);
    }

    void putTariffs(unsigned char* at, const std::array<double, 8>& tariffs) const {
        for (std::size_t k = 0; k < 8; ++k) {
            if (description.tariffConfig[k] == 255) {
                std::fill(at + 8 * k, at + 8 * k + 8, 0xFF);
            } else {
                putRegister(at + 8 * k, tariffs[k]);
            }
        }
    }

    Bytes currentTotals() const {
        Bytes data(kPacketBytes, 0x00);
        putTotals(data.data(), description.currentTotals);
        return data;
    }

    Bytes currentTariffs() const {
        Bytes data(kPacketBytes, 0x00);
        putTariffs(data.data(), description.currentTariffs);
        return data;
    }

    // Tenths, high byte first, at the answer's byte positions.
    Bytes networkPacket() const {
        Bytes packet = streamPacket(Bytes(kPacketBytes, 0x00).data());
        const int currentAt[3] = {54, 58, 62};
        const int voltageAt[3] = {68, 70, 72};
        const int angleAt[3] = {84, 88, 92};
        for (int p = 0; p < 3; ++p) {
            putBigEndian(packet, currentAt[p], static_cast<int>(std::lround(description.current[p] * 10)));
            putBigEndian(packet, voltageAt[p], static_cast<int>(std::lround(description.voltage[p] * 10)));
            putBigEndian(packet, angleAt[p], static_cast<int>(std::lround(description.angle[p] * 10)));
        }
        putBigEndian(packet, 66, static_cast<int>(std::lround(description.frequency * 10)));
        const Bytes body(packet.begin(), packet.end() - 2);
        const unsigned short crc = crc16(body);
        packet[packet.size() - 2] = static_cast<unsigned char>(crc & 0xFF);
        packet[packet.size() - 1] = static_cast<unsigned char>(crc >> 8);
        return packet;
    }

    void send(Bytes frame, Bytes& out) {
        auto fault = faults.find(sent);
        ++sent;
        if (fault != faults.end()) {
            switch (fault->second) {
            case A1140Fault::Crc: frame.back() = static_cast<unsigned char>(frame.back() ^ 0x5A); break;
            case A1140Fault::MissingEtx: {
                auto etx = std::find(frame.begin() + 1, frame.end(), kEtx);
                if (etx != frame.end()) frame.erase(etx);
                break;
            }
            case A1140Fault::Nak: frame = Bytes{kNak}; break;
            case A1140Fault::Silence: return;
            }
        }
        out.insert(out.end(), frame.begin(), frame.end());
    }
};

A1140Engine::A1140Engine(A1140MeterDescription description)
    : state_(std::make_unique<State>(std::move(description))) {}

A1140Engine::~A1140Engine() = default;

std::vector<unsigned char> A1140Engine::receive(const unsigned char* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->take(data, count);
}

void A1140Engine::injectFault(A1140Fault fault, int frameNumber, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) state_->faults[frameNumber + i] = fault;
}

bool A1140Engine::injectFault(const std::string& kind, int frameNumber, int count) {
    for (const auto& [name, fault] : a1140FaultNames()) {
        if (name != kind) continue;
        injectFault(fault, frameNumber, count);
        return true;
    }
    return false;
}

std::vector<std::string> A1140Engine::faultKinds() const {
    std::vector<std::string> kinds;
    for (const auto& entry : a1140FaultNames()) kinds.push_back(entry.first);
    return kinds;
}

int A1140Engine::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->sent;
}

std::vector<std::vector<unsigned char>> A1140Engine::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->receivedFrames;
}

void A1140Engine::update(const std::function<void(A1140MeterDescription&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(state_->description);
}

long A1140Engine::clockOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->description.clockOffset;
}

A1140MeterDescription a1140Meter(long now, int days) {
    A1140MeterDescription meter;
    const long first = midnightDatesAfter(now, -days);
    for (long slot = first; slot + kSlot <= now; slot += kSlot) {
        const double phase = static_cast<double>((slot / kSlot) % 48);
        meter.profile[slot] = {0.250 + phase / 100, 0.010, 0.120 + phase / 200, 0.005};
    }
    const long failure = midnightDatesAfter(now, -2) + 10 * 3600 + 600;
    meter.events = {{failure, 0xE6}, {failure + 900, 0xE5}, {midnightDatesAfter(now, -1) + 3 * 3600 + 60, 0xEB}};
    for (int k = 0; k < 15; ++k) {
        A1140BillingRecord record;
        record.day = midnightDatesAfter(now, -k);
        for (std::size_t d = 0; d < 4; ++d) record.totals[d] = 1000.0 * static_cast<double>(d + 1) - 10.0 * k;
        record.tariffs = {600.0 - 6 * k, 300.0 - 3 * k, 100.0 - k, 1900.0 - 10 * k, 2900.0 - 10 * k,
                          3900.0 - 10 * k, 0, 0};
        meter.archive.push_back(record);
    }
    for (std::size_t d = 0; d < 4; ++d) meter.currentTotals[d] = 1000.0 * static_cast<double>(d + 1) + 5.5;
    meter.currentTariffs = {603.25, 301.5, 100.75, 1905.5, 2905.5, 3905.5, 0, 0};
    return meter;
}

}  // namespace metersim

/*
 * Answers C12.18 packets from a client as a meter would, at the level of raw bytes. receive locks
 * the engine and hands the bytes to State::feed, which takes ACK and NAK bytes, cuts out packets
 * and gives valid ones to onPacket. That acknowledges the packet, has serve build the response and
 * splits it into packets, which leave one by one as the client acknowledges them. A session goes
 * through identification, logon and authentication before tables can be read; logoff or a new
 * identification undoes it. Table bytes come from functions called with the meter's time at each
 * read.
 */
#include "c1218meter.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <random>
#include <stdexcept>

#include "a1800store.h"
#include "clock/clock.h"
#include "simbytes.h"
#include "simcalendar.h"
#include "simdes.h"

namespace metersim {

namespace {

constexpr unsigned char kStart = 0xEE;

// Response codes of C12.18.
constexpr unsigned char kOk = 0x00;
constexpr unsigned char kServiceNotSupported = 0x02;
constexpr unsigned char kInsufficientSecurity = 0x03;
constexpr unsigned char kInappropriateAction = 0x05;
constexpr unsigned char kInvalidSequenceState = 0x0A;

constexpr std::size_t kPacketOverhead = 8;
constexpr std::size_t kSmallestPacket = 64;
constexpr std::size_t kReceivedKept = 65536;
constexpr std::size_t kMostPackets = 256;

// Bytes 01 2C give 300. The caller makes sure that at + width lies inside data.
unsigned long bigEndian(const Bytes& data, std::size_t at, std::size_t width) {
    unsigned long value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | data[at + i];
    return value;
}

// The one list of fault names: faultKinds reads it out and injectFault looks names up in it, so a
// new kind needs an entry here and a case in emit.
const std::map<std::string, C1218Fault>& c1218FaultsByName() {
    static const std::map<std::string, C1218Fault> kinds = {
        {"corrupt-crc", C1218Fault::CorruptCrc}, {"foreign-identity", C1218Fault::ForeignIdentity},
        {"garbage", C1218Fault::Garbage},        {"repeat", C1218Fault::Repeat},
        {"silence", C1218Fault::Silence},        {"truncate", C1218Fault::Truncate}};
    return kinds;
}

}  // namespace

TableSource fixedTable(Bytes bytes) {
    return [bytes](long) { return bytes; };
}

TableSource clockTable() {
    return [](long meterTime) {
        std::time_t t = meterTime;
        std::tm parts{};
        localtime_r(&t, &parts);
        // The year counts from 2000 and tm_year from 1900, so 2024 gives 124 - 100 = 24. Sunday is
        // weekday 0.
        return Bytes{static_cast<unsigned char>(parts.tm_year - 100), static_cast<unsigned char>(parts.tm_mon + 1),
                     static_cast<unsigned char>(parts.tm_mday),        static_cast<unsigned char>(parts.tm_hour),
                     static_cast<unsigned char>(parts.tm_min),         static_cast<unsigned char>(parts.tm_sec),
                     static_cast<unsigned char>(parts.tm_wday),        static_cast<unsigned char>(summerTimeAt(meterTime))};
    };
}

C1218Description a1800Meter(const std::string& password) {
    C1218Description meter;
    // Shorter passwords are filled up with the character '0', not with zero bytes, and longer ones
    // are cut at eight: AB becomes AB000000.
    meter.key.fill('0');
    std::copy_n(password.begin(), std::min<std::size_t>(password.size(), 8), meter.key.begin());
    meter.serial = "36012345";
    meter.tables[52] = clockTable();
    addDemoC1219Tables(meter);
    return meter;
}

// The protocol state behind the engine. It takes no lock itself: the methods of C1218Engine hold
// mutex_ while they use it.
class C1218Engine::State {
public:
    // d has to stay the first member: members are initialised in the order of declaration, and
    // later ones read d here. A given ticketSeed makes the tickets repeat from run to run.
    explicit State(C1218Description description)
        : d(std::move(description)),
          clockOffset(d.clockOffset),
          maxPacket_(d.maxPacket),
          random_(d.ticketSeed ? *d.ticketSeed : std::random_device{}()) {}

    void feed(const unsigned char* data, std::size_t count, Bytes& out);

    C1218Description d;
    long clockOffset;
    std::map<int, C1218Fault> faults;
    // Numbers the packets for faults, from 0; resent and silenced ones count too.
    int sent = 0;
    std::deque<Bytes> received;
    std::vector<Bytes> secrets;
    bool authenticated = false;

private:
    void onPacket(const Bytes& packet, Bytes& out);
    Bytes serve(const Bytes& request);
    Bytes identify();
    Bytes negotiate(const Bytes& request);
    Bytes logon(const Bytes& request);
    Bytes authenticate(const Bytes& request);
    Bytes readTable(const Bytes& request);
    void sendNext(Bytes& out);
    void emit(Bytes packet, Bytes& out);

    Bytes input_;
    std::size_t maxPacket_;
    std::deque<Bytes> pending_;
    Bytes last_;
    bool awaitingAck_ = false;
    bool identified_ = false;
    bool loggedOn_ = false;
    std::array<unsigned char, 8> ticket_{};
    std::mt19937 random_;
};

void C1218Engine::State::feed(const unsigned char* data, std::size_t count, Bytes& out) {
    input_.insert(input_.end(), data, data + count);
    for (;;) {
        // Single bytes between packets: the client's ACK or NAK of the last packet.
        while (!input_.empty() && input_[0] != kStart) {
            unsigned char byte = input_[0];
            input_.erase(input_.begin());
            // An ACK counts only while a packet awaits one; the ACK of a response's last packet
            // just clears the flag.
            if (byte == kAck && awaitingAck_) {
                awaitingAck_ = false;
                if (!pending_.empty()) sendNext(out);
            } else if (byte == kNak && !last_.empty()) {
                // The resent packet takes a new number in emit, so a fault armed for one number
                // does not hit it again.
                emit(last_, out);
            }
        }
        // The length is in bytes 4 and 5, so six bytes are needed before the packet's size is
        // known; an incomplete packet waits in input_ for the next call.
        if (input_.size() < 6) return;
        std::size_t size = bigEndian(input_, 4, 2) + kPacketOverhead;
        if (input_.size() < size) return;
        Bytes packet(input_.begin(), input_.begin() + static_cast<long>(size));
        unsigned char identity = 0;
        Bytes request;
        if (!c1218Parse(packet, identity, request)) {
            // A spoiled packet: NAK, and look for the next start byte after this one.
            input_.erase(input_.begin());
            out.push_back(kNak);
            // A start byte inside the spoiled packet is tried too, so one bad packet can bring
            // more than one NAK.
            input_.erase(input_.begin(), std::find(input_.begin(), input_.end(), kStart));
            continue;
        }
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(size));
        // A packet for another station on the line goes unanswered.
        if (identity != d.identity) continue;
        onPacket(packet, out);
    }
}

void C1218Engine::State::onPacket(const Bytes& packet, Bytes& out) {
    received.push_back(packet);
    if (received.size() > kReceivedKept) received.pop_front();
    out.push_back(kAck);
    Bytes request(packet.begin() + 6, packet.end() - 2);
    // serve comes before the split, so a negotiated packet size already applies to the response
    // that reports it.
    Bytes response = request.empty() ? Bytes{kServiceNotSupported} : serve(request);
    std::vector<Bytes> packets = c1218Packets(d.identity, response, maxPacket_ - kPacketOverhead);
    // The sequence number is one byte: a longer response cannot be sent.
    if (packets.size() > kMostPackets) packets = c1218Packets(d.identity, {kInappropriateAction}, maxPacket_);
    pending_.assign(packets.begin(), packets.end());
    sendNext(out);
}

void C1218Engine::State::sendNext(Bytes& out) {
    last_ = pending_.front();
    pending_.pop_front();
    awaitingAck_ = true;
    emit(last_, out);
}

void C1218Engine::State::emit(Bytes packet, Bytes& out) {
    // packet is a copy, so a fault spoils this transmission and leaves last_ whole for a resend.
    auto fault = faults.find(sent++);
    if (fault != faults.end()) {
        switch (fault->second) {
            case C1218Fault::CorruptCrc: packet.back() ^= 0xFF; break;
            case C1218Fault::Repeat: out.insert(out.end(), packet.begin(), packet.end()); break;
            case C1218Fault::Silence: packet.clear(); break;
            case C1218Fault::Garbage: out.insert(out.end(), {0x00, 0x7F, 0x41}); break;
            case C1218Fault::ForeignIdentity: {
                unsigned char identity = 0;
                Bytes data;
                // Building the packet again gives it a CRC that matches the changed identity; the
                // control and sequence bytes are kept.
                c1218Parse(packet, identity, data);
                packet = c1218Packet(static_cast<unsigned char>(identity + 1), data, packet[2], packet[3]);
                break;
            }
            case C1218Fault::Truncate: packet.resize(packet.size() / 2); break;
        }
    }
    out.insert(out.end(), packet.begin(), packet.end());
}

Bytes C1218Engine::State::serve(const Bytes& request) {
    unsigned char service = request[0];
    if (service == 0x20) return identify();
    if (service >= 0x60 && service <= 0x6B) return negotiate(request);
    if (service == 0x50) return logon(request);
    if (service == 0x53) return authenticate(request);
    if (service == 0x52 || service == 0x21) {  // logoff, terminate
        identified_ = loggedOn_ = authenticated = false;
        return {kOk};
    }
    if (service >= 0x30 && service <= 0x3F) return readTable(request);
    return {kServiceNotSupported};
}

Bytes C1218Engine::State::identify() {
    identified_ = true;
    // A new ticket voids the earlier authentication, so logon and authentication have to follow
    // again.
    loggedOn_ = authenticated = false;
    for (unsigned char& b : ticket_) b = static_cast<unsigned char>(random_());
    secrets.emplace_back(ticket_.begin(), ticket_.end());
    // ok, standard 0 (C12.18), version 1, revision 0, the authentication
    // feature (DES, key 0, an 8-byte ticket), end of list.
    Bytes reply{kOk, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x08};
    reply.insert(reply.end(), ticket_.begin(), ticket_.end());
    reply.push_back(0x00);
    return reply;
}

Bytes C1218Engine::State::negotiate(const Bytes& request) {
    if (!identified_ || request.size() < 4) return {kInvalidSequenceState};
    std::size_t wanted = bigEndian(request, 1, 2);
    // The size is held between 64 and the description's limit: a wish for 32 gives 64. The floor
    // also wins over a smaller limit.
    maxPacket_ = std::max(kSmallestPacket, std::min(d.maxPacket, wanted));
    return {kOk, static_cast<unsigned char>(maxPacket_ >> 8), static_cast<unsigned char>(maxPacket_), request[3], 0x00};
}

Bytes C1218Engine::State::logon(const Bytes& request) {
    // 13 bytes: the code, a two-byte user id and a ten-byte user name, neither of which is
    // checked.
    if (!identified_ || request.size() != 13) return {kInvalidSequenceState};
    loggedOn_ = true;
    return {kOk};
}

Bytes C1218Engine::State::authenticate(const Bytes& request) {
    // 11 bytes: the code, the length 9, one byte that is not looked at and the eight-byte answer.
    if (!loggedOn_ || request.size() != 11 || request[1] != 0x09) return {kInvalidSequenceState};
    Bytes answer(request.begin() + 3, request.end());
    secrets.push_back(answer);
    Bytes expected = desEncrypt(d.key, ticket_.data());
    if (answer != expected) return {kInsufficientSecurity};
    authenticated = true;
    // The meter proves its own key by enciphering the client's answer.
    Bytes proof = desEncrypt(d.key, answer.data());
    secrets.push_back(proof);
    Bytes reply{kOk, 0x09, 0x01};
    reply.insert(reply.end(), proof.begin(), proof.end());
    return reply;
}

Bytes C1218Engine::State::readTable(const Bytes& request) {
    unsigned char type = request[0];
    // A full read (0x30) has the code and a two-byte table number. The others add a two-byte count
    // and an offset of two bytes, or three for 0x3F, which makes 7 or 8 bytes.
    std::size_t size = type == 0x30 ? 3 : type == 0x3F ? 8 : 7;
    if (request.size() != size) return {kInappropriateAction};
    if (!authenticated) return {kInsufficientSecurity};
    auto table = d.tables.find(static_cast<unsigned short>(bigEndian(request, 1, 2)));
    if (table == d.tables.end()) return {kInappropriateAction};
    // The table is built anew for each read, so partial reads of a changing table may see
    // different contents.
    Bytes bytes = table->second(tools::now() + clockOffset);
    if (type != 0x30) {
        std::size_t offsetWidth = type == 0x3F ? 3 : 2;
        std::size_t offset = bigEndian(request, 3, offsetWidth);
        std::size_t count = bigEndian(request, 3 + offsetWidth, 2);
        // The range may end exactly at the table's end: of 20 bytes, offset 15 takes a count of 5
        // but not 6.
        if (offset + count > bytes.size()) return {kInappropriateAction};
        bytes = Bytes(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + count));
    }
    Bytes reply{kOk, static_cast<unsigned char>(bytes.size() >> 8), static_cast<unsigned char>(bytes.size())};
    reply.insert(reply.end(), bytes.begin(), bytes.end());
    reply.push_back(c1219Checksum(bytes));
    return reply;
}

C1218Engine::C1218Engine(C1218Description description) : state_(std::make_unique<State>(std::move(description))) {}

// Defined here, where State is complete, because the unique_ptr has to delete it.
C1218Engine::~C1218Engine() = default;

Bytes C1218Engine::receive(const unsigned char* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out;
    state_->feed(data, count, out);
    return out;
}

void C1218Engine::injectFault(C1218Fault fault, int packetNumber, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) state_->faults[packetNumber + i] = fault;
}

std::vector<std::string> C1218Engine::faultKinds() const {
    std::vector<std::string> names;
    for (const auto& entry : c1218FaultsByName()) names.push_back(entry.first);
    return names;
}

bool C1218Engine::injectFault(const std::string& kind, int frameNumber, int count) {
    auto found = c1218FaultsByName().find(kind);
    if (found == c1218FaultsByName().end()) return false;
    // The overload takes the lock; locking mutex_ here as well would deadlock, as std::mutex is
    // not recursive.
    injectFault(found->second, frameNumber, count);
    return true;
}

int C1218Engine::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->sent;
}

std::vector<Bytes> C1218Engine::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {state_->received.begin(), state_->received.end()};
}

bool C1218Engine::authenticated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->authenticated;
}

std::vector<Bytes> C1218Engine::secretsSeen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->secrets;
}

void C1218Engine::setClockOffset(long offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the offset rather than adding to it; the next table read uses it.
    state_->clockOffset = offset;
}

}  // namespace metersim

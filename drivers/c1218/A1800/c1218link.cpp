/*
 * Sends request packets to a meter and collects its responses, up to whole tables with their
 * checksum verified. ReadTable drives the exchange: it builds the request, SendData frames it and
 * waits for ACK, ReadData takes the first response and readFollowing joins the later ones. They
 * share lastSequence_, which SendData sets to 0 and each accepted packet overwrites with its own
 * number, counting down to 0 on the last packet. ReadData must therefore follow the SendData it
 * answers.
 */
#include "c1218link.h"

#include <cstdlib>
#include <exception>

#include "clock/clock.h"
#include "crc.h"

namespace protocol {

namespace {

// Fixed pauses of the link, in ms.
constexpr long kAckWait = 200;
constexpr long kReadWait = 200;
constexpr long kBeforeAck = 200;
constexpr long kRepeatAckWait = 1000;
constexpr int kPasses = 5;

// The first response packet: code, byte count (2), then the table bytes.
constexpr std::size_t kTableAt = 9;
constexpr std::size_t kSequenceAt = 3;

void putBigEndian(Bytes& out, unsigned long value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// The request data of a table read; empty for an unknown read type.
Bytes tableRequest(unsigned short number, unsigned char readType, int offset, unsigned short count) {
    Bytes request{readType};
    putBigEndian(request, number, 2);
    if (readType == FULL_READ) return request;
    bool indexed = readType >= INDEX_READ && readType < OFFSET_READ;
    if (!indexed && readType != OFFSET_READ) return {};
    // An offset read carries a 3-byte offset, an index read a 2-byte one: table 52 from offset 16
    // with count 8 is 3F 00 34 00 00 10 00 08.
    putBigEndian(request, static_cast<unsigned long>(offset), readType == OFFSET_READ ? 3 : 2);
    putBigEndian(request, count, 2);
    return request;
}

}  // namespace

unsigned char identityOf(const std::string& address) {
    return static_cast<unsigned char>(std::atoi(address.c_str()) & 0xFF);
}

unsigned short getCRC16(const unsigned char* buf, int start, int n) {
    unsigned short crc = tools::Crc16X25::compute(buf + start, static_cast<std::size_t>(n));
    // The swap lets buildPacket write the result high byte first: a CRC of 0x1234 becomes 0x3412
    // and goes out as 34 12.
    return static_cast<unsigned short>((crc << 8) | (crc >> 8));
}

Bytes buildPacket(unsigned char identity, const Bytes& data) {
    Bytes packet{STP, identity, 0x00, 0x00};
    putBigEndian(packet, data.size(), 2);
    packet.insert(packet.end(), data.begin(), data.end());
    unsigned short crc = getCRC16(packet.data(), 0, static_cast<int>(packet.size()));
    putBigEndian(packet, crc, 2);
    return packet;
}

bool packetCrcGood(const Bytes& packet) {
    if (packet.size() < c1218HeaderSize + c1218CrcSize) return false;
    std::size_t n = packet.size() - c1218CrcSize;
    unsigned short crc = getCRC16(packet.data(), 0, static_cast<int>(n));
    return packet[n] == (crc >> 8) && packet[n + 1] == (crc & 0xFF);
}

// Adds the bytes modulo 256 and negates, so data and checksum together sum to 0: 10 20 gives 30,
// hence D0.
unsigned char GetCrc8(const unsigned char* buf, int start, int n) {
    unsigned char sum = 0;
    for (int i = 0; i < n; ++i) sum = static_cast<unsigned char>(sum + buf[start + i]);
    return static_cast<unsigned char>(-sum);
}

bool CheckCrc8(const unsigned char* buf, int start, int n, unsigned char expected) {
    return GetCrc8(buf, start, n) == expected;
}

bool C1218Link::SendData(const Bytes& data, tools::DumpMask mask) {
    if (driver_.address.empty()) {
        logError("Не определен вызывной номер");
        return false;
    }
    // The packet's length field has two bytes, so longer data cannot be framed.
    if (!driver_.connection || data.size() > 0xFFFF) return false;
    // At 0, receivePacket accepts whatever sequence number the new response starts with.
    lastSequence_ = 0;
    Bytes packet = buildPacket(identityOf(driver_.address), data);
    driver_.connection->send(driver_.sendPause, packet.data(), static_cast<int>(packet.size()));
    // The mask counts from the data, the dumps from the packet's start byte; without the shift the
    // wrong bytes would be hidden.
    if (mask.count > 0) mask.from += c1218HeaderSize;
    tools::logHexDump(dumpLogger(), driver_.logSource, ">> ", packet.data(), packet.size(), mask);
    dump_.sent(dumpLogger(), packet.data(), packet.size(), tools::LineEcho::answerWithin(driver_.readTimeout), mask);
    tools::sleepMs(kAckWait);
    unsigned char reply = 0;
    try {
        return receiveByte(driver_.readTimeout, reply) > 0 && reply == ACK;
    } catch (const std::exception&) {
        return false;
    }
}

int C1218Link::ReadData(int timeout, Bytes& packet, tools::DumpMask mask) {
    if (!driver_.connection) {
        logError("Error: conn == NULL || buffer == NULL!");
        return -1;
    }
    tools::sleepMs(kReadWait);
    for (int pass = 0; pass < kPasses; ++pass) {
        Packet kind = Packet::Broken;
        try {
            kind = receivePacket(timeout, packet, mask);
        } catch (const std::exception&) {
            SendNAK();
            continue;
        }
        switch (kind) {
            case Packet::Missing:
                return -1;
            case Packet::Broken:
                SendNAK();
                continue;
            case Packet::Foreign:
                continue;
            case Packet::Repeat:
                continue;
            case Packet::Good:
                return static_cast<int>(packet.size());
        }
    }
    // Reached after any mix of exceptions and broken, foreign or repeated packets, not repeats
    // alone.
    logError("Limit duplication of packets!");
    return -1;
}

// The order of the checks matters: the CRC comes before the identity, since a damaged identity
// byte proves nothing, and both come before the ACK, which tells the meter that the packet
// arrived.
C1218Link::Packet C1218Link::receivePacket(int timeout, Bytes& packet, tools::DumpMask mask) {
    packet.clear();
    if (!receiveStart(timeout, mask)) {
        logError("No data!");
        return Packet::Missing;
    }
    unsigned char head[c1218HeaderSize] = {STP};
    int got = receiveBytes(timeout, head + 1, static_cast<int>(c1218HeaderSize - 1));
    if (got < static_cast<int>(c1218HeaderSize - 1)) {
        dumpReceived("<< ", head, 1 + static_cast<std::size_t>(got > 0 ? got : 0), mask);
        logError("Bad packet head!");
        return Packet::Missing;
    }
    std::size_t length = (static_cast<std::size_t>(head[4]) << 8) | head[5];
    packet.assign(head, head + c1218HeaderSize);
    // The two length bytes bound this at 6 + 65535 + 2 bytes; 01 02, for example, announces 258
    // data bytes.
    packet.resize(c1218HeaderSize + length + c1218CrcSize);
    int rest = static_cast<int>(length + c1218CrcSize);
    got = receiveBytes(timeout, packet.data() + c1218HeaderSize, rest);
    if (got < rest) {
        dumpReceived("<< ", packet.data(), c1218HeaderSize + static_cast<std::size_t>(got > 0 ? got : 0), mask);
        logError("Bad packet!");
        packet.clear();
        return Packet::Missing;
    }
    dumpReceived("<< ", packet.data(), packet.size(), mask);
    if (!packetCrcGood(packet)) {
        logError("Bad packet CRC!");
        return Packet::Broken;
    }
    // Another station's packet on a shared line is none of this request's business.
    if (packet[1] != identityOf(driver_.address)) {
        logError("Packet from another identity!");
        return Packet::Foreign;
    }
    tools::sleepMs(kBeforeAck);
    SendACK();
    int sequence = packet[kSequenceAt];
    // Within a response each number is one less than the last. After packet 2 only 1 is accepted;
    // 2 again is taken for a repeat, acknowledged a second time after a pause and dropped, leaving
    // lastSequence_ as it was.
    if (lastSequence_ > 0 && sequence != lastSequence_ - 1) {
        tools::sleepMs(kRepeatAckWait);
        SendACK();
        return Packet::Repeat;
    }
    lastSequence_ = sequence;
    return Packet::Good;
}

bool C1218Link::receiveStart(int timeout, tools::DumpMask mask) {
    Bytes garbage;
    bool found = false;
    while (garbage.size() <= maxGarbage) {
        unsigned char byte = 0;
        if (receiveByte(timeout, byte) < 1) break;
        if (byte == STP) {
            found = true;
            break;
        }
        garbage.push_back(byte);
    }
    // A spoiled start byte leaves a secret-bearing packet among the garbage.
    if (mask.count > 0) mask = {0, garbage.size()};
    if (!garbage.empty()) dumpReceived("<< garbage ", garbage.data(), garbage.size(), mask);
    return found;
}

int C1218Link::receiveByte(int timeout, unsigned char& byte) { return driver_.connection->receive(timeout, &byte, 1); }

// The time-out goes to each single-byte receive, not to the whole run. A short count tells the
// caller how much of buf is filled, so that it dumps no more than that.
int C1218Link::receiveBytes(int timeout, unsigned char* buf, int count) {
    for (int stored = 0; stored < count; ++stored) {
        if (receiveByte(timeout, buf[stored]) < 1) return stored;
    }
    return count;
}

void C1218Link::SendACK() { sendByte(ACK, ">> ACK"); }

void C1218Link::SendNAK() { sendByte(NAK, ">> NAK"); }

void C1218Link::sendByte(unsigned char byte, const char* line) {
    if (!driver_.connection) return;
    driver_.connection->send(driver_.sendPause, &byte, 1);
    if (tools::dumpsWanted(driver_.logger)) driver_.toLog(line, tools::MSG_DEBUG);
}

int C1218Link::ReadTable(Bytes& table, unsigned short number, unsigned char readType, int offset,
                         unsigned short count) {
    table.clear();
    Bytes request = tableRequest(number, readType, offset, count);
    if (request.empty()) return -1;
    try {
        if (!SendData(request)) return -1;
        Bytes packet;
        int n = ReadData(driver_.readTimeout, packet);
        // Response code, byte count and CRC at least; a refusal ends the read.
        if (n < static_cast<int>(kTableAt + c1218CrcSize) || packet[kResponseCodeAt] != 0) return -1;
        table.assign(packet.begin() + kTableAt, packet.end() - c1218CrcSize);
        if (packet[kSequenceAt] != 0 && readFollowing(table) < 0) return -1;
        if (table.empty()) return -1;
        int k = static_cast<int>(table.size());
        // k includes the checksum byte, which is left out of the sum: for 10 20 D0 the first two
        // are summed, D0 matches and 3 is returned.
        return CheckCrc8(table.data(), 0, k - 1, table.back()) ? k : -2;
    } catch (const std::exception&) {
        return -1;
    }
}

// Called only when the first packet's number is not 0, so at least one more is due. Later packets
// hold table bytes directly after the header, without response code and count, so joining starts
// there rather than at kTableAt. On failure table keeps the part joined so far.
int C1218Link::readFollowing(Bytes& table) {
    Bytes packet;
    do {
        if (ReadData(driver_.readTimeout, packet) <= 0) return -1;
        table.insert(table.end(), packet.begin() + c1218HeaderSize, packet.end() - c1218CrcSize);
    } while (packet[kSequenceAt] != 0);
    return 0;
}

void C1218Link::dumpReceived(const std::string& prefix, const unsigned char* buf, std::size_t count,
                             tools::DumpMask mask) {
    dump_.received(dumpLogger(), driver_.logSource, prefix, buf, count, mask);
}

void C1218Link::logError(const std::string& text) { driver_.toLog(text, tools::MSG_ERROR); }

}  // namespace protocol

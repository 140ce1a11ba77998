/*
 * Frames and checks C12.18 packets on plain byte vectors, keeping no state between calls. A
 * response goes through c1218Packets, which cuts it and has c1218Packet wrap each piece;
 * c1218Parse takes the same layout apart, and both directions rest on c1218Crc.
 */
#include "c1218packet.h"

namespace metersim {

std::uint16_t c1218Crc(const unsigned char* data, std::size_t count) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        // Bits leave at the low end, so the polynomial 0x1021 appears mirrored as 0x8408. The
        // ASCII text 123456789 gives 0x906E after the final complement.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return static_cast<std::uint16_t>(~crc);
}

Bytes c1218Packet(unsigned char identity, const Bytes& data, unsigned char control, unsigned char sequence) {
    Bytes packet{0xEE, identity, control, sequence, static_cast<unsigned char>(data.size() >> 8),
                 static_cast<unsigned char>(data.size())};
    packet.insert(packet.end(), data.begin(), data.end());
    std::uint16_t crc = c1218Crc(packet.data(), packet.size());
    packet.push_back(static_cast<unsigned char>(crc));
    packet.push_back(static_cast<unsigned char>(crc >> 8));
    return packet;
}

std::vector<Bytes> c1218Packets(unsigned char identity, const Bytes& response, std::size_t maxData) {
    std::vector<Bytes> packets;
    // Rounds up, and an empty response still makes one packet. 300 bytes at maxData 128 give 128,
    // 128 and 44 bytes with control C0, 80, 80 and sequence 2, 1, 0; maxData must not be 0.
    std::size_t count = response.empty() ? 1 : (response.size() + maxData - 1) / maxData;
    for (std::size_t i = 0; i < count; ++i) {
        auto from = response.begin() + static_cast<long>(i * maxData);
        auto to = response.begin() + static_cast<long>(std::min(response.size(), (i + 1) * maxData));
        // Multi-packet bit 7, first-packet bit 6.
        unsigned char control = count > 1 ? static_cast<unsigned char>(0x80 | (i == 0 ? 0x40 : 0)) : 0;
        packets.push_back(c1218Packet(identity, Bytes(from, to), control, static_cast<unsigned char>(count - 1 - i)));
    }
    return packets;
}

bool c1218Parse(const Bytes& packet, unsigned char& identity, Bytes& data) {
    // Eight is the six header bytes plus the CRC. identity and data stay untouched unless the
    // checks below pass too.
    if (packet.size() < 8 || packet[0] != 0xEE) return false;
    std::size_t length = (static_cast<std::size_t>(packet[4]) << 8) | packet[5];
    if (packet.size() != length + 8) return false;
    std::uint16_t crc = c1218Crc(packet.data(), packet.size() - 2);
    if (packet[packet.size() - 2] != (crc & 0xFF) || packet[packet.size() - 1] != (crc >> 8)) return false;
    identity = packet[1];
    data.assign(packet.begin() + 6, packet.end() - 2);
    return true;
}

unsigned char c1219Checksum(const Bytes& bytes) {
    unsigned char sum = 0;
    for (unsigned char b : bytes) sum = static_cast<unsigned char>(sum + b);
    // Bytes 01 02 sum to 03 and give FD; a sum of 0 gives 0, as the cast drops the ninth bit.
    return static_cast<unsigned char>(0x100 - sum);
}

}  // namespace metersim

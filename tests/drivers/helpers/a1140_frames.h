#pragma once

// A1140 frames as the meter sends them, built here on their own (block check
// and CRC-16/ARC bit by bit), and a scripted line that records the waits the
// driver asks of it.

#include <cstdio>
#include <string>
#include <vector>

#include "link_driver.h"

namespace testing_support {

inline unsigned char a1140Bcc(const Bytes& message) {
    unsigned char bcc = 0;
    for (std::size_t i = 1; i < message.size(); ++i) bcc ^= message[i];
    return bcc & 0x7F;
}

// STX text ETX BCC.
inline Bytes a1140Data(const std::string& text) {
    Bytes message{0x02};
    message.insert(message.end(), text.begin(), text.end());
    message.push_back(0x03);
    message.push_back(a1140Bcc(message));
    return message;
}

// SOH command STX data ETX BCC.
inline Bytes a1140Command(const std::string& command, const std::string& data) {
    Bytes message{0x01};
    message.insert(message.end(), command.begin(), command.end());
    message.push_back(0x02);
    message.insert(message.end(), data.begin(), data.end());
    message.push_back(0x03);
    message.push_back(a1140Bcc(message));
    return message;
}

inline unsigned short a1140Crc(const Bytes& bytes) {
    unsigned short crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<unsigned short>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// STX, three bytes, the 256 data bytes, ETX, CRC-16/ARC low byte first.
inline Bytes a1140Packet(const Bytes& data) {
    Bytes packet{0x02, 0x00, 0x00, 0x00};
    packet.insert(packet.end(), data.begin(), data.end());
    packet.resize(260, 0x00);
    packet.push_back(0x03);
    const unsigned short crc = a1140Crc(packet);
    packet.push_back(static_cast<unsigned char>(crc & 0xFF));
    packet.push_back(static_cast<unsigned char>(crc >> 8));
    return packet;
}

// A text block: STX ( 128 hexadecimal digits ) ETX BCC, 133 bytes.
inline Bytes a1140TextBlock(const Bytes& data) {
    std::string text = "(";
    char pair[3];
    for (std::size_t i = 0; i < 64; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", i < data.size() ? data[i] : 0);
        text += pair;
    }
    return a1140Data(text + ")");
}

inline Bytes a1140Identification() {
    const std::string id = "/XYZ5A1140-00123456\r\n";
    return Bytes(id.begin(), id.end());
}

// A scripted line that keeps the wait of every receive and the pause of every send.
class TimedLine : public ScriptedLine {
public:
    int send(int pause, unsigned char* data, int length) override {
        pauses.push_back(pause);
        return ScriptedLine::send(pause, data, length);
    }
    int receive(int timeout, unsigned char* buffer, int length) override {
        waits.push_back(timeout);
        return ScriptedLine::receive(timeout, buffer, length);
    }
    void meterSends(const std::string& text) { ScriptedLine::meterSends(Bytes(text.begin(), text.end())); }
    using ScriptedLine::meterSends;

    std::vector<int> waits;
    std::vector<int> pauses;
};

}  // namespace testing_support

#pragma once

// A1140 frames as the meter sends them, and a scripted line that records the
// waits the driver asks of it.

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "crc.h"
#include "iecframe.h"
#include "link_driver.h"

namespace testing_support {

inline unsigned char a1140Bcc(const Bytes& message) { return protocol::BCC(message.data(), message.size()); }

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

// STX, three bytes, the 256 data bytes, ETX, CRC-16/ARC low byte first.
inline Bytes a1140Packet(const Bytes& data) {
    Bytes packet{0x02, 0x00, 0x00, 0x00};
    packet.insert(packet.end(), data.begin(), data.end());
    packet.resize(260, 0x00);
    packet.push_back(0x03);
    const std::uint16_t crc = tools::Crc16Arc::compute(packet.data(), packet.size());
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

// A scripted line that keeps the wait of every receive and the pause of
// every send, and can hold answers back until a frame is sent: a quiet-gap
// read would otherwise take the answers to later commands along.
class TimedLine : public ScriptedLine {
public:
    int send(int pause, unsigned char* data, int length) override {
        pauses.push_back(pause);
        if (!answers.empty()) {
            meterSends(answers.front());
            answers.pop_front();
        }
        return ScriptedLine::send(pause, data, length);
    }
    int receive(int timeout, unsigned char* buffer, int length) override {
        waits.push_back(timeout);
        return ScriptedLine::receive(timeout, buffer, length);
    }
    void meterSends(const std::string& text) { ScriptedLine::meterSends(Bytes(text.begin(), text.end())); }
    using ScriptedLine::meterSends;

    std::deque<Bytes> answers;  // the next one comes with the next frame sent
    std::vector<int> waits;
    std::vector<int> pauses;
};

}  // namespace testing_support

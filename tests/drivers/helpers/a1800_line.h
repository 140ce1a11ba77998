#pragma once

// The A1800 driver on a scripted line: the meter's bytes (ACKs and response
// packets, framed by the simulator's own packet code) are laid out in
// advance, and what the driver sends is kept write by write. It logs at debug
// level into a recording logger and runs on a fake clock.

#include <string>
#include <vector>

#include "a1800.h"
#include "c1218packet.h"
#include "link_driver.h"
#include "temp_root.h"

namespace testing_support {

class A1800Line {
public:
    explicit A1800Line(const std::string& address = "1") {
        driver.setLogger(&log);
        driver.init(&line, "", "36012345", kFeeder, 0, 0, 0, 0, 0, 0, 0);
        driver.address = address;
    }

    void ack() { line.meterSends({0x06}); }
    void sends(const protocol::Bytes& bytes) { line.meterSends(bytes); }
    // One response packet from identity 1 with this sequence number.
    void reply(const protocol::Bytes& data, unsigned char sequence = 0, unsigned char identity = 1) {
        line.meterSends(metersim::c1218Packet(identity, data, 0, sequence));
    }
    // A table's response data: code 0, byte count, bytes, checksum.
    static protocol::Bytes tableResponse(const protocol::Bytes& table) {
        protocol::Bytes data{0x00, static_cast<unsigned char>(table.size() >> 8),
                             static_cast<unsigned char>(table.size())};
        data.insert(data.end(), table.begin(), table.end());
        data.push_back(metersim::c1219Checksum(table));
        return data;
    }
    // The single bytes the driver wrote, counted.
    int sentCount(unsigned char byte) const {
        int n = 0;
        for (const protocol::Bytes& s : line.sent) n += s == protocol::Bytes{byte};
        return n;
    }
    // Everything logged, one line each.
    std::string logText() const {
        std::string text;
        for (const auto& entry : log.lines) text += entry.second + "\n";
        return text;
    }

    static constexpr int kFeeder = 7;
    FakeClock clock{1700000000};
    ScriptedLine line;
    RecordingLogger log;
    protocol::A1800 driver;
};

}  // namespace testing_support

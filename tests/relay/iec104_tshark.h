/*
 * Writes IEC 104 frames into a capture in the object's own temporary directory, runs tshark over
 * it and hands back the dissected fields as text lines. Each decode call replaces the capture
 * before tshark starts, so results never mix between calls. The packets and the "decode as" rule
 * take the station's port from one constant, and the dissector sees the payload only while the two
 * agree.
 */
#pragma once
// tshark's IEC 104 dissector as a second opinion on what the station sent:
// the frames are laid into a capture file as one TCP stream from a port
// other than 2404 and read back with "decode as".

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "supervisor_rig.h"
#include "temp_root.h"

namespace relay_test {

// Expects digits without separators; an odd last digit is dropped, so "680" gives the single byte
// 0x68. A pair that starts with no hex digit makes std::stoi throw.
inline std::vector<unsigned char> bytesOfHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class TsharkOpinion {
public:
    static constexpr int kStationPort = 30104;

    // One line per frame: the fields asked for, separated by "|".
    std::vector<std::string> decode(const std::vector<std::vector<unsigned char>>& frames,
                                     const std::vector<std::string>& fields) {
        // The stream closes as writeCapture returns, so the file is complete before tshark opens
        // it.
        writeCapture(frames);
        // A field that occurs several times in a frame, such as the address of each object, stays
        // in one column with its values joined by commas.
        std::vector<std::string> args{"-r", dir.file("capture.pcap"), "-d",
                                      "tcp.port==" + std::to_string(kStationPort) + ",iec60870_104", "-T", "fields",
                                      "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=,"};
        for (const std::string& field : fields) args.insert(args.end(), {"-e", field});
        testing_support::RunResult result = testing_support::runCaptured("/usr/bin/tshark", args);
        std::vector<std::string> lines;
        std::string line;
        for (char c : result.output) {
            if (c != '\n') {
                // Empty lines are skipped, but a frame with two or more fields and no values still
                // prints "|" and keeps its place.
                line += c;
            } else if (line.find('|') != std::string::npos || !line.empty()) {
                // This notice of tshark's would otherwise be counted as a frame.
                if (line.rfind("Running as user", 0) != 0) lines.push_back(line);
                line.clear();
            }
        }
        return lines;
    }

private:
    static void put16(std::string& out, uint16_t v) { out += char(v >> 8); out += char(v & 0xFF); }
    static void put32(std::string& out, uint32_t v) { put16(out, uint16_t(v >> 16)); put16(out, uint16_t(v)); }
    // Capture headers are written low octet first whatever the host, while the IP and TCP headers
    // inside the packets go high octet first through put16 and put32.
    static void putLe32(std::ofstream& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(char((v >> (8 * i)) & 0xFF));
    }

    // Raw IPv4 frames (link type 101), each APDU in one TCP segment.
    void writeCapture(const std::vector<std::vector<unsigned char>>& frames) {
        std::ofstream out(dir.file("capture.pcap"), std::ios::binary);
        putLe32(out, 0xA1B2C3D4);
        out.put(2); out.put(0); out.put(4); out.put(0);
        putLe32(out, 0); putLe32(out, 0); putLe32(out, 65535); putLe32(out, 101);
        // Advances by the payload size alone, so a 6-octet frame at 1 is followed by one at 7 and
        // the stream has neither gaps nor overlaps.
        uint32_t seq = 1;
        uint32_t second = 1700000000;
        for (const auto& frame : frames) {
            std::string packet;
            // 20 octets of IP header and 20 of TCP, the sizes that 0x45 and 0x50 below declare; a
            // 6-octet frame gives 46.
            const uint16_t total = static_cast<uint16_t>(40 + frame.size());
            packet += char(0x45); packet += char(0);
            put16(packet, total);
            put32(packet, 0);
            packet += char(64); packet += char(6);
            put16(packet, 0);
            put32(packet, 0x7F000001); put32(packet, 0x7F000001);
            put16(packet, kStationPort); put16(packet, 40000);
            put32(packet, seq); put32(packet, 1);
            packet += char(0x50); packet += char(0x18);
            put16(packet, 65535); put16(packet, 0); put16(packet, 0);
            packet.append(frame.begin(), frame.end());
            seq += static_cast<uint32_t>(frame.size());
            putLe32(out, second++); putLe32(out, 0);
            putLe32(out, static_cast<uint32_t>(packet.size())); putLe32(out, static_cast<uint32_t>(packet.size()));
            out.write(packet.data(), static_cast<std::streamsize>(packet.size()));
        }
    }

    testing_support::TempDir dir;
};

}  // namespace relay_test

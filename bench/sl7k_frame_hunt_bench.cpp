// What the emulated meter's frame hunt costs per byte of line noise, by kind
// of noise: 256 KiB of noise and then one SNRM reach the frame reader over
// the "Ethernet" plug-in on loopback, its lines written to a log file as the
// worker writes them. Random bytes are the yardstick; the crafted kinds are
// made of frame starts that announce long frames, of candidates at every
// other byte, of damaged frames back to back, and of headers with a right
// HCS that announce 255 bytes. Three runs of each; the median time per byte
// and its ratio to random noise printed.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "framereader.h"
#include "hdlcframe.h"
#include "logger.h"
#include "loopback_port.h"
#include "netconnection.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using protocols::outprotocols::FrameBytes;
using protocols::outprotocols::FrameReader;

constexpr std::size_t kNoiseBytes = 256 * 1024;
constexpr int kRuns = 3;

Bytes repeated(const Bytes& unit) {
    Bytes noise;
    while (noise.size() < kNoiseBytes) noise.insert(noise.end(), unit.begin(), unit.end());
    noise.resize(kNoiseBytes);
    return noise;
}

Bytes randomNoise() {
    std::mt19937 bits(20240607);
    Bytes noise(kNoiseBytes);
    for (unsigned char& byte : noise) byte = static_cast<unsigned char>(bits());
    return noise;
}

const protocol::HdlcAddress kMeter{1, 17, 0x21};

// A frame with a wrong FCS, its closing flag the next one's opening flag.
Bytes damagedFramesBackToBack() {
    Bytes frame = protocol::buildFrame(protocol::toServer(kMeter), protocol::SNRM);
    frame[frame.size() - 2] ^= 0x01;
    frame.pop_back();
    return repeated(frame);
}

// A header whose HCS is right, announcing 255 bytes that never follow whole.
Bytes rightHeadersAnnouncing255() {
    Bytes header = protocol::CreateHeader(0xFF, protocol::toServer(kMeter), 0x10, true);
    header.insert(header.begin(), protocol::hdlcFlag);
    return repeated(header);
}

struct Noise {
    const char* what;
    Bytes bytes;
};

// Seconds the reader takes to find the SNRM behind the noise.
double huntSeconds(const Bytes& noise, const std::string& logDir) {
    const int port = benchnet::freePort();
    connection::NETConnection server;
    Ports row;
    std::strcpy(row.ipadres, "127.0.0.1");
    row.ipport = port;
    server.setExternalParameter(row);
    if (!server.standby()) return -1;
    Bytes line = noise;
    const Bytes snrm = protocol::buildFrame(protocol::toServer(kMeter), protocol::SNRM);
    line.insert(line.end(), snrm.begin(), snrm.end());
    std::thread client([&] {
        const int fd = benchnet::dialLoopback(port);
        for (std::size_t sent = 0; fd >= 0 && sent < line.size();) {
            const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // Open until the reader has its frame.
        char byte;
        if (fd >= 0 && recv(fd, &byte, 1, 0) >= 0) close(fd);
    });
    server.waitForConnect();
    tools::Logger log(logDir, "Relayworker_id30.log");
    log.setLogLevel(tools::LEVEL_TRACE);
    tools::PeerLines lines([&](const std::string& sender, const std::string& text,
                               tools::TypeMessage type) { log.SaveMessage(sender, text, type); },
                           tools::FloodedLines::leftOutInRussian);
    FrameReader reader(server, lines, "PortHandler");
    reader.newClient();
    const auto start = std::chrono::steady_clock::now();
    FrameBytes frame;
    while (frame.getSize() == 0 && reader.connected()) frame = reader.receive(60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.disconnect();
    client.join();
    return frame.getSize() == static_cast<int>(snrm.size()) ? seconds : -1;
}

}  // namespace

int main() {
    const fs::path logDir = fs::temp_directory_path() / ("sl7k_frame_hunt_bench." + std::to_string(getpid()));
    fs::create_directories(logDir);
    const std::vector<Noise> noises = {
        {"random bytes", randomNoise()},
        {"7E A8 FF repeated", repeated({0x7E, 0xA8, 0xFF})},
        {"7E A0 repeated", repeated({0x7E, 0xA0})},
        {"damaged SNRMs back to back", damagedFramesBackToBack()},
        {"headers with a right HCS announcing 255", rightHeadersAnnouncing255()},
    };
    // The plug-in prints as it listens: the table comes after.
    std::string table;
    char line[160];
    double yardstick = 0;
    for (const Noise& noise : noises) {
        std::vector<double> runs;
        std::uintmax_t logged = 0;
        for (int run = 0; run < kRuns; ++run) {
            fs::remove_all(logDir);
            fs::create_directories(logDir);
            runs.push_back(huntSeconds(noise.bytes, logDir.string() + "/"));
            logged = 0;
            for (const auto& entry : fs::recursive_directory_iterator(logDir)) {
                if (entry.is_regular_file()) logged += entry.file_size();
            }
        }
        const double seconds = benchfigures::median(runs);
        if (seconds < 0) {
            std::snprintf(line, sizeof line, "%-42s the SNRM was not found\n", noise.what);
            table += line;
            continue;
        }
        const double perByte = seconds * 1e9 / static_cast<double>(kNoiseBytes);
        if (yardstick == 0) yardstick = perByte;
        std::snprintf(line, sizeof line, "%-42s %12.1f %12ju %10.1f\n", noise.what, perByte, logged,
                      perByte / yardstick);
        table += line;
    }
    fs::remove_all(logDir);
    std::printf("Frame hunt of the emulated meter: %zu KiB of noise, then an SNRM, over loopback TCP\n",
                kNoiseBytes / 1024);
    std::printf("%-42s %12s %12s %10s\n%s", "noise", "ns per byte", "log bytes", "x random", table.c_str());
    return 0;
}

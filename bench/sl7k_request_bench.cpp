// Requests per second of the emulated SL7000 meter on loopback: the server
// runs in a thread of its own over the "Ethernet" plug-in; a client in this
// process, framing with the drivers' HDLC layer, associates once and reads
// the serial number (a small GET) again and again. Five runs; minimum and
// median printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_db.h"
#include "figures.h"
#include "hdlcframe.h"
#include "loopback_port.h"
#include "sl7k.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

const int kRequests = 2000;
const int kRuns = 5;

class Client {
public:
    explicit Client(int port) {
        fd = benchnet::dialLoopback(port);
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }
    // Sends a frame and reads the whole answer frame; false when none came.
    bool exchange(unsigned char control, const Bytes& info = {}) {
        Bytes frame = protocol::buildFrame(protocol::toServer(address), control, info);
        if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
        Bytes answer;
        if (!read(answer, 3)) return false;
        return read(answer, answer[2] + 2u);
    }
    protocol::HdlcAddress address{1, 17, 0x21};
    protocol::HdlcSequence sequence;
    int fd = -1;

private:
    bool read(Bytes& into, std::size_t total) {
        while (into.size() < total) {
            pollfd waiting{fd, POLLIN, 0};
            if (poll(&waiting, 1, 10000) <= 0) return false;
            unsigned char chunk[512];
            ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, total - into.size()));
            if (got <= 0) return false;
            into.insert(into.end(), chunk, chunk + got);
        }
        return true;
    }
};

Bytes aarq() {
    Bytes info{0xE6, 0xE6, 0x00, 0x60, 0x36, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,
               0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAC, 0x0A, 0x80,
               0x08, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00,
               0x06, 0x5F, 0x1F, 0x04, 0x00, 0x00, 0x18, 0x1D, 0xFF, 0xFF};
    return info;
}

const Bytes kSerialGet{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x01, 0, 0, 96, 1, 255, 255, 0x02, 0x00};

}  // namespace

int main(int argc, char** argv) {
    benchdb::ScratchDb db(argc, argv);
    const std::string conDir = db.dir() + "/con";
    const std::string config = db.dir() + "/Relaymaster.conf";
    fs::create_directories(conDir);
    fs::copy_file(KESTROVA_BINARY_DIR "/plugins/connections/link-net.so", conDir + "/link-net.so");
    const int port = benchnet::freePort();
    if (!benchdb::runShellSql(db.dir(), db.path(),
                              "INSERT OR REPLACE INTO sp_TypePort VALUES (2, 'Ethernet');"
                              "INSERT INTO t_Ports (idPorts, idTypePort, IPAdres, IPPort, active, PortMode) VALUES"
                              " (30, 2, '127.0.0.1', " + std::to_string(port) + ", 1, 4);"
                              "INSERT INTO t_Schet (idSchet, idFiders, Serial, CallNum, Passw, dt_end) VALUES"
                              " (1, 1, 123456, 17, 'ABCDEFGH', '');")) {
        return 1;
    }
    std::ofstream(config) << "pathtodb:\t" << db.path() << "\npathtos3:\t" << benchdb::libraryPath(argc, argv)
                          << "\npathtocon:\t" << conDir << "/\n";
    Ports row;
    row.idports = 30;
    row.idtypeport = 2;
    std::snprintf(row.ipadres, sizeof row.ipadres, "127.0.0.1");
    row.ipport = port;
    protocols::outprotocols::SL7k server(&row, config, "", [](connection::Connection&, tools::ConfigLoader&,
                                                              tools::Logger&) { return true; });
    std::thread runner([&] { server.startAsServer(); });

    std::vector<double> rates;
    {
        Client client(port);
        bool associated = client.exchange(protocol::SNRM) &&
                          client.exchange(client.sequence.IFrameToServer(true), aarq());
        client.sequence.acceptIFrame();
        associated = associated && client.exchange(client.sequence.SFrame());
        for (int run = 0; associated && run < kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRequests; ++i) {
                if (!client.exchange(client.sequence.IFrameToServer(true), kSerialGet)) {
                    std::fprintf(stderr, "request %d of run %d was not answered\n", i, run);
                    associated = false;
                    break;
                }
                client.sequence.acceptIFrame();
            }
            std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            if (associated) rates.push_back(kRequests / seconds.count());
        }
        server.stopServer();
        client.exchange(protocol::DISC);
    }
    runner.join();
    if (rates.empty()) {
        std::fprintf(stderr, "the emulated meter did not associate\n");
        return 1;
    }
    std::printf("sl7k small GET (serial number) on loopback, %d requests per run, %d runs\n", kRequests, kRuns);
    std::printf("  requests per second: min %.0f  median %.0f\n", *std::min_element(rates.begin(), rates.end()),
                benchfigures::median(rates));
    return 0;
}

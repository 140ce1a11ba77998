// Requests per second of the emulated SL7000 meter on loopback: the server
// runs in a thread of its own over the "Ethernet" plug-in; a client in this
// process, framing with the drivers' HDLC layer, associates once and reads
// the serial number (a small GET) again and again. Then the wall time of
// reading 30 days of a four-channel half-hourly profile: segments
// acknowledged, every further data block asked for. Five runs each; minimum
// and median printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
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
        Bytes answer;
        return send(control, info) && nextFrame(answer);
    }
    bool send(unsigned char control, const Bytes& info = {}) {
        // A short write counts as a failure; the rest of the frame is not sent later.
        Bytes frame = protocol::buildFrame(protocol::toServer(address), control, info);
        return write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    }
    // Reads the opening flag and the two format bytes first, then takes the frame's size from the
    // low length byte. That length leaves out the two flags, hence the 2: with frame[2] = 0x20 the
    // whole frame is 34 bytes, 31 of them still to be read. This holds for frames whose length
    // fits in one byte.
    bool nextFrame(Bytes& frame) {
        frame.clear();
        return read(frame, 3) && read(frame, frame[2] + 2u);
    }
    // 17 is also the CallNum of the meter that main() inserts; change both together.
    protocol::HdlcAddress address{1, 17, 0x21};
    protocol::HdlcSequence sequence;
    int fd = -1;

private:
    // Fills into up to total bytes, counting those it already holds, not total bytes more.
    bool read(Bytes& into, std::size_t total) {
        while (into.size() < total) {
            pollfd waiting{fd, POLLIN, 0};
            // The 10 seconds run anew for each wait, so a slow answer may take longer as a whole.
            if (poll(&waiting, 1, 10000) <= 0) return false;
            unsigned char chunk[512];
            // Never asks for more than is missing, so the start of a following frame stays in the
            // socket for the next call.
            ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, total - into.size()));
            if (got <= 0) return false;
            into.insert(into.end(), chunk, chunk + got);
        }
        return true;
    }
};

Bytes aarq() {
    // The letters A to H are the Passw that main() stores for the meter, and the 0x08 before them
    // is their count.
    Bytes info{0xE6, 0xE6, 0x00, 0x60, 0x36, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,
               0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAC, 0x0A, 0x80,
               0x08, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00,
               0x06, 0x5F, 0x1F, 0x04, 0x00, 0x00, 0x18, 0x1D, 0xFF, 0xFF};
    return info;
}

const Bytes kSerialGet{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x01, 0, 0, 96, 1, 255, 255, 0x02, 0x00};

// Sets the rows main() inserts and the entry count it prints. The dates in kProfileGet are written
// out by hand and must be changed with it: 1 May plus 30 days is 31 May.
const int kProfileDays = 30;  // the days of the request below
// The profile's first day, 1 May 2023 00:00 in the zone of the machine.
const long kProfileStart = [] {
    std::tm day{};
    day.tm_year = 2023 - 1900;
    // Months count from 0, so 4 is May.
    day.tm_mon = 4;
    day.tm_mday = 1;
    // Lets mktime() find out whether summer time holds on that day.
    day.tm_isdst = -1;
    return static_cast<long>(std::mktime(&day));
}();

// The profile buffer selected by a range of the clock's time attribute: from
// Monday 1 May 2023 00:00 to Wednesday 31 May 2023 00:00.
const Bytes kProfileGet{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x07, 0, 0, 99, 1, 0, 255, 0x02, 0x01, 0x01,
                        0x02, 0x04, 0x02, 0x04, 0x12, 0x00, 0x08, 0x09, 0x06, 0, 0, 1, 0, 0, 255, 0x0F, 0x02,
                        0x12, 0x00, 0x00, 0x09, 0x0C, 0x07, 0xE7, 5, 1, 1, 0, 0, 0, 0x00, 0x80, 0x00, 0x00,
                        0x09, 0x0C, 0x07, 0xE7, 5, 31, 3, 0, 0, 0, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00};

// The whole profile answer: segments acknowledged with RR, each further data
// block asked for with GET-Request-Next. The number of blocks, 0 on failure.
int readProfile(Client& client) {
    client.send(client.sequence.IFrameToServer(true), kProfileGet);
    // Gathers the information fields of one answer, which may come in several segments; emptied
    // before each further block.
    Bytes apdu;
    Bytes frame;
    for (int blocks = 1;;) {
        if (!client.nextFrame(frame)) return 0;
        // Counted before the next frame is built, so that the RR or the next request acknowledges
        // the segment just read.
        client.sequence.acceptIFrame();
        protocol::FrameView view(frame);
        Bytes info = view.informationFrom(0);
        apdu.insert(apdu.end(), info.begin(), info.end());
        if (view.moreSegments()) {
            client.send(client.sequence.SFrame());
            // The offsets below are looked at only once the answer is whole.
            continue;
        }
        // Offsets count from the three LLC bytes: 3 is the APDU tag, 4 the kind of answer, 6 the
        // last-block flag, 7 to 10 the block number. Hence at least 11 bytes before any of these
        // is used.
        const bool dataBlock = apdu.size() >= 11 && apdu[4] == 0x02;
        // A normal answer carries its data (result 00) in one go.
        if (!dataBlock) return apdu.size() > 7 && apdu[6] == 0x00 ? blocks : 0;
        // The flag is 1 on the last block, which blocks has already counted.
        if (apdu[6] == 1) return blocks;
        // The request repeats the number of the block just received, and the answer is the one
        // after it: 00 00 00 01 brings block 2.
        client.send(client.sequence.IFrameToServer(true),
                    {0xE6, 0xE6, 0x00, 0xC0, 0x02, 0x81, apdu[7], apdu[8], apdu[9], apdu[10]});
        apdu.clear();
        ++blocks;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchdb::ScratchDb db(argc, argv);
    const std::string conDir = db.dir() + "/con";
    const std::string config = db.dir() + "/Relaymaster.conf";
    fs::create_directories(conDir);
    fs::copy_file(KESTROVA_BINARY_DIR "/plugins/connections/link-net.so", conDir + "/link-net.so");
    const int port = benchnet::freePort();
    // The slots run from 0 to 30 * 48 - 1 = 1439, so four channels make 5760 rows. Slot 49 lies
    // one day and 30 minutes after kProfileStart and gets Ind 49 % 48 + 1 = 2.
    if (!benchdb::runShellSql(db.dir(), db.path(),
                              "INSERT OR REPLACE INTO sp_TypePort VALUES (2, 'Ethernet');"
                              "INSERT INTO t_Ports (idPorts, idTypePort, IPAdres, IPPort, active, PortMode) VALUES"
                              " (30, 2, '127.0.0.1', " + std::to_string(port) + ", 1, 4);"
                              "INSERT INTO t_Schet (idSchet, idFiders, Serial, CallNum, Passw, dt_end) VALUES"
                              " (1, 1, 123456, 17, 'ABCDEFGH', '');"
                              "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr)"
                              " WITH RECURSIVE slot(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM slot WHERE i < " +
                                  std::to_string(kProfileDays * 48 - 1) +
                                  "), channel(dr) AS (VALUES (1), (2), (3), (4))"
                                  " SELECT 1, " + std::to_string(kProfileStart) +
                                  " + 1800 * i, i % 48 + 1, 0.25, 0, 0, dr FROM slot, channel;")) {
        return 1;
    }
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before the server gets its path.
    std::ofstream(config) << "pathtodb:\t" << db.path() << "\npathtos3:\t" << benchdb::libraryPath(argc, argv)
                          << "\npathtocon:\t" << conDir << "/\n";
    Ports row;
    // The port number and type repeat the t_Ports row inserted above.
    row.idports = 30;
    row.idtypeport = 2;
    std::snprintf(row.ipadres, sizeof row.ipadres, "127.0.0.1");
    row.ipport = port;
    protocols::outprotocols::SL7k server(&row, config, "", [](connection::Connection&, tools::ConfigLoader&,
                                                              tools::PeerLines&) { return true; });
    std::thread runner([&] { server.startAsServer(); });

    std::vector<double> rates;
    std::vector<double> profileSeconds;
    int profileBlocks = 0;
    {
        Client client(port);
        bool associated = client.exchange(protocol::SNRM) &&
                          client.exchange(client.sequence.IFrameToServer(true), aarq());
        client.sequence.acceptIFrame();
        // An RR with the new receive number; an answer shows that the link still stands before the
        // clock starts.
        associated = associated && client.exchange(client.sequence.SFrame());
        for (int run = 0; associated && run < kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRequests; ++i) {
                if (!client.exchange(client.sequence.IFrameToServer(true), kSerialGet)) {
                    std::fprintf(stderr, "request %d of run %d was not answered\n", i, run);
                    // Ends this loop and the profile loop too, as the numbering is no longer known
                    // to agree with the server's.
                    associated = false;
                    break;
                }
                client.sequence.acceptIFrame();
            }
            std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            // One request is under way at a time, so this is a rate of round trips: 2000 requests
            // in 0.5 s give 4000. A run that broke off adds no rate.
            if (associated) rates.push_back(kRequests / seconds.count());
        }
        for (int run = 0; associated && run < kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            profileBlocks = readProfile(client);
            std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            if (profileBlocks == 0) {
                std::fprintf(stderr, "the profile read of run %d did not complete\n", run);
                associated = false;
            } else {
                profileSeconds.push_back(seconds.count());
            }
        }
        // The stop is asked for before the DISC goes out. The block then ends and closes the
        // client's socket before runner.join() waits for the server thread.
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
    if (profileSeconds.empty()) return 1;
    // An entry is one half-hour slot with its four channels, so 30 days make 1440 entries.
    std::printf("sl7k %d-day profile of 4 channels on loopback (%d entries in %d data blocks), %d runs\n",
                kProfileDays, kProfileDays * 48, profileBlocks, kRuns);
    std::printf("  wall time in seconds: min %.3f  median %.3f\n",
                *std::min_element(profileSeconds.begin(), profileSeconds.end()), benchfigures::median(profileSeconds));
    return 0;
}

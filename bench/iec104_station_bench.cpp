// End-to-end time of the IEC 104 station on loopback: the station serves
// from a data base of 100 meters in a thread of its own; a controlling
// station in this process, with its own framing, asks for counter
// interrogation (QCC 1) of every meter, for the private kind 33 over nine
// channels of one meter and for its current readings (kind 26) over nine. Fifteen runs of each (five of the latter);
// minimum and median printed, and the median of each run's own ratio.
// Side by side, a plain responder that answers every interrogation from
// memory with as many frames, over the same loopback, gives the time the
// link alone costs per meter. Besides the time, the CPU time of the serving
// thread, which a loaded machine disturbs less.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "bench_db.h"
#include "figures.h"
#include "loopback_port.h"
#include "fixture_db.h"
#include "iec104station.h"
#include "sessionheap.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

const int kMeters = 100;
// A virtual machine's speed wanders from run to run; more runs steady the median.
const int kRuns = 15;

// The controlling station's side: standard APCI with 15-bit counters.
class Controller {
public:
    explicit Controller(int port) {
        fd = benchnet::dialLoopback(port);
    }
    ~Controller() {
        if (fd >= 0) close(fd);
    }
    bool start() {
        Bytes act = read();
        if (act.size() != 6 || act[2] != 0x07) return false;
        write({0x68, 0x04, 0x0B, 0x00, 0x00, 0x00});
        return true;
    }
    void stop() {
        write({0x68, 0x04, 0x13, 0x00, 0x00, 0x00});
        read();
    }
    // Sends the request and reads up to its termination; the frames of data.
    int ask(const Bytes& asdu) {
        Bytes frame{0x68, static_cast<unsigned char>(asdu.size() + 4), static_cast<unsigned char>(ns << 1),
                    static_cast<unsigned char>(ns >> 7), static_cast<unsigned char>(nr << 1),
                    static_cast<unsigned char>(nr >> 7)};
        frame.insert(frame.end(), asdu.begin(), asdu.end());
        ns = (ns + 1) % 32768;
        write(frame);
        int data = 0;
        for (;;) {
            Bytes got = read();
            if (got.size() < 12 || (got[2] & 1)) return -1;
            nr = (nr + 1) % 32768;
            if (++unconfirmed >= 8) confirm();
            if (got[8] == 10) return data;
            if (got[8] == 5) ++data;
        }
    }

private:
    void confirm() {
        write({0x68, 0x04, 0x01, 0x00, static_cast<unsigned char>(nr << 1), static_cast<unsigned char>(nr >> 7)});
        unconfirmed = 0;
    }
    void write(const Bytes& frame) { send(fd, frame.data(), frame.size(), MSG_NOSIGNAL); }
    bool readExactly(unsigned char* into, int length) {
        for (int got = 0; got < length;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) return false;
            ssize_t n = recv(fd, into + got, length - got, 0);
            if (n <= 0) return false;
            got += static_cast<int>(n);
        }
        return true;
    }
    Bytes read() {
        Bytes frame(2);
        if (!readExactly(frame.data(), 2)) return {};
        frame.resize(2 + frame[1]);
        if (!readExactly(frame.data() + 2, frame[1])) return {};
        return frame;
    }

    int fd = -1;
    int ns = 0;
    int nr = 0;
    int unconfirmed = 0;
};

Bytes interrogation(int np) {
    const int ioa = 1234000 + np * 10;
    return {0x65, 0x01, 0x06, 0x00, 0x34, 0x12, static_cast<unsigned char>(ioa), static_cast<unsigned char>(ioa >> 8),
            static_cast<unsigned char>(ioa >> 16), 0x01};
}

// A private request of the kind over every channel (0) of meter 1.
Bytes ofNineChannels(unsigned char kind, const fixture::Date& day) {
    const int ioa = 1234010;
    return {0xA0, 0x01, 0x06, 0x00, 0x34, 0x12, static_cast<unsigned char>(ioa), static_cast<unsigned char>(ioa >> 8),
            static_cast<unsigned char>(ioa >> 16), kind, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(day.day),
            static_cast<unsigned char>(day.month), static_cast<unsigned char>(day.year % 100)};
}

double secondsOf(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds a thread has used so far.
double cpuSecondsOf(pthread_t thread) {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Answers each I-frame request with its confirmation, dataFrames frames of
// type 36 and its termination, each sent on its own as a station does,
// with its own counters; frames are not looked up, only echoed.
class MemoryResponder {
public:
    explicit MemoryResponder(int dataFrames) : dataFrames(dataFrames) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~MemoryResponder() {
        thread.join();
        close(listener);
    }
    pthread_t server() { return thread.native_handle(); }
    int port = 0;

private:
    void serve() {
        int fd = accept(listener, nullptr, nullptr);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        send(fd, "\x68\x04\x07\x00\x00\x00", 6, MSG_NOSIGNAL);
        int ns = 0;
        int nr = 0;
        unsigned char frame[260];
        for (;;) {
            if (!readExactly(fd, frame, 2) || !readExactly(fd, frame + 2, frame[1])) break;
            if (frame[2] == 0x13) {
                send(fd, "\x68\x04\x23\x00\x00\x00", 6, MSG_NOSIGNAL);
                break;
            }
            if (frame[2] & 1) continue;
            nr = (nr + 1) % 32768;
            Bytes request(frame + 6, frame + 2 + frame[1]);
            answer(fd, request, 7, ns, nr);
            Bytes data(27, 0);
            data[0] = 36;
            data[1] = 1;
            std::copy(request.begin() + 4, request.begin() + 9, data.begin() + 4);
            for (int i = 0; i < dataFrames; ++i) answer(fd, data, 5, ns, nr);
            answer(fd, request, 10, ns, nr);
        }
        close(fd);
    }
    static void answer(int fd, Bytes asdu, int cause, int& ns, int nr) {
        asdu[2] = static_cast<unsigned char>(cause);
        Bytes frame{0x68, static_cast<unsigned char>(asdu.size() + 4), static_cast<unsigned char>(ns << 1),
                    static_cast<unsigned char>(ns >> 7), static_cast<unsigned char>(nr << 1),
                    static_cast<unsigned char>(nr >> 7)};
        frame.insert(frame.end(), asdu.begin(), asdu.end());
        ns = (ns + 1) % 32768;
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    static bool readExactly(int fd, unsigned char* into, int length) {
        for (int got = 0; got < length;) {
            ssize_t n = recv(fd, into + got, length - got, 0);
            if (n <= 0) return false;
            got += static_cast<int>(n);
        }
        return true;
    }

    int dataFrames;
    int listener = -1;
    std::thread thread;
};

// Seconds of one interrogation of every meter, added to seconds; the data
// frames through frames, the serving thread's CPU seconds added to cpu.
void interrogateAll(int port, int& frames, pthread_t server, std::vector<double>& seconds,
                    std::vector<double>& cpu) {
    Controller controller(port);
    if (!controller.start()) {
        std::fprintf(stderr, "no STARTDT from the station\n");
        std::exit(1);
    }
    auto began = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSecondsOf(server);
    frames = 0;
    for (int np = 1; np <= kMeters; ++np) frames += controller.ask(interrogation(np % 100));
    seconds.push_back(secondsOf(std::chrono::steady_clock::now() - began));
    cpu.push_back(cpuSecondsOf(server) - cpuBefore);
    controller.stop();
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "MSK-3", 1);
    tzset();
    char dirTemplate[] = "/tmp/iec104-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    setenv("KESTROVA_ROOT", dir.c_str(), 1);
    const std::string dbPath = dir + "/kestrova.db";
    fixture::Options options;
    options.first = {2023, 6, 14};
    options.days = 3;
    options.plainMeters = kMeters;
    options.plainEvents = 300;
    fixture::makeDb(dbPath, options, KESTROVA_SOURCE_DIR "/db/schema.sql");
    const int port = benchnet::freePort();
    {
        benchdb::runShellSql(dir, dbPath,
                             "UPDATE t_Ports SET IPAdres='127.0.0.1', IPPort=" + std::to_string(port) +
                                 " WHERE idPorts=2; UPDATE t_SystemUSPD SET ASDU='1234';");
    }
    fs::create_directories(dir + "/con");
    fs::create_directories(dir + "/log");
    fs::copy_file(KESTROVA_BINARY_DIR "/plugins/connections/link-net.so", dir + "/con/link-net.so");
    std::ofstream(dir + "/Relaymaster.conf") << "pathtodb:\t" << dbPath << "\npathtos3:\t"
                                             << benchdb::libraryPath(argc, argv) << "\npathtologdir:\t" << dir
                                             << "/log/\npathtocon:\t" << dir << "/con/\nloglevel:\tnormal\n";

    outprotocol::keepFreedHeapBetweenSessions();  // as the relay worker does
    auto* station = new iec10x::IEC104();
    if (!station->init(2, dir + "/Relaymaster.conf")) {
        std::fprintf(stderr, "station init failed\n");
        return 1;
    }
    std::thread serving([station] { station->startAsServer(); });
    const pthread_t stationThread = serving.native_handle();
    serving.detach();

    // The station and the plain responder, as many data frames per meter,
    // take turns, so that both meet the machine's load alike.
    int frames = 0;
    int plainFrames = 0;
    std::vector<double> interrogations;
    std::vector<double> stationCpu;
    std::vector<double> plain;
    std::vector<double> plainCpu;
    for (int run = 0; run < kRuns; ++run) {
        interrogateAll(port, frames, stationThread, interrogations, stationCpu);
        MemoryResponder responder((frames + kMeters / 2) / kMeters);
        interrogateAll(responder.port, plainFrames, responder.server(), plain, plainCpu);
    }
    const struct {
        unsigned char kind;
        const char* what;
    } privateKinds[] = {{33, "private kind 33 over nine channels"},
                        {26, "current readings (private kind 26) over nine channels"}};
    std::vector<std::string> privateLines;
    for (const auto& request : privateKinds) {
        std::vector<double> runs;
        int answerFrames = 0;
        for (int run = 0; run < 5; ++run) {
            Controller controller(port);
            if (!controller.start()) {
                std::fprintf(stderr, "no STARTDT from the station\n");
                return 1;
            }
            const auto began = std::chrono::steady_clock::now();
            answerFrames = controller.ask(ofNineChannels(request.kind, {2023, 6, 15}));
            runs.push_back(secondsOf(std::chrono::steady_clock::now() - began));
            controller.stop();
        }
        char line[200];
        std::snprintf(line, sizeof line, "IEC 104 %s: %d frames, min %.4f s, median %.4f s\n", request.what,
                      answerFrames, *std::min_element(runs.begin(), runs.end()), benchfigures::median(runs));
        privateLines.push_back(line);
    }
    const double served = benchfigures::median(interrogations);
    const double memory = benchfigures::median(plain);
    std::printf("IEC 104 counter interrogation (QCC 1) of %d meters: %d data frames, min %.3f s, median %.3f s\n",
                kMeters, frames, *std::min_element(interrogations.begin(), interrogations.end()), served);
    std::printf("IEC 104 counter interrogation per meter: station %.2f ms, plain in-memory responder %.2f ms "
                "(%d data frames), ratio %.2f\n",
                served * 1000 / kMeters, memory * 1000 / kMeters, plainFrames, served / memory);
    std::vector<double> runRatios;
    for (std::size_t run = 0; run < interrogations.size(); ++run) runRatios.push_back(interrogations[run] / plain[run]);
    // The figure asked for: each run's station against the responder's run
    // just after it, the median of those ratios.
    std::printf("IEC 104 counter interrogation per request, station / responder: %.2f (median of each run's ratio, "
                "the two taking turns)\n",
                benchfigures::median(runRatios));
    const double bestServed = *std::min_element(interrogations.begin(), interrogations.end());
    const double bestMemory = *std::min_element(plain.begin(), plain.end());
    std::printf("IEC 104 counter interrogation per meter, best runs: station %.2f ms, plain in-memory responder "
                "%.2f ms, ratio %.2f\n",
                bestServed * 1000 / kMeters, bestMemory * 1000 / kMeters, bestServed / bestMemory);
    const double stationCpuMedian = benchfigures::median(stationCpu);
    const double plainCpuMedian = benchfigures::median(plainCpu);
    std::printf("IEC 104 counter interrogation per meter, CPU time of the serving thread: station %.3f ms, plain "
                "in-memory responder %.3f ms, ratio %.2f\n",
                stationCpuMedian * 1000 / kMeters, plainCpuMedian * 1000 / kMeters, stationCpuMedian / plainCpuMedian);
    for (const std::string& line : privateLines) std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    fs::remove_all(dir);
    // The station's thread serves for ever; the process ends under it.
    std::_Exit(0);
}

// Requests per second of Webpanel, measured with ab (apache2-utils, HTTP/1.0,
// one client at a time as the server serves them) for a static picture and
// for a template page, on a loopback port; how long another user waits for
// the start page while 20 clients trickle their request (a byte every 2 s)
// and 20 send nothing, and while one reader takes a 4 MB reply 64 bytes
// every 3 s; and, beside a logged-in reader who asks for the log page (about
// 7 MB) from many connections, Webpanel's peak memory and another user's
// wait: 32 requests sent together and taken at full speed, and one session
// reading slowly (each connection taking 2 kB every 2 s) from 1, 4, 16 and 64
// addresses (32, 32, 8 and 2 connections each), where the goal is another
// user's start page within 2 s and Webpanel under 64 MB; beside the slow
// readers also another user's login from the first readers' address (a NAT).
// And another host's start page while 128 or 200 addresses each trickle one
// request head (a byte a second, connecting again when closed).
//   webpanel_bench [REQUESTS [WEBPANEL]]   default 2000 per target, the
//   Webpanel of this build (another build's to compare)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "head_tricklers.h"
#include "loopback_port.h"
#include "procfields.h"

namespace fs = std::filesystem;

namespace {

const char* const kWebpanel = KESTROVA_BINARY_DIR "/bin/Webpanel";
const char* const kPages = KESTROVA_SOURCE_DIR "/www";

bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

pid_t start(const std::vector<std::string>& words, int output = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (output >= 0) dup2(output, 1);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        if (output < 0) dup2(quiet, 1);
        std::vector<char*> argv;
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// ab's "Requests per second" line, or why there is none.
std::string measure(int port, const std::string& path, int requests) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    pid_t pid = start({"ab", "-q", "-n", std::to_string(requests), "-c", "1",
                       "http://127.0.0.1:" + std::to_string(port) + path},
                      out[1]);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    size_t line = text.find("Requests per second:");
    if (line == std::string::npos) return "ab gave no figure (is apache2-utils installed?)";
    size_t end = text.find('\n', line);
    return text.substr(line, end - line);
}

// A connection to port from the loopback address from, connected or -1
// within ten seconds; window: its receive buffer, the system's when 0.
int connectFrom(int port, const char* from, int window = 0) {
    int fd = testing_support::beginConnection(port, from, window);
    if (fd < 0) return -1;
    pollfd connected{fd, POLLOUT, 0};
    if (poll(&connected, 1, 10000) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// The whole reply to request from a client of the address from, read until
// the server closes the connection; empty when none came.
std::string exchangeFrom(int port, const char* from, const std::string& request) {
    int user = connectFrom(port, from);
    if (user < 0) return "";
    send(user, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[65536];
    pollfd readable{user, POLLIN, 0};
    ssize_t got;
    while (poll(&readable, 1, 300000) == 1 && (got = recv(user, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(got));
    close(user);
    return reply;
}

// Seconds until the reply to request has come whole to a client of the
// address from, from the connection begun now; served: whether it was a page.
double replyWait(int port, const char* from, const std::string& request, bool* served = nullptr) {
    auto begin = std::chrono::steady_clock::now();
    std::string reply = exchangeFrom(port, from, request);
    if (served) *served = reply.rfind("HTTP/1.0 200", 0) == 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The same for the start page asked for from 127.0.0.1.
double startPageWait(int port, bool* served = nullptr) {
    return replyWait(port, "127.0.0.1", "GET / HTTP/1.0\r\n\r\n", served);
}

// Seconds until the start page has come whole to a client of 127.0.0.1,
// while 20 connections of 127.0.0.2 trickle and 20 of 127.0.0.3 are silent.
double startPageBesideSlowClients(int port) {
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) slow.push_back(connectFrom(port, i < 20 ? "127.0.0.2" : "127.0.0.3"));
    const char head[] = "GET / HTTP/1.0\r\nX-Slow: ";
    for (int i = 0; i < 20; ++i)
        if (slow[i] >= 0) send(slow[i], head, sizeof head - 1, MSG_NOSIGNAL);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (int i = 0; i < 20 * 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int i = 0; i < 20 && !done; ++i)
                if (slow[i] >= 0) send(slow[i], "a", 1, MSG_NOSIGNAL);
        }
    });

    double seconds = startPageWait(port);
    done = true;
    trickle.join();
    for (int fd : slow)
        if (fd >= 0) close(fd);
    return seconds;
}

// The start page's wait while a reader with a small window takes the 4 MB
// big.txt 64 bytes every 3 s.
double startPageBesideASlowReader(int port) {
    int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int window = 4096;
    setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const char request[] = "GET /big.txt HTTP/1.0\r\n\r\n";
    char first[64];
    if (connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(reader, request, sizeof request - 1, MSG_NOSIGNAL) <= 0 ||
        recv(reader, first, sizeof first, MSG_WAITALL) <= 0) {
        close(reader);
        return -1;
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            recv(reader, first, sizeof first, MSG_DONTWAIT);
        }
    });
    double seconds = startPageWait(port);
    done = true;
    trickle.join();
    close(reader);
    return seconds;
}


// Webpanel started on a free loopback port of its own.
struct RunningServer {
    pid_t pid = -1;
    int port = 0;
};

// The port picked may be taken before Webpanel binds it (by a client's
// connection of the run before): Webpanel then ends, and starts again on
// another.
RunningServer startServer(const std::string& webpanel, const fs::path& root) {
    RunningServer server;
    for (int attempt = 0; attempt < 5; ++attempt) {
        server.port = benchnet::freePort();
        server.pid = start({webpanel, "-conf", (root / "Webpanel.conf").string(), "-p", std::to_string(server.port)});
        bool ended = false;
        for (int i = 0; i < 500 && !ended && !listening(server.port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ended = waitpid(server.pid, nullptr, WNOHANG) == server.pid;
        }
        if (!ended) return server;
    }
    std::fprintf(stderr, "Webpanel does not start\n");
    std::exit(1);
}

void stopServer(const RunningServer& server) {
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
}

// The day whose poller log the log page shows: the last 4 MB of a 5 MB file,
// about 7 MB of table rows.
const char kLogDay[] = "2023-06-15";

void layOutLogPage(const fs::path& root) {
    fs::create_directories(root / "programlogs/2023_06_15");
    std::ofstream log(root / "programlogs/2023_06_15/Poller.log");
    const std::string line = "15_06_2023 10:00:00 : [info]: Pollworker_id01. Meter 12: 48 profile values stored\r\n";
    for (size_t written = 0; written < (5u << 20); written += line.size()) log << line;
    std::ofstream(root / "html/log.html") << "##show_logs##";
    std::ofstream(root / "Relaymaster.conf") << "pathtologdir:\t" << (root / "programlogs").string() << "/\n";
}

// The session of user admin, logged in from 127.0.0.1; empty when refused.
std::string logIn(int port) {
    std::string reply = exchangeFrom(port, "127.0.0.1", "GET /testpass.html?UserName=admin&pass=pw& HTTP/1.0\r\n\r\n");
    size_t at = reply.find("sid=");
    return at == std::string::npos ? "" : reply.substr(at + 4, 32);
}

std::string logPageRequest(const std::string& sid) {
    return std::string("GET /log.html?date=") + kLogDay + "&idPorts=poller& HTTP/1.0\r\nCookie: sid=" + sid + "\r\n\r\n";
}

// Connections of each address in from asking for request at once; with a
// small receive window each when slow, and then taken on a thread of their
// own: 2 kB from each every 2 s when slow, all at full speed when not.
class Readers {
public:
    Readers(int port, const std::string& request, const std::vector<std::string>& from, int each, bool slow)
        : slow_(slow) {
        for (const std::string& address : from)
            for (int i = 0; i < each; ++i) {
                int fd = connectFrom(port, address.c_str(), slow ? 4096 : 0);
                if (fd < 0) continue;
                send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                fds_.push_back(fd);
            }
        thread_ = std::thread([this] { slow_ ? takeSlowly() : takeAtFullSpeed(); });
    }
    ~Readers() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) close(fd);
    }

private:
    void takeSlowly() {
        char buffer[2048];
        while (!stop_) {
            for (int fd : fds_) recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void takeAtFullSpeed() {
        std::vector<pollfd> open;
        for (int fd : fds_) open.push_back({fd, POLLIN, 0});
        std::vector<char> buffer(1 << 20);
        size_t left = open.size();
        while (!stop_ && left > 0) {
            poll(open.data(), open.size(), 100);
            for (pollfd& one : open) {
                if (one.fd < 0 || one.revents == 0) continue;
                if (recv(one.fd, buffer.data(), buffer.size(), MSG_DONTWAIT) == 0) {
                    one.fd = -1;
                    --left;
                }
            }
        }
    }

    const bool slow_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string printedWaits(const std::vector<double>& waits, int served) {
    char text[256];
    std::snprintf(text, sizeof text, "%.3f s median, %.3f s longest of %zu, %d served (", benchfigures::median(waits),
                  *std::max_element(waits.begin(), waits.end()), waits.size(), served);
    std::string line = text;
    for (size_t i = 0; i < waits.size(); ++i) {
        std::snprintf(text, sizeof text, "%s%.3f", i ? ", " : "", waits[i]);
        line += text;
    }
    return line + ")";
}

const char kLoginRequest[] = "GET /testpass.html?UserName=admin&pass=pw& HTTP/1.0\r\n\r\n";

// Another user's waits for the start page, one begun at each of the seconds
// after the readers began, his login from the first readers' address when
// slow, and the server's peak memory after the last.
void besideReaders(const std::string& webpanel, const fs::path& root, const std::string& title,
                   const std::vector<std::string>& from, int each, bool slow, const std::vector<int>& atSeconds) {
    RunningServer server = startServer(webpanel, root);
    std::string sid = logIn(server.port);
    long idle = benchfigures::procFieldKb(server.pid, "status", "VmRSS");
    auto begin = std::chrono::steady_clock::now();
    std::vector<double> waits;
    int served = 0;
    double login = -1;
    bool loggedIn = false;
    {
        Readers readers(server.port, logPageRequest(sid), from, each, slow);
        for (int second : atSeconds) {
            std::this_thread::sleep_until(begin + std::chrono::seconds(second));
            bool page = false;
            waits.push_back(startPageWait(server.port, &page));
            served += page ? 1 : 0;
        }
        if (slow) login = replyWait(server.port, from[0].c_str(), kLoginRequest, &loggedIn);
    }
    long peak = benchfigures::procFieldKb(server.pid, "status", "VmHWM");
    stopServer(server);
    std::printf("%s:\n", title.c_str());
    std::printf("  another user's start page: %s\n", printedWaits(waits, served).c_str());
    if (slow)
        std::printf("  another user's login from %s: %.3f s, %s\n", from[0].c_str(), login,
                    loggedIn ? "served" : "not served");
    std::printf("  Webpanel's memory: %.1f MB after the login, %.1f MB at its peak (VmHWM)\n", idle / 1024.0,
                peak / 1024.0);
}



// Another host's start page, asked for once a second for ten seconds, while
// each of count addresses trickles a request head into a place.
void besideTricklers(const std::string& webpanel, const fs::path& root, int count) {
    RunningServer server = startServer(webpanel, root);
    std::vector<double> waits;
    int served = 0;
    long reconnects = 0;
    {
        testing_support::HeadTricklers tricklers(server.port, testing_support::loopbackAddresses(1, count), 1,
                                                 "GET / HTTP/1.0\r\nX-Slow: ");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = 0; i < 10; ++i) {
            bool page = false;
            waits.push_back(startPageWait(server.port, &page));
            served += page ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        reconnects = tricklers.reconnects();
    }
    stopServer(server);
    std::printf("Start page for another host while %d addresses each trickle one request head (%ld reconnects):\n",
                count, reconnects);
    std::printf("  %s\n", printedWaits(waits, served).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string webpanel = argc > 2 ? argv[2] : kWebpanel;
    char pattern[] = "/tmp/webpanel_bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    fs::path root = pattern;
    fs::copy(kPages, root / "html", fs::copy_options::recursive);
    fs::create_directories(root / "var/sd/log");
    std::ofstream(root / "html/big.txt") << std::string(4 << 20, 'x');
    layOutLogPage(root);
    std::ofstream(root / "Webpanel.conf") << "pathtohtml:\t" << (root / "html").string() << "\npathtorelayconf:\t"
                                          << (root / "Relaymaster.conf").string() << "\nadmin:\tpw@0\n";

    setenv("KESTROVA_ROOT", root.c_str(), 1);
    RunningServer first = startServer(webpanel, root);
    const int port = first.port;

    size_t picture = fs::file_size(root / "html/pic/logo.png");
    std::printf("Webpanel, %d requests each, one at a time (ab, HTTP/1.0)\n", requests);
    std::printf("  static picture pic/logo.png (%zu bytes): %s\n", picture,
                measure(port, "/pic/logo.png", requests).c_str());
    std::printf("  template page index.html:                %s\n", measure(port, "/", requests).c_str());

    std::vector<double> waits;
    for (int run = 0; run < 3; ++run) waits.push_back(startPageBesideSlowClients(port));
    std::printf("Start page for another user while 20 trickling and 20 silent connections are held:\n");
    std::printf("  %.3f s median of %zu runs (%.3f, %.3f, %.3f)\n", benchfigures::median(waits), waits.size(),
                waits[0], waits[1], waits[2]);

    std::vector<double> besideReader;
    for (int run = 0; run < 3; ++run) besideReader.push_back(startPageBesideASlowReader(port));
    std::printf("Start page for another user while one reader takes a 4 MB reply 64 bytes every 3 s:\n");
    std::printf("  %.3f s median of %zu runs (%.3f, %.3f, %.3f)\n", benchfigures::median(besideReader),
                besideReader.size(), besideReader[0], besideReader[1], besideReader[2]);

    stopServer(first);

    {
        RunningServer server = startServer(webpanel, root);
        std::string page = exchangeFrom(server.port, "127.0.0.1", logPageRequest(logIn(server.port)));
        stopServer(server);
        std::printf("A logged-in reader's log page (%.1f MB), asked for from many connections of his:\n",
                    static_cast<double>(page.size()) / (1 << 20));
    }
    besideReaders(webpanel, root, "32 requests sent together from one address, taken at full speed",
                  {"127.0.0.2"}, 32, false, {0});
    const std::vector<int> samples{2, 5, 10, 15, 20};
    for (int spread : {1, 4, 16, 64}) {
        const int each = std::min(32, 128 / spread);
        besideReaders(webpanel, root,
                      "One session's " + std::to_string(spread * each) + " slow readers from " +
                          std::to_string(spread) + (spread == 1 ? " address" : " addresses") + ", for 20 s",
                      testing_support::loopbackAddresses(2, spread), each, true, samples);
    }
    for (int count : {128, 200}) besideTricklers(webpanel, root, count);
    fs::remove_all(root);
    return 0;
}

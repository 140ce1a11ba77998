// Requests per second of Webpanel, measured with ab (apache2-utils, HTTP/1.0,
// one client at a time as the server serves them) for a static picture and
// for a template page, on a loopback port; how long another user waits for
// the start page while 20 clients trickle their request (a byte every 2 s)
// and 20 send nothing, and while one reader takes a 4 MB reply 64 bytes
// every 3 s; the log page taken at full speed by one reader alone, and
// another user's wait for his start page while it comes; and, beside a
// logged-in reader who asks for the log page (about 7 MB) from many
// connections, Webpanel's peak memory and the wait of another user, logged
// in, for his start page: 32 requests sent together and taken at
// full speed, and one session reading slowly (each connection taking 2 kB
// every 2 s) from 1, 4, 16 and 64 addresses (32, 32, 8 and 2 connections
// each), where the goal is another user's start page within 2 s and Webpanel
// under 64 MB; beside the slow readers also another user's login from the
// first readers' address (a NAT). The same beside the log page read slowly in
// 1, 3 and 8 sessions of one user, in 3 sessions each of two users, and once
// by each of 8 users, and beside a page of 6 MB built whole (not made as it
// is sent, as the log page is) read slowly once by each of 8 users: how many
// of the holders' pages were built, how many refused for their own share. And another host's start page while 128 or 200
// addresses each trickle one request head (a byte a second, connecting again
// when closed), and while 4 addresses hold every place with 32 connections
// each that ask for the 4 MB file with a receive buffer of one byte, never
// read, and ask again every 5.3 s (a file larger than one segment on loopback,
// which a receive buffer takes whole however small: over a network the graph
// script does as much).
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
#include <functional>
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

// A session of user (whose password is pw), logged in from 127.0.0.1; empty
// when refused.
std::string logIn(int port, const std::string& user = "admin") {
    std::string reply =
        exchangeFrom(port, "127.0.0.1", "GET /testpass.html?UserName=" + user + "&pass=pw& HTTP/1.0\r\n\r\n");
    size_t at = reply.find("sid=");
    return at == std::string::npos ? "" : reply.substr(at + 4, 32);
}

// The other user's wait for his start page, logged in as operator.
double otherUsersPageWait(int port, const std::string& session, bool* served) {
    return replyWait(port, "127.0.0.1", "GET /show_SystemUSPD.html HTTP/1.0\r\nCookie: sid=" + session + "\r\n\r\n",
                     served);
}

std::string pageRequest(const std::string& path, const std::string& sid) {
    return "GET /" + path + " HTTP/1.0\r\nCookie: sid=" + sid + "\r\n\r\n";
}

std::string logPageRequest(const std::string& sid) {
    return pageRequest(std::string("log.html?date=") + kLogDay + "&idPorts=poller&", sid);
}

// Connections asking at once, each for its request from its address; with
// a small receive window each when slow, and then taken on a thread of their
// own: 2 kB from each every 2 s when slow, all at full speed when not.
class Readers {
public:
    Readers(int port, const std::vector<std::string>& requests, const std::vector<std::string>& from, bool slow)
        : slow_(slow) {
        for (size_t i = 0; i < requests.size(); ++i) {
            int fd = connectFrom(port, from[i].c_str(), slow ? 4096 : 0);
            if (fd < 0) continue;
            send(fd, requests[i].data(), requests[i].size(), MSG_NOSIGNAL);
            fds_.push_back(fd);
        }
        for (int fd : fds_) served_ += pageComing(fd) ? 1 : 0;
        thread_ = std::thread([this] { slow_ ? takeSlowly() : takeAtFullSpeed(); });
    }
    // each connections of every address of from asking for request.
    Readers(int port, const std::string& request, const std::vector<std::string>& from, int each, bool slow)
        : Readers(port, std::vector<std::string>(from.size() * static_cast<size_t>(each), request),
                  repeated(from, each), slow) {}
    ~Readers() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) close(fd);
    }

    // How many of the replies began as a page.
    int served() const { return served_; }

private:
    static std::vector<std::string> repeated(const std::vector<std::string>& from, int each) {
        std::vector<std::string> all;
        for (const std::string& address : from) all.insert(all.end(), static_cast<size_t>(each), address);
        return all;
    }
    // Whether fd's reply, once its first bytes came, is a page; nothing is taken.
    static bool pageComing(int fd) {
        char status[12];
        pollfd readable{fd, POLLIN, 0};
        return poll(&readable, 1, 300000) == 1 && recv(fd, status, sizeof status, MSG_PEEK | MSG_WAITALL) ==
                                                      static_cast<ssize_t>(sizeof status) &&
               std::string(status, sizeof status) == "HTTP/1.0 200";
    }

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
    int served_ = 0;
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

// The readers' requests and the address of each, made once the server runs
// (their sessions logged in by then).
struct Asking {
    std::vector<std::string> requests;
    std::vector<std::string> from;
};
using Askers = std::function<Asking(int port)>;

// The log page asked for each connections from every address of from, in one
// session of admin.
Askers oneSessionFrom(const std::vector<std::string>& from, int each) {
    return [from, each](int port) {
        Asking asking;
        const std::string request = logPageRequest(logIn(port));
        for (const std::string& address : from)
            for (int i = 0; i < each; ++i) {
                asking.requests.push_back(request);
                asking.from.push_back(address);
            }
        return asking;
    };
}

// The log page, or the page of path, asked for from 127.0.0.2 once in each
// of sessions sessions of every user of users.
Askers sessionsOf(const std::vector<std::string>& users, int sessions, const std::string& path = "") {
    return [users, sessions, path](int port) {
        Asking asking;
        for (const std::string& user : users)
            for (int i = 0; i < sessions; ++i) {
                const std::string sid = logIn(port, user);
                asking.requests.push_back(path.empty() ? logPageRequest(sid) : pageRequest(path, sid));
                asking.from.push_back("127.0.0.2");
            }
        return asking;
    };
}

// Another user's waits for his start page, logged in, one begun at each of
// the seconds after the readers began; his login from the first readers'
// address when slow; how many of the readers' pages were built; and the
// server's peak memory after the last.
void besideReaders(const std::string& webpanel, const fs::path& root, const std::string& title,
                   const Askers& askers, bool slow, const std::vector<int>& atSeconds) {
    RunningServer server = startServer(webpanel, root);
    const std::string other = logIn(server.port, "operator");
    const Asking asking = askers(server.port);
    long idle = benchfigures::procFieldKb(server.pid, "status", "VmRSS");
    auto begin = std::chrono::steady_clock::now();
    std::vector<double> waits;
    int served = 0;
    int built = 0;
    double login = -1;
    bool loggedIn = false;
    {
        Readers readers(server.port, asking.requests, asking.from, slow);
        built = readers.served();
        for (int second : atSeconds) {
            std::this_thread::sleep_until(begin + std::chrono::seconds(second));
            bool page = false;
            waits.push_back(otherUsersPageWait(server.port, other, &page));
            served += page ? 1 : 0;
        }
        if (slow) login = replyWait(server.port, asking.from[0].c_str(), kLoginRequest, &loggedIn);
    }
    long peak = benchfigures::procFieldKb(server.pid, "status", "VmHWM");
    stopServer(server);
    std::printf("%s:\n", title.c_str());
    std::printf("  their pages: %d of %zu built, the others refused\n", built, asking.requests.size());
    std::printf("  another user's start page: %s\n", printedWaits(waits, served).c_str());
    if (slow)
        std::printf("  another user's login from %s: %.3f s, %s\n", asking.from[0].c_str(), login,
                    loggedIn ? "served" : "not served");
    std::printf("  Webpanel's memory: %.1f MB after the logins, %.1f MB at its peak (VmHWM)\n", idle / 1024.0,
                peak / 1024.0);
}

// What comes on fd until the server closes it, taken at full speed.
size_t takenUntilClosed(int fd) {
    size_t taken = 0;
    std::vector<char> buffer(1 << 20);
    pollfd readable{fd, POLLIN, 0};
    ssize_t got;
    while (poll(&readable, 1, 300000) == 1 && (got = recv(fd, buffer.data(), buffer.size(), 0)) > 0)
        taken += static_cast<size_t>(got);
    return taken;
}

// The log page taken at full speed by one reader alone, five times; then
// another user's wait for his start page, asked for once the reader's page
// has begun to come, five times.
void besideAFastReader(const std::string& webpanel, const fs::path& root) {
    RunningServer server = startServer(webpanel, root);
    const std::string other = logIn(server.port, "operator");
    const std::string request = logPageRequest(logIn(server.port));
    std::vector<double> alone;
    size_t pageBytes = exchangeFrom(server.port, "127.0.0.2", request).size();
    for (int run = 0; run < 5; ++run) alone.push_back(replyWait(server.port, "127.0.0.2", request));
    std::vector<double> waits;
    int served = 0;
    for (int run = 0; run < 5; ++run) {
        int reader = connectFrom(server.port, "127.0.0.2");
        if (reader < 0) continue;
        send(reader, request.data(), request.size(), MSG_NOSIGNAL);
        pollfd begun{reader, POLLIN, 0};
        poll(&begun, 1, 300000);
        std::thread taking([reader] { takenUntilClosed(reader); });
        bool page = false;
        waits.push_back(otherUsersPageWait(server.port, other, &page));
        served += page ? 1 : 0;
        taking.join();
        close(reader);
    }
    stopServer(server);
    const double megabytes = static_cast<double>(pageBytes) / (1 << 20);
    std::printf("The log page (%.1f MB) taken at full speed by one reader:\n", megabytes);
    std::printf("  alone: %.3f s median (%.0f MB/s) of %zu\n", benchfigures::median(alone),
                megabytes / benchfigures::median(alone), alone.size());
    std::printf("  another user's start page once it has begun to come: %s\n", printedWaits(waits, served).c_str());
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

// Another host's start page, asked for once a second for 32 s, while 4
// addresses hold every place with 32 connections each that ask for big.txt
// with a receive buffer of one byte, never read, and ask again every 5.3 s.
void besideNonReaders(const std::string& webpanel, const fs::path& root) {
    RunningServer server = startServer(webpanel, root);
    std::vector<double> waits;
    int served = 0;
    long asked = 0;
    {
        testing_support::NonReaders holding(server.port, testing_support::loopbackAddresses(1, 4), 32,
                                            "GET /big.txt HTTP/1.0\r\n\r\n", std::chrono::milliseconds(5300));
        std::this_thread::sleep_for(std::chrono::seconds(6));
        for (int i = 0; i < 32; ++i) {
            bool page = false;
            waits.push_back(replyWait(server.port, "127.0.0.200", "GET / HTTP/1.0\r\n\r\n", &page));
            served += page ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        asked = holding.asked();
    }
    stopServer(server);
    std::printf("Start page for another host while 4 x 32 connections that never read hold every place "
                "(%ld requests of theirs):\n", asked);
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
    std::ofstream(root / "html/large.html") << std::string(6 << 20, 'p');
    layOutLogPage(root);
    std::ofstream(root / "Webpanel.conf") << "pathtohtml:\t" << (root / "html").string() << "\npathtorelayconf:\t"
                                          << (root / "Relaymaster.conf").string()
                                          << "\nadmin:\tpw@0\noperator:\tpw@2\n";
    for (int user = 1; user <= 8; ++user)
        std::ofstream(root / "Webpanel.conf", std::ios::app) << "u" << user << ":\tpw@2\n";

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
    besideAFastReader(webpanel, root);
    besideReaders(webpanel, root, "32 requests sent together from one address, taken at full speed",
                  oneSessionFrom({"127.0.0.2"}, 32), false, {0});
    const std::vector<int> samples{2, 5, 10, 15, 20};
    for (int spread : {1, 4, 16, 64}) {
        const int each = std::min(32, 128 / spread);
        besideReaders(webpanel, root,
                      "One session's " + std::to_string(spread * each) + " slow readers from " +
                          std::to_string(spread) + (spread == 1 ? " address" : " addresses") + ", for 20 s",
                      oneSessionFrom(testing_support::loopbackAddresses(2, spread), each), true, samples);
    }
    for (int sessions : {1, 3, 8})
        besideReaders(webpanel, root,
                      "The log page read slowly in " + std::to_string(sessions) +
                          (sessions == 1 ? " session" : " sessions") + " of one user, for 20 s",
                      sessionsOf({"admin"}, sessions), true, samples);
    besideReaders(webpanel, root, "The log page read slowly in 3 sessions of each of two users, for 20 s",
                  sessionsOf({"admin", "u1"}, 3), true, samples);
    const std::vector<std::string> eightUsers{"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8"};
    besideReaders(webpanel, root, "The log page read slowly once by each of 8 users, for 20 s",
                  sessionsOf(eightUsers, 1), true, samples);
    besideReaders(webpanel, root, "A page of 6 MB built whole read slowly once by each of 8 users, for 20 s",
                  sessionsOf(eightUsers, 1, "large.html"), true, samples);
    for (int count : {128, 200}) besideTricklers(webpanel, root, count);
    besideNonReaders(webpanel, root);
    fs::remove_all(root);
    return 0;
}

// Requests per second of Webpanel, measured with ab (apache2-utils, HTTP/1.0,
// one client at a time as the server serves them) for a static picture and
// for a template page, on a loopback port; and how long another user waits
// for the start page while 20 clients trickle their request (a byte every
// 2 s) and 20 send nothing, and while one reader takes a 4 MB reply 64 bytes
// every 3 s.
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
#include "loopback_port.h"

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
// within ten seconds.
int connectFrom(int port, const char* from) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    pollfd connected{fd, POLLOUT, 0};
    if (poll(&connected, 1, 10000) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Seconds until the start page has come whole to a client of 127.0.0.1 (and
// its bytes) from the connection begun now.
double startPageWait(int port) {
    auto begin = std::chrono::steady_clock::now();
    int user = connectFrom(port, "127.0.0.1");
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (user >= 0) send(user, request, sizeof request - 1, MSG_NOSIGNAL);
    char buffer[4096];
    pollfd readable{user, POLLIN, 0};
    while (user >= 0 && poll(&readable, 1, 300000) == 1 && recv(user, buffer, sizeof buffer, 0) > 0) {
    }
    if (user >= 0) close(user);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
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
    std::ofstream(root / "Webpanel.conf") << "pathtohtml:\t" << (root / "html").string() << "\n";

    setenv("KESTROVA_ROOT", root.c_str(), 1);
    int port = benchnet::freePort();
    pid_t server = start({webpanel, "-conf", (root / "Webpanel.conf").string(), "-p", std::to_string(port)});
    for (int i = 0; i < 500 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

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

    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    fs::remove_all(root);
    return 0;
}

// Requests per second of Webpanel, measured with ab (apache2-utils, HTTP/1.0,
// one client at a time as the server serves them) for a static picture and
// for a template page, on a loopback port.
//   webpanel_bench [REQUESTS]     default 2000 per target
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    char pattern[] = "/tmp/webpanel_bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    fs::path root = pattern;
    fs::copy(kPages, root / "html", fs::copy_options::recursive);
    fs::create_directories(root / "var/sd/log");
    std::ofstream(root / "Webpanel.conf") << "pathtohtml:\t" << (root / "html").string() << "\n";

    setenv("KESTROVA_ROOT", root.c_str(), 1);
    int port = benchnet::freePort();
    pid_t server = start({kWebpanel, "-conf", (root / "Webpanel.conf").string(), "-p", std::to_string(port)});
    for (int i = 0; i < 500 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    size_t picture = fs::file_size(root / "html/pic/logo.png");
    std::printf("Webpanel, %d requests each, one at a time (ab, HTTP/1.0)\n", requests);
    std::printf("  static picture pic/logo.png (%zu bytes): %s\n", picture,
                measure(port, "/pic/logo.png", requests).c_str());
    std::printf("  template page index.html:                %s\n", measure(port, "/", requests).c_str());

    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    fs::remove_all(root);
    return 0;
}

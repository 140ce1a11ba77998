/*
 * Talks to a browser script line by line: the arguments go out as one line of JSON and one printed
 * line comes back. The constructor tries the service's Unix socket first and otherwise starts a
 * node child with two pipes. Both ways fill toScript_ and fromScript_, so visit and nextLine work
 * the same over either. Bytes read past a line's end stay in unread_ for the next call. pid_ stays
 * negative with the service, and the destructor goes by that to know whether it has a child to
 * wait for.
 */
#include "browser_script.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "json_line.h"
#include "loopback.h"
#include "web_rig.h"

namespace web_testing {

namespace {

constexpr auto kVisitGuard = std::chrono::minutes(5);
constexpr auto kServiceAnswerGuard = std::chrono::minutes(1);
constexpr int kExitGuardSeconds = 60;
constexpr char kServiceSocket[] = KESTROVA_BINARY_DIR "/tests/browser-service.sock";

// The text of a JSON string as the service writes an error: its escapes
// undone, so that the error's lines show as lines.
std::string unquoted(const std::string& json) {
    std::string text;
    // The bounds leave out the opening and the closing quote. A backslash with nothing but the
    // closing quote behind it is kept as it stands.
    for (size_t at = 1; at + 1 < json.size(); ++at) {
        if (json[at] != '\\' || at + 2 >= json.size()) {
            text += json[at];
            continue;
        }
        const char escaped = json[++at];
        if (escaped == 'u' && at + 4 < json.size()) {
            text += static_cast<char>(std::strtol(json.substr(at + 1, 4).c_str(), nullptr, 16));
            at += 4;
        } else {
            text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
        }
    }
    return text;
}

}  // namespace

BrowserScript::BrowserScript(const std::string& script) {
    // A script that died must not take the test down with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    if (!startInService(script)) startNode(script);
}

bool BrowserScript::startInService(const std::string& script) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied into a zeroed address, so the path ends in a null
    // byte whatever its length.
    std::strncpy(address.sun_path, kServiceSocket, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !testing_support::writeAll(fd, "{\"script\":" + testing_support::jsonString(script) + "}\n")) {
        close(fd);
        return false;
    }
    toScript_ = fd;
    // A second descriptor for the same socket, so that the two members are closed one by one just
    // as the two pipe ends are.
    fromScript_ = dup(fd);
    // A service whose scripts changed since it started answers otherwise.
    if (nextLine(kServiceAnswerGuard) == "ok") return true;
    // Closed here because startNode overwrites both members when it takes over.
    close(toScript_);
    close(fromScript_);
    // Bytes left from the service would otherwise be taken for the node script's first answer.
    unread_.clear();
    return false;
}

void BrowserScript::startNode(const std::string& script) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string path = KESTROVA_SOURCE_DIR "/tests/web/browser/" + script;
    testing_support::ChildSetup setup;
    setup.input = in[0];
    setup.output = out[1];
    pid_ = testing_support::startChild({"/usr/bin/node", path, "--lines"}, setup);
    // The child's ends are closed in this process: while out[1] stayed open here, a script that
    // died would never show as the end of its output, and nextLine would wait out its guard.
    close(in[0]);
    close(out[1]);
    toScript_ = in[1];
    fromScript_ = out[0];
}

BrowserScript::~BrowserScript() {
    // Comes before the wait, since the end of its input is the script's sign that no more visits
    // follow.
    close(toScript_);
    if (pid_ < 0) {
        close(fromScript_);
        return;
    }
    int status = 0;
    if (!testing_support::eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kExitGuardSeconds)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // Kept open until the child is gone, so that a late line of the script still finds a reader.
    close(fromScript_);
}

// A visit that failed shows, beside the script's error, what the servers
// did up to then.
std::string BrowserScript::visit(const std::vector<std::string>& args) {
    std::string printed =
        testing_support::writeAll(toScript_, testing_support::jsonLine(args)) ? nextLine(kVisitGuard) : "";
    // The service's word that the visit failed, and why.
    if (printed.rfind('!', 0) == 0) std::cerr << unquoted(printed.substr(1)) << std::endl;
    if (!printed.empty() && printed[0] != '!') return printed;
    std::cerr << runningWebpanelsTraceTails() << std::endl;
    return "";
}

std::string BrowserScript::nextLine(std::chrono::steady_clock::duration guard) {
    // Fixed once, so that partial lines and interrupted polls do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
        size_t end = unread_.find('\n');
        if (end != std::string::npos) {
            std::string printed = unread_.substr(0, end);
            unread_.erase(0, end + 1);
            return printed;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd readable{fromScript_, POLLIN, 0};
        int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return "";
        char buffer[65536];
        ssize_t got = read(fromScript_, buffer, sizeof buffer);
        // An unfinished last line is not handed out; it stays in unread_.
        if (got <= 0) return "";
        unread_.append(buffer, static_cast<size_t>(got));
    }
}

testing_support::RunResult runBrowserScript(const std::string& script, const std::vector<std::string>& args) {
    testing_support::RunResult run;
    // The temporary is destroyed at the end of this statement, so a child of its own has ended
    // before the status is set.
    run.output = BrowserScript(script).visit(args);
    run.status = run.output.empty() ? 1 : 0;
    return run;
}

}  // namespace web_testing

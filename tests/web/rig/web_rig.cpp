/*
 * Drives the web server for tests, either as a child process over loopback or inside this process
 * over a socket pair, and reads back what it replied, logged and traced. RunningWebpanel picks a
 * port, starts the program and waits until that very process holds the listening socket. Its trace
 * then joins a list shared by the whole process, which runningWebpanelsTraceTails reads and the
 * destructor shortens again. exchange sends a request and reads until the server closes, and Reply
 * splits the text it got. The helpers about places learn the server's state by counting lines of
 * its trace.
 */
#include "web_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <regex>
#include <set>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "dbman_fixture.h"
#include "http/connectionreqv.h"
#include "http/loginstate.h"
#include "loopback.h"
#include "process_table.h"
#include "program_start.h"
#include "pagefamilies.h"
#include "supervisor_rig.h"
#include "templates/builtpage.h"
#include "templates/replacement.h"

namespace web_testing {

const std::string kWebpanel = KESTROVA_BINARY_DIR "/bin/Webpanel";
const std::string kHurriedWebpanel = KESTROVA_BINARY_DIR "/tests/helpers/webpanel_hurried";

namespace {

std::string readAll(int fd, int seconds) {
    // The limit holds for each recv, not for the whole reply: a server that keeps sending may take
    // longer than this in all.
    timeval limit{};
    limit.tv_sec = seconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string text;
    char buffer[65536];
    // The server's close, a silence past the limit and an error end the loop alike, and the text
    // that came before is returned.
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
}

void sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test.
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        // Not reported: a server may refuse a request before it has read all of it, and its reply
        // is still worth reading.
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

std::string exchange(int port, const std::string& request, int seconds, const char* from) {
    testing_support::Fd client(testing_support::dial(port, from));
    if (client.get() < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
    sendAll(client.get(), request);
    return readAll(client.get(), seconds);
}

std::string serveInProcess(const std::string& request) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    testing_support::Fd ours(pair[0]);
    std::string reply;
    // The client's side needs a thread of its own, because handle_request runs in the calling one:
    // a request or reply larger than the socket's buffer would otherwise block with nobody at the
    // other end.
    std::thread reader([&] {
        sendAll(ours.get(), request);
        reply = readAll(ours.get(), testing_support::kGuardSeconds);
    });
    ConnectionReqv(pair[1]).handle_request();
    // The reader writes reply, so it must have ended before reply is returned.
    reader.join();
    return reply;
}

Reply::Reply(const std::string& raw) {
    size_t end = raw.find("\r\n\r\n");
    // Text without an empty line counts as body altogether, and head stays empty.
    if (end == std::string::npos) {
        body = raw;
        return;
    }
    // The four characters of the separator stay with the head, so its last header line ends in a
    // line break like the others.
    head = raw.substr(0, end + 4);
    body = raw.substr(end + 4);
}

// root is declared first and so is built first; the other three are made from it. logDir ends in a
// slash, docRoot does not.
WebRoot::WebRoot()
    : docRoot(root.makeDir("/var/sd/Kestrova/html")),
      configPath(root.makeDir("/etc/Kestrova") + "/Webpanel.conf"),
      logDir(root.makeDir("/var/sd/log") + "/") {}

void WebRoot::put(const std::string& file, const std::string& content) const {
    std::string path = docRoot + "/" + file;
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash);
    // Makes each directory on the way down: for "a/b/c.html" first docRoot/a, then docRoot/a/b. A
    // file straight in the document root makes none. The result of mkdir is not looked at, as it
    // also fails for a directory that is there already.
    for (size_t at = docRoot.size() + 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0755);
    testing_support::writeFile(path, content);
}

void WebRoot::writeConfig(const std::string& extra) const {
    testing_support::writeFile(configPath, "pathtohtml:\t" + docRoot + "\npathtologdir:\t" + logDir + "\n" + extra);
}

Reply getPage(int port, const std::string& sid, const std::string& path) {
    // With HTTP/1.0 the server closes after its reply, and that close is what exchange reads up
    // to.
    std::string request = "GET /" + path + " HTTP/1.0\r\n";
    if (!sid.empty()) request += "Cookie: sid=" + sid + "\r\n";
    return Reply(web_testing::exchange(port, request + "\r\n"));
}

size_t waitingForAPlace(const RunningWebpanel& server) {
    // Read once, so that the three counts belong to the same moment. Five lines of waiting, three
    // of a place given and one of waiting in vain leave one connection that still waits.
    const std::string trace = testing_support::readFile(server.trace());
    return testing_support::countOf(trace, " waits for a place\n") - testing_support::countOf(trace, " has its place\n") -
           testing_support::countOf(trace, " waited for a place in vain\n");
}

size_t timesWaitingForAPlace(const RunningWebpanel& server, const std::string& from) {
    return testing_support::countOf(testing_support::readFile(server.trace()),
                                    "Connection of " + from + " waits for a place\n");
}

Reply idleEveryHeldReply(const testing_support::HurriedTime& time, const RunningWebpanel& server,
                         const char* probeFrom, std::chrono::milliseconds span) {
    // Counted before the probe connects, so that earlier waits from the same address are not taken
    // for its own.
    const size_t waitedBefore = timesWaitingForAPlace(server, probeFrom);
    testing_support::Fd probe(testing_support::dial(server.port(), probeFrom));
    if (probe.get() < 0) throw std::runtime_error("cannot connect to port " + std::to_string(server.port()));
    sendAll(probe.get(), "GET /index.html HTTP/1.0\r\n\r\n");
    char first;
    const bool waits = testing_support::eventually([&] {
        // MSG_PEEK leaves the byte for readAll below. A result of 0 or more means that the reply
        // began or the server closed, so the probe was not kept waiting; with nothing there yet
        // MSG_DONTWAIT gives -1.
        return timesWaitingForAPlace(server, probeFrom) > waitedBefore ||
               recv(probe.get(), &first, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }) && timesWaitingForAPlace(server, probeFrom) > waitedBefore;
    // While the probe waits the server looks again and again, its time
    // standing: what a client's end takes a moment late (a window opened to
    // a probe of the kernel's) is dated before the time moves on.
    if (waits) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Only after the probe is known to wait or to be served: moved earlier, the time could pass
    // before the server had looked at the held replies.
    time.stopAfterSkipping(span);
    return Reply(readAll(probe.get(), testing_support::kGuardSeconds));
}

std::string logIn(int port, const std::string& user, const std::string& password) {
    Reply login = getPage(port, "", "testpass.html?UserName=" + user + "&pass=" + password + "&");
    std::smatch match;
    // Only the head is searched, so an id shown in the page itself does not count as a login.
    return std::regex_search(login.head, match, std::regex("sid=([0-9a-f]{32})")) ? match[1].str() : "";
}

std::string programLog(const WebRoot& web) { return programLogIn(web.logDir); }

// Day by day: a test that runs over midnight has its lines in two.
std::string programLogIn(const std::string& logDir, const std::string& file) {
    std::vector<std::filesystem::path> days;
    for (const auto& day : std::filesystem::directory_iterator(logDir)) days.push_back(day.path());
    // directory_iterator promises no order; sorted by path, the days follow one another by name.
    std::sort(days.begin(), days.end());
    std::string text;
    for (const auto& day : days) text += testing_support::readFile(day / file);
    return text;
}

long eventsAccountedFor(const std::string& log, const std::string& marker) {
    // The text ends in a carriage return because getline takes off only the line feed.
    const std::string leftOut = " more such left out of the log since the last\r";
    long events = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(marker) == std::string::npos) continue;
        // The line itself is one event. One that ends in "; 12 more such left out of the log since
        // the last" adds the 12 as well and so accounts for 13: stol starts behind the last "; "
        // and stops at the space after the number.
        ++events;
        if (line.size() > leftOut.size() && line.compare(line.size() - leftOut.size(), leftOut.size(), leftOut) == 0)
            events += std::stol(line.substr(line.rfind("; ") + 2));
    }
    return events;
}

namespace {

// Whether process pid holds the socket listening on port: another test may
// take a port between its probe and the bind, and its Webpanel answers.
bool listensOn(pid_t pid, int port) {
    std::set<std::string> sockets;
    // Cuts the inode out of the link's target: "socket:[12345]" has 14 characters, and the 5 from
    // position 8 on are "12345".
    for (const auto& socket : testing_support::openDescriptorsOf(pid, "socket:["))
        sockets.insert(socket.target.substr(8, socket.target.size() - 9));
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        // The first line of the table holds the column titles.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const std::size_t colon = local.rfind(':');
            // 0A is the kernel's state for a listening socket; connections to or from the port
            // have other states.
            if (state != "0A" || colon == std::string::npos) continue;
            // The port is the hexadecimal number behind the last colon: "0100007F:1F90" is port
            // 8080. The inode ties the entry to this process, whoever else uses the port.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && sockets.count(inode)) return true;
        }
    }
    return false;
}

// Webpanel takes five words of options at most: "-p PORT" and three more.
constexpr size_t kOptionWordsBesidesPort = 3;
// Enough of a trace for the last few requests and their replies.
constexpr std::streamoff kTraceTailBytes = 16 << 10;

// The traces of the Webpanels running in this process.
std::list<std::string>& runningTraces() {
    static std::list<std::string> traces;
    return traces;
}

// The trace options name (a relative one lies in the document root, where
// Webpanel runs), else, when kept and "-l" still fits, one of web's root
// added to them; empty when none.
std::string traceOf(const WebRoot& web, std::vector<std::string>& options, OwnTrace ownTrace) {
    const auto named = std::find(options.begin(), options.end(), "-l");
    if (named != options.end() && named + 1 != options.end())
        return (named + 1)->rfind('/', 0) == 0 ? *(named + 1) : web.docRoot + "/" + *(named + 1);
    // Reached with "-l" as the very last word, or with no "-l" at all. One word of options leaves
    // room for the two added below, 1 + 2 = 3; two words do not, and the server then runs without
    // a trace.
    if (named != options.end() || ownTrace == OwnTrace::None || options.size() + 2 > kOptionWordsBesidesPort)
        return "";
    // Counts over the whole process, so that servers started one after another on the same root do
    // not share a trace file.
    static int made = 0;
    const std::string trace = web.root.file("webpanel-" + std::to_string(++made) + ".trace");
    options.insert(options.end(), {"-l", trace});
    return trace;
}

// The last bytes of the file at path, from the first whole line among them.
std::string tailOf(const std::string& path) {
    // Opened at its end, so that tellg gives the size. A file that cannot be opened counts as 0
    // bytes and gives an empty tail.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
    const std::streamoff from = std::max<std::streamoff>(0, size - kTraceTailBytes);
    std::string tail(static_cast<size_t>(size - from), '\0');
    file.seekg(from);
    file.read(&tail[0], static_cast<std::streamsize>(tail.size()));
    // A tail taken from the middle most likely starts inside a line, so it is cut up to the first
    // line break: of 20000 bytes the last 16384 are read, from 3616 on. A file read from its
    // beginning keeps its first line.
    const size_t firstLineEnd = tail.find('\n');
    if (from > 0 && firstLineEnd != std::string::npos) tail.erase(0, firstLineEnd + 1);
    return tail;
}

}  // namespace

std::string runningWebpanelsTraceTails() {
    std::string tails;
    for (const std::string& trace : runningTraces())
        tails += "--- the end of Webpanel's trace " + trace + ":\n" + tailOf(trace);
    return tails;
}

RunningWebpanel::RunningWebpanel(const WebRoot& web, const std::vector<std::string>& extraArgs,
                                 const std::string& program, const testing_support::Environment& env,
                                 OwnTrace ownTrace) {
    // A copy, because traceOf may add "-l" and a path to it.
    std::vector<std::string> options = extraArgs;
    const std::string trace = traceOf(web, options, ownTrace);
    // Another test may take the free port before Webpanel binds it: Webpanel
    // then ends at once, and is started again on another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = testing_support::freePort();
        // The configuration is found at its platform default.
        std::vector<std::string> args{"-p", std::to_string(port_)};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = testing_support::spawnProgram(program, args, env);
        bool ended = false;
        // Its own listening socket, not a connection to the port: that may be
        // another test's, and a probe would be one more request in its trace
        // and its errors.
        bool listening = testing_support::eventually([&] {
            // Also reaps the child, so a program that ended needs no further waitpid before the
            // next attempt.
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            return ended || listensOn(pid_, port_);
        });
        if (listening && !ended) {
            // Registered only on success: the destructor does not run for a constructor that
            // throws, and the path would stay in the list.
            trace_ = trace;
            if (!trace_.empty()) runningTraces().push_back(trace_);
            return;
        }
        // Still running but not listening: it is killed and reaped here, as no destructor will do
        // it, and no other port is tried.
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
    }
    throw std::runtime_error("Webpanel does not listen on " + std::to_string(port_));
}

RunningWebpanel::~RunningWebpanel() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    if (trace_.empty()) return;
    auto& traces = runningTraces();
    // The constructor put the path in, so find meets one. Two servers that name the same trace
    // have an entry each, and one is taken out here.
    traces.erase(std::find(traces.begin(), traces.end(), trace_));
}

Finished runWebpanel(const std::vector<std::string>& args, const std::string& directory) {
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> words{kWebpanel};
    words.insert(words.end(), args.begin(), args.end());
    testing_support::ChildSetup setup;
    setup.directory = directory;
    setup.errors = errors[1];
    const pid_t pid = testing_support::startChild(words, setup);
    // The read loop below ends only when no write end is open, this process's own included.
    close(errors[1]);
    Finished finished;
    char buffer[4096];
    ssize_t got;
    while ((got = read(errors[0], buffer, sizeof buffer)) > 0) finished.errors.append(buffer, static_cast<size_t>(got));
    close(errors[0]);
    int status = 0;
    // Reaped only after its errors were read to the end: a child that filled the pipe would
    // otherwise block and never exit. One ended by a signal keeps the status -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) finished.status = WEXITSTATUS(status);
    return finished;
}

std::string tokenInProcess(const std::string& token, const RequestParams& params, bool writer) {
    LoginState login;
    login.passOk = true;
    login.valueAccess = writer ? 0 : 2;
    login.userName = "tester";
    login.sameOrigin = true;
    registerPageFamilies();
    Replacement page(login);
    page.setParam(params);
    std::string text = page.replace(token);
    // A token may leave part of its text in a stream; that part is read out and put behind the
    // text returned directly.
    std::unique_ptr<TextStream> rest = page.takeStream();
    return rest ? text + readOut(*rest) : text;
}

}  // namespace web_testing

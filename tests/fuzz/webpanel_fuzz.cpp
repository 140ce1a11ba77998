// Arbitrary bytes for the web server's readers of outside input: a request
// received whole and served by the listener's connection through the real
// page generator (the head's readers, the origin checks, the form body and
// the login it posts, the gate and the trace's hiding of secrets), and the
// template parser (as a query string, a value to decode and a template chunk).

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clock/clock.h"
#include "http/arrivingrequest.h"
#include "http/connectionreqv.h"
#include "http/httprequest.h"
#include "http/loginthrottle.h"
#include "http/server.h"
#include "http/sessiontable.h"
#include "pagefamilies.h"
#include "templates/parserhtml.h"
#include "templates/replacement.h"

namespace {

class EchoGenerator : public PageGenerator {
public:
    void setParam(const RequestParams&) override {}
    std::string replace(const std::string& token) override { return token; }
};

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A platform root of the process's own, with a document root whose pages
// log in and out and show the login's message, and two web users.
struct ServedRoot {
    std::string root;
    std::string html;
    std::string logs;

    ServedRoot() {
        char pattern[] = "/tmp/webpanel_fuzz.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root = pattern;
        for (const char* dir : {"/etc", "/etc/Kestrova", "/var", "/var/sd", "/var/sd/log", "/html", "/html/pic"})
            mkdir((root + dir).c_str(), 0700);
        html = root + "/html";
        logs = root + "/var/sd/log";
        setenv("KESTROVA_ROOT", root.c_str(), 1);
        Server::pathconfWebpanel = root + "/etc/Kestrova/Webpanel.conf";
        Server::pathtoLogdir = logs + "/";
        writeFile(Server::pathconfWebpanel, "pathtohtml:\t" + root + "/html\nadmin:\tpw@0\nviewer:\tlook@2\n");
        writeFile(root + "/html/index.html", "START ##show_errorAuth##");
        writeFile(root + "/html/testpass.html", "##testpass##");
        writeFile(root + "/html/exit.html", "##exitFromWEB##bye");
        writeFile(root + "/html/show_SystemUSPD.html", "USPD");
        writeFile(root + "/html/pic/a.png", "PNG");
        registerPageFamilies();
        ConnectionReqv::generatorFactory = Replacement::make;
    }

    // Each input starts without sessions or failed logins of the ones
    // before, and the logs are kept small.
    void reset(unsigned long runs) const {
        SessionTable::instance() = SessionTable();
        LoginThrottle::instance() = LoginThrottle();
        if (runs % 1000 != 0) return;
        std::error_code ignored;
        for (const auto& day : std::filesystem::directory_iterator(logs, ignored)) std::filesystem::remove_all(day, ignored);
    }

    ~ServedRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// The request as the listener reads it from a peer that sent received and
// stopped, served over the same connection; the reply is read away.
void serveRequest(const std::string& received) {
    static ServedRoot served;
    static unsigned long runs = 0;
    served.reset(++runs);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    ssize_t sent = send(pair[0], received.data(), received.size(), MSG_NOSIGNAL);
    shutdown(pair[0], SHUT_WR);
    const long long now = tools::clock().elapsedMs();
    ArrivingRequest request(pair[1], "127.0.0.1", now, now);
    // Served in the document root, as Webpanel serves; the fuzzer's own paths
    // are relative to where it was started.
    int startedIn = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sent == static_cast<ssize_t>(received.size()) && startedIn >= 0 && chdir(served.html.c_str()) == 0) {
        request.readAvailable();
        bool late = !request.ready();
        std::string text = request.received();
        ConnectionReqv(request.releaseSocket()).handle_request(text, "127.0.0.1", late);
        if (fchdir(startedIn) != 0) std::abort();
    }
    if (startedIn >= 0) close(startedIn);
    char reply[4096];
    while (recv(pair[0], reply, sizeof reply, MSG_DONTWAIT) > 0) {
    }
    close(pair[0]);
}

void readRequest(const std::string& received) {
    requestComplete(received);
    RequestLine line = checkRequestLine(received);
    if (!line.accepted() || !line.hasQuery) return;
    ParserHTML parser(nullptr);
    parser.parse_getrequest(line.query);
}

void parseTemplate(const std::string& text) {
    ParserHTML parser([](LoginState&) { return std::make_unique<EchoGenerator>(); });
    parser.parse_getrequest(text);
    parser.parse_formbody(text);
    ParserHTML::uncoding(text);
    size_t length = std::min(text.size(), ParserHTML::kChunkSize);
    std::memcpy(parser.chunkData(), text.data(), length);
    parser.out_replace(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The server reads a request as a C text, up to its first NUL.
    readRequest(std::string(bytes.c_str()));
    serveRequest(bytes);
    parseTemplate(bytes);
    return 0;
}

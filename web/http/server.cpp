/*
 * Starts the web server and keeps it serving. start reads the options and the configuration into
 * the static paths, changes to the document root and opens a trace log if one is asked for; run
 * then installs the crash handler, opens the listening socket and enters a loop that never ends. A
 * failure to read the configuration, change directory or open the socket ends the process, so each
 * step can rely on those before it. The shared listeningSocket lets the crash handler reach the
 * listener.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ConfigLoader.h"
#include "http/connectionreqv.h"
#include "http/floodedwarning.h"
#include "http/incomingconnections.h"
#include "http/tracelog.h"
#include "platform.h"

std::string Server::pathconfWebpanel;
std::string Server::pathconfPollmaster;
std::string Server::pathconfRelaymaster;
std::string Server::pathtoInterfaces;
std::string Server::pathtos3so;
std::string Server::pathtoLogdir;
std::string Server::pathtocon;
std::string Server::pathtopr;
std::string Server::pathtodb;

namespace {

const int kDefaultPort = 80;
const int kMaxPort = 65535;
const int kMaxArgc = 6;
// A browser opens several connections at once for a page's pictures; a
// connection the kernel cannot queue is retried only after a second. The
// queue holds a burst as large as the connections the listener holds.
const int kListenBacklog = static_cast<int>(IncomingConnections::kMaxHeld);

int listeningSocket = -1;

// Shuts the listener down and closes every descriptor, so the port is free
// for the next start at once.
void handler(int, siginfo_t*, void*) {
    // shutdown acts on the socket itself, so listening stops even if another process holds a
    // descriptor of it.
    if (listeningSocket >= 0) shutdown(listeningSocket, SHUT_RDWR);
    struct rlimit limit {};
    long highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<long>(limit.rlim_cur) : 1024;
    for (long fd = highest - 1; fd >= 0; --fd) close(static_cast<int>(fd));
    // _exit, not exit: no exit handlers run and no stream buffers are flushed in a process whose
    // memory may be damaged.
    _exit(1);
}

void installCrashHandler() {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
}

// The C conversion: leading digits, 0 for text without any.
long portNumber(const char* text) { return std::strtol(text, nullptr, 10); }

// Each key read here must also stand in kStartupKeys of weblogin.cpp: the users are entries of the
// same file, and a key missing there could be taken for a user name.
void readSettings(tools::ConfigLoader& config, std::string& documentRoot) {
    Server::pathconfPollmaster = config.getValue("pathtopollconf");
    Server::pathconfRelaymaster = config.getValue("pathtorelayconf");
    Server::pathtoInterfaces = config.getValue("pathtointerfaces");
    Server::pathtos3so = config.getValue("pathtos3");
    Server::pathtoLogdir = config.getValue("pathtologdir");
    Server::pathtocon = config.getValue("pathtocon");
    Server::pathtopr = config.getValue("pathtopr");
    Server::pathtodb = config.getValue("pathtodb");
    documentRoot = config.getValue("pathtohtml");
}

}  // namespace

const char* get_option(int argc, char** argv, const char* name) {
    // Stops one short of the end so that argv[i + 1] is an argument: a final "-p" without a value
    // counts as not given.
    for (int i = 1; i < argc - 1; ++i)
        if (argv[i][0] == '-' && std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return nullptr;
}

int Server::start(int argc, char** argv) {
    writeProgramLog(kServerSender, "*****  Moxa Web Server  *****", tools::MSG_INFO);
    if (argc < 1 || argc > kMaxArgc) {
        writeProgramLog(kServerSender, "Not the correct number of parameters.", tools::MSG_ERROR);
        return 255;
    }

    StartOptions chosen = options(argc, argv);
    // Kept beyond start-up, as loginAttempt reads the same file again for each attempt.
    pathconfWebpanel = chosen.configPath;

    std::string documentRoot;
    {
        tools::ConfigLoader config(pathconfWebpanel);
        if (config.loadConfig() != 0) {
            writeProgramLog(kServerSender, "Error reading configuration file.", tools::MSG_ERROR);
            trace::abort("Don't read Webpanel.conf.");
        }
        readSettings(config, documentRoot);
    }
    if (chdir(documentRoot.c_str()) != 0) trace::abort("Failed to chdir to %s", documentRoot.c_str());
    if (chosen.traceLog) trace::log_init(chosen.traceLog);
    trace::log("************  Moxa Web Server is Starting  ************");
    run(chosen.port);
}

StartOptions Server::options(int argc, char** argv) {
    StartOptions chosen{kDefaultPort, tools::platformPath("/etc/Kestrova/Webpanel.conf"), nullptr};
    if (const char* value = get_option(argc, argv, "-p")) {
        long number = portNumber(value);
        // Above the largest TCP port the number would wrap onto another port.
        if (number < 1 || number > kMaxPort) {
            // trace::abort appends the system's text for errno; a leftover value would add a
            // misleading reason to a bad number.
            errno = 0;
            trace::abort("Invalid port number: %ld", number);
        }
        chosen.port = static_cast<int>(number);
    }
    if (const char* conf = get_option(argc, argv, "-conf")) chosen.configPath = conf;
    chosen.traceLog = get_option(argc, argv, "-l");
    return chosen;
}

void Server::run(int port) {
    installCrashHandler();
    listen(create_server_socket(port));
}

int Server::create_server_socket(int port) {
    trace::log("Connecting server socket to port %d", port);
    // Close-on-exec: no program the pages start may keep the port.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) trace::abort("socket failed");
    int on = 1;
    // Lets a restart bind the port while connections of the former run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) trace::abort("bind failed");
    trace::log("Listening...");
    if (::listen(fd, kListenBacklog) != 0) trace::abort("listen failed");
    // Set only once the socket listens; until then the crash handler has no listener to shut down.
    listeningSocket = fd;
    writeProgramLog(kServerSender, "Connecting server socket to port " + std::to_string(port), tools::MSG_INFO);
    return fd;
}

void Server::listen(int serverSocket) {
    // A client that hangs up during a reply would otherwise end the whole process by SIGPIPE; with
    // the signal ignored, the write fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    IncomingConnections incoming(serverSocket);
    // A pointer to a local, valid because this function never returns.
    ConnectionReqv::heldReplies = &incoming;
    for (;;) {
        ArrivingRequest request = incoming.next();
        bool late = !request.ready();
        // The temporary ends with the statement, so one connection is done with before next is
        // asked for another.
        ConnectionReqv(request.releaseSocket()).handle_request(request.received(), request.client(), late);
    }
}

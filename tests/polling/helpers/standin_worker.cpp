// Stand-in for a worker program (Relayworker or Pollworker) as its supervisor
// sees it: the command line, the log file below pathtologdir, the stop by
// SIGTERM and SIGSEGV, and the exit statuses. Built once per worker with
// WORKER_NAME, MASTER_NAME and WORKER_VERSION (and WORKER_USAGE for "-h").
//
// In place of serving a port it waits. Tests steer it through the environment,
// which the supervisor hands on to its children:
//   STANDIN_SERVE_MS   its port handler returns after that many ms (exit 0)
//   STANDIN_IGNORE_TERM  SIGTERM is ignored
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ConfigLoader.h"
#include "logger.h"

namespace {

volatile sig_atomic_t received = 0;

void onSignal(int signal) { received = signal; }

long long monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits for a signal or the end of the serving time; the signal, or 0.
int serve() {
    const char* serveMs = std::getenv("STANDIN_SERVE_MS");
    long long until = serveMs ? monotonicMs() + std::atol(serveMs) : -1;
    while (received == 0 && (until < 0 || monotonicMs() < until)) usleep(5000);
    return received;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    if (std::getenv("STANDIN_IGNORE_TERM")) signal(SIGTERM, SIG_IGN);
    else sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s\n", WORKER_VERSION);
        return 0;
    }
#ifdef WORKER_USAGE
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
        std::printf("usage: %s idports configuration-file\n", WORKER_NAME);
        return 0;
    }
#endif
    if (argc < 3) return -1;

    tools::ConfigLoader config(argv[2]);
    if (config.loadConfig() != 0) return -2;
    std::string id = argv[1];
    if (id.size() == 1) id = "0" + id;
    tools::Logger log(config.getValue("pathtologdir"), std::string(WORKER_NAME) + "_id" + id + ".log");
    log.SaveMessage(WORKER_NAME, std::string(WORKER_NAME) + " " + id + " has been started", tools::MSG_INFO);

    switch (serve()) {
    case SIGTERM:
        log.SaveMessage(WORKER_NAME, "Has been stop by " MASTER_NAME, tools::MSG_INFO);
        return 1;
    case SIGSEGV:
        log.SaveMessage(WORKER_NAME, "Error while accessing memory. Program will be terminated and restart",
                        tools::MSG_FATAL);
        return -1;
    default:
        return 0;
    }
}

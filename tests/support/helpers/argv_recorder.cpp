// Stands in for a platform program in the tests: pppd, date, hwclock, reboot,
// an init script. Installed under that name, it appends its arguments (argv[0]
// first, separated by blanks), one line per start, to the file named by
// ARGV_RECORDER_LOG, and ends with 0. With ARGV_RECORDER_DAEMON set it leaves
// a child behind, as pppd does when it goes to the background: the child keeps
// the very same command line and ends by itself after at most 30 s. When the
// log's directory holds a file "end-" + name (name being the last part of
// argv[0]) reading "<status> <milliseconds>", the copy waits that long after
// recording its start and then ends with that status, as a slow, hung or
// failing program would.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace {

struct Ending {
    int status = 0;
    long delayMs = 0;
};

Ending endingOf(const std::string& log, std::string name) {
    name = name.substr(name.rfind('/') + 1);
    Ending ending;
    std::ifstream(log.substr(0, log.rfind('/') + 1) + "end-" + name) >> ending.status >> ending.delayMs;
    return ending;
}

}  // namespace

int main(int argc, char** argv) {
    const char* log = std::getenv("ARGV_RECORDER_LOG");
    if (log) {
        std::ofstream out(log, std::ios::app);
        for (int i = 0; i < argc; ++i) out << (i ? " " : "") << argv[i];
        out << "\n";
    }
    if (std::getenv("ARGV_RECORDER_DAEMON") && fork() == 0) {
        setsid();
        for (int second = 0; second < 30; ++second) sleep(1);
    }
    const Ending ending = log && argc > 0 ? endingOf(log, argv[0]) : Ending{};
    timespec delay{ending.delayMs / 1000, (ending.delayMs % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
    return ending.status;
}

// Stands in for a platform program in the tests: pppd, date, hwclock, reboot,
// an init script. Installed under that name, it appends its arguments (argv[0]
// first, separated by blanks), one line per start, to the file named by
// ARGV_RECORDER_LOG, and ends with 0. With ARGV_RECORDER_DAEMON set it leaves
// a child behind, as pppd does when it goes to the background: the child keeps
// the very same command line and ends by itself after at most 30 s.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("ARGV_RECORDER_LOG")) {
        std::ofstream out(log, std::ios::app);
        for (int i = 0; i < argc; ++i) out << (i ? " " : "") << argv[i];
        out << "\n";
    }
    if (std::getenv("ARGV_RECORDER_DAEMON") && fork() == 0) {
        setsid();
        for (int second = 0; second < 30; ++second) sleep(1);
    }
    return 0;
}

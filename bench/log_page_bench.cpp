// The log page of a port whose two day logs hold 7 MB of lines: how long the
// request's turn takes to count the page's length, how long making and
// handing out its rows takes as the page is sent, and how many read calls
// the two take, as the web server does them.
//   log_page_bench
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "data/logreader.h"
#include "data/logrows.h"
#include "figures.h"
#include "procfields.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kRuns = 5;

// The read calls of this thread so far.
long long readCalls() { return benchfigures::procField("/proc/thread-self/io", "syscr"); }

void writeLog(const std::string& path, const char* line, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    size_t written = 0;
    for (long i = 0; written < bytes; ++i) {
        const std::string text = "15_06_2023 10:00:00 : " + std::string(line) + " " + std::to_string(i) + "\r\n";
        out << text;
        written += text.size();
    }
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    char pattern[] = "/tmp/kestrova-logpagebench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    writeLog(dir + "/Pollworker_id07.log", "[info]: Meter <17> read & stored", 4u << 20);
    writeLog(dir + "/Relayworker_id07.log", "[error]: UPPD \"refused\"", 3u << 20);

    std::vector<double> counted, made;
    long long reads = 0;
    long long pageBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::optional<tools::LogText> log = tools::LogReader::openTail(dir + "/Pollworker_id07.log");
        std::optional<tools::LogText> relay = tools::LogReader::openTail(dir + "/Relayworker_id07.log");
        if (!log || !relay) return 1;
        log->append(std::move(*relay));
        const long long before = readCalls();
        const auto counting = Clock::now();
        LogRows rows(std::move(*log), "<table>", "</table>");
        counted.push_back(msSince(counting));
        pageBytes = rows.left();
        const auto making = Clock::now();
        std::string piece;
        while (rows.next(piece) == TextStream::Piece::Given) piece.clear();
        made.push_back(msSince(making));
        reads = readCalls() - before;
    }
    std::printf("log page of %.1f MB from 7 MB of log: counted in %.1f ms (the request's turn), made and handed out "
                "in %.1f ms, %lld read calls\n",
                static_cast<double>(pageBytes) / (1 << 20), benchfigures::median(counted),
                benchfigures::median(made), reads);
    std::filesystem::remove_all(dir);
    return 0;
}

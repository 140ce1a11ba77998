// What the trusted date costs with many meters: a take-up (every meter's
// newest row witnessed and the witnesses weighed), and one look (reached,
// ended, the date) after it, at 64, 512 and 2,048 meters, two of them ahead.
// A look reads the weighing; a take-up grows with the meters.
// Usage: trusted_date_bench
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "clock/clock.h"
#include "clock/trusteddate.h"
#include "figures.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 21;
constexpr int kLooks = 10000;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
    const long now = tools::now();
    for (const int meters : {64, 512, 2048}) {
        std::vector<std::pair<tools::TrustedDate::Meter, long>> newest;
        for (int n = 1; n <= meters; ++n)
            newest.push_back({{n, "meter serial " + std::to_string(n)}, n <= 2 ? now + 7200 : now - 1800});
        std::vector<double> takeUps, looks;
        long ended = 0;
        for (int round = 0; round < kRounds; ++round) {
            tools::TrustedDate date("", nullptr);
            auto start = Clock::now();
            date.witnessAllRows(newest);
            date.settle();
            takeUps.push_back(seconds(start));
            start = Clock::now();
            for (int look = 0; look < kLooks; ++look)
                ended += date.ended(now - 86400 - look) + static_cast<bool>(date.reached()) + static_cast<bool>(date.now());
            looks.push_back(seconds(start) / kLooks);
        }
        std::printf("TrustedDate, %d meters: take-up %.3f ms, one look (ended, reached, now) %.2f us (%ld)\n", meters,
                    benchfigures::median(takeUps) * 1000, benchfigures::median(looks) * 1e6, ended / kRounds);
    }
    return 0;
}

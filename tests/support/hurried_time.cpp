/*
 * Publishes the speedup and the total of skipped milliseconds through one small file; every change
 * goes through setSpeedup, which rewrites both.
 */
#include "hurried_time.h"

#include <cstdio>
#include <utility>

#include "temp_root.h"

namespace testing_support {

HurriedTime::HurriedTime(std::string file, long speedup) : file_(std::move(file)) { setSpeedup(speedup); }

void HurriedTime::setSpeedup(long speedup) const {
    speedup_ = speedup;
    writeFile(file_ + ".new", std::to_string(speedup) + " " + std::to_string(skippedMs_));
    std::rename((file_ + ".new").c_str(), file_.c_str());
}

void HurriedTime::stopAfterSkipping(std::chrono::milliseconds span) const {
    skippedMs_ += span.count();
    stop();
}

void HurriedTime::skip(std::chrono::milliseconds span) const {
    skippedMs_ += span.count();
    // After stop() speedup_ is 0, so a skip then leaves time standing still.
    setSpeedup(speedup_);
}

}  // namespace testing_support

#include "hurried_time.h"

#include <cstdio>
#include <utility>

#include "temp_root.h"

namespace testing_support {

HurriedTime::HurriedTime(std::string file, long speedup) : file_(std::move(file)) { setSpeedup(speedup); }

void HurriedTime::setSpeedup(long speedup) const {
    writeFile(file_ + ".new", std::to_string(speedup));
    std::rename((file_ + ".new").c_str(), file_.c_str());
}

}  // namespace testing_support

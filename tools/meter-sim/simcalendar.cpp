#include "simcalendar.h"

#include <ctime>

namespace metersim {

long localMidnight(long t) {
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    f.tm_hour = f.tm_min = f.tm_sec = 0;
    f.tm_isdst = -1;
    return static_cast<long>(std::mktime(&f));
}

long nextMidnight(long midnight) { return localMidnight(midnight + 86400 + 3600); }

}  // namespace metersim

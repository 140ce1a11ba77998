#include "waiting.h"

#include <chrono>
#include <thread>

namespace testing_support {

bool eventually(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace testing_support

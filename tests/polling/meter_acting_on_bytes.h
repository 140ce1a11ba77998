#pragma once

// A simulated meter the test acts on once, when the first frame holding some
// bytes reaches it and before the meter answers it: a meter that freezes, a
// clock set while the meter answers. Everything else goes to the meter.

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"

namespace worker_test {

class MeterActingOnBytes : public metersim::Engine {
public:
    explicit MeterActingOnBytes(metersim::Engine& meter) : meter_(meter) {}
    // From now on, the first frame holding bytes runs act (on the meter's thread).
    void onBytes(std::vector<unsigned char> bytes, std::function<void()> act) {
        std::lock_guard<std::mutex> lock(mutex_);
        needle_ = std::move(bytes);
        act_ = std::move(act);
    }
    std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) override {
        std::function<void()> act;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!needle_.empty() && std::search(data, data + count, needle_.begin(), needle_.end()) != data + count) {
                needle_.clear();
                act = std::move(act_);
            }
        }
        if (act) act();
        return meter_.receive(data, count);
    }
    std::vector<std::string> faultKinds() const override { return meter_.faultKinds(); }
    bool injectFault(const std::string& kind, int frameNumber, int count) override {
        return meter_.injectFault(kind, frameNumber, count);
    }
    int framesSent() const override { return meter_.framesSent(); }
    std::vector<std::vector<unsigned char>> received() const override { return meter_.received(); }

private:
    metersim::Engine& meter_;
    std::mutex mutex_;
    std::vector<unsigned char> needle_;
    std::function<void()> act_;
};

}  // namespace worker_test

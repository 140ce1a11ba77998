#pragma once

// A loopback TCP proxy between a driver and a simulated meter that spoils
// the meter's HDLC frames on their way, by frame number: a frame sent twice,
// held back until the meter has answered the client's next frame (so that
// it arrives after its own repeat), spoiled in its check sequence, lost, or
// replaced by an endless stream of bytes without a flag. It splits the
// meter's bytes into frames by their flag and length alone and links nothing
// of the drivers.
//
// Usage:
//   testing_support::FrameProxy proxy(meterPort);
//   proxy.at(12, testing_support::FrameFault::Duplicate);
//   ... connect the driver to 127.0.0.1:proxy.port() ...
//   EXPECT_EQ(1, proxy.applied());

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback.h"

namespace testing_support {

enum class FrameFault { Duplicate, Late, CorruptCheck, Drop, Flood };

class FrameProxy {
public:
    explicit FrameProxy(int meterPort);
    ~FrameProxy();
    FrameProxy(const FrameProxy&) = delete;
    FrameProxy& operator=(const FrameProxy&) = delete;

    int port() const { return listener_.port(); }
    // Spoils the meter's frame with this number (from 0, over the whole run).
    void at(int frameNumber, FrameFault fault);
    // Faults that met their frame so far.
    int applied() const;
    int framesFromMeter() const;

private:
    void run();
    // Relays one client; false once the proxy stops.
    bool relay(int client, int meter);
    void fromMeter(int client, std::vector<unsigned char>& pending, bool& flooding);
    void forward(int client, std::vector<unsigned char> frame);

    int meterPort_;
    Listener listener_;
    Fd stop_[2];
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<int, FrameFault> faults_;
    int frames_ = 0;
    int applied_ = 0;
    std::vector<unsigned char> held_;
    bool releaseAfterNext_ = false;
};

}  // namespace testing_support

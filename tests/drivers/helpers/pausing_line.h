#pragma once

// A line to a simulated meter on the fake clock: a receive that finds
// nothing waits out its time-out on the clock, and the meter can be paused
// on a frame of the driver's, its answer coming that many milliseconds late,
// as a meter that froze and resumed.
//
// Usage:
//   testing_support::FakeClock clock(start);
//   metersim::MeterEngine engine(description);
//   testing_support::PausingLine line(engine, clock);
//   line.pauseOn(5, 9000);    // the answer to the driver's sixth frame comes 9 s late
//   driver.init(&line, ...);

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "connection.h"
#include "engine.h"
#include "temp_root.h"

namespace testing_support {

class PausingLine : public connection::Connection {
public:
    // The clock stands on a whole second and is moved only by sleeping.
    PausingLine(metersim::Engine& engine, FakeClock& clock)
        : engine_(engine), clock_(clock), startMs_(clock.now() * 1000 - clock.totalSleptMs()) {}

    // The meter freezes on the driver's frame with this number (from 0) for
    // milliseconds; what the driver sends meanwhile it takes on resuming.
    void pauseOn(int frameNumber, long milliseconds) {
        pauseFrame_ = frameNumber;
        pauseMs_ = milliseconds;
    }
    // The same for the next frame the driver sends.
    void pauseOnNext(long milliseconds) { pauseOn(frames_, milliseconds); }
    // The same for the first frame sent from now on that holds these bytes.
    void pauseOnFrameHolding(const std::vector<unsigned char>& bytes, long milliseconds) {
        needle_ = bytes;
        pauseMs_ = milliseconds;
    }
    int framesSent() const { return frames_; }

    std::string getDeviceName() override { return "paused meter"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return ""; }
    std::string getName() override { return "paused meter"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }

    int send(int, unsigned char* data, int length) override {
        std::vector<unsigned char> bytes(data, data + length);
        bool holds = !needle_.empty() && std::search(bytes.begin(), bytes.end(), needle_.begin(), needle_.end()) != bytes.end();
        if (frames_++ == pauseFrame_ || holds) {
            resumeAtMs_ = nowMs() + pauseMs_;
            needle_.clear();
        }
        if (frozen()) {
            held_.insert(held_.end(), bytes.begin(), bytes.end());
        } else {
            deliver(bytes);
        }
        return length;
    }

    int receive(int timeout, unsigned char* buffer, int length) override {
        if (length < 1) return 0;
        if (pending_.empty() && frozen() && resumeAtMs_ <= nowMs() + timeout) {
            clock_.sleepMs(resumeAtMs_ - nowMs());
        }
        if (!frozen() && !held_.empty()) {
            std::vector<unsigned char> held;
            held.swap(held_);
            deliver(held);
        }
        if (pending_.empty()) {
            clock_.sleepMs(timeout);
            return 0;
        }
        buffer[0] = pending_.front();
        pending_.pop_front();
        return 1;
    }

private:
    long nowMs() const { return startMs_ + clock_.totalSleptMs(); }
    bool frozen() const { return resumeAtMs_ > nowMs(); }
    void deliver(const std::vector<unsigned char>& bytes) {
        std::vector<unsigned char> answer = engine_.receive(bytes.data(), bytes.size());
        pending_.insert(pending_.end(), answer.begin(), answer.end());
    }

    metersim::Engine& engine_;
    FakeClock& clock_;
    long startMs_;
    std::deque<unsigned char> pending_;
    std::vector<unsigned char> held_;
    int frames_ = 0;
    int pauseFrame_ = -1;
    std::vector<unsigned char> needle_;
    long pauseMs_ = 0;
    long resumeAtMs_ = 0;
};

}  // namespace testing_support

/*
 * Runs a thread that accepts one client at a time, dials the meter for it and relays both ways
 * until either side hangs up. Client bytes pass unchanged, while the meter's are gathered in
 * pending, cut into frames and spoiled by number in fromMeter(). The frame count, the faults and a
 * held frame outlive a connection; pending and flooding belong to one. mutex_ guards what the
 * test's thread shares with the relaying one.
 */
#include "frame_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

namespace {

using Bytes = std::vector<unsigned char>;

void writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE that
        // would end the test.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The size of the frame at the start of bytes (flags included) from its
// format and length bytes; 0 while incomplete.
std::size_t frameSize(const Bytes& bytes) {
    if (bytes.size() < 3) return 0;
    // The length is eleven bits, the low three of the format byte and the whole next byte, and
    // leaves out the two flags. Bytes A1 05 after the flag give 256 + 5 + 2 = 263.
    std::size_t size = (static_cast<std::size_t>(bytes[1] & 0x07) << 8 | bytes[2]) + 2;
    return bytes.size() >= size ? size : 0;
}

}  // namespace

FrameProxy::FrameProxy(int meterPort) : meterPort_(meterPort) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    stop_[0].reset(fds[0]);
    stop_[1].reset(fds[1]);
    // Started in the body, when every member is ready, since run() uses some that are declared
    // after thread_.
    thread_ = std::thread([this] { run(); });
}

FrameProxy::~FrameProxy() {
    char stop = 1;
    // The byte is never read, so the pipe stays readable and both run() and relay() see it. It
    // must be written before the dial below, or run() could take that connection for a real
    // client.
    while (::write(stop_[1].get(), &stop, 1) < 0 && errno == EINTR) {
    }
    // A proxy still waiting for its client wakes up to one that leaves at once.
    Fd wake(dial(port()));
    thread_.join();
}

// A second fault for the same number replaces the first.
void FrameProxy::at(int frameNumber, FrameFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[frameNumber] = fault;
}

int FrameProxy::applied() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
}

int FrameProxy::framesFromMeter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void FrameProxy::run() {
    for (;;) {
        Fd client(listener_.accept());
        pollfd stop{stop_[0].get(), POLLIN, 0};
        if (client.get() < 0 || ::poll(&stop, 1, 0) > 0) return;
        Fd meter(dial(meterPort_));
        // A meter that cannot be dialled ends the thread, just as the stop does; a mere hang-up
        // goes on to the next client.
        if (meter.get() < 0 || !relay(client.get(), meter.get())) return;
    }
}

bool FrameProxy::relay(int client, int meter) {
    Bytes pending;
    bool flooding = false;
    unsigned char buffer[4096];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {meter, POLLIN, 0}, {stop_[0].get(), POLLIN, 0}};
        // A flooding line sends whenever the client can take it.
        if (flooding) fds[0].events |= POLLOUT;
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[2].revents) return false;
        if (flooding && (fds[0].revents & POLLOUT)) {
            Bytes noise(1024, 0x55);
            writeAll(client, noise.data(), noise.size());
        }
        // A hang-up or error is also answered with recv, whose result of 0 or less ends the relay;
        // ignored, it would make poll return at once forever.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            writeAll(meter, buffer, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(meter, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            pending.insert(pending.end(), buffer, buffer + n);
            fromMeter(client, pending, flooding);
        }
    }
}

void FrameProxy::fromMeter(int client, Bytes& pending, bool& flooding) {
    for (;;) {
        while (!pending.empty() && pending[0] != 0x7E) pending.erase(pending.begin());
        // An incomplete frame stays in pending until more bytes arrive.
        std::size_t size = frameSize(pending);
        if (size == 0) return;
        Bytes frame(pending.begin(), pending.begin() + static_cast<long>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts each frame once, from 0, even a dropped one or one swallowed by a flood.
        auto fault = faults_.find(frames_++);
        // Taken before this frame is handled, so that a late frame does not release itself. With
        // Late at 5, frame 5 is held and sets the flag; frame 6 finds it set, is forwarded, and
        // frame 5 follows.
        bool releaseHeld = releaseAfterNext_;
        releaseAfterNext_ = false;
        if (flooding) continue;
        if (fault == faults_.end()) {
            forward(client, frame);
        } else {
            ++applied_;
            switch (fault->second) {
                case FrameFault::Duplicate:
                    forward(client, frame);
                    forward(client, frame);
                    break;
                case FrameFault::Late:
                    held_ = frame;
                    break;
                case FrameFault::CorruptCheck:
                    // The last byte before the closing flag belongs to the check sequence;
                    // flipping its bits leaves length and flags intact.
                    frame[frame.size() - 2] ^= 0xFF;
                    forward(client, frame);
                    break;
                case FrameFault::Drop:
                    break;
                case FrameFault::Flood:
                    // From here relay() sends noise, and the meter's frames are counted but not
                    // forwarded until this connection ends.
                    flooding = true;
                    break;
            }
        }
        // The held frame arrives after the meter's answer to the client's next frame.
        if (releaseHeld && !held_.empty()) {
            forward(client, held_);
            held_.clear();
        }
        if (!held_.empty() && fault != faults_.end() && fault->second == FrameFault::Late) releaseAfterNext_ = true;
    }
}

void FrameProxy::forward(int client, Bytes frame) { writeAll(client, frame.data(), frame.size()); }

}  // namespace testing_support

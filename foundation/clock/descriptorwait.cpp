#include "descriptorwait.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "clock.h"

namespace tools {
namespace {

// The longest single look: the deadline is checked on the clock between looks.
constexpr long long kLookMs = 1000;
// A look while what we sent is still on its way out.
constexpr long long kOutgoingLookMs = 10;

// Whether bytes written to fd have yet to leave (a socket's unacknowledged
// ones, a line's untransmitted ones); false where fd cannot tell.
bool stillSending(int fd) {
    int bytes = 0;
    return ioctl(fd, TIOCOUTQ, &bytes) == 0 && bytes > 0;
}

long long realMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int readyBefore(int fd, short events, long long deadlineMs) {
    const long long leftAtFirst = deadlineMs - elapsedMs();
    const long long realDeadlineMs = realMs() + leftAtFirst;
    // A request still on its way is waited for at the first look already: a
    // look without waiting would find nothing there yet. Nothing on its way
    // then is nothing on its way after that look: only the caller writes.
    long long waitMs = 0;
    bool notSending = false;
    if (events == POLLIN && leftAtFirst > 0) {
        if (stillSending(fd)) waitMs = std::min(leftAtFirst, kOutgoingLookMs);
        else notSending = true;
    }
    for (;;) {
        pollfd wait{fd, events, 0};
        const int ready = poll(&wait, 1, static_cast<int>(waitMs));
        if (ready > 0) return 1;
        if (ready < 0 && errno != EINTR) return -1;
        const long long left = deadlineMs - elapsedMs();
        if (left <= 0) return 0;
        if (realMs() >= realDeadlineMs && clock().silencesEndInRealTime()) return 0;
        // The peer cannot answer what it has not got: while a wait for its
        // answer finds the request still on its way, the look is real time,
        // whatever the clock makes of silences.
        const bool requestOnItsWay = events == POLLIN && !std::exchange(notSending, false) && stillSending(fd);
        waitMs = requestOnItsWay ? std::min(left, kOutgoingLookMs) : clock().realWaitMs(std::min(left, kLookMs));
    }
}

int readyWithin(int fd, short events, long long waitMs) { return readyBefore(fd, events, elapsedMs() + waitMs); }

}  // namespace tools

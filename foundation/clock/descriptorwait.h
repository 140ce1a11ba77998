#pragma once

// The one wait for a descriptor with a time limit: the limit is kept on the
// clock seam's monotonic clock, the real waits between its looks are what
// the clock makes of what is left (tools::Clock::realWaitMs). On the box the
// two are the same; a test's clock can make a wait last as long as the peer
// it stands for needs, or pass a silence at once.

namespace tools {

// Waits until fd is ready for any of events or the monotonic clock reached
// deadlineMs: 1 ready (or hung up, or in error), 0 the deadline passed, -1 a
// failure with errno set. A descriptor ready at once costs no wait; a signal
// does not cut the wait short.
int readyBefore(int fd, short events, long long deadlineMs);
// The same for a wait of waitMs from now.
int readyWithin(int fd, short events, long long waitMs);

}  // namespace tools

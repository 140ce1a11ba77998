#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// A descriptor of the test's own, closed at the end.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_;
};

// A listening socket on a free port of 127.0.0.1, standing in for a meter or
// an upper system. Its sockets are close-on-exec.
class Listener {
public:
    Listener();
    int port() const { return port_; }
    // The next client's socket, blocking until one has connected.
    int accept();

private:
    Fd fd_;
    int port_ = 0;
};

// Whether a descriptor has something to read, or its peer closed: waited
// for within the guard when waitMs is 0, for bytes a test expects; for
// waitMs otherwise, for bytes it expects not to come (a loaded machine can
// only make that pass more often).
bool readable(int fd, int waitMs = 0);

// All of text written to a descriptor: false when its peer went first.
bool writeAll(int fd, const std::string& text);

// What arrives on a descriptor (a socket, a pseudo-terminal's master): at
// least count bytes, each waited for within the guard, then what more comes
// before quietMs pass in quiet; less when the peer closed first.
std::string bytesArriving(int fd, std::size_t count, int quietMs);

// A port of 127.0.0.1 that nobody listens on right now.
int freePort();
// A client socket connected to 127.0.0.1 at port, or -1; from: another
// loopback address (such as "127.0.0.2") the client is to come from.
int dial(int port, const char* from = nullptr);

}  // namespace testing_support

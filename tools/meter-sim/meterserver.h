#pragma once

// Serves a simulated meter (any Engine) from a thread of its own, over loopback TCP (one
// client at a time, the next one after it leaves) or over a pseudo-terminal
// whose slave side a serial connection opens like a real port.
//
// Usage:
//   metersim::MeterEngine engine(description);
//   auto server = metersim::MeterServer::tcp(engine);      // a free port of 127.0.0.1
//   ... connect to 127.0.0.1:server->port() ...
//   auto line = metersim::MeterServer::pty(engine);
//   line->linkAs("/dev/ttyM0");     // below $KESTROVA_ROOT, as the serial connection looks
//   ... or open line->device(), e.g. /dev/pts/7 ...
// The destructor stops the thread and closes everything. Both factories throw
// std::runtime_error when the socket or terminal cannot be made.

#include <poll.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine.h"
#include "pseudoterminal.h"

namespace metersim {

class MeterServer {
public:
    static std::unique_ptr<MeterServer> tcp(Engine& engine, int port = 0);
    static std::unique_ptr<MeterServer> pty(Engine& engine);
    ~MeterServer();
    MeterServer(const MeterServer&) = delete;
    MeterServer& operator=(const MeterServer&) = delete;

    int port() const { return port_; }
    // The pseudo-terminal's slave device ("" for TCP).
    const std::string& device() const;
    // Makes a fixed device path below the platform root a link to the slave.
    void linkAs(const std::string& fixedPath) const;
    // Whether the server waits on its line with nothing unread: it has
    // answered all it was sent and says nothing more unasked.
    bool quiet() const;
    // Whether every server of this process is quiet: a test clock's judge
    // of silences (FakeClock::passSilencesWhen).
    static bool allQuiet();

private:
    explicit MeterServer(Engine& engine);
    void start();
    void run();
    void acceptClients();
    // Moves bytes between fd and the engine until the peer leaves or stop.
    void serve(int fd);
    bool stopping() const;
    // The blocking wait for fd or the stop, marked for quiet().
    int waitFor(int fd, pollfd (&fds)[2]);

    Engine& engine_;
    int listenFd_ = -1;
    std::unique_ptr<testing_support::PseudoTerminal> terminal_;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex waiting_;
    int waitingOn_ = -1;
};

}  // namespace metersim

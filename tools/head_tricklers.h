#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Connections that send a request head a byte a second and never end it,
// each from one of the given loopback addresses, connecting again whenever
// the server closes one: how an attacker keeps every place of a listener
// taken. Shared by the listener's tests and the web benchmark.
class HeadTricklers {
public:
    // each: connections from every address; head: what a connection sends
    // first, before the trickled bytes.
    HeadTricklers(int port, const std::vector<std::string>& from, size_t each, std::string head);
    ~HeadTricklers();
    HeadTricklers(const HeadTricklers&) = delete;
    HeadTricklers& operator=(const HeadTricklers&) = delete;

    long reconnects() const { return reconnects_; }

private:
    int begin(const std::string& address) const;
    void trickle();

    const int port_;
    const std::string head_;
    std::vector<std::string> from_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reconnects_{0};
    std::thread thread_;
};

// Connections that ask for something with the smallest receive buffer and
// never read the reply, each from one of the given loopback addresses, all
// of them closed and asking again at once, every period when it is not 0:
// replies nobody takes, kept in every place they can have, as a script that
// asks again on a timer keeps them.
class NonReaders {
public:
    NonReaders(int port, const std::vector<std::string>& from, size_t each, std::string request,
               std::chrono::milliseconds period = std::chrono::milliseconds(0));
    ~NonReaders();
    NonReaders(const NonReaders&) = delete;
    NonReaders& operator=(const NonReaders&) = delete;

    // Closes every connection and asks again from new ones.
    void askAgain();
    // Has every connection acknowledge all that came on it at once
    // (acknowledgeWhatCame).
    void acknowledge();
    long asked() const { return asked_; }
    // The connections the server has neither answered nor closed yet: those
    // waiting their turn or a place. Nothing is read.
    size_t unanswered();

private:
    void askAgainEveryPeriod();

    const int port_;
    const std::string request_;
    const std::chrono::milliseconds period_;
    const std::vector<std::string> from_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<long> asked_{0};
    std::thread thread_;
};

// A connection from the loopback address from to 127.0.0.1:port that has
// sent what, once connected or within five seconds; window as for
// beginConnection. -1 when it could not be begun.
int connectionSending(int port, const std::string& from, const std::string& what, int window = 0);

// A connection to 127.0.0.1:port, not blocking, begun without waiting for
// it: from the loopback address from (any when none), with a receive buffer
// of window bytes (the system's when 0); -1 when it could not be begun.
int beginConnection(int port, const char* from = nullptr, int window = 0);

// True once the server has closed the connection fd (end of stream or
// reset); whatever it sent before is read away.
bool closedByServer(int fd);

// Sends a byte on each of fds, which carries the acknowledgement of all that
// came on it, and returns once the server's end has taken each byte, within a
// guard: so has it the acknowledgement. The kernel sends that of a reply's
// last piece only a moment later, and a server that looks between would date
// that piece's taking then.
void acknowledgeWhatCame(const std::vector<int>& fds);
// Takes what waits on fd, then, within a guard, what the server's end sends
// into the room made, and acknowledges that at once: the server's end sees
// its client take more.
void takeMoreAndAcknowledge(int fd);

// count loopback addresses from 127.0.third.1 on, 250 to a third byte.
std::vector<std::string> loopbackAddresses(int third, size_t count);

}  // namespace testing_support

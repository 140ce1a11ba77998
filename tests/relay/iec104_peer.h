#pragma once
// A controlling station for the IEC 104 tests: a socket with its own
// control-field encoding after the standard, and the station's end of it.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "clock_looks.h"
#include "connection.h"
#include "loopback.h"
#include "temp_root.h"
#include "waiting.h"

namespace relay_test {

using Bytes = std::vector<unsigned char>;
using testing_support::Fd;

// The station's side of an accepted socket, as a connection plug-in offers it.
class SocketConnection : public connection::Connection {
public:
    explicit SocketConnection(int fd) : fd(fd) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::string getDeviceName() override { return "127.0.0.1:2404"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return ""; }
    std::string getName() override { return "socket"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }
    int send(int, unsigned char* data, int length) override {
        ++writes;
        return static_cast<int>(::send(fd.get(), data, length, MSG_NOSIGNAL));
    }
    int receive(int timeout, unsigned char* buffer, int length) override {
        int got = 0;
        while (got < length) {
            pollfd p{fd.get(), POLLIN, 0};
            if (poll(&p, 1, timeout) <= 0) break;
            ssize_t n = ::recv(fd.get(), buffer + got, length - got, 0);
            // As the network plug-in reports them: a closed peer, or the socket's error.
            if (n <= 0) return got > 0 ? got : n == 0 ? -ENOTCONN : -errno;
            got += static_cast<int>(n);
        }
        return got;
    }

    // The station's writes so far.
    int writes = 0;

private:
    Fd fd;
};

// A controlling station: its own control-field encoding after the standard.
// It holds the station to what a standard master checks, failing the test
// where the station breaks it: every I-frame read must carry the next N(S),
// an N(R) may confirm only frames sent, an I-frame of its own may not stay
// unconfirmed for t1 on the clock seam's monotonic time, an answer carries the T bit of the
// request it answers, and P/N goes only with confirmations (7, 9, 10) and
// always with the refusals (44-47).
struct Peer {
    static constexpr int kT1 = 15;

    Fd socket;
    int ns = 0;
    int vr = 0;         // the N(S) due in the station's next I-frame
    int confirmed = 0;  // our I-frames below this the station has confirmed
    std::deque<long long> sentTimes;  // monotonic ms of our I-frames not yet confirmed, oldest first
    int askedTest = 0;  // the T bit of the last request sent

    static Bytes u(unsigned char control) { return {0x68, 0x04, control, 0x00, 0x00, 0x00}; }
    static Bytes s(int nr) { return {0x68, 0x04, 0x01, 0x00, static_cast<unsigned char>(nr << 1), static_cast<unsigned char>(nr >> 7)}; }
    Bytes i(const Bytes& asdu, int nr) {
        Bytes frame = {0x68, static_cast<unsigned char>(asdu.size() + 4), static_cast<unsigned char>(ns << 1),
                       static_cast<unsigned char>(ns >> 7), static_cast<unsigned char>(nr << 1), static_cast<unsigned char>(nr >> 7)};
        frame.insert(frame.end(), asdu.begin(), asdu.end());
        ns = (ns + 1) % 32768;
        sentTimes.push_back(tools::elapsedMs());
        askedTest = asdu.size() > 2 ? asdu[2] >> 7 : 0;
        return frame;
    }
    // Counters and timers as new, for the next connection's session.
    void restart() {
        ns = vr = confirmed = askedTest = 0;
        sentTimes.clear();
    }
    bool write(const Bytes& frame) { return static_cast<ssize_t>(frame.size()) == ::send(socket.get(), frame.data(), frame.size(), 0); }
    // The next APDU; an empty one when the station closed, when none came
    // within the guard, or when over() held before anything came (a station
    // done with the link sends nothing more: its silence is seen at once).
    Bytes read(const std::function<bool()>& over = {}) {
        Bytes frame(2);
        if (!readExactly(frame.data(), 2, over)) return {};
        frame.resize(2 + frame[1]);
        if (!readExactly(frame.data() + 2, frame[1])) return {};
        check(frame);
        return frame;
    }
    void check(const Bytes& frame) {
        if (frame.size() >= 6 && (frame[2] & 0x01) == 0) {
            EXPECT_EQ(vr, ns_of(frame)) << "the station's I-frame is out of sequence";
            vr = (ns_of(frame) + 1) % 32768;
            confirm(nr_of(frame));
            if (frame.size() >= 9) checkCause(frame[6], frame[8]);
        } else if (frame.size() >= 6 && (frame[2] & 0x03) == 0x01) {
            confirm(nr_of(frame));
        }
        if (!sentTimes.empty()) {
            EXPECT_LT(tools::elapsedMs() - sentTimes.front(), kT1 * 1000LL)
                << "I-frame " << confirmed << " unconfirmed for t1";
        }
    }
    void confirm(int nr) {
        const int outstanding = (ns - confirmed + 32768) % 32768;
        const int now = (nr - confirmed + 32768) % 32768;
        if (now > outstanding) {
            ADD_FAILURE() << "N(R)=" << nr << " confirms I-frames never sent (next N(S) " << ns << ")";
            return;
        }
        sentTimes.erase(sentTimes.begin(), sentTimes.begin() + now);
        confirmed = nr;
    }
    void checkCause(int type, unsigned char octet) {
        const int cause = octet & 0x3F;
        const bool negative = octet & 0x40;
        const bool refusal = cause >= 44 && cause <= 47;
        EXPECT_EQ(askedTest, octet >> 7) << "T bit of type " << type << " cause " << cause;
        if (negative) {
            EXPECT_TRUE(refusal || cause == 7 || cause == 9 || cause == 10) << "P/N on cause " << cause;
        }
        if (refusal) {
            EXPECT_TRUE(negative) << "cause " << cause << " without P/N";
        }
    }
    // Waits (within the guard) until the station's end holds every byte
    // written to it: a read there then finds what was sent, however late the
    // kernel got round to it.
    void delivered() const {
        testing_support::eventually([&] {
            int unacknowledged = 0;
            return ioctl(socket.get(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        });
    }
    // What a station done with the link has sent: nothing more comes.
    Bytes readLeft() { return read([] { return true; }); }
    bool readExactly(unsigned char* into, int length, const std::function<bool()>& over = {}) {
        for (int got = 0; got < length;) {
            bool readable = false;
            testing_support::eventually([&] {
                pollfd p{socket.get(), POLLIN, 0};
                readable = poll(&p, 1, 0) > 0;
                return readable || (got == 0 && over && over());
            });
            if (!readable) return false;
            ssize_t n = ::recv(socket.get(), into + got, length - got, 0);
            if (n <= 0) return false;
            got += static_cast<int>(n);
        }
        return true;
    }
    static int ns_of(const Bytes& frame) { return (frame[2] | frame[3] << 8) >> 1; }
    static int nr_of(const Bytes& frame) { return (frame[4] | frame[5] << 8) >> 1; }
};


// How a master behaves on the link once it has what it asked for.
struct MasterHabits {
    const char* what;
    int t3;             // seconds of silence after which it tests the link; 0: never
    bool answersTests;  // answers the station's TESTFR act at once
    int sFramesEvery;   // seconds between S-frames of its own; 0: none
    // Seconds between I-frames whose ASDU is too short to be any request; 0: none.
    int unreadableEvery = 0;
};

// The master on the station's test clock: it answers what the station
// sends as soon as it arrives, and moves the clock on a second once the
// station has seen the last one in silence (testing_support::timeSeen), so
// the station, polling often, sees every second however slowly the machine
// lets it run; its own timers run on the monotonic clock, as a standard
// master's. The seconds moved until the station closed the connection or
// ended() says the session is over, or seconds when neither happened.
inline long keepMaster(Peer& peer, testing_support::FakeClock& clock, const MasterHabits& habits, long seconds,
                       const std::function<bool()>& ended = {}) {
    const Bytes unreadable = {0x65, 0x01};
    long lastTraffic = tools::elapsedSeconds();
    long looked = clock.looks();
    for (long moved = 0; moved < seconds;) {
        if (ended && ended()) return moved;
        bool spoke = false;
        const bool seen = testing_support::timeSeen(clock, looked, [&] {
            pollfd readable{peer.socket.get(), POLLIN, 0};
            spoke = poll(&readable, 1, 0) > 0;
            return spoke || (ended && ended());
        });
        if (!seen) {
            ADD_FAILURE() << "the station neither spoke nor looked at the clock after " << moved << " s";
            return moved;
        }
        if (spoke) {
            unsigned char octet = 0;
            if (recv(peer.socket.get(), &octet, 1, MSG_PEEK) <= 0) return moved;
            const Bytes frame = peer.read();
            lastTraffic = tools::elapsedSeconds();
            if (frame == Peer::u(0x43) && habits.answersTests) peer.write(Peer::u(0x83));
            looked = clock.looks();
            continue;
        }
        if (ended && ended()) continue;
        clock.set(clock.now() + 1);
        ++moved;
        const long now = tools::elapsedSeconds();
        if (habits.sFramesEvery > 0 && moved % habits.sFramesEvery == 0) {
            peer.write(Peer::s(peer.vr));
            lastTraffic = now;
        }
        if (habits.unreadableEvery > 0 && moved % habits.unreadableEvery == 0) {
            peer.write(peer.i(unreadable, peer.vr));
            lastTraffic = now;
        }
        if (habits.t3 > 0 && now - lastTraffic >= habits.t3) {
            peer.write(Peer::u(0x43));
            lastTraffic = now;
        }
        looked = clock.looks();
    }
    return seconds;
}

// Station and peer on the two ends of one loopback connection.
struct Iec104Pair {
    Iec104Pair() {
        testing_support::Listener listener;
        peer.socket.reset(testing_support::dial(listener.port()));
        station = std::make_unique<SocketConnection>(listener.accept());
    }
    Peer peer;
    std::unique_ptr<SocketConnection> station;
};

}  // namespace relay_test

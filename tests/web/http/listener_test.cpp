// The listener against clients that trickle their request or come in a
// burst: Webpanel run as a program and spoken to over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "loopback.h"
#include "web_rig.h"

using testing_support::Fd;
using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

// True once the server has closed the connection (end of stream or reset);
// whatever it sent before is read away.
bool closedByServer(int fd) {
    char buffer[512];
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) continue;
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// A connection to 127.0.0.1 at port begun without waiting for it.
int connectNonBlocking(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

struct ListenerClients : ::testing::Test {
    WebRoot web;
    std::unique_ptr<RunningWebpanel> server;

    ListenerClients() {
        web.put("index.html", "START");
        web.put("pic/a.png", "PNG");
        web.writeConfig();
        server = std::make_unique<RunningWebpanel>(web);
    }
};

// One byte every half second kept the old server waiting for as long as the
// client liked, since every byte restarted the receive time-out.
TEST_F(ListenerClients, ATricklingClientIsCutOffAtItsDeadlineAndTheNextIsServed) {
    Fd trickler(testing_support::dial(server->port()));
    ASSERT_GE(trickler.get(), 0);
    ASSERT_GT(send(trickler.get(), "GET /index.html HTTP/1.0\r\nX-Slow: ", 34, MSG_NOSIGNAL), 0);
    // The trickler goes on for 20 s unless the server closes its connection.
    std::atomic<bool> cutOff{false}, gaveUp{false};
    std::thread trickle([&] {
        for (int i = 0; i < 40 && !cutOff; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (closedByServer(trickler.get()) || send(trickler.get(), "a", 1, MSG_NOSIGNAL) <= 0) cutOff = true;
        }
        gaveUp = !cutOff;
    });

    Reply second(web_testing::exchange(server->port(), "GET /index.html HTTP/1.0\r\n\r\n", 120));
    bool answeredBeforeTheTricklerGaveUp = !gaveUp;
    trickle.join();

    EXPECT_EQ(second.body, "START");
    EXPECT_TRUE(answeredBeforeTheTricklerGaveUp) << "the second client waited for the trickler";
    EXPECT_TRUE(cutOff);
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("[warning]: WebServer.    Request from 127.0.0.1 not complete within 5 s of its connection; "
                       "connection closed\r\n"),
              std::string::npos)
        << log;
}

// While the server is busy, connections opened at once wait in the kernel's
// queue; with no room there they would be retried only after a second.
TEST_F(ListenerClients, ABurstOfConnectionsIsQueuedWhileTheServerIsBusy) {
    Fd busy(testing_support::dial(server->port()));
    ASSERT_GT(send(busy.get(), "GET /index.html HTTP/1.0\r\n", 26, MSG_NOSIGNAL), 0);

    const size_t kBurst = 12;
    std::vector<std::unique_ptr<Fd>> burst;
    std::vector<pollfd> waiting;
    for (size_t i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<Fd>(connectNonBlocking(server->port())));
        ASSERT_GE(burst.back()->get(), 0);
        waiting.push_back({burst.back()->get(), POLLOUT, 0});
    }
    size_t connected = 0;
    while (connected < kBurst && !closedByServer(busy.get())) {
        poll(waiting.data(), waiting.size(), 50);
        for (pollfd& one : waiting)
            if (one.fd >= 0 && (one.revents & POLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(one.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                EXPECT_EQ(error, 0);
                one.fd = -1;
                ++connected;
            }
    }
    EXPECT_EQ(connected, kBurst) << "connected before the busy client was served";

    for (auto& client : burst) {
        ASSERT_GT(send(client->get(), "GET /pic/a.png HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL), 0);
    }
    for (auto& client : burst) {
        std::string reply;
        char buffer[512];
        pollfd readable{client->get(), POLLIN, 0};
        while (poll(&readable, 1, 60000) > 0) {
            ssize_t got = recv(client->get(), buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reply.append(buffer, static_cast<size_t>(got));
        }
        EXPECT_EQ(Reply(reply).body, "PNG");
    }
}

}  // namespace

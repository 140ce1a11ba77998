// Arbitrary bytes from a mail server, over loopback TCP: the greeting, the
// EHLO reply with its capabilities, and the replies of further commands,
// until the bytes run out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "smtpclient.h"

namespace {

// One listener for the whole run, on a port the kernel picks.
int listener(int& port) {
    static int fd = -1;
    static int boundPort = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        boundPort = ntohs(address.sin_port);
    }
    port = boundPort;
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int port = 0;
    int server = listener(port);
    connection::SmtpClient client;
    client.setTimeouts(1000, 1000);
    if (client.smtpConnect("127.0.0.1", port) < 0) std::abort();
    int peer = accept(server, nullptr, nullptr);
    if (peer < 0) std::abort();
    // The whole reply fits the socket buffers; the end of the bytes ends the session.
    if (size > 0 && send(peer, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) std::abort();
    shutdown(peer, SHUT_WR);

    if (client.read_greetings() == 0 && client.say_helo("fuzz") == 0) client.check_server_cap("AUTH");
    while (client.command("NOOP\r\n") != -1) {
    }
    client.smtpClose();
    close(peer);
    return 0;
}

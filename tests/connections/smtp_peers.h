#pragma once

// The two SMTP peers the mail tests talk to, each a process of its own: the
// real server (aiosmtpd, smtp_sink.h) and the scripted peer for what a real
// server will not do. Included by the mail test programs only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "smtp_sink.h"
#include "temp_root.h"

namespace smtp_testing {

using testing_support::ChildProcess;
using testing_support::TempDir;

inline const std::string kPeerScript = KESTROVA_SOURCE_DIR "/tools/smtp_script_peer.py";

// A loopback port nothing listens on (it was free a moment ago).
// Every byte value, repeated: attachment content that no encoding step may alter.
inline std::string bytesFrom0To255(int repeats) {
    std::string data;
    for (int r = 0; r < repeats; ++r)
        for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    return data;
}

inline int unusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The scripted peer: steps "send TEXT", "recv", "data", "close", "silent",
// "hold NAME" (see PeerHoldClock).
// Its transcript holds the client's lines without CR LF; a line that ended
// with a bare LF carries the mark "[LF]" instead.
class ScriptedPeer {
public:
    explicit ScriptedPeer(const std::vector<std::string>& steps)
        : script_(writeScript(dir_, steps)),
          process_({kPython, kPeerScript, "--port-file", dir_.file("port"), "--script", script_,
                    "--transcript", dir_.file("transcript")}),
          port_(portFrom(dir_.file("port"))) {}

    int port() const { return port_; }
    // Every line the client sent; waits for the peer to end first.
    std::vector<std::string> transcript() {
        process_.waitForExit();
        std::vector<std::string> lines;
        std::string text = testing_support::readFile(dir_.file("transcript"));
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

private:
    static std::string writeScript(const TempDir& dir, const std::vector<std::string>& steps) {
        std::string text;
        for (const std::string& step : steps) text += step + "\n";
        testing_support::writeFile(dir.file("script"), text);
        return dir.file("script");
    }

    TempDir dir_;
    std::string script_;
    ChildProcess process_;
    int port_;
};

}  // namespace smtp_testing

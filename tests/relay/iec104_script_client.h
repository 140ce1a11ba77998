#pragma once
// The scripted controlling station of tools/iec104_script_peer.py: scapy's
// IEC 104 layers run by the system's python3, each session a process of its
// own, forked by a server that imported scapy once for the test process.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "json_line.h"
#include "leftover_processes.h"
#include "loopback.h"
#include "supervisor_rig.h"
#include "temp_root.h"

namespace relay_test {

inline const std::string kPython = "/usr/bin/python3";
inline const std::string kStationScript = KESTROVA_SOURCE_DIR "/tools/iec104_script_peer.py";

// Every line of a transcript.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A transcript line without its " hex=..." end, and that end alone.
inline std::string decoded(const std::string& line) { return line.substr(0, line.find(" hex=")); }
inline std::string hexOf(const std::string& line) {
    const auto at = line.find(" hex=");
    return at == std::string::npos ? "" : line.substr(at + 5);
}

// The script's --serve server of this test process: importing scapy takes a
// second of processor time, which a session forked from it does not pay
// again. Started for the first station; ended with the test process, or by
// itself should that die without ending it.
class StationServer {
public:
    static StationServer& shared() {
        static StationServer server;
        return server;
    }
    // A connection on which the server runs a session of the script with
    // argv; it writes the session's end there, and kills the session when
    // the connection is shut first.
    int startSession(const std::vector<std::string>& argv) const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name: nothing to remove when the test process dies.
        std::copy(name_.begin(), name_.end(), address.sun_path + 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        int fd = -1;
        // The server listens once it has imported scapy.
        const bool connected = testing_support::eventually([&] {
            if (fd >= 0) close(fd);
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            return connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        });
        if (!connected || !testing_support::writeAll(fd, testing_support::jsonLine(argv))) {
            close(fd);
            throw std::runtime_error("no IEC 104 script server at " + name_);
        }
        return fd;
    }

private:
    StationServer()
        : name_("kestrova-iec104-peer." + std::to_string(getpid())),
          process_({kPython, kStationScript, "--serve", name_}) {
        testing_support::keepForAllTests(process_.pid());
    }

    std::string name_;
    testing_support::ChildProcess process_;
};

class ScriptedStation {
public:
    // Connects to the station on port; or, with port 0, listens and tells
    // its port through listeningPort(). Options go to the script as they are
    // ("--t1", "2", say).
    ScriptedStation(int port, const std::string& script, const std::vector<std::string>& options = {}) {
        testing_support::writeFile(dir.file("script"), script);
        std::vector<std::string> argv{"--script", dir.file("script"), "--transcript", dir.file("transcript")};
        argv.insert(argv.end(), options.begin(), options.end());
        if (port > 0) {
            argv.insert(argv.end(), {"--connect", std::to_string(port)});
        } else {
            argv.insert(argv.end(), {"--port-file", dir.file("port")});
        }
        session.reset(StationServer::shared().startSession(argv));
    }
    // Shuts the session's connection, so that the server kills a session
    // still running, and waits until it has.
    ~ScriptedStation() {
        if (ended) return;
        shutdown(session.get(), SHUT_WR);
        testing_support::readable(session.get());
    }
    ScriptedStation(const ScriptedStation&) = delete;
    ScriptedStation& operator=(const ScriptedStation&) = delete;

    int listeningPort() const { return std::stoi(testing_support::waitForLineInFile(dir.file("port"))); }
    // What the transcript holds so far, the script running on.
    std::string transcriptSoFar() const { return testing_support::readFile(dir.file("transcript")); }
    // Waits for the script to end (within the guard, or timeoutMs when that
    // is longer) and gives its transcript.
    std::vector<std::string> transcript(int timeoutMs = 0) {
        const int waitMs = std::max(timeoutMs, testing_support::kGuardSeconds * 1000);
        if (!ended) ended = testing_support::readable(session.get(), waitMs);
        return linesOf(testing_support::readFile(dir.file("transcript")));
    }

private:
    testing_support::TempDir dir;
    // The server's word that the session ended comes on it.
    testing_support::Fd session;
    bool ended = false;
};

}  // namespace relay_test

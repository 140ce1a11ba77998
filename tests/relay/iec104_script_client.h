#pragma once
// The scripted controlling station of tools/iec104_script_peer.py: scapy's
// IEC 104 layers run by the system's python3, a process of its own.

#include <string>
#include <vector>

#include "child_process.h"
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

class ScriptedStation {
public:
    // Connects to the station on port; or, with port 0, listens and tells
    // its port through listeningPort(). Options go to the script as they are
    // ("--t1", "2", say).
    ScriptedStation(int port, const std::string& script, const std::vector<std::string>& options = {}) {
        testing_support::writeFile(dir.file("script"), script);
        std::vector<std::string> argv{kPython, kStationScript, "--script", dir.file("script"), "--transcript",
                                      dir.file("transcript")};
        argv.insert(argv.end(), options.begin(), options.end());
        if (port > 0) {
            argv.insert(argv.end(), {"--connect", std::to_string(port)});
        } else {
            argv.insert(argv.end(), {"--port-file", dir.file("port")});
        }
        process = std::make_unique<testing_support::ChildProcess>(argv);
    }
    int listeningPort() const { return std::stoi(testing_support::waitForLineInFile(dir.file("port"))); }
    // What the transcript holds so far, the script running on.
    std::string transcriptSoFar() const { return testing_support::readFile(dir.file("transcript")); }
    // Waits for the script to end (within the guard, or timeoutMs when that
    // is longer) and gives its transcript.
    std::vector<std::string> transcript(int timeoutMs = 0) {
        process->waitForExit(timeoutMs);
        return linesOf(testing_support::readFile(dir.file("transcript")));
    }

private:
    testing_support::TempDir dir;
    std::unique_ptr<testing_support::ChildProcess> process;
};

}  // namespace relay_test

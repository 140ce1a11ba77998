#pragma once

// The real SMTP server (aiosmtpd) as a process of its own, for every test
// that mails: the mail connection's, the output worker's and the web pages'.

#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "temp_root.h"

namespace smtp_testing {

inline const std::string kPython = "/usr/bin/python3";
inline const std::string kSinkScript = KESTROVA_SOURCE_DIR "/tools/smtp_sink.py";
inline const std::string kUser = "meter-box";
inline const std::string kPassword = "Pa55:word";

inline int portFrom(const std::string& portFile) {
    return std::stoi(testing_support::waitForLineInFile(portFile));
}

// The real server; every accepted message is parsed and kept as files.
class SmtpSink {
public:
    enum class Auth { None, LoginAndPlain, PlainOnly };

    // A refusal: the step, how many times (0: every time) and the reply,
    // as the server's --refuse takes them.
    struct Refusal {
        std::string step;
        int count;
        std::string reply;
    };

    // holdData: the file whose making lets the server answer the end of the
    // data (see PeerHoldClock); "" answers at once.
    explicit SmtpSink(Auth auth = Auth::None, const std::vector<Refusal>& refusals = {},
                      const std::string& holdData = "")
        : process_(argv(dir_, auth, refusals, holdData)), port_(portFrom(dir_.file("port"))) {}

    int port() const { return port_; }
    // One item of the n-th message (from 1), e.g. "subject" or "parts/1.data".
    std::string item(int message, const std::string& name) const {
        return testing_support::readFile(dir_.file(std::to_string(message) + "/" + name));
    }
    bool has(int message, const std::string& name = "") const {
        return access(dir_.file(std::to_string(message) + "/" + name).c_str(), F_OK) == 0;
    }

private:
    static std::vector<std::string> argv(const testing_support::TempDir& dir, Auth auth,
                                         const std::vector<Refusal>& refusals, const std::string& holdData) {
        std::vector<std::string> args{kPython,    kSinkScript, "--port-file", dir.file("port"), "--store",
                                      dir.path(), "--auth",    authName(auth), "--user",        kUser,
                                      "--password", kPassword};
        for (const Refusal& refusal : refusals)
            args.insert(args.end(), {"--refuse", refusal.step, std::to_string(refusal.count), refusal.reply});
        if (!holdData.empty()) args.insert(args.end(), {"--hold-data", holdData});
        return args;
    }
    static std::string authName(Auth auth) {
        switch (auth) {
        case Auth::LoginAndPlain: return "login";
        case Auth::PlainOnly: return "plain";
        default: return "none";
        }
    }

    testing_support::TempDir dir_;
    testing_support::ChildProcess process_;
    int port_;
};

}  // namespace smtp_testing

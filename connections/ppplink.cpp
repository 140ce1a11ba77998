#include "ppplink.h"

#include <cctype>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>

#include "clock/clock.h"
#include "platform.h"
#include "proclookup.h"
#include "startprogram.h"

namespace connection {
namespace {

const int kAttempts = 3;
const int kPolls = 10;
const int kPollSeconds = 6;
const int kSecondTestSeconds = 15;
const int kBetweenKillsSeconds = 2;

bool validPeerName(const std::string& peer) {
    if (peer.empty()) return false;
    for (unsigned char c : peer) {
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    }
    return true;
}

}  // namespace

PppLink::PppLink(std::string pppdProgram, const std::string& modemstr, long startLimitMs)
    : program(std::move(pppdProgram)), startLimit(startLimitMs) {
    std::string peer = modemstr.empty() ? "vpn" : modemstr;
    interfaceName = modemstr.empty() ? "ppp_vpn1" : "ppp_" + modemstr;
    peerValid = validPeerName(peer);
    startArgs = {"pppd", "call", peer};
}

bool PppLink::isUp() const {
    std::ifstream table(tools::platformPath("/proc/net/dev"));
    if (!table) return false;
    std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    return text.find(interfaceName) != std::string::npos;
}

PppLink::Outcome PppLink::bringUp() {
    failureText.clear();
    std::string lastStart;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (isUp()) return Outcome::AlreadyUp;
        std::cout << "start call vpn n=" << attempt << std::endl;
        tools::LimitedRun run = tools::runProgramWithin(program, startArgs, startLimit);
        lastStart = run.describe(startArgs, startLimit);
        std::cout << lastStart << std::endl;
        // A start that hung is not tried again in this pass: the next pass
        // starts afresh instead of holding the port for three limits.
        if (run.overran) return failed(lastStart);
        if (linkHolds()) return Outcome::Started;
        stop();
    }
    return failed(interfaceName + " not up; " + lastStart);
}

PppLink::Outcome PppLink::failed(const std::string& why) {
    stop();
    failureText = "pppUp is Ahtung!!! (" + why + ")";
    std::cout << failureText << std::endl;
    return Outcome::Failed;
}

// The link must show up within the polls and still be there a while later.
bool PppLink::linkHolds() {
    if (!pollForLink()) return false;
    std::cout << "second test ... wait 10 sec" << std::endl;
    tools::sleepSeconds(kSecondTestSeconds);
    if (!isUp()) return false;
    std::cout << "secod test is OK!!" << std::endl;
    return true;
}

bool PppLink::pollForLink() {
    for (int poll = 0; poll < kPolls; ++poll) {
        std::cout << "wait pppUp i=" << poll << std::endl;
        tools::sleepSeconds(kPollSeconds);
        if (isUp()) {
            std::cout << "pppUp is OK!" << std::endl;
            return true;
        }
    }
    return false;
}

void PppLink::stop() {
    killPeerPppd();
    tools::sleepSeconds(kBetweenKillsSeconds);
    killPeerPppd();
}

// The pppd that runs the link is not the one started (that one went to the
// background), so it is found by its whole command line.
void PppLink::killPeerPppd() {
    for (pid_t pid : tools::findProcessesByArgs(startArgs)) kill(pid, SIGKILL);
}

}  // namespace connection

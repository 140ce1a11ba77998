#include "gprsconnection.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>

#include "clock.h"
#include "platform.h"
#include "proclookup.h"
#include "startprogram.h"

namespace connection {
namespace {

const int kAttempts = 3;
const int kPolls = 10;
const int kPollSeconds = 6;
const int kSecondTestSeconds = 15;
const int kSettleSeconds = 8;
const int kBetweenKillsSeconds = 2;

// The peer becomes an argument of pppd and names a file below /etc/ppp/peers.
bool validPeerName(const std::string& peer) {
    if (peer.empty()) return false;
    for (unsigned char c : peer) {
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    }
    return true;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

GPRSConnection::GPRSConnection(std::string pppdProgram) : program(std::move(pppdProgram)) {}

std::string GPRSConnection::getDescriptions() { return "GRPS"; }

std::string GPRSConnection::getName() { return "GPRS"; }

std::string GPRSConnection::getVersion() { return "1.0.2"; }

void GPRSConnection::Init() {
    std::cout << "init1" << std::endl;
    if (prepared) return;
    std::cout << "init2" << std::endl;
    std::string peer(portRecord.modemstr, strnlen(portRecord.modemstr, sizeof portRecord.modemstr));
    if (peer.empty()) {
        peer = "vpn";
        interfaceName = "ppp_vpn1";
    } else {
        interfaceName = "ppp_" + peer;
    }
    peerValid = validPeerName(peer);
    startArgs = {"pppd", "call", peer};
    prepared = true;
    std::cout << "connectSting = " << joined(startArgs) << std::endl;
    std::cout << "connectionName = " << interfaceName << std::endl;
}

bool GPRSConnection::pppIsUp() {
    std::ifstream table(tools::platformPath("/proc/net/dev"));
    if (!table) return false;
    std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    return text.find(interfaceName) != std::string::npos;
}

bool GPRSConnection::connecting() {
    Init();
    if (!peerValid) {
        lastError = "invalid PPP peer name in modemstr";
        return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (pppIsUp()) return NETConnection::connecting();
        std::cout << "start call vpn n=" << attempt << std::endl;
        startLink();
        if (bringLinkUp()) {
            if (getConnectionStatus() == 1) return true;
            tools::sleepSeconds(kSettleSeconds);
            return NETConnection::connecting();
        }
        stopLink();
    }
    stopLink();
    std::cout << "pppUp is Ahtung!!!" << std::endl;
    return false;
}

// The link must show up within the polls and still be there a while later.
bool GPRSConnection::bringLinkUp() {
    if (!pollForLink()) return false;
    std::cout << "second test ... wait 10 sec" << std::endl;
    tools::sleepSeconds(kSecondTestSeconds);
    if (!pppIsUp()) return false;
    std::cout << "secod test is OK!!" << std::endl;
    return true;
}

bool GPRSConnection::pollForLink() {
    for (int poll = 0; poll < kPolls; ++poll) {
        std::cout << "wait pppUp i=" << poll << std::endl;
        tools::sleepSeconds(kPollSeconds);
        if (pppIsUp()) {
            std::cout << "pppUp is OK!" << std::endl;
            return true;
        }
    }
    return false;
}

bool GPRSConnection::disconnect() {
    Init();
    NETConnection::disconnect();
    if (portRecord.idsector == 1 && peerValid) stopLink();
    return true;
}

// pppd puts itself in the background, so this returns once it has.
void GPRSConnection::startLink() {
    if (tools::runProgram(program, startArgs) < 0) {
        int error = errno;
        std::cout << "cannot start " << program << ": " << std::strerror(error) << std::endl;
    }
}

void GPRSConnection::stopLink() {
    killPeerPppd();
    tools::sleepSeconds(kBetweenKillsSeconds);
    killPeerPppd();
}

// The pppd that runs the link is not the one started (that one went to the
// background), so it is found by its command line.
void GPRSConnection::killPeerPppd() {
    for (pid_t pid : tools::findProcessesByArgs(startArgs)) kill(pid, SIGKILL);
}

}  // namespace connection

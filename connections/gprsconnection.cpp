/*
 * Puts a PPP link underneath the TCP client of NETConnection. Both connecting and disconnect call
 * Init first, so that link exists before they dereference it. connecting goes on to the TCP step
 * only when bringUp has not failed.
 */
#include "gprsconnection.h"

#include <iostream>
#include <utility>

#include "clock/clock.h"

namespace connection {
namespace {

// pppd reports the link before its routes are set.
const int kSettleSeconds = 8;

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

GPRSConnection::GPRSConnection(std::string pppdProgram, long startLimitMs)
    : program(std::move(pppdProgram)), startLimit(startLimitMs) {}

std::string GPRSConnection::getDescriptions() { return "GRPS"; }

std::string GPRSConnection::getName() { return "GPRS"; }

std::string GPRSConnection::getVersion() { return "1.0.2"; }

void GPRSConnection::Init() {
    std::cout << "init1" << std::endl;
    // The first call fixes the peer: a later change of portRecord.modemstr does not reach a link
    // already made.
    if (link) return;
    std::cout << "init2" << std::endl;
    link = std::make_unique<PppLink>(program, fieldText(portRecord.modemstr), startLimit);
    std::cout << "connectSting = " << joined(link->startArguments()) << std::endl;
    std::cout << "connectionName = " << link->interface() << std::endl;
}

bool GPRSConnection::pppIsUp() { return link && link->isUp(); }

bool GPRSConnection::connecting() {
    Init();
    if (!link->validPeer()) {
        lastError = "invalid PPP peer name in modemstr";
        return false;
    }
    switch (link->bringUp()) {
    case PppLink::Outcome::AlreadyUp:
        return NETConnection::connecting();
    case PppLink::Outcome::Started:
        // With status 1 neither the settling wait nor a new TCP connect takes place.
        if (getConnectionStatus() == 1) return true;
        tools::sleepSeconds(kSettleSeconds);
        return NETConnection::connecting();
    case PppLink::Outcome::Failed:
        lastError = link->failure();
        break;
    }
    return false;
}

bool GPRSConnection::disconnect() {
    Init();
    NETConnection::disconnect();
    // The link is stopped only after the TCP side has been closed over it, and not for an invalid
    // peer name.
    if (portRecord.idsector == 1 && link->validPeer()) link->stop();
    return true;
}

}  // namespace connection

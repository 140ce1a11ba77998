#pragma once

// The A1800 meter driver: ANSI C12.18 over the connection it is lent, one
// logon per driver object (identification, negotiation, logon and DES
// authentication of the meter's ticket under the password), and the clock
// from standard table 52. The readers of the load profile, billing readings,
// instantaneous values and events are not built yet: they report a failed
// read (null), so nothing is stored and the host asks again next pass.
//
// Usage (the host's order):
//   protocol::A1800 meter;
//   meter.setLogger(&logger);
//   meter.init(&line, logDir, serial, feeder, 0, 0, 0, 0, 30, 0, 0);
//   meter.address = "261";  meter.password = "secret";
//   if (meter.HandShakeRemoute(0)) long t = meter.getTime();

#include <array>
#include <list>
#include <memory>
#include <string>

#include "c1218link.h"
#include "logger.h"
#include "protocol.h"

namespace protocol {

// The DES key of a password: right-padded with '0' to eight characters, of
// which the first eight are used.
std::array<unsigned char, 8> PwdToArray(const std::string& password);

class A1800 : public Protocol {
public:
    A1800() : link_(*this) {}

    bool HandShakeRemoute(int attempts) override;
    void CloseSession() override;
    void init(connection::Connection* connection, std::string logDir, std::string serial, int idFiders,
              int sendPause, int readTimeout, int secondTimeout, int depth, int interval, long startDate,
              int repeats) override;
    long getTime() override;
    void SetTime() override {}
    std::string getVersion() override { return "1.0.8"; }
    std::string getName() override { return "A1800"; }
    std::list<DGR>* getDGr(long from) override;
    std::list<DAutoread>* getDAutoread(long from) override;
    std::list<DMultim>* getDMultim(long from) override;
    std::list<DJournal>* getDJournal(long from) override;

    // The logon request's data for a user name (blank-padded to ten characters).
    static Bytes logonRequest(const std::string& user);
    // The authentication request's data: the ticket enciphered under the password's key.
    static Bytes authenticationRequest(const std::string& password, const unsigned char* ticket);
    // The meter time of table 52's first six bytes (year after 2000, month,
    // day, hour, minute, second) as local time; 0 when they are no date.
    static long tableTime(const Bytes& table);

    bool loggedOn() const { return loggedOn_; }
    int feeder() const { return idFiders_; }
    int clockDifference() const { return clockDifference_; }
    C1218Link& link() { return link_; }

private:
    // The logon's steps; each throws its handshake error code.
    void identify(std::array<unsigned char, 8>& ticket);
    void negotiate();
    void logon();
    void authenticate(const std::array<unsigned char, 8>& ticket);
    // Sends a request and reads its reply; the reply's size or -1, and
    // failCode thrown when the request was not acknowledged.
    int exchange(const Bytes& request, int failCode, Bytes& reply, tools::DumpMask requestMask = {},
                 tools::DumpMask replyMask = {});

    C1218Link link_;
    bool loggedOn_ = false;
    int idFiders_ = 0;
    int clockDifference_ = 0;
    std::unique_ptr<tools::Logger> ownLogger_;
};

}  // namespace protocol

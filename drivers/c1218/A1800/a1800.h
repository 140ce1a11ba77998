#pragma once

// The A1800 meter driver: ANSI C12.18 over the connection it is lent, one
// logon per driver object (identification, negotiation, logon and DES
// authentication of the meter's ticket under the password, then the
// configuration read of standard tables 0, 2 and 21), the clock from table 52,
// and the C12.19 readers: load profile (tables 61, 62, 64), billing readings
// (23, 26), instantaneous values (27, 28) and events (76). A reader that
// fails returns null, so nothing is stored and the host asks again next pass.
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
#include "c1219profile.h"
#include "c1219tables.h"
#include "clock/meterclock.h"
#include "logger.h"
#include "protocol.h"

namespace protocol {

// The DES key of a password: right-padded with '0' to eight characters, of
// which the first eight are used.
std::array<unsigned char, 8> PwdToArray(const std::string& password);

class A1800 : public Protocol {
public:
    A1800() : link_(*this) {}

    // SetTime does nothing: the A1800 meter's clock is not set by this driver.
    KESTROVA_DRIVER_OVERRIDES;
    std::string getVersion() override { return "1.0.8"; }
    std::string getName() override { return "A1800"; }

    // The logon request's data for a user name (blank-padded to ten characters).
    static Bytes logonRequest(const std::string& user);
    // The authentication request's data: the ticket enciphered under the password's key.
    static Bytes authenticationRequest(const std::string& password, const unsigned char* ticket);
    // The meter time of table 52's first six bytes (year after 2000, month,
    // day, hour, minute, second) as local time; 0 when they are no date. Of
    // an hour the autumn change repeats, the showing nearer reference.
    static long tableTime(const Bytes& table, long reference);

    // Reads tables 0, 2 and 21 into the kept configuration; throws the int
    // 101, 102 or 103 of the table that could not be read or decoded.
    void ReadConfig();
    // The factor of raw interval values of a channel of set 1; BadTable for
    // a scalar of 0 or a channel without scalar and divisor.
    static double GetLpKoef(const DATA_SELECTION_RCD& selection, const LP_SET_RCD& limits, int channel);
    // Appends the four rows (one per energy quantity) of a register record.
    void AddToAutoread(std::list<DAutoread>* list, long time, const REGISTER_DATA_RCD& data, unsigned char tp);
    // The common event code of a meter event; 255 for one without.
    static int ConvertJournalCodeToUniversalCode(int code);

    const GEN_CONFIG_RCD& generalConfig() const { return config_; }
    const DEVICE_DEFINITION_RCD& deviceDefinition() const { return device_; }
    const REGS_RCD& registers() const { return regs_; }

    bool loggedOn() const { return loggedOn_; }
    int feeder() const { return idFiders_; }
    // The meter's clock against the concentrator's, as this visit read it.
    int clockDifference() const { return static_cast<int>(meterClock_.meterNow() - tools::now()); }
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

    // A table's bytes without the checksum; throws when the read fails.
    // Long offset reads go in pieces of at most chunk bytes.
    Bytes readTable(unsigned short number, unsigned char readType = FULL_READ, long count = 0,
                    long chunk = 0xFFFF);
    std::list<DGR>* readProfile(long from, int days);
    void addProfileBlock(std::list<DGR>& rows, const LP_BLK1_DAT_RCD& block, const LP_SET_RCD& limits,
                         const DATA_SELECTION_RCD& selection, long from, long limit);
    void addSelfReads(std::list<DAutoread>& rows, long from, int days);

    C1218Link link_;
    bool loggedOn_ = false;
    int idFiders_ = 0;
    MeterClock meterClock_;
    GEN_CONFIG_RCD config_;
    DEVICE_DEFINITION_RCD device_;
    REGS_RCD regs_;
    std::unique_ptr<tools::Logger> ownLogger_;
};

}  // namespace protocol

#pragma once

// The Energo9 meter driver over the KS link. Two generations are served,
// told apart by the version byte of the open-session reply.
//
// A getter's result follows the host's rule: null is a failed read (no
// session, no reply, a bad frame, a field shorter than its layout, or a walk
// broken part-way), an empty list a completed read with nothing new.

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "kslink.h"
#include "lineecho.h"
#include "logger.h"
#include "clock/meterclock.h"
#include "protocol.h"

namespace protocol {

class Energo9 : public Protocol {
public:
    KESTROVA_DRIVER_OVERRIDES;
    std::string getVersion() override { return "1.0.0"; }
    std::string getName() override { return "Energo9"; }

    // A time moved by months (|months| < 12), same day and time of day.
    static long AddMonths(long t, int months);
    static bool supportedVersion(int version);

    int meterVersion() const { return version_; }
    int meterInterval() const { return meterInterval_; }

private:
    using Bytes = ks::Bytes;

    bool newer() const { return version_ >= 0x24; }
    // Sends a request and returns the decoded reply frame (7E, N, command, data).
    Bytes transfer(unsigned char command, const Bytes& data, bool masked);
    // The data bytes of a reply.
    Bytes request(unsigned char command, const Bytes& data, bool masked);
    Bytes readField(unsigned char field, int index);
    Bytes receiveFrame();
    int readByte(unsigned char& byte);
    bool openSession();

    struct ArchiveHeader {
        int journalNext = 0;
        int journalCount = 0;
        int profileNext = 0;
        int profileCount = 0;
    };
    ArchiveHeader readArchiveHeader();
    void readProfile(long from, long now, std::list<DGR>& out);
    void readRegisters(long from, std::list<DAutoread>& out);
    DMultim readNetwork();
    void readJournal(long from, std::list<DJournal>& out);
    void logAutoread(const DAutoread& record);

    // Runs a reader; a failure logs its text and ends in null.
    template <class Record, class Body>
    std::list<Record>* guarded(const char* failure, Body body);

    bool opened_ = false;
    int idFiders_ = 0;
    std::optional<ks::SessionKey> key_;
    std::uint32_t serialNumber_ = 0;
    int version_ = 0;
    float energyScale_ = 0.001f;
    int meterInterval_ = 30;
    // The meter's clock as this visit's getTime read it.
    MeterClock meterClock_;
    std::unique_ptr<tools::Logger> ownLogger_;
    // Frames received are dumped through it, as every driver's are.
    tools::LineDump dump_;
};

}  // namespace protocol

#pragma once

// The ZMD meter driver: DLMS/COSEM with short names over the HDLC link, no
// authentication. The software identifier read at log-on chooses the
// firmware variant's registers and record layouts.
//
// A getter's result follows the host's rule: null is a read that failed on
// the line, an empty list a read that completed with nothing new.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "dlmsdecoder.h"
#include "dlmsdriver.h"
#include "sl.h"
#include "tables.h"

namespace protocol {

class ZMD : public DlmsDriver {
public:
    ZMD();

    // SetTime does nothing: a ZMD meter's clock is never set by this driver.
    KESTROVA_DRIVER_SESSION_OVERRIDES;
    KESTROVA_DRIVER_CLOCK_OVERRIDES;
    KESTROVA_DRIVER_READER_OVERRIDES;
    std::string getVersion() override { return "1.0.9"; }
    std::string getName() override { return "ZMD"; }

    // The meter keeps its side of the link a while after the disconnect.
    static constexpr long kDisconnectPauseSeconds = 30;

    bool associated() const { return associated_; }
    const std::string& softwareId() const { return softwareId_; }

private:
    void startVisit() override { associated_ = false; }
    // What one exchange gave: the line failed (nothing came, or a reply
    // damaged or cut short), the meter refused the read (the
    // data-access-result it answered in place of the Data), the meter had no
    // data (a whole reply of one or two bytes), or the decoded data.
    struct Read {
        bool lineFailed = false;
        std::optional<unsigned char> refusal;
        std::optional<DlmsData> data;
    };
    // Sends an information field as one I-frame once the link is ready;
    // false, nothing sent, when it could not be made ready.
    bool sendInformation(const Bytes& info);
    void sendCommand(unsigned char control);
    // One complete reply: the data after the READ response's header, or the
    // control byte of a U-frame; empty when nothing usable came. The resend
    // copy is sent again when the reply does not begin in time. A READ
    // response that refuses the read leaves its data-access-result in
    // refusal_ (and as the one byte of data).
    Bytes GetBuffer(const Bytes& resend = {});
    Bytes failRead(const char* reason);
    // A request and its reply decoded; a reply that does not decode failed
    // on the line. noDataText is logged for a short reply, at noDataLevel;
    // a refusal is logged with its data-access-result.
    Read exchange(const Bytes& info, bool profileMode, const char* noDataText, tools::TypeMessage noDataLevel);
    // One register's first value.
    Read ReadReg(std::uint16_t shortName);
    bool logOn();
    void logReading(const DAutoread& record);
    // Appends the current readings; false when the line failed.
    bool readCurrent(std::list<DAutoread>& list);
    // Appends the archive's day-begin readings. A refused archive is read
    // again date by date: the date refused alone is held back, or passed
    // over once the host gave it up; a failed one cuts the read short there.
    DayOutcome readArchive(long from, long now, std::list<DAutoread>& list);
    // An archive read from begin to end; base fills the date fields a
    // reading's time leaves unspecified.
    struct ArchiveRange {
        long begin;
        long end;
        long base;
    };
    // The readings of the range, from the date day on or of that date alone.
    DatesRead readArchiveRange(const ArchiveRange& range, long day, bool alone, std::list<DAutoread>& list);

    bool associated_ = false;
    std::string softwareId_;
    // The information field of the last reply's first I-frame, as it came.
    Bytes firstInformation_;
    // The data-access-result of the last reply, when it refused the read.
    std::optional<unsigned char> refusal_;
};

}  // namespace protocol

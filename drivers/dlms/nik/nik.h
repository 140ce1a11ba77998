#pragma once

// The NIK meter driver: DLMS/COSEM with logical names over the HDLC link, the
// meter's address taken from its serial number, a 16-byte password.
//
// A getter's result follows the host's rule: null is a read that failed on
// the line, an empty list a read that completed with nothing new.

#include <array>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "association.h"
#include "dlmsdecoder.h"
#include "dlmsdriver.h"
#include "sl.h"

namespace protocol {

// One event of an extended event log.
struct EventStruct {
    long time = 0;
    int code = 0;
};

class NIK : public DlmsDriver {
public:
    // The plug-in setting that holds the password of meters without one.
    static constexpr const char* kPasswordSetting = "NIK_DEFAULT_PASSWORD";
    static constexpr const char* kDefaultPassword = "6085137490316857";

    NIK();

    KESTROVA_DRIVER_SESSION_OVERRIDES;
    KESTROVA_DRIVER_CLOCK_OVERRIDES;
    KESTROVA_DRIVER_READER_OVERRIDES;
    std::string getVersion() override { return "1.0.1"; }
    std::string getName() override { return "NIK"; }

    // The 68-byte information field of the association request; the password
    // bytes stand at kPasswordAt.
    static Bytes associationRequest(const std::string& password);
    static constexpr std::size_t kPasswordAt = 34;
    static constexpr std::size_t kPasswordSize = 16;
    // An association reply that NIK meters send on success.
    static bool accepted(const Bytes& reply);

    // The times of the non-empty records of a simple event log.
    static std::vector<long> ParseLogIvent(const Bytes& log, bool sevenByteRecords);
    // The events of an extended log: flags 0x02, 0x08, 0x20 give code,
    // code + 1, code + 2.
    static std::vector<EventStruct> ParseLogIventExt(const Bytes& log, int code);
    // 00:00:00 of the day in the first three bytes (year - 2000, month, day)
    // on a clock kept on summer or standard time as currentDst says; nothing
    // for an empty or impossible date.
    static std::optional<long> dayStart(const Bytes& record, bool currentDst);

    bool associated() const { return association_.isOpen(); }

private:
    // The default password, the address from the serial number.
    void startVisit() override;
    // What one register read gave: the line failed (nothing came, or a reply
    // damaged or cut short), the meter had no data (refused with a
    // data-access-result, or a whole reply too short to hold any), or a value.
    struct Read {
        bool lineFailed = false;
        std::optional<DlmsData> data;
        std::optional<unsigned char> refusal;
        const DlmsValue* value() const { return data ? data->at(0) : nullptr; }
        // Refused for a passing reason (temporary-failure, read-write-denied):
        // asked again, the register may answer. Not so for object-undefined.
        bool refusedForNow() const { return refusal && *refusal != kObjectUndefined; }
    };
    // A day of a day-by-day read (profile, billing) is kept whole or not at
    // all; one refused for a passing reason ends the read before it unless
    // the host gave it up (see RefusedDay). Register day d.
    DayOutcome readProfileDay(long d, long from, long now, bool dst, std::list<DGR>& day, bool& answered);
    DayOutcome readBillingDay(long d, long from, long now, bool dst, std::list<DAutoread>& day, bool& answered);
    // How a register read ends day d: the line failed, or a refusal for a
    // passing reason (logged); nothing when the day goes on.
    std::optional<DayOutcome> dayEnd(const char* getter, long d, const Read& read);
    Read readByOBIS(unsigned char classId, unsigned char attribute, const std::string& logicalName);
    Read readRegister(const std::string& logicalName) { return readByOBIS(3, 2, logicalName); }
    // The octet string of a register of at least size bytes, or nothing.
    static std::optional<Bytes> blockOf(const Read& read, std::size_t size);
    void openIfClosed();
    // Runs a getter's body; nothing thrown inside leaves the plug-in. After
    // a refused association nothing is asked of the meter.
    template <class Record, class Body>
    std::list<Record>* guarded(Body body) {
        return association_.refused() ? nullptr : guardedRead<Record>(*this, body);
    }
    bool verbose() const;
    // A getter none of whose registers gave data has no data: logged, null.
    std::nullptr_t refusedEveryRegister(const char* getter);
    // Appends the current readings; false when the line failed.
    bool getDCurrent(std::list<DAutoread>& list);
    void logReading(const DAutoread& record);

    Association association_;
};

}  // namespace protocol

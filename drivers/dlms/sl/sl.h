#pragma once

// The SL7000 meter driver: DLMS/COSEM with logical names over the HDLC link.
//
// A getter's result follows the host's rule: null is a read that failed (no
// reply, a reply that cannot be decoded, or one shorter or of other kinds than
// the fields read from it), an empty list a read that completed with nothing new.

#include <array>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "association.h"
#include "clock/calendardays.h"
#include "dlmsdecoder.h"
#include "dlmsdriver.h"

namespace protocol {

// A COSEM date-time, 12 bytes.
using DateTime12 = std::array<unsigned char, 12>;

// The date-time of a range read: second and hundredths not specified. In a
// meter's zone with its deviation; without one, local time with the
// deviation not specified (80 00) and the clock status 0xFF.
struct UTC {
    explicit UTC(long t, const MeterZone& zone = {});
    DateTime12 bytes;
};

struct sLoadProfile;
struct ProfileParameters;

// What a profile read asks the meter for: from begin (a time of firstDay, or
// the oldest entry) to end, in records of the meter's period.
struct ProfileRange {
    const ProfileParameters& parameters;
    int minutes;
    long firstDay;
    long begin;
    long end;
};

class SL : public DlmsDriver {
public:
    SL();

    KESTROVA_DRIVER_SESSION_OVERRIDES;
    KESTROVA_DRIVER_CLOCK_OVERRIDES;
    KESTROVA_DRIVER_READER_OVERRIDES;
    std::string getVersion() override { return "1.0.7"; }
    std::string getName() override { return "SL7000"; }

    // The information field of a GET-Request-Normal for a dotted logical name.
    static Bytes CreateQueryData(unsigned char classId, unsigned char attribute,
                                 const std::string& logicalName);
    // The information field of the association request for a password.
    static Bytes associationRequest(const std::string& password);
    // The information field of the clock SET for a time, in the meter's zone.
    static Bytes clockSetRequest(long t, const MeterZone& zone = {});
    // A SET-Response-Normal with success.
    static bool clockSetConfirmed(const Bytes& reply);

    // A received date-time as Unix time: with a deviation (-720 to 720) the
    // fields are the meter's wall clock at that offset in force (UTC = fields
    // + deviation, the daylight-saving bit adding nothing), without one local
    // time of the concentrator, of which an hour the autumn change repeats is
    // the moment the clock status's summer-time bit tells, or where the
    // status tells nothing, the one order tells (calendardays.h: the record
    // before it, the meter's clock). Year, month and day left unspecified
    // are taken from reference, hour, minute and second become 0. Nothing
    // for a value that is not a date-time, a day the month does not have, or
    // a time the 32-bit time of the data base cannot hold.
    static std::optional<long> GetDT(long reference, const DlmsValue* dateTime,
                                     const tools::ClockTimeEvidence& order = tools::ClockTimeEvidence::none());
    // The clock's date-time as sent: the wall-clock time to the second, day
    // of week 1 (Monday) to 7, hundredths not specified, and the
    // daylight-saving status bit when it is in force. Without a zone, local
    // time with the deviation not specified, so the meter keeps its own;
    // with one, the meter's wall clock at its deviation, sent back with the
    // summer-time status it stated.
    static DateTime12 TimeToByteArray12(long t, const MeterZone& zone = {});
    static double pow(int base, int exponent);
    // "A,B,C,D,F" of a logical name.
    static std::string BytesToLogName(const Bytes& logicalName);
    static int ConvertJournalCodeToUniversalCode(int code);

    bool associated() const { return association_.isOpen(); }
    int feeder() const { return idFiders_; }

private:
    void startVisit() override { association_.reset(); }
    // Sends a GET-Request-Normal and fetches its reply (empty: none came).
    Bytes request(unsigned char classId, unsigned char attribute, const std::string& logicalName);
    // One GET decoded in profile mode; nothing when no usable reply came.
    std::optional<DlmsData> readByOBIS(unsigned char classId, unsigned char attribute,
                                       const std::string& logicalName);
    // A profile parameter read, decoded without profile mode.
    std::optional<DlmsData> readParameters(unsigned char classId, const std::string& logicalName);
    // The profile buffer's reply walked into its records; nothing when it
    // does not decode or is cut short.
    std::optional<sLoadProfile> walkProfile(Bytes reply, int minutes, int channels);
    // The range from the date day on, or that date alone, its records
    // appended to rows.
    DatesRead readProfileRange(const ProfileRange& range, long day, bool alone, std::list<DGR>& rows);
    void openIfClosed();
    // Runs a getter's body; nothing thrown inside leaves the plug-in. After
    // a refused association nothing is asked of the meter.
    template <class Record, class Body>
    std::list<Record>* guarded(Body body) {
        return association_.refused() ? nullptr : guardedRead<Record>(*this, body);
    }
    void logReading(const DAutoread& record);

    // The number of stored billing periods to read as two digits, "00" for
    // none; nothing when the meter did not answer.
    std::optional<std::string> getNumArhiveSet(long from);
    // Appends the four current records; false when a read failed.
    bool getDCurrent(std::list<DAutoread>* list);

    Association association_;
};

}  // namespace protocol

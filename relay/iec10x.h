#pragma once

#include <array>
#include <list>
#include <string>
#include <vector>

#include "clock/boxclock.h"
#include "iec10xexception.h"
#include "records.h"

namespace iec10x {

// Type identifications the station reads and writes (standard and private).
enum RequestType {
    M_ME_TF_1 = 36,   // float with quality and time
    M_IT_TB_1 = 37,   // counter with quality and time
    C_CI_NA_1 = 101,  // counter interrogation
    C_CS_NA_1 = 103,  // clock synchronisation
    P_ME_NA_1 = 110,  // parameter of measured value
    PROFILE_48 = 136,
    MEASURE_12 = 137,
    TIME_ANSWER = 139,
    COUNTERS_5 = 141,
    EVENTS_30 = 144,
    SYNC_REQUEST = 160,
};

// Type, count, cause, originator and the two octets of the common address.
constexpr int ASDU_HEADER = 6;

// The cause octet: the T bit (a test), the P/N bit (a negative confirmation)
// and the cause itself in the six low bits.
constexpr unsigned char CAUSE_TEST = 0x80;
constexpr unsigned char CAUSE_NEGATIVE = 0x40;
constexpr unsigned char CAUSE_MASK = 0x3F;

// Cause of transmission; the negative ones go out with the P/N bit set.
enum RequestCause {
    REQUESTED = 5,
    ACTIVATION = 6,
    ACTIVATION_CON = 7,
    ACTIVATION_TERM = 10,
    UNKNOWN_TYPE = 44,
    UNKNOWN_CAUSE = 45,
    UNKNOWN_COMMON_ADDRESS = 46,
};

// The qualifier of counter interrogation (QCC).
enum DataClass {
    USER_CLASS1 = 1,
    USER_CLASS2 = 2,
    USER_CLASS3 = 3,
    USER_CLASS4 = 4,
    USER_CLASS5 = 5,
    USER_CLASS3_ = 67,
};

// The kind octet of private type 160.
enum SyncRequestTypes { SR_TIME = 12, SR_PROFILE = 13, SR_CURRENT = 26, SR_DAY_BEGIN = 27, SR_EVENTS = 30,
                        SR_MULTIM = 32, SR_BILLING = 33 };

// One information object. What values holds depends on the type: one reading
// (36, 37), 48 profile values (136), 12 measurements (137), 5 counters (141),
// the QCC (101), value and qualifier (110) or the four parameter octets (160).
struct IEC10xObject {
    std::vector<double> values;
    std::vector<DJournal> events;  // type 144, at most 30
    std::array<unsigned char, 3> ioa{};  // low octet first
    long time = 0;
    // The fields of a clock synchronisation's time as they came, before
    // time above normalised them, its SU bit (the summer showing of an hour
    // the autumn change repeats) and its IV bit.
    tools::CalendarTime stamp;
    bool stampSummer = false;
    bool stampInvalid = false;
};
using ObjectList = std::list<IEC10xObject>;

// The ASDU codec and the station's addressing: the common address is the
// ASDU text's first four characters read as hex, the IOA the decimal number
// AAAANNC (ASDU text digits, meter number, channel).
class IEC10x {
public:
    explicit IEC10x(const std::string& asduText = "0000");

    void setAsduText(const std::string& asduText);
    const std::array<unsigned char, 2>& commonAddress() const { return ca; }

    // Decodes the ASDU at buf + pos of length len, appending its objects. The
    // length must be exactly what its objects take: a cut ASDU is code 11, an
    // over-long one or one whose count is 0 (or above 1 for a request) code 7.
    IEC10xException translate(const unsigned char* buf, int pos, int len, ObjectList& out) const;
    // Writes the ASDU at buf + pos and returns its length; the buffer must hold
    // getBufSizeByType(type) - 6 octets there.
    int makePack(unsigned char* buf, int pos, RequestType type, RequestCause cause, DataClass dataClass,
                 const ObjectList& objects) const;

    static int getRequestType(const unsigned char* buf, int pos) { return buf[pos]; }
    // The requests a controlling station may send this station, each in activation.
    static bool isServedRequest(int type);
    static int getBufSizeByType(RequestType type);
    // True when the two octets at pos carry this station's common address.
    bool checkASDU(const unsigned char* buf, int pos) const;
    // True when the ASDU (6 octets of header at least) is for this station:
    // its own common address, or the global one (0xFFFF) on the two requests
    // masters broadcast, counter interrogation and clock synchronisation.
    bool addressedHere(const unsigned char* asdu) const;
    // True when the ASDU (6 octets of header at least) carries the global address.
    static bool isGlobalAddress(const unsigned char* asdu) { return asdu[4] == 0xFF && asdu[5] == 0xFF; }
    // Octets of one information object of a type the station decodes; 0 for others.
    static int objectSize(int type);

    std::array<unsigned char, 3> getIOA(const std::string& tail) const;
    static std::string getIOANP(const IEC10xObject& object);
    static int getIOADr(const IEC10xObject& object);
    static void setIOA(const IEC10xObject& object, unsigned char* buf, int pos);

    static std::string getRequestCauseStr(int cause);
    static std::string getDataTypeStr(int dataClass);
    static std::string getSyncReqTypeStr(int kind, const IEC10xObject& object);

private:
    int writeObjects(unsigned char* asdu, RequestType type, DataClass dataClass, const ObjectList& objects) const;

    std::string asduText;
    std::array<unsigned char, 2> ca{};  // octet 0 high, octet 1 low
};

}  // namespace iec10x

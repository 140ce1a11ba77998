/*
 * Turns information objects into the octets of an ASDU and back, and keeps the station's
 * addressing. makePack writes the six header octets and leaves the body to writeObjects, which
 * picks the layout by type. translate goes the other way and compares the length with objectSize
 * before it decodes; it doesn't look at the address, which is the work of addressedHere. The state
 * is the ASDU text and the common address derived from it, both set by setAsduText. A value of
 * -1.0 stands for a missing reading throughout.
 */
#include "iec10x.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "clock/clock.h"
#include "utils.h"

namespace iec10x {
namespace {

using tools::Converter;

constexpr int HEADER = ASDU_HEADER;
constexpr unsigned char GOOD = 0x6C;
constexpr unsigned char MISSING = 0xC9;

// Seven octets of CP56Time2a at p; withTime false writes the date only.
void putTime(unsigned char* p, long t, bool withTime) { Converter::DateTimeToByteArr(t, p, 0, withTime); }

// at is the index of the time's first octet, while the converter is given the index before it. len
// goes along so that the converter knows where the ASDU ends.
long readTime(const unsigned char* asdu, int len, int at) {
    return Converter::decodeIntToDateTimeChecked(asdu, static_cast<std::size_t>(len), at - 1);
}

// The fields of the CP56Time2a at p as they are, with its SU bit; the year 2000 + its 7 bits,
// so one past 99 is no year of the standard's.
void readStamp(const unsigned char* p, IEC10xObject& object) {
    // The first two octets are milliseconds within the minute, low octet first: 0x10 0x27 is
    // 10000, so second 10. The masks below strip the flag bits and the day of the week that share
    // octets with the fields.
    object.stamp.second = (p[0] | p[1] << 8) / 1000;
    object.stamp.minute = p[2] & 0x3F;
    object.stampInvalid = (p[2] & 0x80) != 0;
    object.stamp.hour = p[3] & 0x1F;
    object.stampSummer = (p[3] & 0x80) != 0;
    object.stamp.day = p[4] & 0x1F;
    object.stamp.month = p[5] & 0x0F;
    object.stamp.year = 2000 + (p[6] & 0x7F);
}

// Gives -1.0 past the end, so a short or empty list is written as missing readings instead of
// being read out of bounds.
double valueAt(const IEC10xObject& object, std::size_t i) {
    return i < object.values.size() ? object.values[i] : -1.0;
}

// Truncated toward zero; NaN and values beyond 32 bits are held in range.
std::int32_t truncate32(double value) {
    // NaN is the one value that differs from itself. It has to be caught here, because it would
    // pass both range checks and its conversion to an integer is undefined.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

void writeFloatReading(unsigned char* p, const IEC10xObject& object) {
    IEC10x::setIOA(object, p, 0);
    double value = valueAt(object, 0);
    // 0 counts as a reading here and goes out as GOOD. -1.0 and NaN fail the comparison and go out
    // as 0 marked MISSING.
    bool present = value > -1.0;
    Converter::FloatToUInt8Arr(present ? static_cast<float>(value) : 0.0f, p, 3);
    p[7] = present ? GOOD : MISSING;
    putTime(p + 8, object.time, true);
}

void writeCounterReading(unsigned char* p, const IEC10xObject& object) {
    IEC10x::setIOA(object, p, 0);
    double value = valueAt(object, 0);
    // Stricter than the float reading: a counter of 0 is marked MISSING as well. Above 0 the
    // fraction is cut and the value held at 2147483647.
    bool present = value > 0;
    Converter::UInt32ToUInt8Arr(present ? static_cast<std::uint32_t>(truncate32(value)) : 0u, p, 3);
    p[7] = present ? GOOD : MISSING;
    putTime(p + 8, object.time, true);
}

// 48 values scaled into 16 bits between the day's minimum and maximum.
void writeProfile(unsigned char* p, const IEC10xObject& object) {
    // The starting values lie at opposite ends, so the first present reading normally replaces
    // both. If no reading is present they are sent as they stand, with every slot marked MISSING.
    float maximum = 0.0f;
    float minimum = 65535.0f;
    float values[48];
    for (int i = 0; i < 48; ++i) {
        values[i] = static_cast<float>(valueAt(object, i));
        if (values[i] > -1.0f) {
            if (values[i] > maximum) maximum = values[i];
            if (values[i] < minimum) minimum = values[i];
        }
    }
    float scale = 65535.0f / (maximum - minimum);
    p[3] = 48;
    Converter::FloatToUInt8Arr(maximum, p, 4);
    Converter::FloatToUInt8Arr(minimum, p, 8);
    // There are 50 slots for 48 readings; the last two are always 0 and MISSING. The slot test
    // comes first, so values is never read past its end.
    for (int slot = 0; slot < 50; ++slot) {
        unsigned char* s = p + 12 + 3 * slot;
        bool present = slot < 48 && values[slot] > -1.0f;
        std::uint16_t raw = 0;
        // Equal extremes give no finite scale; every present slot then decodes as the minimum.
        if (present && maximum > minimum) {
            float scaled = (values[slot] - minimum) * scale;
            // Rounding in float arithmetic can carry the largest reading slightly past 65535,
            // which would wrap in 16 bits, hence the cap.
            raw = static_cast<std::uint16_t>(scaled >= 65535.0f ? 65535 : static_cast<long>(scaled));
        }
        Converter::UShortToUInt8Arr(raw, s, 0);
        s[2] = present ? GOOD : MISSING;
    }
    putTime(p + 162, object.time, false);
}

// Each of the 30 slots has 8 octets, the low octet of IDSOB and seven of time, which makes 243
// with the IOA. Slots without an event get identifier 0 and the filler time; events past the
// thirtieth are not sent.
void writeEvents(unsigned char* p, const IEC10xObject& object) {
    long filler = Converter::EmptyTime(946684800);
    for (std::size_t i = 0; i < 30; ++i) {
        unsigned char* slot = p + 3 + 8 * i;
        bool have = i < object.events.size();
        slot[0] = have ? static_cast<unsigned char>(object.events[i].IDSOB & 0xFF) : 0;
        putTime(slot + 1, have ? object.events[i].dt : filler, true);
    }
}

}  // namespace

IEC10x::IEC10x(const std::string& asduText) { setAsduText(asduText); }

// The text has to begin with four hex digits. "1234" gives ca {0x12, 0x34}, high octet first,
// while the ASDU carries the low octet first; that is why makePack and checkASDU swap the two.
void IEC10x::setAsduText(const std::string& text) {
    asduText = text;
    std::vector<unsigned char> octets = Converter::parseHexStr(text.substr(0, 4), 2);
    ca = {octets[0], octets[1]};
}

// The size of a whole frame: 6 octets of APCI, 6 of ASDU header and one object. For a clock
// synchronisation that is 6 + 6 + 10 = 22. writeObjects takes its lengths from here, so a changed
// layout needs a changed number.
int IEC10x::getBufSizeByType(RequestType type) {
    switch (type) {
        case M_ME_TF_1:
        case M_IT_TB_1: return 27;
        case C_CI_NA_1: return 16;
        case C_CS_NA_1: return 22;
        case P_ME_NA_1: return 18;  // its confirmation echoes 12 octets of ASDU
        case PROFILE_48: return 181;
        case MEASURE_12: return 70;
        case TIME_ANSWER: return 29;
        case COUNTERS_5: return 42;
        case EVENTS_30: return 255;
        case SYNC_REQUEST: return 26;
        default: return 0;
    }
}

// Returns the ASDU's length without the APCI, or 0 for a type it can't write, though the header
// octets have been overwritten by then. Readings need room for 6 + 15 octets per object, so three
// take 51, more than getBufSizeByType allows for.
int IEC10x::makePack(unsigned char* buf, int pos, RequestType type, RequestCause cause, DataClass dataClass,
                     const ObjectList& objects) const {
    unsigned char* asdu = buf + pos;
    asdu[0] = static_cast<unsigned char>(type);
    asdu[2] = static_cast<unsigned char>(cause);
    asdu[3] = 0;
    asdu[4] = ca[1];
    asdu[5] = ca[0];
    int length = writeObjects(asdu, type, dataClass, objects);
    // The readings alone carry several objects; other types send their first object and a count of
    // 1.
    asdu[1] = length == 0 ? 0 : (type == M_ME_TF_1 || type == M_IT_TB_1) ? static_cast<unsigned char>(objects.size()) : 1;
    return length;
}

int IEC10x::writeObjects(unsigned char* asdu, RequestType type, DataClass dataClass, const ObjectList& objects) const {
    unsigned char* p = asdu + HEADER;
    if (type == M_ME_TF_1 || type == M_IT_TB_1) {
        for (const IEC10xObject& object : objects) {
            type == M_ME_TF_1 ? writeFloatReading(p, object) : writeCounterReading(p, object);
            p += 15;
        }
        return HEADER + 15 * static_cast<int>(objects.size());
    }
    // The IOA is sent as 0 and the qualifier comes from dataClass; the objects are not looked at.
    if (type == C_CI_NA_1) {
        p[0] = p[1] = p[2] = 0;
        p[3] = static_cast<unsigned char>(dataClass);
        return 10;
    }
    // Taking off the 6 octets of APCI leaves the ASDU's length. An unknown type has size 0,
    // becomes -6 here and is turned away.
    int size = getBufSizeByType(type) - 6;
    if (size <= 0) return 0;
    // Stands in for an empty list: IOA 0, time 0 and each value missing, so the layouts below need
    // no check of their own.
    static const IEC10xObject none;
    const IEC10xObject& object = objects.empty() ? none : objects.front();
    setIOA(object, p, 0);
    switch (type) {
        // The time sent is the station's clock at this moment, not the time in the object.
        case C_CS_NA_1: putTime(p + 3, tools::now(), true); break;
        case P_ME_NA_1:
            // The conversion to 16 bits keeps the low two octets, so -2 goes out as 0xFE 0xFF and
            // translate reads it back as -2.
            Converter::UShortToUInt8Arr(static_cast<std::uint16_t>(truncate32(valueAt(object, 0))), p, 3);
            p[5] = static_cast<unsigned char>(truncate32(valueAt(object, 1)));
            return 12;
        case PROFILE_48: writeProfile(p, object); break;
        case MEASURE_12:
            for (int i = 0; i < 12; ++i) Converter::FloatToUInt8Arr(static_cast<float>(valueAt(object, i)), p, 3 + 4 * i);
            putTime(p + 51, object.time, true);
            break;
        case TIME_ANSWER:
            putTime(p + 3, object.time, true);
            putTime(p + 10, object.time, true);
            break;
        case COUNTERS_5:
            for (int i = 0; i < 5; ++i) Converter::Int32ToUInt8Arr(truncate32(valueAt(object, i)), p, 3 + 4 * i);
            putTime(p + 23, object.time, true);
            break;
        case EVENTS_30: writeEvents(p, object); break;
        case SYNC_REQUEST:
            for (int i = 0; i < 4; ++i) p[3 + i] = static_cast<unsigned char>(truncate32(valueAt(object, i)));
            putTime(p + 7, object.time, true);
            break;
        default: break;
    }
    return size;
}

// Covers the types translate can decode, which are fewer than makePack can write: 137, 139, 141
// and 144 give 0 and are refused as unknown. The sizes include the 3 octets of IOA.
int IEC10x::objectSize(int type) {
    switch (type) {
        case C_CI_NA_1: return 4;
        case M_ME_TF_1:
        case M_IT_TB_1: return 15;
        case C_CS_NA_1: return 10;
        case P_ME_NA_1: return 6;
        case PROFILE_48: return 169;
        case SYNC_REQUEST: return 14;
        default: return 0;
    }
}

// len counts from pos. Objects are appended after all checks have passed, so out is unchanged when
// an error is returned; the result is returned, not thrown.
IEC10xException IEC10x::translate(const unsigned char* buf, int pos, int len, ObjectList& out) const {
    // Must come first, as the type and count are read from the header below.
    if (len < HEADER || pos < 0) return IEC10xException(BufferTooShort);
    const unsigned char* asdu = buf + pos;
    const int count = asdu[1] & 0x7F;
    const int type = asdu[0];
    const int size = objectSize(type);
    if (size == 0) return IEC10xException(UnknownType);
    // Only the readings carry more than one object; none at all is no request.
    const bool single = type != M_ME_TF_1 && type != M_IT_TB_1;
    if (count == 0 || (single && count != 1)) return IEC10xException(SizeOutOfRange);
    // Two readings take exactly 6 + 2 * 15 = 36 octets: 35 is too short and 37 out of range. After
    // this pair of checks the fixed offsets in the loop stay within the ASDU.
    if (len < HEADER + size * count) return IEC10xException(BufferTooShort);
    if (len > HEADER + size * count) return IEC10xException(SizeOutOfRange);
    for (int i = 0; i < count; ++i) {
        const unsigned char* p = asdu + HEADER + size * i;
        int at = HEADER + size * i;
        IEC10xObject object;
        object.ioa = {p[0], p[1], p[2]};
        switch (type) {
            case C_CI_NA_1: object.values = {static_cast<double>(p[3])}; break;
            case C_CS_NA_1:
                object.time = readTime(asdu, len, at + 3);
                readStamp(p + 3, object);
                break;
            case P_ME_NA_1:
                // The cast to 16 bits restores the sign before the value is widened to double;
                // without it 0xFFFE would be 65534 instead of -2.
                object.values = {static_cast<double>(static_cast<std::int16_t>(p[3] | (p[4] << 8))),
                                 static_cast<double>(p[5])};
                break;
            case SYNC_REQUEST:
                object.values = {double(p[3]), double(p[4]), double(p[5]), double(p[6])};
                object.time = readTime(asdu, len, at + 7);
                break;
            // For readings and profiles just the address and the time are decoded; values stays
            // empty.
            default: object.time = readTime(asdu, len, at + (type == PROFILE_48 ? 162 : 8)); break;
        }
        out.push_back(std::move(object));
    }
    return IEC10xException(NoErrors);
}

// Narrower than objectSize: types 36, 37 and 136 can be decoded but are not requests.
bool IEC10x::isServedRequest(int type) {
    return type == C_CI_NA_1 || type == C_CS_NA_1 || type == P_ME_NA_1 || type == SYNC_REQUEST;
}

bool IEC10x::checkASDU(const unsigned char* buf, int pos) const { return buf[pos] == ca[1] && buf[pos + 1] == ca[0]; }

bool IEC10x::addressedHere(const unsigned char* asdu) const {
    // The common address begins at octet 4 of the ASDU. The station's own address is accepted for
    // any type, the global one for just two.
    if (checkASDU(asdu, 4)) return true;
    return isGlobalAddress(asdu) && (asdu[0] == C_CI_NA_1 || asdu[0] == C_CS_NA_1);
}

// "1234" with the tail "051" is the decimal number 1234051, stored low octet first as {131, 212,
// 18}. Seven decimal digits fit in 24 bits, so nothing is lost. The same four characters are read
// as hex for the common address.
std::array<unsigned char, 3> IEC10x::getIOA(const std::string& tail) const {
    std::string digits = asduText.substr(0, 4) + tail;
    unsigned long number = std::strtoul(digits.c_str(), nullptr, 10);
    return {static_cast<unsigned char>(number & 0xFF), static_cast<unsigned char>((number >> 8) & 0xFF),
            static_cast<unsigned char>((number >> 16) & 0xFF)};
}

namespace {
std::string ioaText(const IEC10xObject& object) {
    return std::to_string(object.ioa[2] * 65536 + object.ioa[1] * 256 + object.ioa[0]);
}
}  // namespace

// Takes the fifth and sixth digits of the decimal IOA: 1234051 gives "05". A number of four digits
// or fewer gives an empty string.
std::string IEC10x::getIOANP(const IEC10xObject& object) {
    std::string text = ioaText(object);
    return text.size() > 4 ? text.substr(4, 2) : std::string();
}

// Takes the seventh digit, so 1234051 gives 1. A shorter number, like a digit 0, gives 0.
int IEC10x::getIOADr(const IEC10xObject& object) {
    std::string text = ioaText(object);
    if (text.size() < 7) return 0;
    char c = text[6];
    return c >= '1' && c <= '9' ? c - '0' : 0;
}

void IEC10x::setIOA(const IEC10xObject& object, unsigned char* buf, int pos) {
    for (int i = 0; i < 3; ++i) buf[pos + i] = object.ioa[i];
}

std::string IEC10x::getRequestCauseStr(int cause) {
    if (cause == ACTIVATION_CON) return "<Activation Request>";
    if (cause == ACTIVATION_TERM) return "<Activation Terminate>";
    return "UNKNOWN";
}

std::string IEC10x::getDataTypeStr(int dataClass) {
    switch (dataClass) {
        case USER_CLASS1: return "USER_CLASS1";
        case USER_CLASS2: return "USER_CLASS2";
        case USER_CLASS3: return "USER_CLASS3";
        case USER_CLASS4: return "USER_CLASS4";
        case USER_CLASS5: return "USER_CLASS5";
        case USER_CLASS3_: return "USER_CLASS3_";
        default: return "UKNOWN";
    }
}

// The tail is built for every kind, but the time and current requests leave it out.
std::string IEC10x::getSyncReqTypeStr(int kind, const IEC10xObject& object) {
    std::string tail = Converter::getDateShortStr(object.time) + ". NP: " + getIOANP(object) +
                       ". DR: " + std::to_string(getIOADr(object));
    switch (kind) {
        case SR_TIME: return "Time request";
        case SR_PROFILE: return "Profile data by date: " + tail;
        case SR_CURRENT: return "Meter measuring on current time with zones";
        case SR_DAY_BEGIN: return "Meter measuring on day begin with zones: " + tail;
        case SR_EVENTS: return "Event log by some date: " + tail;
        case SR_MULTIM: return "Multim measuring by day: " + tail;
        case SR_BILLING: return "Billing data + profile data by day " + tail;
        default: return "UKNOWN";
    }
}

}  // namespace iec10x

#pragma once

// 09, the content length as one byte, the content.
//
// Date-times are the 12-byte COSEM form of a local time: the weekday 1
// (Monday) to 7, the second, hundredths not specified, the deviation of the
// offset in force (summer hour included) and the daylight-saving bit of the
// status, so that a client in any zone reads the same instant.

#include <string>

#include "dlms_taggedstring.h"

class dlms_Octet_String : public dlms_TaggedString {
public:
    static constexpr int dateTimeSize = 14;

    dlms_Octet_String() : dlms_TaggedString(DLMS_OCTET_STRING) {}
    explicit dlms_Octet_String(long time) : dlms_Octet_String() { fromDateTime(time); }
    dlms_Octet_String(const std::string& text, const std::string& separator) : dlms_Octet_String() {
        fromString(text, separator);
    }
    dlms_Octet_String(const unsigned char* buffer, int size, int position) : dlms_Octet_String() {
        fromArray(buffer, size, position);
    }

    // Decimal fields between separators, each one content byte (low 8 bits):
    // "0.0.97.97.1.255" with "." gives 09 06 00 00 61 61 01 FF. Fields past
    // maxContent are dropped.
    void fromString(const std::string& text, const std::string& separator);
    // Time 0 stands for "not specified": every field so marked (FF, the
    // deviation 80 00).
    void fromDateTime(long time);
    // The time of day only (hour, minute, second); the date is FF.
    void fromDateTimeOnlTime(long time);

    // The time a received date-time means: its fields at the offset in force
    // its deviation states (UTC = fields + deviation), or local time when
    // the deviation is not specified (the status's daylight-saving bit then
    // telling an hour that occurs twice). Fields not specified come from base, seen in that same
    // zone. 0 for a string that is not a 12-byte date-time.
    long toDateTime(long base) const;
    long toDateTime() const;
    // 00:00:00 of the day a received date-time names, in its own zone.
    long toDayStart(long base) const;

    std::string toString() const;
    // A copy of the content.
    dlms_bytes getValue() const;
    bool equal(const dlms_Octet_String& other) const;
};

#include "dlms_octetstring.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "clock.h"
#include "utils.h"

namespace {

constexpr unsigned char notSpecified = 0xFF;
constexpr unsigned char daylightSaving = 0x80;
constexpr unsigned char statusNotSpecified = 0xFF;
constexpr int deviationNotSpecified = 0x8000;
constexpr int furthestDeviation = 720;  // minutes
constexpr int dateTimeContent = 12;

// Content offsets of the date-time fields.
enum DateTimeField {
    YEAR = 0, MONTH = 2, DAY = 3, WEEKDAY = 4, HOUR = 5, MINUTE = 6, SECOND = 7, DEVIATION = 9, STATUS = 11
};

std::tm localFields(long time) {
    std::time_t t = time;
    std::tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

// The deviation a received date-time states (minutes, UTC minus local normal
// time); none when not specified (80 00), written FF FF as older clients do
// (no zone lies one minute from UTC), or beyond what a clock can have.
std::optional<int> statedDeviation(const unsigned char* date) {
    const unsigned raw = static_cast<unsigned>(date[DEVIATION]) << 8 | date[DEVIATION + 1];
    if (raw == deviationNotSpecified || raw == 0xFFFF) return std::nullopt;
    const int deviation = static_cast<std::int16_t>(raw);
    if (deviation < -furthestDeviation || deviation > furthestDeviation) return std::nullopt;
    return deviation;
}

// Seconds from UTC to the wall clock of a date-time with a stated deviation.
long wallShift(const unsigned char* date, int deviation) {
    const bool summer = date[STATUS] != statusNotSpecified && (date[STATUS] & daylightSaving) != 0;
    return -60L * deviation + (summer ? 3600 : 0);
}

// Local wall-clock fields as a time: the status's daylight-saving bit, when
// stated, tells which of an hour that occurs twice is meant; a time that
// does not exist with that bit is taken as it falls.
long composeLocal(const std::tm& fields, unsigned char status) {
    if (status != statusNotSpecified) {
        std::tm stated = fields;
        stated.tm_isdst = (status & daylightSaving) != 0 ? 1 : 0;
        const std::time_t t = std::mktime(&stated);
        if (stated.tm_hour == fields.tm_hour && stated.tm_min == fields.tm_min && stated.tm_mday == fields.tm_mday) {
            return static_cast<long>(t);
        }
    }
    std::tm guess = fields;
    guess.tm_isdst = -1;
    return static_cast<long>(std::mktime(&guess));
}

// Every field not specified.
std::vector<unsigned char> unspecifiedDateTime() {
    std::vector<unsigned char> date(dateTimeContent, notSpecified);
    date[DEVIATION] = deviationNotSpecified >> 8;
    date[DEVIATION + 1] = deviationNotSpecified & 0xFF;
    date[STATUS] = statusNotSpecified;
    return date;
}

// The time of day to the second, the deviation of the zone's normal time
// (minutes, UTC minus local normal time; not specified where the zone has
// none the form can carry) and the daylight-saving bit of the status.
void putTimeOfDay(std::vector<unsigned char>& date, const std::tm& fields) {
    date[HOUR] = static_cast<unsigned char>(fields.tm_hour);
    date[MINUTE] = static_cast<unsigned char>(fields.tm_min);
    date[SECOND] = static_cast<unsigned char>(fields.tm_sec);
    const bool summer = fields.tm_isdst > 0;
    const long normalOffset = fields.tm_gmtoff - (summer ? 3600 : 0);
    const long deviation = -normalOffset / 60;
    int wire = deviationNotSpecified;
    if (normalOffset % 60 == 0 && deviation >= -furthestDeviation && deviation <= furthestDeviation) {
        wire = static_cast<int>(deviation) & 0xFFFF;
    }
    date[DEVIATION] = static_cast<unsigned char>(wire >> 8);
    date[DEVIATION + 1] = static_cast<unsigned char>(wire & 0xFF);
    date[STATUS] = summer ? daylightSaving : 0x00;
}

}  // namespace

void dlms_Octet_String::fromString(const std::string& text, const std::string& separator) {
    std::vector<unsigned char> bytes;
    std::unique_ptr<std::list<std::string>> fields = tools::Converter::splitstring(text, separator);
    if (fields) {
        for (const std::string& field : *fields) {
            bytes.push_back(static_cast<unsigned char>(tools::Converter::GetInt32s(field) & 0xFF));
        }
    }
    setContent(bytes.data(), static_cast<int>(bytes.size()));
}

void dlms_Octet_String::fromDateTime(long time) {
    std::vector<unsigned char> date = unspecifiedDateTime();
    if (time != 0) {
        std::tm fields = localFields(time);
        int year = fields.tm_year + 1900;
        date[YEAR] = static_cast<unsigned char>(year >> 8);
        date[YEAR + 1] = static_cast<unsigned char>(year & 0xFF);
        date[MONTH] = static_cast<unsigned char>(fields.tm_mon + 1);
        date[DAY] = static_cast<unsigned char>(fields.tm_mday);
        date[WEEKDAY] = static_cast<unsigned char>(fields.tm_wday == 0 ? 7 : fields.tm_wday);
        putTimeOfDay(date, fields);
    }
    setContent(date.data(), dateTimeContent);
}

void dlms_Octet_String::fromDateTimeOnlTime(long time) {
    std::vector<unsigned char> date = unspecifiedDateTime();
    putTimeOfDay(date, localFields(time));
    setContent(date.data(), dateTimeContent);
}

long dlms_Octet_String::toDateTime(long base) const {
    if (contentLength() != dateTimeContent) return 0;
    const unsigned char* date = content();
    const std::optional<int> deviation = statedDeviation(date);
    const long shift = deviation ? wallShift(date, *deviation) : 0;
    std::tm fields{};
    if (deviation) {
        const std::time_t wall = base + shift;
        gmtime_r(&wall, &fields);
    } else {
        fields = localFields(base);
    }
    int year = (date[YEAR] << 8) | date[YEAR + 1];
    if (year != 0xFFFF) fields.tm_year = year - 1900;
    auto take = [date](DateTimeField field, int& target, int offset) {
        if (date[field] != notSpecified) target = date[field] + offset;
    };
    take(MONTH, fields.tm_mon, -1);
    take(DAY, fields.tm_mday, 0);
    take(HOUR, fields.tm_hour, 0);
    take(MINUTE, fields.tm_min, 0);
    take(SECOND, fields.tm_sec, 0);
    if (deviation) return static_cast<long>(timegm(&fields)) - shift;
    return composeLocal(fields, date[STATUS]);
}

long dlms_Octet_String::toDateTime() const { return toDateTime(tools::now()); }

long dlms_Octet_String::toDayStart(long base) const {
    if (contentLength() != dateTimeContent) return 0;
    std::vector<unsigned char> date(content(), content() + dateTimeContent);
    std::fill(date.begin() + HOUR, date.begin() + DEVIATION, 0);
    dlms_Octet_String midnight;
    midnight.setContent(date.data(), dateTimeContent);
    return midnight.toDateTime(base);
}

std::string dlms_Octet_String::toString() const {
    if (contentLength() == 0) return std::string();
    return std::string(content(), content() + contentLength());
}

dlms_bytes dlms_Octet_String::getValue() const { return dlms_bytes(content(), contentLength()); }

bool dlms_Octet_String::equal(const dlms_Octet_String& other) const { return !(encoding() != other.encoding()); }

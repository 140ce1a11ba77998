/*
 * Converts between octet strings and separated decimal text, raw bytes or 12-byte date-times.
 * Writers of date-times start from a template with every field marked as not specified, fill in
 * what they know and store it through setContent(). The reader goes the other way: it splits a
 * base time into fields, lets the specified fields replace them and composes the result in the
 * zone the string states, or in local time if it states none.
 */
#include "dlms_octetstring.h"

#include <algorithm>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "cosemdeviation.h"
#include "utils.h"

namespace {

namespace cosem = protocol::cosem;

constexpr unsigned char notSpecified = 0xFF;
// Content only; the tag and length byte bring the encoding to dateTimeSize, 14.
constexpr int dateTimeContent = 12;

// Content offsets of the date-time fields.
enum DateTimeField {
    // The gaps are deliberate: the year and the deviation take two bytes each, and offset 8 holds
    // the hundredths.
    YEAR = 0, MONTH = 2, DAY = 3, WEEKDAY = 4, HOUR = 5, MINUTE = 6, SECOND = 7, DEVIATION = 9, STATUS = 11
};

std::tm localFields(long time) {
    std::time_t t = time;
    std::tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

// Local wall-clock fields as a time: the status's daylight-saving bit, when
// stated, tells which of an hour that occurs twice is meant.
long composeLocal(const std::tm& fields, unsigned char status) {
    return tools::localMomentOf(fields, tools::ClockTimeEvidence::season(cosem::seasonStated(status)));
}

// Every field not specified.
std::vector<unsigned char> unspecifiedDateTime() {
    // The hundredths are written by no later step, so they stay FF in every date-time built from
    // this template.
    std::vector<unsigned char> date(dateTimeContent, notSpecified);
    date[DEVIATION] = cosem::kDeviationNotSpecified[0];
    date[DEVIATION + 1] = cosem::kDeviationNotSpecified[1];
    date[STATUS] = cosem::kStatusNotSpecified;
    return date;
}

// The time of day of a moment to the second, the deviation of the offset in
// force (the summer hour included; not specified where the zone has none the
// form can carry) and the status's daylight-saving bit in summer time.
void putTimeOfDay(std::vector<unsigned char>& date, long time) {
    const std::tm fields = localFields(time);
    date[HOUR] = static_cast<unsigned char>(fields.tm_hour);
    date[MINUTE] = static_cast<unsigned char>(fields.tm_min);
    date[SECOND] = static_cast<unsigned char>(fields.tm_sec);
    const cosem::DeviationBytes deviation =
        cosem::deviationBytes(cosem::deviationInForce(fields.tm_gmtoff));
    date[DEVIATION] = deviation[0];
    date[DEVIATION + 1] = deviation[1];
    date[STATUS] = tools::inSummerTime(time) ? cosem::kDaylightSaving : 0x00;
}

}  // namespace

void dlms_Octet_String::fromString(const std::string& text, const std::string& separator) {
    std::vector<unsigned char> bytes;
    std::unique_ptr<std::list<std::string>> fields = tools::Converter::splitstring(text, separator);
    if (fields) {
        for (const std::string& field : *fields) {
            // Each field yields one byte, so a field of 257 becomes 1.
            bytes.push_back(static_cast<unsigned char>(tools::Converter::GetInt32s(field) & 0xFF));
        }
    }
    setContent(bytes.data(), static_cast<int>(bytes.size()));
}

void dlms_Octet_String::fromDateTime(long time) {
    std::vector<unsigned char> date = unspecifiedDateTime();
    // Skipping the whole block leaves the template untouched, so time 0 also carries no deviation
    // or status.
    if (time != 0) {
        std::tm fields = localFields(time);
        int year = fields.tm_year + 1900;
        // High byte first: 2024 is 0x07E8 and goes out as 07 E8.
        date[YEAR] = static_cast<unsigned char>(year >> 8);
        date[YEAR + 1] = static_cast<unsigned char>(year & 0xFF);
        date[MONTH] = static_cast<unsigned char>(fields.tm_mon + 1);
        date[DAY] = static_cast<unsigned char>(fields.tm_mday);
        // tm_wday counts Sunday as 0, while the string needs 7; Monday to Saturday are 1 to 6 in
        // both.
        date[WEEKDAY] = static_cast<unsigned char>(fields.tm_wday == 0 ? 7 : fields.tm_wday);
        putTimeOfDay(date, time);
    }
    setContent(date.data(), dateTimeContent);
}

void dlms_Octet_String::fromDateTimeOnlTime(long time) {
    std::vector<unsigned char> date = unspecifiedDateTime();
    // Unlike fromDateTime(), time 0 is not special here: it is written as the local time of day at
    // the epoch.
    putTimeOfDay(date, time);
    setContent(date.data(), dateTimeContent);
}

long dlms_Octet_String::toDateTime(long base) const {
    if (contentLength() != dateTimeContent) return 0;
    const unsigned char* date = content();
    const std::optional<int> deviation = cosem::statedDeviation(date[DEVIATION], date[DEVIATION + 1]);
    // The shift is the number of seconds the stated zone's wall clock is ahead of UTC.
    const long shift = deviation ? cosem::wallClockShift(*deviation) : 0;
    std::tm fields{};
    if (deviation) {
        // Adding the shift before gmtime_r gives the base's wall-clock fields in the stated zone.
        // With base 0 and shift 10800 they start at 03:00:00; if no field replaces them, timegm
        // gives 10800 and taking the shift off returns 0, the base itself.
        const std::time_t wall = base + shift;
        gmtime_r(&wall, &fields);
    } else {
        fields = localFields(base);
    }
    int year = (date[YEAR] << 8) | date[YEAR + 1];
    // The year is unspecified only when both its bytes are FF, so it is tested as a whole and not
    // through take().
    if (year != 0xFFFF) fields.tm_year = year - 1900;
    auto take = [date](DateTimeField field, int& target, int offset) {
        if (date[field] != notSpecified) target = date[field] + offset;
    };
    // The string counts months from 1 and tm_mon from 0, hence the offset. The weekday and
    // hundredths are not read at all.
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
    // Clears offsets 5 to 8: hour, minute, second and hundredths. The deviation and status stay,
    // so midnight is taken in the string's own zone; unspecified date fields still come from base.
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

// The whole encodings are compared, so the tag and length take part along with the content.
bool dlms_Octet_String::equal(const dlms_Octet_String& other) const { return !(encoding() != other.encoding()); }

#include "dlms_octetstring.h"

#include <algorithm>
#include <ctime>
#include <list>
#include <memory>
#include <vector>

#include "clock.h"
#include "utils.h"

namespace {

constexpr unsigned char notSpecified = 0xFF;
constexpr unsigned char clockStatus = 0x80;
constexpr int dateTimeContent = 12;

// Content offsets of the date-time fields.
enum DateTimeField { YEAR = 0, MONTH = 2, DAY = 3, WEEKDAY = 4, HOUR = 5, MINUTE = 6, SECOND = 7 };

std::tm localFields(long time) {
    std::time_t t = time;
    std::tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

std::vector<unsigned char> unspecifiedDateTime() {
    std::vector<unsigned char> date(dateTimeContent, notSpecified);
    date[dateTimeContent - 1] = clockStatus;
    return date;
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
        date[WEEKDAY] = static_cast<unsigned char>(fields.tm_wday);
        date[HOUR] = static_cast<unsigned char>(fields.tm_hour);
        date[MINUTE] = static_cast<unsigned char>(fields.tm_min);
    }
    setContent(date.data(), dateTimeContent);
}

void dlms_Octet_String::fromDateTimeOnlTime(long time) {
    std::vector<unsigned char> date = unspecifiedDateTime();
    std::tm fields = localFields(time);
    date[HOUR] = static_cast<unsigned char>(fields.tm_hour);
    date[MINUTE] = static_cast<unsigned char>(fields.tm_min);
    date[SECOND] = static_cast<unsigned char>(fields.tm_sec);
    setContent(date.data(), dateTimeContent);
}

long dlms_Octet_String::toDateTime(long base) const {
    if (contentLength() != dateTimeContent) return 0;
    const unsigned char* date = content();
    std::tm fields = localFields(base);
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
    return static_cast<long>(std::mktime(&fields));
}

long dlms_Octet_String::toDateTime() const { return toDateTime(tools::now()); }

std::string dlms_Octet_String::toString() const {
    if (contentLength() == 0) return std::string();
    return std::string(content(), content() + contentLength());
}

dlms_bytes dlms_Octet_String::getValue() const { return dlms_bytes(content(), contentLength()); }

bool dlms_Octet_String::equal(const dlms_Octet_String& other) const { return !(encoding() != other.encoding()); }

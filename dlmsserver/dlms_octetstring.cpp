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
    std::vector<unsigned char> content(dateTimeContent, notSpecified);
    content[dateTimeContent - 1] = clockStatus;
    return content;
}

}  // namespace

void dlms_Octet_String::setContent(const unsigned char* content, int length) {
    dlms_bytes encoding;
    encoding.add_back(static_cast<unsigned char>(DLMS_OCTET_STRING));
    encoding.add_back(static_cast<unsigned char>(length));
    encoding.add_back(content, length);
    encoding_.clear();
    encoding_ = encoding;
}

bool dlms_Octet_String::fromArray(const unsigned char* buffer, int size, int position) {
    if (buffer == nullptr) return false;
    bool whole = position >= 0 && size - position >= 2 && buffer[position] == DLMS_OCTET_STRING &&
                 size - position - 2 >= buffer[position + 1];
    encoding_.clear();
    if (!whole) return false;
    setContent(buffer + position + 2, buffer[position + 1]);
    return true;
}

void dlms_Octet_String::fromString(const std::string& text, const std::string& separator) {
    std::vector<unsigned char> content;
    std::unique_ptr<std::list<std::string>> fields = tools::Converter::splitstring(text, separator);
    if (fields) {
        for (const std::string& field : *fields) {
            if (static_cast<int>(content.size()) == maxContent) break;
            content.push_back(static_cast<unsigned char>(tools::Converter::GetInt32s(field) & 0xFF));
        }
    }
    setContent(content.data(), static_cast<int>(content.size()));
}

void dlms_Octet_String::fromDateTime(long time) {
    std::vector<unsigned char> content = unspecifiedDateTime();
    if (time != 0) {
        std::tm fields = localFields(time);
        int year = fields.tm_year + 1900;
        content[YEAR] = static_cast<unsigned char>(year >> 8);
        content[YEAR + 1] = static_cast<unsigned char>(year & 0xFF);
        content[MONTH] = static_cast<unsigned char>(fields.tm_mon + 1);
        content[DAY] = static_cast<unsigned char>(fields.tm_mday);
        content[WEEKDAY] = static_cast<unsigned char>(fields.tm_wday);
        content[HOUR] = static_cast<unsigned char>(fields.tm_hour);
        content[MINUTE] = static_cast<unsigned char>(fields.tm_min);
    }
    setContent(content.data(), dateTimeContent);
}

void dlms_Octet_String::fromDateTimeOnlTime(long time) {
    std::vector<unsigned char> content = unspecifiedDateTime();
    std::tm fields = localFields(time);
    content[HOUR] = static_cast<unsigned char>(fields.tm_hour);
    content[MINUTE] = static_cast<unsigned char>(fields.tm_min);
    content[SECOND] = static_cast<unsigned char>(fields.tm_sec);
    setContent(content.data(), dateTimeContent);
}

long dlms_Octet_String::toDateTime(long base) const {
    if (contentLength() != dateTimeContent) return 0;
    const unsigned char* content = encoding_.getValue() + 2;
    std::tm fields = localFields(base);
    int year = (content[YEAR] << 8) | content[YEAR + 1];
    if (year != 0xFFFF) fields.tm_year = year - 1900;
    auto take = [content](DateTimeField field, int& target, int offset) {
        if (content[field] != notSpecified) target = content[field] + offset;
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
    const unsigned char* content = encoding_.getValue() + 2;
    return std::string(content, content + contentLength());
}

dlms_bytes dlms_Octet_String::getValue() const {
    if (contentLength() == 0) return dlms_bytes();
    return dlms_bytes(encoding_.getValue() + 2, contentLength());
}

bool dlms_Octet_String::equal(const dlms_Octet_String& other) const {
    return !(encoding_ != other.encoding_);
}

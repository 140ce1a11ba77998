/*
 * Turns C++ values into tagged DLMS Data bytes and converts 12-byte date-times to and from Unix
 * time. Each builder returns a complete element, so callers nest them from the inside out: the
 * items first, then the array or structure that joins them. The byte order comes from putBigEndian
 * and the counts mostly from length. dateTime and parseDateTime share ClockZone and its sign rule,
 * UTC = local + deviation, so a change to one needs the matching change in the other.
 */
#include "dlmsencode.h"

#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "simcalendar.h"

namespace metersim::encode {

namespace {

Bytes tagged(unsigned char tag, std::uint64_t v, int width) {
    Bytes out{tag};
    putBigEndian(out, v, width);
    return out;
}

// The count is the number of items, not of bytes, and comes ready encoded so that longArray can
// force its own form. Items are joined as they are and must already carry their tags.
Bytes sequence(unsigned char tag, const Bytes& count, const std::vector<Bytes>& items) {
    Bytes out{tag};
    out.insert(out.end(), count.begin(), count.end());
    for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
    return out;
}

Bytes withLength(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    Bytes n = length(content.size());
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

// Bits of v above width bytes are dropped: 300 at width 2 gives 01 2C, at width 1 only 2C.
void putBigEndian(Bytes& out, std::uint64_t v, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

Bytes length(std::size_t n) {
    if (n < 0x80) return {static_cast<unsigned char>(n)};
    Bytes out;
    // 127 stays the single byte 7F, 200 becomes 81 C8 and 300 becomes 82 01 2C. Four bytes is the
    // widest form, so n must fit in 32 bits.
    int width = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFF ? 3 : 4;
    out.push_back(static_cast<unsigned char>(0x80 | width));
    putBigEndian(out, n, width);
    return out;
}

Bytes nullData() { return {0x00}; }
Bytes array(const std::vector<Bytes>& items) { return sequence(0x01, length(items.size()), items); }
Bytes longArray(const std::vector<Bytes>& items) {
    // Five items still start 01 82 00 05. The count has two bytes, which limits the array to 65535
    // items.
    return sequence(0x01, {0x82, static_cast<unsigned char>(items.size() >> 8), static_cast<unsigned char>(items.size())},
                    items);
}
Bytes structure(const std::vector<Bytes>& members) { return sequence(0x02, length(members.size()), members); }
Bytes octets(const Bytes& content) { return withLength(0x09, content); }
Bytes visible(const std::string& text) { return withLength(0x0A, Bytes(text.begin(), text.end())); }

// count is in bits while content is in bytes, and the two are not compared: 10 bits need two
// content bytes from the caller.
Bytes bits(unsigned count, const Bytes& content) {
    Bytes out = {0x04};
    Bytes n = length(count);
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes i8(std::int8_t v) { return tagged(0x0F, static_cast<std::uint8_t>(v), 1); }
// Negative values go out in two's complement at their own width: -2 becomes 10 FF FE.
Bytes i16(std::int16_t v) { return tagged(0x10, static_cast<std::uint16_t>(v), 2); }
Bytes u8(std::uint8_t v) { return tagged(0x11, v, 1); }
Bytes u16(std::uint16_t v) { return tagged(0x12, v, 2); }
Bytes i32(std::int32_t v) { return tagged(0x05, static_cast<std::uint32_t>(v), 4); }
Bytes u32(std::uint32_t v) { return tagged(0x06, v, 4); }
Bytes i64(std::int64_t v) { return tagged(0x14, static_cast<std::uint64_t>(v), 8); }
Bytes enumeration(std::uint8_t v) { return tagged(0x16, v, 1); }

Bytes f32(float v) {
    std::uint32_t word;
    // Copies the float's bit pattern instead of converting its value: 1.0 becomes 07 3F 80 00 00.
    std::memcpy(&word, &v, sizeof word);
    return tagged(0x07, word, 4);
}

std::optional<Bytes> parseObis(const std::string& dotted) {
    std::istringstream in(dotted);
    Bytes out;
    std::string part;
    while (std::getline(in, part, '.')) {
        // The limit of three digits also keeps std::stoi below from overflowing; signs and spaces
        // are refused because only digits pass.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        int value = std::stoi(part);
        if (value > 255) return std::nullopt;
        out.push_back(static_cast<unsigned char>(value));
    }
    if (out.size() != 6) return std::nullopt;
    return out;
}

Bytes obis(const std::string& dotted) {
    std::optional<Bytes> name = parseObis(dotted);
    if (!name) throw std::invalid_argument("not a logical name: " + dotted);
    return *name;
}

namespace {

// Year to second of broken-down time, day of week 1 (Monday) to 7, and the
// hundredths not specified.
Bytes dateFields(const std::tm& parts) {
    Bytes out;
    putBigEndian(out, static_cast<std::uint64_t>(parts.tm_year + 1900), 2);
    // std::tm counts months from 0 and has Sunday as 0, hence the month plus one and the 7. With
    // the year's two bytes this makes nine of the twelve; dateTime adds deviation and status.
    out.insert(out.end(), {static_cast<unsigned char>(parts.tm_mon + 1), static_cast<unsigned char>(parts.tm_mday),
                           static_cast<unsigned char>(parts.tm_wday == 0 ? 7 : parts.tm_wday),
                           static_cast<unsigned char>(parts.tm_hour), static_cast<unsigned char>(parts.tm_min),
                           static_cast<unsigned char>(parts.tm_sec), 0xFF});
    return out;
}

}  // namespace

Bytes dateTime(long t, const ClockZone& zone) {
    std::tm parts{};
    long deviation = 0;
    if (zone.deviation) {
        deviation = *zone.deviation;
        // Local time is UTC minus the deviation, so -60 puts the wall clock one hour ahead of UTC.
        // gmtime_r then splits it without the host's zone playing a part.
        std::time_t wall = t - deviation * 60L;
        gmtime_r(&wall, &parts);
    } else {
        std::time_t when = t;
        localtime_r(&when, &parts);
        // tm_gmtoff is seconds east of UTC, the deviation minutes the other way: 7200 becomes
        // -120, written FF 88.
        deviation = -parts.tm_gmtoff / 60;
    }
    Bytes out = dateFields(parts);
    if (zone.deviation || zone.statesLocalOffset) {
        putBigEndian(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(deviation)), 2);
    } else {
        out.insert(out.end(), {0x80, 0x00});
    }
    if (zone.statusUnspecified) {
        out.push_back(0xFF);
    } else {
        // A clock on a fixed deviation never sets the summer-time bit, even when the host's zone
        // is in summer time.
        out.push_back(!zone.deviation && summerTimeAt(t) ? 0x80 : 0x00);
    }
    return out;
}

std::optional<long> parseDateTime(const unsigned char* bytes, std::size_t count, const ClockZone& own) {
    if (bytes == nullptr || count < 12) return std::nullopt;
    unsigned year = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
    if (year == 0xFFFF || bytes[2] == 0xFF || bytes[3] == 0xFF) return std::nullopt;
    auto field = [](unsigned char b) { return b == 0xFF ? 0 : static_cast<int>(b); };
    std::tm parts{};
    parts.tm_year = static_cast<int>(year) - 1900;
    parts.tm_mon = bytes[2] - 1;
    parts.tm_mday = bytes[3];
    parts.tm_hour = field(bytes[5]);
    parts.tm_min = field(bytes[6]);
    parts.tm_sec = field(bytes[7]);
    // The day of week (byte 4) and the hundredths (byte 8) are not read. 12:00 with deviation FF
    // 88, that is -120, comes out as 10:00 UTC; 80 00 means no deviation is stated.
    auto stated = static_cast<std::int16_t>(bytes[9] << 8 | bytes[10]);
    if (static_cast<std::uint16_t>(stated) != 0x8000) {
        if (stated < -720 || stated > 720) return std::nullopt;
        return static_cast<long>(timegm(&parts)) + stated * 60L;
    }
    if (own.deviation) return static_cast<long>(timegm(&parts)) + *own.deviation * 60L;
    // Of a repeated hour, the showing the status's summer-time bit tells,
    // the earlier when the status is not specified.
    std::optional<bool> summer;
    if (bytes[11] != 0xFF) summer = (bytes[11] & 0x80) != 0;
    return shownMoment(parts, summer);
}

}  // namespace metersim::encode

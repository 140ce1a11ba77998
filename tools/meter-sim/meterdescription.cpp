/*
 * Fills the lookup tables of a simulated meter and reads the time range out of a selective access.
 * Fixed values and computed ones are both stored as handlers, so whoever serves a request calls
 * either in the same way. Logical names are keyed by class, OBIS code and attribute together,
 * short names by their number.
 */
#include "meterdescription.h"

#include <algorithm>
#include <tuple>

namespace metersim {

CosemAttribute CosemAttribute::of(std::uint16_t classId, const std::string& obis, unsigned char attribute) {
    CosemAttribute a;
    a.classId = classId;
    Bytes name = encode::obis(obis);
    std::copy(name.begin(), name.end(), a.obis.begin());
    a.attribute = attribute;
    return a;
}

bool CosemAttribute::operator<(const CosemAttribute& other) const {
    // Orders the map keys, so it must compare the same three fields as operator==; leaving one out
    // would merge different attributes into one entry.
    return std::tie(classId, obis, attribute) < std::tie(other.classId, other.obis, other.attribute);
}

bool CosemAttribute::operator==(const CosemAttribute& other) const {
    return std::tie(classId, obis, attribute) == std::tie(other.classId, other.obis, other.attribute);
}

void MeterDescription::set(std::uint16_t classId, const std::string& obis, unsigned char attribute, Bytes data) {
    // The handler owns a copy of the data and ignores the request, selective access included.
    // Setting the same attribute again replaces the earlier handler.
    objects[CosemAttribute::of(classId, obis, attribute)] = [data](const GetRequest&) { return data; };
}

void MeterDescription::onGet(std::uint16_t classId, const std::string& obis, unsigned char attribute,
                             GetHandler handler) {
    objects[CosemAttribute::of(classId, obis, attribute)] = std::move(handler);
}

void MeterDescription::onSet(std::uint16_t classId, const std::string& obis, unsigned char attribute,
                             SetHandler handler) {
    setters[CosemAttribute::of(classId, obis, attribute)] = std::move(handler);
}

void MeterDescription::setShortName(std::uint16_t name, Bytes data) {
    shortNames[name] = [data](const Bytes&) { return data; };
}

std::optional<TimeRange> parseRange(const Bytes& access, const encode::ClockZone& own) {
    // 01 (by range) 02 04 (structure of four) 06 xx xx xx xx, 09 0C begin, 09 0C end, ...
    constexpr std::size_t beginAt = 10;
    // The 12 bytes of begin and the next 09 0C put end at 24, so the access needs at least 36
    // bytes; more may follow.
    constexpr std::size_t endAt = beginAt + 14;
    if (access.size() < endAt + 12 || access[0] != 0x01 || access[1] != 0x02) return std::nullopt;
    if (access[beginAt - 2] != 0x09 || access[beginAt - 1] != 0x0C) return std::nullopt;
    if (access[endAt - 2] != 0x09 || access[endAt - 1] != 0x0C) return std::nullopt;
    std::optional<long> from = encode::parseDateTime(access.data() + beginAt, 12, own);
    std::optional<long> to = encode::parseDateTime(access.data() + endAt, 12, own);
    // One unreadable date-time rejects the whole range. The order of the two is not checked here.
    if (!from || !to) return std::nullopt;
    return TimeRange{*from, *to};
}

}  // namespace metersim

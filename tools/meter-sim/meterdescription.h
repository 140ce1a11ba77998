#pragma once

// What a simulated meter is: its HDLC address, the password it accepts, its
// clock, and the Data it answers for each object attribute.
//
// Usage:
//   metersim::MeterDescription meter;
//   meter.address = {0x11, 5, 0x03};
//   meter.authentication = {'1','2','3','4','5','6','7','8'};
//   meter.set(3, "1.1.1.8.0.255", 2, encode::u32(123456));
//   meter.onGet(7, "0.0.99.1.0.255", 2, [](const metersim::GetRequest& r) { ... r.access ... });
// The clock (class 8, 0.0.1.0.0.255, attribute 2) answers the time now plus
// clockOffset and takes SET-Requests unless the description sets it itself.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "dlmsencode.h"
#include "hdlcserverframe.h"

namespace metersim {

struct CosemAttribute {
    std::uint16_t classId = 0;
    std::array<unsigned char, 6> obis{};
    unsigned char attribute = 0;

    static CosemAttribute of(std::uint16_t classId, const std::string& obis, unsigned char attribute);
    bool operator<(const CosemAttribute& other) const;
    bool operator==(const CosemAttribute& other) const;
};

// What the line does to a frame the meter sends.
enum class Fault {
    CorruptFcs,       // the frame check sequence is wrong
    DropByte,         // one byte in the middle is lost
    Silence,          // the frame is not sent at all
    Truncate,         // only the first half of the frame is sent
    OversizedLength,  // the length byte declares more than is sent
};

// A reply spoiled every time its request comes: each of its frames damaged
// on the line (a meter on a bad line), or its APDU cut to a number of bytes
// and sent in whole frames (a meter, or a converter on the way, that cuts
// its answers short).
struct ReplyDamage {
    std::optional<Fault> frames;
    std::optional<std::size_t> apduBytes;
};

struct GetRequest {
    CosemAttribute target;
    // Selective access: the selector byte and its parameters; empty without.
    Bytes access;
};

// The Data of the attribute, or nothing for an object the meter does not have.
using GetHandler = std::function<std::optional<Bytes>(const GetRequest&)>;
// Takes the Data of a SET; false refuses it.
using SetHandler = std::function<bool(const Bytes& data)>;
// Short-name reads: the Data for a name, with the parameters of a
// parameterized access (empty for a plain read).
using ReadHandler = std::function<std::optional<Bytes>(const Bytes& parameters)>;
// A short-name read the meter may refuse: the data-access-result it answers
// in place of the Data for these parameters, or nothing to serve the read.
using ReadRefusal = std::function<std::optional<unsigned char>(const Bytes& parameters)>;
// The same for a GET of a logical name, by its selective access.
using GetRefusal = std::function<std::optional<unsigned char>(const GetRequest&)>;
// A short-name read whose reply the line spoils: the damage for these
// parameters, or nothing to send the reply whole.
using ReadDamage = std::function<std::optional<ReplyDamage>(const Bytes& parameters)>;
// The same for a GET of a logical name, by its selective access.
using GetDamage = std::function<std::optional<ReplyDamage>(const GetRequest&)>;

struct MeterDescription {
    HdlcAddress address{0x11, 1, 0x03};
    // The calling-authentication-value the meter accepts; empty accepts any.
    // A wrong one is refused with authentication-failure.
    Bytes authentication;
    // Refuses an association whose client-max-receive-pdu-size is 0 (as some
    // meters do), with the initiate error pdu-size.
    bool refuseZeroPduSize = false;
    // Writes the raw-data length of every datablock as 82 hh ll, however
    // short the block, in place of the shortest form.
    bool longBlockLengths = false;
    // Members an accepting AARE carries before its user information, e.g.
    // responder-acse-requirements and mechanism-name (88 02 07 80 89 07 ...).
    Bytes aareMembers;
    std::string serial;
    long clockOffset = 0;
    // How the clock states its zone in its date-times (see ClockZone): by
    // default the local time with the deviation unspecified.
    encode::ClockZone clockZone;
    // Largest information field the meter sends; the client's SNRM may lower it.
    std::size_t maxInformation = 128;
    // Data longer than this is sent in GET-Response-With-Datablock blocks of
    // this many bytes; 0 sends every Data whole, in as many frames as it needs.
    std::size_t blockSize = 0;

    std::map<CosemAttribute, GetHandler> objects;
    // Attributes whose GET the meter refuses, with the data-access-result
    // it answers (an object it does not have gets object-undefined).
    std::map<CosemAttribute, unsigned char> refusals;
    // Attributes whose GETs the meter refuses as it chooses (a range of a
    // buffer it cannot serve), before their handlers are asked.
    std::map<CosemAttribute, GetRefusal> getRefusals;
    std::map<CosemAttribute, SetHandler> setters;
    std::map<std::uint16_t, ReadHandler> shortNames;
    // Short names whose reads the meter refuses as it chooses (a window of a
    // buffer it cannot serve), before their handlers are asked.
    std::map<std::uint16_t, ReadRefusal> readRefusals;
    // Attributes and short names whose replies are spoiled every time they
    // are read (see ReplyDamage); a refusal is spoiled too.
    std::map<CosemAttribute, ReplyDamage> damagedGets;
    std::map<std::uint16_t, ReadDamage> damagedReads;
    // Attributes whose GETs the line spoils as their access chooses (a range
    // of a buffer that takes in a damaged date).
    std::map<CosemAttribute, GetDamage> getDamages;
    // The short name that reads the clock's time (short-name meters).
    std::optional<std::uint16_t> clockShortName;

    void set(std::uint16_t classId, const std::string& obis, unsigned char attribute, Bytes data);
    void onGet(std::uint16_t classId, const std::string& obis, unsigned char attribute, GetHandler handler);
    void onSet(std::uint16_t classId, const std::string& obis, unsigned char attribute, SetHandler handler);
    void setShortName(std::uint16_t name, Bytes data);
};

// The begin and end of a selective access by range (selector 1 with a
// structure whose second and third members are 12-byte date-times).
struct TimeRange {
    long from = 0;
    long to = 0;
};
// Date-times without a deviation are taken in the meter's own zone (see parseDateTime).
std::optional<TimeRange> parseRange(const Bytes& access, const encode::ClockZone& own = {});

}  // namespace metersim

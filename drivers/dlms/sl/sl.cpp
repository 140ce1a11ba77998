/*
 * Carries the session with an SL7000 meter, single attribute reads, and the reading and setting of
 * its clock. A handshake puts the meter's address into link_ and opens association_; after that
 * each request is built as a whole information field, sent through link_, and its reply fetched
 * from there. Once the association is refused, getTime and SetTime ask nothing of the meter.
 * Exceptions end in readByOBIS, getTime and SetTime, which answer with nothing, 0 or a log line.
 */
#include "sl.h"

#include <algorithm>
#include <cstdint>

#include "clock/clock.h"
#include "utils.h"

namespace protocol {

namespace {

// SNRM parameters: largest information field 128 bytes each way, window 1.
const Bytes kLinkParameters{0x81, 0x80, 0x0C, 0x05, 0x01, 0x80, 0x06, 0x01,
                            0x80, 0x07, 0x01, 0x01, 0x08, 0x01, 0x01};

// Where the eight password bytes stand in the association request.
constexpr std::size_t kPasswordAt = 33;
constexpr std::size_t kPasswordSize = 8;

constexpr unsigned short kServerUpper = 0x11;  // sent as 00 22
constexpr unsigned char kClientAddress = 0x03;

const char* const kClock = "0.0.1.0.0.255";

}  // namespace

SL::SL() : association_(*this, link_, {kLinkParameters, &associationRequest, {kPasswordAt, kPasswordSize}}) {
    // A meter that lost count of the link is spoken to afresh, once.
    link_.onSequenceLost([this] {
        CloseSession();
        return HandShakeRemoute(1);
    });
}

// The fixed bytes hold lengths, so the password must fill exactly eight bytes: a shorter one is
// padded with zeros, a longer one cut. 0x36 counts the 54 bytes after it: 33 - 5 + 8 + 18. The 33
// leading bytes are also what kPasswordAt stands for, so both change together.
Bytes SL::associationRequest(const std::string& password) {
    Bytes info{0xE6, 0xE6, 0x00, 0x60, 0x36, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01,
               0x01, 0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAC,
               0x0A, 0x80, 0x08};
    for (std::size_t i = 0; i < kPasswordSize; ++i) {
        info.push_back(i < password.size() ? static_cast<unsigned char>(password[i]) : 0);
    }
    // Proposed conformance 00 38 1D: get, set, action, selective access, and
    // attribute 0 and block transfer with get, which the reads rely on.
    info.insert(info.end(), {0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00,
                             0x00, 0x38, 0x1D, 0x00, 0x00});
    return info;
}

bool SL::HandShakeRemoute(int attempts) {
    // The host sets the address text after init.
    auto lower = static_cast<std::uint16_t>(tools::Converter::GetInt32s(address));
    // Set at each handshake, before open talks to the meter; only the low 16 bits of the number
    // are kept.
    link_.setAddress({kServerUpper, lower, kClientAddress});
    return association_.open(attempts);
}

void SL::CloseSession() { association_.close(); }

// For class 8, attribute 2 and "0.0.1.0.0.255" the bytes after E6 E6 00 are C0 01 81 00 08 00 00
// 01 00 00 FF 02 00, the last 00 meaning no selective access. The caller must give a name of six
// parts, since they are copied as they come.
Bytes SL::CreateQueryData(unsigned char classId, unsigned char attribute, const std::string& logicalName) {
    Bytes info{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, classId};
    std::unique_ptr<std::list<std::string>> parts = tools::Converter::splitstring(logicalName, ".");
    if (parts) {
        for (const std::string& part : *parts) {
            info.push_back(static_cast<unsigned char>(tools::Converter::GetInt32s(part)));
        }
    }
    info.push_back(attribute);
    info.push_back(0x00);
    return info;
}

Bytes SL::request(unsigned char classId, unsigned char attribute, const std::string& logicalName) {
    link_.sendInformation(CreateQueryData(classId, attribute, logicalName));
    return link_.GetBuffer();
}

std::optional<DlmsData> SL::readByOBIS(unsigned char classId, unsigned char attribute,
                                       const std::string& logicalName) {
    try {
        Bytes reply = request(classId, attribute, logicalName);
        if (reply.empty()) return std::nullopt;
        if (reply.size() < 3) {
            writeLog(*this, "Reading data: no data!", tools::MSG_DEBUG);
            return std::nullopt;
        }
        return decodeReply(*this, reply, true);
    } catch (const std::exception&) {
        writeLog(*this, "Error reading data by OBIS!", tools::MSG_ERROR);
        return std::nullopt;
    }
}

void SL::openIfClosed() {
    if (!association_.isOpen()) HandShakeRemoute(10);
}

long SL::getTime() {
    if (association_.refused()) return 0;
    try {
        writeLog(*this, "Reading time from meter", tools::MSG_INFO);
        // Noted before the request, so the wait for the reply does not shift it.
        long reference = tools::now();
        Bytes reply = request(8, 2, kClock);
        if (reply.size() >= 3) {
            std::optional<DlmsData> data = decodeReply(*this, reply, false);
            std::optional<long> t = data ? takeClock(reference, data->at(0)) : std::nullopt;
            if (t) return *t;
        }
    } catch (const std::exception&) {
    }
    writeLog(*this, "Error reading time from meter!", tools::MSG_ERROR);
    return 0;
}

Bytes SL::clockSetRequest(long t, const MeterZone& zone) {
    Bytes info{0xE6, 0xE6, 0x00, 0xC1, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00,
               0x01, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x09, 0x0C};
    DateTime12 dateTime = TimeToByteArray12(t, zone);
    info.insert(info.end(), dateTime.begin(), dateTime.end());
    return info;
}

void SL::SetTime() {
    if (association_.refused()) return;
    try {
        // The time is taken once the link is clear: a late reply read off
        // first would otherwise set the meter behind by as long.
        if (link_.ready()) {
            link_.sendInformation(clockSetRequest(tools::now(), zone_));
            Bytes reply = link_.GetBuffer();
            if (clockSetConfirmed(reply)) return;
        }
    } catch (const std::exception&) {
    }
    toLog("Can't sync time with meter", tools::MSG_DEBUG);
}

// Three header bytes precede the four compared ones, hence the minimum of 7, which also keeps
// std::equal inside the reply. 81 repeats the request's invoke id, and the last 00 is success.
bool SL::clockSetConfirmed(const Bytes& reply) {
    const Bytes confirmed{0xC5, 0x01, 0x81, 0x00};
    return reply.size() >= 7 && std::equal(confirmed.begin(), confirmed.end(), reply.begin() + 3);
}

// At most one loop runs: pow(10, -2) divides twice and gives 0.01, exponent 0 gives 1. A large
// exponent ends in infinity.
double SL::pow(int base, int exponent) {
    double result = 1.0;
    for (int i = 0; i < exponent; ++i) result *= base;
    for (int i = 0; i > exponent; --i) result /= base;
    return result;
}

// Skips the fifth byte: 1 1 1 8 0 255 becomes "1,1,1,8,255". The commas stand even where bytes are
// missing, so there are five fields at any length.
std::string SL::BytesToLogName(const Bytes& logicalName) {
    std::string text;
    for (std::size_t i : {0, 1, 2, 3}) {
        if (i < logicalName.size()) text += std::to_string(logicalName[i]);
        text += ",";
    }
    if (logicalName.size() > 5) text += std::to_string(logicalName[5]);
    return text;
}

}  // namespace protocol

/*
 * Builds the client's requests as raw bytes and exchanges them over the link of a LinkDriver. The
 * associate helper resets that link and opens the session, and get then sends its request on the
 * same link, so associate comes first. Each request is answered before the next is sent.
 */
#pragma once

// The requests an SL7000-like client sends, for driving the simulator
// through an HdlcLink in tests.

#include <string>

#include "dlmsencode.h"
#include "link_driver.h"

namespace testing_support {

inline const Bytes snrmParameters{0x81, 0x80, 0x0C, 0x05, 0x01, 0x80, 0x06, 0x01,
                                  0x80, 0x07, 0x01, 0x01, 0x08, 0x01, 0x01};

// The association request with the password's first 8 bytes, zero-padded.
inline Bytes aarq(const std::string& password) {
    Bytes info{0xE6, 0xE6, 0x00, 0x60, 0x36, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,
               0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAC, 0x0A, 0x80, 0x08};
    // The length bytes are constants, so the password must fill exactly 8 bytes: 0x36 counts 54,
    // which is 28 before the password, 8 of it and 18 after.
    for (std::size_t i = 0; i < 8; ++i) info.push_back(i < password.size() ? password[i] : 0);
    info.insert(info.end(), {0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, 0x00,
                             0x38, 0x1D, 0x00, 0x00});
    return info;
}
// The offset equals the 33 bytes aarq puts before the password; it moves if that prefix changes.
constexpr protocol::DumpMask aarqPassword{33, 8};

inline Bytes getRequest(unsigned char classId, const std::string& obis, unsigned char attribute,
                        const Bytes& access = {}) {
    Bytes info{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, classId};
    Bytes name = metersim::encode::obis(obis);
    info.insert(info.end(), name.begin(), name.end());
    info.push_back(attribute);
    // The flag announces selective access, so access must bring its own selector byte.
    info.push_back(access.empty() ? 0x00 : 0x01);
    info.insert(info.end(), access.begin(), access.end());
    return info;
}

// SNRM, UA, association request and its acknowledged answer; true when the
// meter answered both.
inline bool associate(LinkDriver& driver, const std::string& password) {
    driver.link.reset();
    driver.link.sendCommand(protocol::SNRM, snrmParameters);
    if (driver.link.GetBuffer() != Bytes{protocol::UA}) return false;
    driver.link.sendInformation(aarq(password), aarqPassword);
    // Any non-empty answer counts, so true does not prove that the meter accepted the password.
    return !driver.link.GetBuffer(true).empty();
}

inline Bytes get(LinkDriver& driver, unsigned char classId, const std::string& obis, unsigned char attribute,
                 const Bytes& access = {}) {
    driver.link.sendInformation(getRequest(classId, obis, attribute, access));
    return driver.link.GetBuffer();
}

}  // namespace testing_support

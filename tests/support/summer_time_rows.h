#pragma once

// Date-times as meters and clients in zones with summer time write them, and
// the instants they mean: the deviation is the offset in force, the summer
// hour included (UTC = local + deviation), the status bit 80 only saying
// that summer time is in force. Hundredths 00, as a peer's clock sends them.

#include <vector>

#include "temp_root.h"

namespace testing_support {

struct ZonedDateTime {
    const char* what;
    const char* zone;  // the zone the peer keeps, as TZ
    std::vector<unsigned char> bytes;
    long instant;
};

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kEasternEurope = "EET-2EEST,M3.5.0/3,M10.5.0/4";

// 12:00 on 15 January and 15 July 2026 in Central and Eastern Europe and in
// Moscow, and the two 02:30 of the Central European autumn change.
inline std::vector<ZonedDateTime> summerTimeRows() {
    return {
        {"CET, winter", kCentralEurope, {0x07, 0xEA, 0x01, 0x0F, 0x04, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0xC4, 0x00},
         utcTime(2026, 1, 15, 11, 0)},
        {"CEST, summer", kCentralEurope, {0x07, 0xEA, 0x07, 0x0F, 0x03, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0x88, 0x80},
         utcTime(2026, 7, 15, 10, 0)},
        {"EET, winter", kEasternEurope, {0x07, 0xEA, 0x01, 0x0F, 0x04, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0x88, 0x00},
         utcTime(2026, 1, 15, 10, 0)},
        {"EEST, summer", kEasternEurope, {0x07, 0xEA, 0x07, 0x0F, 0x03, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0x4C, 0x80},
         utcTime(2026, 7, 15, 9, 0)},
        {"Moscow, no summer time", "MSK-3", {0x07, 0xEA, 0x07, 0x0F, 0x03, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0x4C, 0x00},
         utcTime(2026, 7, 15, 9, 0)},
        {"CEST, the first 02:30 of the autumn change", kCentralEurope,
         {0x07, 0xEA, 0x0A, 0x19, 0x07, 0x02, 0x1E, 0x00, 0x00, 0xFF, 0x88, 0x80}, utcTime(2026, 10, 25, 0, 30)},
        {"CET, the second 02:30", kCentralEurope,
         {0x07, 0xEA, 0x0A, 0x19, 0x07, 0x02, 0x1E, 0x00, 0x00, 0xFF, 0xC4, 0x00}, utcTime(2026, 10, 25, 1, 30)},
    };
}

}  // namespace testing_support

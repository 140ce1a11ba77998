/*
 * Reads the meter's present network values with one command and turns the reply into a single
 * DMultim row. getDMultim signs on, sends the request and passes the reply to parseElvinMultim,
 * which walks the 52 positions and lets kCodes and field choose the member each float goes to. A
 * failed sign-on, request or parse gives nullptr, so a partly filled row is not handed on.
 */
#include <cmath>

#include "clock/clock.h"
#include "elvin.h"

namespace protocol {

namespace {

constexpr std::size_t kMultimReply = 2048;
constexpr int kPositions = 52;
constexpr int kPowerFactor = 81;
constexpr double kDegree = 0.017453292519943334;

// The meter's code of the float at each position of the reply; 0 is not read.
constexpr int kCodes[kPositions] = {32, 0,  0,  0, 31, 0,  0,  0,  21, 0,  29, 81, 52, 0, 0, 0, 51, 0,
                                    0,  0,  41, 0, 49, 81, 72, 0,  0,  0,  71, 0,  0,  0, 61, 0, 69, 81,
                                    0,  0,  0,  0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0,  14};

float* field(DMultim& row, int code, int position) {
    switch (code) {
    case 32: return &row.UA;
    case 31: return &row.IA;
    case 21: return &row.WA;
    case 29: return &row.VAA;
    case 52: return &row.UB;
    case 51: return &row.IB;
    case 41: return &row.WB;
    case 49: return &row.VAB;
    case 72: return &row.UC;
    case 71: return &row.IC;
    case 61: return &row.WC;
    case 69: return &row.VAC;
    case 14: return &row.FREQ;
    // The same code stands at positions 11, 23 and 35, so the position tells the three apart: 11
    // goes to PFANGA, 23 to PFANGB, 35 to PFANGC.
    case kPowerFactor: return position < 12 ? &row.PFANGA : position < 24 ? &row.PFANGB : &row.PFANGC;
    default: return nullptr;
    }
}

}  // namespace

bool parseElvinMultim(const ElvinFields& reply, DMultim& row) {
    if (!reply.holds(2, 8 * kPositions)) return false;
    for (int k = 0; k < kPositions; ++k) {
        float* target = field(row, kCodes[k], k);
        if (!target) continue;
        // Eight hex digits make a float, after the two leading characters: position 11 starts at
        // character 90.
        const float value = reply.BufHexToFloat(8 * k + 2);
        // What is no number, or no power factor, is left 0 rather than stored as NaN.
        if (!std::isfinite(value)) continue;
        // A power factor is stored as its angle in degrees: 0.5 becomes 60.
        if (kCodes[k] != kPowerFactor) {
            *target = value;
        } else if (value >= -1.0f && value <= 1.0f) {
            *target = static_cast<float>(std::acos(value) / kDegree);
        }
    }
    return true;
}

std::list<DMultim>* Elvin::getDMultim(long) {
    const long now = meterClock_.meterNow();
    toLog("d_multim. Requesting data for current time", tools::MSG_INFO);
    if (!signOn()) return nullptr;
    DMultim row;
    row.idFiders = idFiders_;
    row.dt = static_cast<int32_t>(now);
    row.ELM = 0;
    const bool requested = link_.sendCommand("E2", "E108()", kMultimReply);
    // The reply is parsed only when the command succeeded.
    const bool read = requested && parseElvinMultim(ElvinFields(link_.reply().data(), link_.reply().size()), row);
    link_.signedOn = false;
    if (!read) {
        if (requested) toLog("Ошибка чтения параметров электросети", tools::MSG_ERROR);
        return nullptr;
    }
    return new std::list<DMultim>{row};
}

}  // namespace protocol

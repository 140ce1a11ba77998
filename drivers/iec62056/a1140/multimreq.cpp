/*
 * Reads the meter's instantaneous values in one RD exchange and turns them into a single record.
 * getMultim needs an open session on the handler; decode works on the bytes alone, taking current,
 * voltage and angle per phase from fixed offsets and computing active and apparent power from
 * them.
 */
#include "multimreq.h"

#include <cmath>

#include "clock/clock.h"
#include "utils.h"

namespace protocol {

namespace {

// The last byte read is the low byte of phase C's angle at 93.
constexpr int kShortestAnswer = 94;
constexpr int kCurrentAt[3] = {54, 58, 62};
constexpr int kFrequencyAt = 66;
constexpr int kVoltageAt[3] = {68, 70, 72};
constexpr int kAngleAt[3] = {84, 88, 92};
constexpr double kPi = 3.14159265;

// Unsigned, high byte first, in tenths: 08 FC is 2300, so 230.0.
float tenths(const Frame& answer, int pos) {
    return static_cast<float>(tools::Converter::GetUShortBigEndianChecked(answer.getValue(), answer.getSize(), pos)) /
           10.0f;
}

// Signed, unlike tenths, so an angle may be negative: FF CE is -50, so -5.0 degrees.
double degrees(const Frame& answer, int pos) {
    return tools::Converter::GetInt16BigEndianChecked(answer.getValue(), answer.getSize(), pos) / 10.0;
}

}  // namespace

std::optional<std::vector<DMultim>> MultimReq::getMultim(int idFiders, long now) {
    Frame answer;
    if (!ioHandler->sendCommand("RD", "606000(00)", &answer)) return std::nullopt;
    const std::optional<DMultim> record = decode(answer, idFiders, now);
    if (!record) return std::nullopt;
    // A zero frequency yields an empty list, which callers can tell from the nullopt of a failed
    // read. The exact comparison holds because the smallest nonzero reading is 0.1.
    if (record->FREQ == 0.0f) return std::vector<DMultim>();
    return std::vector<DMultim>{*record};
}

std::optional<DMultim> MultimReq::decode(const Frame& answer, int idFiders, long now) {
    if (answer.getSize() < kShortestAnswer) return std::nullopt;
    DMultim m;
    m.idFiders = idFiders;
    m.dt = static_cast<int32_t>(now);
    m.FREQ = tenths(answer, kFrequencyAt);
    float current[3];
    float voltage[3];
    float angle[3];
    float active[3];
    float apparent[3];
    for (int p = 0; p < 3; ++p) {
        current[p] = tenths(answer, kCurrentAt[p]);
        voltage[p] = tenths(answer, kVoltageAt[p]);
        // Stored in degrees like every other meter's angles; the cosine wants radians.
        const double a = degrees(answer, kAngleAt[p]);
        angle[p] = static_cast<float>(a);
        // The absolute value drops the direction of the power; the sign survives only in the
        // angle. With 5.0, 230.0 and 60 degrees this gives 0.575, against an apparent 1.15.
        active[p] = std::fabs(current[p] * voltage[p] * static_cast<float>(std::cos(a * kPi / 180))) / 1000;
        apparent[p] = current[p] * voltage[p] / 1000;
    }
    m.IA = current[0];
    m.IB = current[1];
    m.IC = current[2];
    m.UA = voltage[0];
    m.UB = voltage[1];
    m.UC = voltage[2];
    m.PFANGA = angle[0];
    m.PFANGB = angle[1];
    m.PFANGC = angle[2];
    m.WA = active[0];
    m.WB = active[1];
    m.WC = active[2];
    m.VAA = apparent[0];
    m.VAB = apparent[1];
    m.VAC = apparent[2];
    return m;
}

}  // namespace protocol

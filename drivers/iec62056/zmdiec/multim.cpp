/*
 * Builds one DMultim row of instantaneous values from the meter's readout. getDMultim fetches the
 * readout, readMultim picks the code set the meter uses, looks the values up and computes powers
 * and angles from them, and getDMultim then adds the feeder and time. Powers are not read but
 * derived from current, voltage and the angle between them. Single missing values become 0, but a
 * readout with none of them gives no row.
 */
#include <cmath>
#include <cstdlib>

#include "clock/clock.h"
#include "readout.h"
#include "utils.h"
#include "zmdiec.h"

namespace protocol {

namespace {

// Each set lists the phase currents, phase voltages, frequency, current angles and the voltage
// angles of phases B and C. Codes must be complete up to the '(' of their line, as the lookup
// matches the whole name.
constexpr MultimCodes kDialectA = {{"31.7", "51.7", "71.7"}, {"32.7", "52.7", "72.7"}, "14.7",
                                   {"81.7.4", "81.7.5", "81.7.6"}, {"81.7.1", "81.7.2"}};
constexpr MultimCodes kDialectB = {{"I.A", "I.B", "I.C"}, {"u.A", "u.B", "u.C"}, "f",
                                   {"I.a.u.a", "I.b.u.a", "I.c.u.a"}, {"u.b.u.a", "u.c.u.a"}};
constexpr MultimCodes kDialectC = {{"IA", "IB", "IC"}, {"uA", "uB", "uC"}, "f",
                                   {"I.a.u.a", "I.b.u.a", "I.c.u.a"}, {"u.b.u.b", "u.c.u.c"}};

// The angle is in degrees: 5 A at 230 V and 60 degrees gives 575 W. An angle between 90 and 270
// degrees makes the power negative.
double activePower(double current, double voltage, double angle) {
    return current * voltage * std::cos(angle * PI / 180.0);
}

}  // namespace

// The phase A voltage code tells the sets apart. The lookup ignores letter case but not the dot,
// so "u.A" and "uA" stay distinct; a readout with neither falls back to the numeric codes. The
// result refers to a constant and stays valid.
const MultimCodes& multimDialect(const unsigned char* readout, std::size_t len) {
    if (!GetValByNameN(readout, len, "u.A").empty()) return kDialectB;
    if (!GetValByNameN(readout, len, "uA").empty()) return kDialectC;
    return kDialectA;
}

std::optional<DMultim> readMultim(const unsigned char* readout, std::size_t len) {
    const MultimCodes& codes = multimDialect(readout, len);
    int found = 0;
    // Counts the values present, since atof turns an empty text into 0 and a missing value would
    // otherwise look like a measured zero.
    auto value = [&](const char* code) {
        const std::string text = GetValByNameN(readout, len, code);
        found += text.empty() ? 0 : 1;
        return std::atof(text.c_str());
    };
    double current[3];
    double voltage[3];
    double currentAngle[3];
    for (int phase = 0; phase < 3; ++phase) {
        current[phase] = value(codes.current[phase]);
        voltage[phase] = value(codes.voltage[phase]);
        currentAngle[phase] = value(codes.currentAngle[phase]);
    }
    // Phase A's voltage is the reference at 0 degrees, so only the angles of B and C are looked
    // up.
    const double voltageAngle[3] = {0, value(codes.voltageAngle[0]), value(codes.voltageAngle[1])};
    double powerFactorAngle[3];
    // A phase B current at 150 degrees with its voltage at 120 gives 30. The difference is not
    // brought into 0 to 360: 10 minus 240 is stored as -230, which leaves the cosine unchanged.
    for (int phase = 0; phase < 3; ++phase) powerFactorAngle[phase] = currentAngle[phase] - voltageAngle[phase];

    DMultim row;
    row.ELM = 0;
    row.FREQ = static_cast<float>(value(codes.frequency));
    // These pointer arrays let one loop fill the separately named phase fields; their order must
    // stay A, B, C to match the arrays read above.
    float* active[3] = {&row.WA, &row.WB, &row.WC};
    float* apparent[3] = {&row.VAA, &row.VAB, &row.VAC};
    float* currents[3] = {&row.IA, &row.IB, &row.IC};
    float* voltages[3] = {&row.UA, &row.UB, &row.UC};
    float* angles[3] = {&row.PFANGA, &row.PFANGB, &row.PFANGC};
    for (int phase = 0; phase < 3; ++phase) {
        // kW and kVA, as every meter's powers are stored.
        *active[phase] = static_cast<float>(activePower(current[phase], voltage[phase], powerFactorAngle[phase]) / 1000);
        *apparent[phase] = static_cast<float>(current[phase] * voltage[phase] / 1000);
        *currents[phase] = static_cast<float>(current[phase]);
        *voltages[phase] = static_cast<float>(voltage[phase]);
        *angles[phase] = static_cast<float>(powerFactorAngle[phase]);
    }
    row.PHANGB = static_cast<float>(voltageAngle[1]);
    row.PHANGC = static_cast<float>(voltageAngle[2]);
    // Can be tested only after all lookups, the frequency included, have had their chance to raise
    // the count.
    if (found == 0) return std::nullopt;
    return row;
}

// The argument is ignored, because only present values are read. The caller owns the returned
// one-row list; nullptr means no reading.
std::list<DMultim>* ZMD_IEC::getDMultim(long) {
    // Taken before the sign-on, so the row's time precedes the readout.
    const long dt = meterClock_.meterNow();
    toLog("d_multim. Requesting data for current time", tools::MSG_INFO);
    if (!HandShakeRemoute(repeats)) return nullptr;
    // A readout that did not come is no reading: no row of zeros.
    if (!selectMode(false)) {
        sendCloseSession();
        return nullptr;
    }
    std::optional<DMultim> read = readMultim(link_.reply().data(), link_.reply().size());
    // A readout without one instantaneous value gives no row of zeros.
    if (!read) {
        toLog("d_multim. The readout holds no instantaneous value", tools::MSG_ERROR);
        sendCloseSession();
        return nullptr;
    }
    DMultim row = *read;
    row.idFiders = idFiders_;
    row.dt = static_cast<int32_t>(dt);
    auto rows = std::make_unique<std::list<DMultim>>(1, row);
    if (debugging()) {
        using tools::Converter;
        toLog("d_Multim. Inserting. IDFiders : " + Converter::ToString(row.idFiders) + " ELM : " +
                  Converter::ToString(row.ELM) + " WA : " + Converter::ToString(row.WA) + " WB : " +
                  Converter::ToString(row.WB) + " WC : " + Converter::ToString(row.WC) + " VAA : " +
                  Converter::ToString(row.VAA) + " VAB : " + Converter::ToString(row.VAB) + " VAC: " +
                  Converter::ToString(row.VAC) + " Freq : " + Converter::ToString(row.FREQ) + " IA : " +
                  Converter::ToString(row.IA) + " IB : " + Converter::ToString(row.IB) + " IC : " +
                  Converter::ToString(row.IC) + " UA : " + Converter::ToString(row.UA) + " UB : " +
                  Converter::ToString(row.UB) + " UC : " + Converter::ToString(row.UC) + " PFANGA : " +
                  Converter::ToString(row.PFANGA) + " PFANGB : " + Converter::ToString(row.PFANGB) +
                  " PFANGC : " + Converter::ToString(row.PFANGC) + " PHANGB : " + Converter::ToString(row.PHANGB) +
                  " PHANGC : " + Converter::ToString(row.PHANGC) + " DT : " + Converter::getDateTimeShortStr(row.dt),
              tools::MSG_INFO);
    }
    sendCloseSession();
    return rows.release();
}

}  // namespace protocol

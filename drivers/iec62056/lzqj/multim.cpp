#include <cmath>
#include <cstdlib>

#include "clock/clock.h"
#include "lzqj.h"
#include "readout.h"
#include "utils.h"

namespace protocol {

namespace lzqj {

namespace {

// Pi as the meter's readers have always computed the angles with.
constexpr double PI = 3.1415926535898;

// The phase angle of a power factor in degrees, passed through its six-digit
// text; nothing for a factor outside -1..1.
bool angleOf(const std::string& powerFactor, double& degrees) {
    if (powerFactor.empty()) return false;
    const double factor = std::atof(powerFactor.c_str());
    if (!(factor >= -1.0 && factor <= 1.0)) return false;
    degrees = std::atof(tools::Converter::ToString(std::acos(factor) / (PI / 180)).c_str());
    return true;
}

}  // namespace

std::optional<DMultim> readMultim(const std::string& readout) {
    static const int codes[18] = {21, 41, 61, 29, 49, 69, 31, 51, 71, 32, 52, 72, 14, 40, 51, 62, 10, 20};
    static const char* const powerFactors[3] = {"33.25", "53.25", "73.25"};
    double values[18] = {};
    int found = 0;
    for (int i = 0; i < 18; ++i) {
        const std::string name = i <= 12 ? std::to_string(codes[i]) + ".25" : "81.7." + std::to_string(codes[i]);
        const std::string text = GetValByName(readout, name);
        if (!text.empty()) {
            values[i] = std::atof(text.c_str());
            ++found;
        } else if (i >= 13 && i <= 15) {
            found += angleOf(GetValByName(readout, powerFactors[i - 13]), values[i]) ? 1 : 0;
        }
    }
    if (found == 0) return std::nullopt;
    DMultim row;
    row.ELM = 0;
    float* fields[18] = {&row.WA, &row.WB,   &row.WC,     &row.VAA,    &row.VAB,    &row.VAC,
                         &row.IA, &row.IB,   &row.IC,     &row.UA,     &row.UB,     &row.UC,
                         &row.FREQ, &row.PFANGA, &row.PFANGB, &row.PFANGC, &row.PHANGB, &row.PHANGC};
    for (int i = 0; i < 18; ++i) *fields[i] = static_cast<float>(values[i]);
    return row;
}

}  // namespace lzqj

std::list<DMultim>* Lzqj::getDMultim(long) {
    if (vers_ == lzqj::ED2500) return nullptr;
    const long dt = meterClock_.meterNow();
    toLog("d_multim. Requesting data for current time", tools::MSG_INFO);
    if (!HandShakeRemoute(repeats)) return nullptr;
    const bool answered = optionSelect('7');
    sendCloseSession();
    // A readout that did not come is no reading: no row of zeros.
    if (!answered) return nullptr;
    std::optional<DMultim> read = lzqj::readMultim(link_.replyText());
    // A readout without one instantaneous value gives no row of zeros.
    if (!read) {
        toLog("d_multim. The readout holds no instantaneous value", tools::MSG_ERROR);
        return nullptr;
    }
    DMultim row = *read;
    row.idFiders = idFiders_;
    row.dt = static_cast<int32_t>(dt);
    return new std::list<DMultim>(1, row);
}

}  // namespace protocol

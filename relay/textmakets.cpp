/*
 * Builds a text maket for one day from the data base. formMaket writes the header, then walks the
 * polling ports, their meters and the channels, asking the derived class for the fields of each
 * line, and closes with the trailer. Reads go through valueOf, and readFailed decides at the end
 * whether the text is handed over at all.
 */
#include "textmakets.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "utils.h"

namespace outprotocol {
namespace mailmakets {
namespace {

const float kNoValue = -1.0f;

// The number may fill its array with no closing zero, so the length is bounded by the array size.
std::string npText(const Schet& meter) { return std::string(meter.np, strnlen(meter.np, sizeof meter.np)); }

}  // namespace

// With 1.257 and 2 digits, units is 125 and the next digit is above 4, so units becomes 126 and
// the text 1.26. With 2.5 and 3 digits the text 2.5 is padded to 2.500.
std::string formValue(double value, int digits) {
    if (value == 0) return "0." + std::string(digits, '0');
    const double scale = std::pow(10.0, digits);
    std::string text;
    // 64-bit steps keep values of a million kWh and more exact, where 32 bits would wrap.
    if (!std::isfinite(value) || std::fabs(value * scale * 10) >= 9.0e18) {
        text = tools::Converter::ToString(value);
    } else {
        long long units = static_cast<long long>(value * scale);
        const long long next = static_cast<long long>(value * scale * 10 - static_cast<double>(units) * 10);
        if (next > 4) ++units;
        text = tools::Converter::ToString(static_cast<double>(units) / scale);
    }
    const auto point = text.find('.');
    if (point == std::string::npos) return text + "." + std::string(digits, '0');
    const int after = static_cast<int>(text.size() - point - 1);
    if (after < digits) text.append(digits - after, '0');
    return text;
}

tools::spbyte<char> TextMaket::formMaket(long day) {
    beginMaket();
    std::string text = header(day);
    const std::list<int> ports = valueOf(dbLayer->getIDPortsListForPoll(db));
    const std::string asdu = valueOf(dbLayer->getASDU(db));
    // A failed read ends the walk before the next port, as the text will be dropped anyway.
    for (auto port = ports.begin(); port != ports.end() && !readFailed; ++port) {
        for (const Schet& meter : valueOf(dbLayer->getSchet(db, *port))) {
            for (int channel = 1; channel <= kChannels; ++channel) {
                text += "(" + asdu + npText(meter) + std::to_string(channelNumber(channel)) + ")" +
                        fields(meter, channel, day) + "\n";
            }
        }
    }
    text += "==))\n";
    tools::spbyte<char> maket;
    // The buffer goes back empty, so a half-built text is not taken for a whole one.
    if (readFailed) return maket;
    maket.add_back(text.data(), static_cast<int>(text.size()));
    maket.add_back('\0');
    return maket;
}

// The local date of the day itself, whatever the zone.
std::string TextMaket::header(long day) {
    std::string description = valueOf(dbLayer->getMOXADescr(db));
    // The part in brackets is used when there is one, otherwise the whole description.
    description = bracketedPart(description).value_or(description);
    return "((//" + code + ":" + tools::Converter::getDateStr(day).substr(2, 6) + ":" + description + ":++\n";
}

std::string TextMaket::profileFields(const std::list<DGR>& rows, int slots) const {
    // Index 0 holds the day sum, so 24 slots give 25 fields and 48 give 49.
    std::vector<float> slot(slots + 1, kNoValue);
    slot[0] = 0;
    for (const DGR& row : rows) {
        // The check keeps an odd index from writing outside the vector or over the sum in slot 0.
        if (row.Ind >= 1 && row.Ind <= slots) slot[row.Ind] = row.VAL;
        slot[0] += row.VAL;
    }
    std::string text;
    // An interval without a row leaves just its colon, so later fields keep their places.
    for (float value : slot) text += ":" + (value == kNoValue ? "" : formValue(value, precision));
    return text;
}

std::string Maket30817::fields(const Schet& meter, int channel, long day) {
    return profileFields(valueOf(dbLayer->getGr60(meter.idSchet, channel, day, tools::Converter::AddDay(day), db)),
                         24);
}

std::string Maket30917::fields(const Schet& meter, int channel, long day) {
    return profileFields(valueOf(dbLayer->getGr(meter.idSchet, channel, day, tools::Converter::AddDay(day), db)),
                         48);
}

std::string Maket30818::fields(const Schet& meter, int channel, long day) {
    const std::optional<tools::DBMan::ZoneValues> zones =
        valueOf(dbLayer->GetDayBeginWithZN(meter.idSchet, channel, day, db));
    // Six colons, as many as a line with four zone values and the two empty fields after them.
    if (!zones) return "::::::";
    std::string text;
    for (int zone = 0; zone < 4; ++zone) text += ":" + formValue((*zones)[zone] / 1000, precision);
    return text + "::";
}

}  // namespace mailmakets
}  // namespace outprotocol

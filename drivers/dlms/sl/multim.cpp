/*
 * Reads a meter's momentary values into one record through the four reads listed in kReads. Each
 * decoded reply is a flat run of four-value entries; applyMultim walks them, and applyEntry finds
 * an entry's field by its logical name and sets or adjusts it with the scaled value. The reads
 * share the record, so a failure in one of them gives up the whole record.
 */
#include <cmath>

#include "clock/clock.h"
#include "readings.h"
#include "sl.h"

namespace protocol {

namespace {

constexpr std::size_t kEntry = 4;  // name, value, scaler, unit

// What an entry does to its field.
enum class Op { Set, SetThousandth, SubtractThousandth, AddThousandth };

struct Target {
    float* field = nullptr;
    Op op = Op::Set;
};

// The field of the record an entry of a read goes to, by C (phase values and
// powers) or by E (angles); no field for entries the read does not use.
Target targetOf(MultimRead read, const Bytes& name, DMultim& r) {
    int c = name[2];
    int e = name[4];
    float* current[] = {&r.IA, &r.IB, &r.IC};
    float* voltage[] = {&r.UA, &r.UB, &r.UC};
    float* active[] = {&r.WA, &r.WB, &r.WC};
    float* apparent[] = {&r.VAA, &r.VAB, &r.VAC};
    switch (read) {
        case MultimRead::Frequency:
            return {&r.FREQ, Op::Set};
        case MultimRead::PhaseValues:
            // The phases lie 20 apart in C, so 51 gives (51 - 31) / 20 = 1, the field IB.
            if (c == 31 || c == 51 || c == 71) return {current[(c - 31) / 20], Op::Set};
            if (c == 32 || c == 52 || c == 72) return {voltage[(c - 32) / 20], Op::Set};
            return {};
        case MultimRead::Powers:
            if (c == 21 || c == 41 || c == 61) return {active[(c - 21) / 20], Op::SetThousandth};
            if (c == 22 || c == 42 || c == 62) return {active[(c - 22) / 20], Op::SubtractThousandth};
            if (c == 29 || c == 49 || c == 69) return {apparent[(c - 29) / 20], Op::SetThousandth};
            if (c == 30 || c == 50 || c == 70) return {apparent[(c - 30) / 20], Op::AddThousandth};
            return {};
        case MultimRead::Angles:
            switch (e) {
                case 40: return {&r.PFANGA, Op::Set};
                case 51: return {&r.PFANGB, Op::Set};
                case 62: return {&r.PFANGC, Op::Set};
                case 10: return {&r.PHANGB, Op::Set};
                case 20: return {&r.PHANGC, Op::Set};
                default: return {};
            }
    }
    return {};
}

// 10^scaler times the value, in single precision.
std::optional<float> reading(const DlmsData& data, std::size_t p) {
    // p is the place of the entry's name; with value 2301 and scaler -1 the result is about 230.1.
    // The unit at p + 3 is not checked.
    std::optional<double> value = numberOf(data.at(p + 1));
    std::optional<int> scaler = scalerOf(data.at(p + 2));
    if (!value || !scaler) return std::nullopt;
    return static_cast<float>(SL::pow(10, *scaler)) * static_cast<float>(*value);
}

bool applyEntry(MultimRead read, const DlmsData& data, std::size_t p, DMultim& record) {
    std::optional<Bytes> name = logicalNameOf(data.at(p));
    if (!name) return false;
    Target target = targetOf(read, *name, record);
    // An unused entry passes before its value is looked at, so an unreadable value there does not
    // fail the read.
    if (!target.field) return true;
    std::optional<float> r = reading(data, p);
    if (!r) return false;
    float& field = *target.field;
    switch (target.op) {
        case Op::Set: field = *r; break;
        case Op::SetThousandth: field = *r / 1000.0f; break;
        case Op::SubtractThousandth: field = field - *r / 1000.0f; break;
        case Op::AddThousandth: field = field + *r / 1000.0f; break;
    }
    return true;
}

struct Read {
    MultimRead read;
    unsigned char classId;
    unsigned char attribute;
    const char* logicalName;
    const char* logName;
};

const Read kReads[] = {
    {MultimRead::Frequency, 3, 0, "1.1.14.7.0.255", "Frequence"},
    {MultimRead::PhaseValues, 7, 2, "1.1.98.128.4.255", "All phase voltage and ampacity values"},
    {MultimRead::Powers, 7, 2, "1.1.98.128.3.255", "All currents powers"},
    {MultimRead::Angles, 7, 2, "1.1.98.128.1.255", "Current phase angles values"},
};

}  // namespace

bool isFinite(const DMultim& r) {
    for (float v : {r.WA, r.WB, r.WC, r.VAA, r.VAB, r.VAC, r.FREQ, r.IA, r.IB, r.IC, r.UA, r.UB, r.UC, r.PFANGA,
                    r.PFANGB, r.PFANGC, r.PHANGB, r.PHANGC}) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

bool applyMultim(MultimRead read, const DlmsData& data, DMultim& record) {
    // A partial entry at the end would make applyEntry reach past the data, so the whole reply is
    // refused.
    if (data.size() % kEntry != 0) return false;
    std::size_t entries = data.size() / kEntry;
    if (read == MultimRead::Frequency) {
        // Only the last entry counts, and an empty reply fails; the other reads accept an empty
        // reply and leave the record as it was.
        return entries > 0 && applyEntry(read, data, (entries - 1) * kEntry, record);
    }
    // Backward: where one entry sets a field and another adjusts it, the
    // adjustment counts only when it stands before the setting entry.
    for (std::size_t i = entries; i-- > 0;) {
        // With C 22 at 500 standing before C 21 at 2000, 21 sets 2.0 and 22 then takes off 0.5,
        // leaving 1.5; in the opposite order 21 overwrites the subtraction and leaves 2.0.
        if (!applyEntry(read, data, i * kEntry, record)) return false;
    }
    return true;
}

std::list<DMultim>* SL::getDMultim(long) {
    return guarded<DMultim>([&]() -> std::unique_ptr<std::list<DMultim>> {
        openIfClosed();
        DMultim record;
        record.idFiders = idFiders_;
        // One stamp, on the meter's clock, is taken before the first read and stands for all four;
        // the method's argument is not used.
        record.dt = static_cast<int32_t>(meterClock_.meterNow());
        for (const Read& read : kReads) {
            toLog(std::string("Get multim measuring: ") + read.logName, tools::MSG_INFO);
            std::optional<DlmsData> data = readByOBIS(read.classId, read.attribute, read.logicalName);
            if (!data || !applyMultim(read.read, *data, record)) {
                toLog("Multim measuring. Error while processing the data", tools::MSG_ERROR);
                return nullptr;
            }
        }
        // A product too large for a float becomes infinite. Such a record is logged and dropped
        // with an empty list, while a failed read returns null.
        if (!isFinite(record)) {
            logRejected("Multim measuring", "records with a value that is not a number", 1);
            return std::make_unique<std::list<DMultim>>();
        }
        return std::make_unique<std::list<DMultim>>(1, record);
    });
}

}  // namespace protocol

/*
 * Reads the load profile, energy registers, instantaneous values and events of a meter over the
 * request and clock functions inherited from EpqsDriver. The readers send a command, check the
 * reply's length against the fixed offsets they index, scale the raw numbers and hand a
 * heap-allocated list to the caller, who owns it. On a failed read they return null, and records
 * collected so far are dropped with the unique_ptr. Profile, readings and instantaneous values
 * take their times from meterClock_, asked before the first data request; the journal takes its
 * times from the reply itself.
 */
#include "lzqm.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "bcd.h"
#include "clock/calendardays.h"
#include "clock/clock.h"
#include "powerfactor.h"
#include "utils.h"

namespace protocol {

namespace {

// A profile day of 96 quarter-hour values takes 11 + 2 * 96 = 203 bytes, which still fits this
// limit.
constexpr int kReplyMax = 250;
constexpr int kMultimReplyMax = 200;
constexpr int kRegisters = 4;
constexpr int kZones = 3;

// Load profile: commands 2..5 for registers 1..4, values from byte 9.
constexpr std::size_t kProfileOverhead = 11;
// Slots count from 1, so the first value stands at byte 9; the other two of the 11 overhead bytes
// come after the values.
constexpr std::size_t kProfileValueBase = 7;  // slot j stands at 7 + 2 j

// Current readings and today's increase.
constexpr unsigned char kCurrentCommand = 8;
constexpr unsigned char kIncreaseCommand = 6;
constexpr std::size_t kExponentAt = 8;
// Both lengths are the end of the last value read, register 4 in zone 3: 93 + 6 = 99 bytes here,
// 51 + 3 = 54 for the increase. They must change together with the offset formulas in
// getDAutoread, which indexes the replies without further checks.
constexpr std::size_t kCurrentNeeded = 24 * kRegisters - 21 + 6 * kZones + 6;
constexpr std::size_t kIncreaseNeeded = 12 * kRegisters - 6 + 3 * kZones + 3;

// Instantaneous values.
constexpr unsigned char kMultimCommand = 9;
constexpr std::size_t kCurrentExponentAt = 9;
constexpr int kActiveAt = 10, kReactiveAt = 22, kVoltageAt = 34, kCurrentAt = 46, kFrequencyAt = 58;
constexpr std::size_t kSignsAt = 61;
constexpr unsigned char kActiveSign[] = {0x80, 0x40, 0x20};
constexpr unsigned char kReactiveSign[] = {0x08, 0x04, 0x02};

// Events.
constexpr unsigned char kPowerCommand = 0x0A;
constexpr unsigned char kEventCommand = 0x0B;
constexpr std::size_t kEventsAt = 8;
constexpr int kPowerEntries = 10;
constexpr int kPhaseEntries = 5;
constexpr int kParameterEntries = 10;
// These three codes lie above 255, so they cannot collide with the one-byte codes the phase block
// delivers.
constexpr int kPowerFailure = 301;
constexpr int kPowerRestored = 300;
constexpr int kParameterChange = 302;

// Least significant byte first: 5D 2F 00 gives 0x2F5D = 12125. The caller must have made sure that
// three bytes stand at that place.
unsigned long threeBytes(const epqs::Bytes& reply, std::size_t at) {
    return reply[at] | (reply[at + 1] << 8) | (static_cast<unsigned long>(reply[at + 2]) << 16);
}

}  // namespace

// Twelve decimal digits fit a double exactly: 78 56 34 12 00 00 gives 12345678.
double Lzqm::MakeValueFromBCD_6(const unsigned char* buf, int pos) {
    return static_cast<double>(tools::bcdDigitPairsToNumber(buf + pos, 6, tools::BcdOrder::LeastSignificantFirst));
}

// Rebuilds an IEEE single, least significant byte first. The exponent's lowest bit moves to bit 7
// of the third byte, its other seven bits go to the fourth, and the sign takes the top bit: 00 00
// 00 7F becomes 00 00 80 3F, which is 1.0. Any nonzero sign makes the value negative, so callers
// can pass a masked flag bit as it is.
float Lzqm::GetFloatFromBuf(const unsigned char* buf, int pos, unsigned char sign) {
    unsigned char bytes[4] = {buf[pos], buf[pos + 1],
                              static_cast<unsigned char>((buf[pos + 2] & 0x7F) | ((buf[pos + 3] & 1) << 7)),
                              static_cast<unsigned char>((buf[pos + 3] >> 1) | (sign ? 0x80 : 0))};
    return tools::Converter::getShortFloat(bytes, 0);
}

int Lzqm::ConvertJournalCodeToUniversalCode(int code) {
    switch (code) {
        case 0: return 1;
        case 1: return 14;
        case 2: return 12;
        case 3: return 16;
        case 4: return 11;
        case 5: return 15;
        case 6: return 13;
        case 7: return 2;
        case kPowerRestored: return 1;
        case kPowerFailure: return 2;
        // A parameter change (302) has no case of its own and is stored as 255, like an unknown
        // code.
        default: return 255;
    }
}

std::list<DGR>* Lzqm::getDGr(long from) {
    // The meter numbers its days by its own date. An interval runs until it
    // has ended by the meter's clock as well, and may stay open in the meter
    // for five minutes after that.
    const long now = meterClock_.intervalsEndedBy() - 300;
    toLog("Begin requesting profile data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ") ...",
          tools::MSG_INFO);
    auto list = std::make_unique<std::list<DGR>>();
    const int days = profileDays(meterClock_.meterNow(), from);
    // Day indexes count back from the meter's current date, so the loop runs from the oldest day
    // to the newest. One failed register gives up the whole list.
    for (int day = days; day >= 0; --day) {
        const long dayStart = meterClock_.dayStart(day);
        toLog("d_gr. Requesting data on: " + tools::Converter::getDateShortStr(dayStart, "."), tools::MSG_INFO);
        for (int reg = 1; reg <= kRegisters; ++reg) {
            if (!readProfileRegister(reg, day, dayStart, from, now, *list)) return nullptr;
        }
    }
    return list.release();
}

bool Lzqm::readProfileRegister(int reg, int day, long dayStart, long from, long now, std::list<DGR>& out) {
    if (!sendRepeated(static_cast<unsigned char>(reg + 1), static_cast<unsigned char>(day), 0)) {
        char text[48];
        std::snprintf(text, sizeof text, "Error sendCommand index0=%d", day);
        writeLog(*this, text, tools::MSG_ERROR);
        return false;
    }
    const char* const noData = "d_gr. Can not receive data from meter. Requesting procedure will be terminated";
    epqs::Bytes reply;
    if (readData(readTimeout, reply, kReplyMax) < 1) {
        toLog(noData, tools::MSG_FATAL);
        return false;
    }
    // The interval length follows from the number of values: 107 bytes hold (107 - 11) / 2 = 48
    // values, two an hour, so 30 minutes each. Fewer than 24 values, or more than 60 an hour, give
    // no usable length and fail the read.
    const std::size_t count = reply.size() > kProfileOverhead ? (reply.size() - kProfileOverhead) / 2 : 0;
    const int perHour = static_cast<int>(count / 24);
    if (perHour == 0 || 60 / perHour == 0) return false;
    const int minutes = 60 / perHour;
    // The slot count comes from the rounded minutes, not from count, and can exceed it: 13 values
    // an hour would give 4 minutes and 15 slots an hour. That is why each value's place is checked
    // against the reply below.
    const int slots = (60 / minutes) * 24;
    for (int slot = 1; slot <= slots; ++slot) {
        const std::optional<long> start = tools::localClockTime(dayStart, (slot - 1L) * minutes);
        // A slot without a valid local time is passed over, but its number still counts, so later
        // values keep their places.
        if (!start) continue;
        const long t = *start;
        // An interval counts only when its end lies before now. Reaching the first open one ends
        // the day normally, not as a failure.
        if (t + minutes * 60L >= now) break;
        // An interval that starts exactly at from counts as already held. With from equal to now
        // this lower limit is switched off.
        if (from != now && t <= from) continue;
        const std::size_t at = kProfileValueBase + 2 * static_cast<std::size_t>(slot);
        if (at + 2 > reply.size()) {
            toLog(noData, tools::MSG_FATAL);
            return false;
        }
        // The raw value is in thousandths: 1500 gives 1.5.
        out.push_back(profileRecord(t, minutes, reg, tools::Converter::GetUShort(reply.data(), static_cast<int>(at)) / 1000.0));
    }
    return true;
}

std::list<DAutoread>* Lzqm::getDAutoread(long from) {
    const long now = meterClock_.meterNow();
    toLog("Begin requesting archive data...", tools::MSG_INFO);
    toLog("d_autoread. Requesting data for current time", tools::MSG_INFO);
    epqs::Bytes current;
    if (!sendRepeated(kCurrentCommand, 0, 0) || readCovering(current, kReplyMax, kCurrentNeeded) < 1) {
        toLog("d_autoread. Can not read current data!", tools::MSG_ERROR);
        return nullptr;
    }
    epqs::Bytes increase;
    // Today's increase counts from the meter's midnight: the day-begin
    // readings are that day's.
    const long dayStart = meterClock_.dayStart();
    // Day-begin readings are added only when from lies before the meter's midnight. Otherwise the
    // second request is not sent and increase stays empty, so each later use of it must stay
    // behind this flag.
    const bool before = tools::Converter::EmptyTime(from) < dayStart;
    if (before && (!sendRepeated(kIncreaseCommand, 0, 0) || readCovering(increase, kReplyMax, kIncreaseNeeded) < 1)) {
        toLog("d_autoread. Can not read energy data!", tools::MSG_ERROR);
        return nullptr;
    }
    auto list = std::make_unique<std::list<DAutoread>>();
    // Type 1 is the present reading stamped with the meter's time, type 0 the reading at its
    // midnight. Zn1 is the total, summed from the zone values as stored, not read from the meter.
    auto add = [&](int reg, int tp, const double (&zones)[kZones]) {
        DAutoread record;
        record.idFiders = feeder();
        record.DT = static_cast<int32_t>(tp == 1 ? now : dayStart);
        record.Dr = reg;
        record.Zn2 = static_cast<float>(zones[0]);
        record.Zn3 = static_cast<float>(zones[1]);
        record.Zn4 = static_cast<float>(zones[2]);
        record.Zn1 = record.Zn2 + record.Zn3 + record.Zn4;
        record.tp = tp;
        list->push_back(record);
    };
    // The exponent byte is signed: FF means 10 to the power -1, so the cast must come before the
    // conversion to double.
    const double scale = pow(10, static_cast<signed char>(current[kExponentAt]));
    const double increaseScale = before ? pow(10, static_cast<signed char>(increase[kExponentAt])) : 0;
    double present[kRegisters][kZones] = {}, dayBegin[kRegisters][kZones] = {};
    for (int reg = 1; reg <= kRegisters; ++reg) {
        for (int zone = 1; zone <= kZones; ++zone) {
            // Registers stand 24 bytes apart and zones 6, the first at byte 9. With scale 1, the
            // digits 1500250 give 1500.25.
            present[reg - 1][zone - 1] = MakeValueFromBCD_6(current.data(), 24 * reg - 21 + 6 * zone) / 1000 * scale;
            if (!before) continue;
            const double grown = threeBytes(increase, 12 * reg - 6 + 3 * zone) / 1000.0 * increaseScale;
            // The midnight reading is the present one less today's growth: 1500.25 - 12.125 =
            // 1488.125. The limit at 0 keeps a growth larger than the reading from giving a
            // negative register.
            dayBegin[reg - 1][zone - 1] = std::max(0.0, present[reg - 1][zone - 1] - grown);
        }
        add(reg, 1, present[reg - 1]);
    }
    // The midnight records follow after all present ones, which the loop above has already added.
    for (int reg = 1; before && reg <= kRegisters; ++reg) add(reg, 0, dayBegin[reg - 1]);
    return list.release();
}

// Returns one record of the present moment; the start time passed in plays no part. The length
// asked for reaches the sign byte at 61, the last one read, so the fixed offsets below stay inside
// the reply.
std::list<DMultim>* Lzqm::getDMultim(long) {
    toLog("d_multim. Requesting data for current time", tools::MSG_INFO);
    const long t = meterClock_.meterNow();
    epqs::Bytes reply;
    if (!sendRepeated(kMultimCommand, 0, 0) || readCovering(reply, kMultimReplyMax, kSignsAt + 1) < 1) {
        toLog("d_miltim. Can not read data! Requesting procedure will be terminated", tools::MSG_FATAL);
        return nullptr;
    }
    // Voltage and current have separate exponents, in bytes 8 and 9. Power is scaled by both,
    // being their product.
    const double kU = pow(10, static_cast<signed char>(reply[kExponentAt]));
    const double kI = pow(10, static_cast<signed char>(reply[kCurrentExponentAt]));
    const unsigned char signs = reply[kSignsAt];
    double p[3], s[3], u[3], i[3];
    float angle[3];
    for (int phase = 0; phase < 3; ++phase) {
        // The floats carry no sign; it comes from the shared flag byte. Flags 88 make active and
        // reactive power of the first phase negative and leave the other phases positive.
        p[phase] = GetFloatFromBuf(reply.data(), kActiveAt + 4 * phase, signs & kActiveSign[phase]) * kU * kI;
        const double q = GetFloatFromBuf(reply.data(), kReactiveAt + 4 * phase, signs & kReactiveSign[phase]) * kU * kI;
        // Apparent power comes from the two power components and is therefore not negative,
        // whatever their signs.
        s[phase] = std::sqrt(p[phase] * p[phase] + q * q);
        u[phase] = GetFloatFromBuf(reply.data(), kVoltageAt + 4 * phase, 0) * kU;
        i[phase] = GetFloatFromBuf(reply.data(), kCurrentAt + 4 * phase, 0) * kI;
        // The meter's active power in kW against the apparent power of its voltage and current.
        angle[phase] = tools::powerAngle(p[phase] * 1000, u[phase] * i[phase], tools::BeyondUnity::NoAngle);
    }
    DMultim record;
    record.idFiders = feeder();
    record.dt = static_cast<int32_t>(t);
    record.WA = static_cast<float>(p[0]);
    record.WB = static_cast<float>(p[1]);
    record.WC = static_cast<float>(p[2]);
    record.VAA = static_cast<float>(s[0]);
    record.VAB = static_cast<float>(s[1]);
    record.VAC = static_cast<float>(s[2]);
    // Frequency is in hundredths: 5000 gives 50.0.
    record.FREQ = static_cast<float>(tools::Converter::GetInt16(reply.data(), kFrequencyAt) / 100.0);
    record.IA = static_cast<float>(i[0]);
    record.IB = static_cast<float>(i[1]);
    record.IC = static_cast<float>(i[2]);
    record.UA = static_cast<float>(u[0]);
    record.UB = static_cast<float>(u[1]);
    record.UC = static_cast<float>(u[2]);
    record.PFANGA = angle[0];
    record.PFANGB = angle[1];
    record.PFANGC = angle[2];
    return new std::list<DMultim>{record};
}

bool Lzqm::readEventBlock(unsigned char command, unsigned char p1, std::size_t needed, const char* noData,
                          epqs::Bytes& reply) {
    // A request that could not be sent counts as nothing received and gets the noData message.
    // Only -2 from the read is reported as a timeout; both end in false.
    const int received = sendRepeated(command, p1, 0) ? readCovering(reply, kReplyMax, static_cast<int>(needed)) : 0;
    if (received == -2) {
        toLog("Read timeout", tools::MSG_FATAL);
        return false;
    }
    if (received < 1) {
        toLog(noData, command == kPowerCommand ? tools::MSG_FATAL : tools::MSG_ERROR);
        return false;
    }
    return true;
}

std::list<DJournal>* Lzqm::getDJournal(long from) {
    auto list = std::make_unique<std::list<DJournal>>();
    toLog("d_jurnal. Requesting data", tools::MSG_INFO);
    // A zero time adds no record, and neither does an event at or before from, which the host
    // already has. The code is translated here, so callers pass the meter's code or one of the
    // 300s.
    auto add = [&](long t, int code) {
        if (t == 0 || t <= from) return;
        DJournal record;
        record.idFiders = feeder();
        record.dt = static_cast<int32_t>(t);
        record.IDSOB = ConvertJournalCodeToUniversalCode(code);
        list->push_back(record);
    };
    // One block lost loses all three: the host would otherwise move past the lost events.
    epqs::Bytes reply;
    if (!readEventBlock(kPowerCommand, 0, kEventsAt + 4 * (kPowerEntries + 1),
                        "d_jurnal. Данные массива отключений сети не получены!", reply)) {
        return nullptr;
    }
    for (int entry = 1; entry <= kPowerEntries; ++entry) {
        const long failed = packedTime(reply, 4 * entry + 4);
        add(failed, kPowerFailure);
        // Power returns after it failed, of a repeated hour in its second showing if need be.
        add(packedTime(reply, 4 * entry + 8, tools::ClockTimeEvidence::notBefore(failed)), kPowerRestored);
    }
    if (!readEventBlock(kEventCommand, 0, kEventsAt + 5 * kPhaseEntries,
                        "d_jurnal. Данные массива изменения фаз не получены!", reply)) {
        return nullptr;
    }
    // Each entry is a four-byte packed time and a code byte, so the five entries start at bytes 8,
    // 13, 18, 23 and 28.
    for (int entry = 0; entry < kPhaseEntries; ++entry) {
        const std::size_t at = kEventsAt + 5 * static_cast<std::size_t>(entry);
        add(packedTime(reply, at), reply[at + 4]);
    }
    if (!readEventBlock(kEventCommand, 1, kEventsAt + 4 * kParameterEntries,
                        "d_jurnal. Данные массива параметризаций не получены!", reply)) {
        return nullptr;
    }
    // This block, chosen by parameter 1 of the same command, holds times alone, so the code is
    // supplied here.
    for (int entry = 0; entry < kParameterEntries; ++entry) add(packedTime(reply, kEventsAt + 4 * entry), kParameterChange);
    return list.release();
}

}  // namespace protocol

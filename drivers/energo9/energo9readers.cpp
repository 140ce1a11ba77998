// The four readers of the Energo9 driver: profile and journal walk the
// meter's rings newest first, billing and network values read fixed layouts.

#include <array>
#include <cmath>
#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "energo9.h"
#include "utils.h"

namespace protocol {

namespace {

using ks::decodeValue;

// The journal ring has a fixed size, while the profile ring's size is the count given in the
// archive header.
constexpr int kJournalSlots = 50;

// What differs between the generations when the archives are walked: the field numbers given to
// readField, and the encodings given to decodeValue and decodeDate. The byte offsets inside a
// record differ as well and are written out in the readers.
struct Generation {
    unsigned char header, profile, journal;
    ks::TypeData counter, date, energy;
};
// An older meter sends counters and dates high byte first and energy in three bytes; a newer one
// sends them low byte first and energy in four. That is why the profile offsets step by 3 in one
// layout and by 4 in the other.
constexpr Generation kOlder{10, 0x19, 0x0C, ks::E9_UINT, ks::E9_ULONGDt, ks::E9_SFloat};
constexpr Generation kNewer{11, 0x0E, 0x0D, ks::E9_UINT_36, ks::E9_ULONGDt_36, ks::E9_SFloat_36};

std::tm localFields(long t) {
    std::time_t time = t;
    std::tm fields{};
    localtime_r(&time, &fields);
    return fields;
}

// Channels 3 and 4 of the load profile are each made of two stored values; this adds such a pair.
double sum(const ks::Bytes& d, ks::TypeData type, int a, int b) { return decodeValue(d, type, a) + decodeValue(d, type, b); }

}  // namespace

// The common frame of the four getters. The list stays owned here until the body has finished, so
// an exception part-way frees the records already gathered and the host gets null, not a partial
// list. On success release hands the list to the caller, who must delete it. The definition is
// visible in this source file alone, so the getters that use it have to stay here.
template <class Record, class Body>
std::list<Record>* Energo9::guarded(const char* failure, Body body) {
    if (!opened_) return nullptr;
    try {
        auto list = std::make_unique<std::list<Record>>();
        body(*list);
        return list.release();
    } catch (const std::exception&) {
        toLog(failure, tools::MSG_ERROR);
        return nullptr;
    }
}

Energo9::ArchiveHeader Energo9::readArchiveHeader() {
    const Generation& g = newer() ? kNewer : kOlder;
    Bytes d = readField(g.header, 0);
    if (d.size() < 6) throw ks::KsError("Wrong length!");
    // Two single bytes describe the journal, then two 2-byte counters describe the profile in the
    // generation's byte order: an older meter's 01 2C is 300.
    return {d[0], d[1], static_cast<int>(decodeValue(d, g.counter, 2)), static_cast<int>(decodeValue(d, g.counter, 4))};
}

// ---- load profile -------------------------------------------------------------

std::list<DGR>* Energo9::getDGr(long from) {
    toLog("Begin requesting profile data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ") ...",
          tools::MSG_INFO);
    // The upper limit for interval starts comes from the meter's clock, not the host's, because
    // the stamps in the ring are the meter's own.
    long now = meterClock_.intervalsEndedBy();
    return guarded<DGR>("Ошибка чтения графика нагрузки", [&](std::list<DGR>& out) { readProfile(from, now, out); });
}

void Energo9::readProfile(long from, long now, std::list<DGR>& out) {
    if (now - from < meterInterval_) return;
    const Generation& g = newer() ? kNewer : kOlder;
    long wanted = (now - from) / meterInterval_ + 5;
    ArchiveHeader header = readArchiveHeader();
    // An empty ring is a completed read: the list stays empty and the host does not get null. It
    // also keeps the slot arithmetic below from starting at -1.
    if (header.profileCount <= 0) return;
    long n = std::min<long>(wanted, header.profileCount);
    // profileNext is the slot to be written next, so the newest record is the one before it. With
    // 48 slots, next 10 starts the walk at 9 and next 0 wraps to 47.
    int slot = header.profileNext == 0 ? header.profileCount - 1 : header.profileNext - 1;
    // Newest first: no end is after the meter's clock, and each comes before
    // the end read before it, so a stamp that does not go back is an hour's
    // first showing.
    long latest = meterClock_.meterNow();
    for (long i = 0; i < n - 1; ++i) {
        Bytes d = readField(g.profile, slot);
        const long end = ks::decodeDate(d, g.date, 0, tools::ClockTimeEvidence::notAfter(latest));
        latest = end - 1;
        // A record is stamped with the end of its interval, and the host's DT is the start: with
        // 30 minutes, a stamp of 12:30 gives 12:00.
        long t = end - meterInterval_ * 60L;
        // A record starting after the limit is passed over, but the walk goes on to the older
        // slots behind it.
        if (t <= now) {
            std::array<double, 4> values{};
            if (newer()) {
                // Offsets count from the start of the field's data, where the date comes first. A
                // field too short for any of them makes decodeValue throw, which fails the whole
                // read.
                values = {decodeValue(d, g.energy, 0x4C), decodeValue(d, g.energy, 0x50),
                          sum(d, g.energy, 0x54, 0x58), sum(d, g.energy, 0x5C, 0x60)};
            } else {
                values = {decodeValue(d, g.energy, 4), decodeValue(d, g.energy, 7), sum(d, g.energy, 10, 13),
                          sum(d, g.energy, 16, 19)};
            }
            std::tm start = localFields(t);
            for (int c = 0; c < 4; ++c) {
                DGR r;
                r.idFiders = idFiders_;
                r.DT = static_cast<int32_t>(t);
                // The number of the interval within the local day, from 1: a start at 12:30 with
                // 30 minutes is 750 / 30 + 1 = 26. In the hour that autumn repeats, two intervals
                // get the same Ind and differ in DT.
                r.Ind = (start.tm_hour * 60 + start.tm_min) / meterInterval_ + 1;
                r.Dr = c + 1;
                // The stored value times 0.001: 1500 becomes 1.5.
                r.VAL = static_cast<float>(values[c] * energyScale_);
                r.rcode = 100;
                toLog("d_gr. Inserting. IDFiders : " + std::to_string(r.idFiders) + " Ind : " + std::to_string(r.Ind) +
                          " Dr : " + std::to_string(r.Dr) + " Val : " + tools::Converter::ToString(r.VAL) +
                          " DT: " + tools::Converter::getDateTimeShortStr(t),
                      tools::MSG_DEBUG);
                out.push_back(r);
            }
        }
        slot = slot == 0 ? header.profileCount - 1 : slot - 1;
        // Tested after the records are added, so the interval that starts at or before from is
        // still in the list and is the last one. The journal tests before adding.
        if (t <= from) break;
    }
}

// ---- billing readings -----------------------------------------------------------

std::list<DAutoread>* Energo9::getDAutoread(long from) {
    toLog("Begin requesting archive data...", tools::MSG_INFO);
    return guarded<DAutoread>("Ошибка чтения архивных данных",
                              [&](std::list<DAutoread>& out) { readRegisters(from, out); });
}

// Builds up to five sets of readings from the running registers. The meter gives the present value
// and the amounts of this month, the previous month, today and yesterday; a past reading is the
// present one less the amounts taken since.
void Energo9::readRegisters(long from, std::list<DAutoread>& out) {
    const long now = meterClock_.meterNow();
    // rows[row][channel k][zone]: zone 0 the total, 1..3 the tariffs.
    double rows[5][6][4] = {};
    for (int tariff = 1; tariff <= 3; ++tariff) {
        Bytes month = readField(4, tariff - 1);
        // A newer meter keeps the running values in a field of their own; an older one has them in
        // the same field as the amounts, so no second request is made.
        Bytes current = newer() ? readField(5, tariff - 1) : month;
        for (int k = 0; k < 6; ++k) {
            double a, b, c, d, e;
            if (newer()) {
                // The running field holds one 8-byte value for each k, hence the step of 8; the
                // amounts stand four together, hence 32.
                a = decodeValue(current, ks::E9_LnDoubl_36, 4 + 8 * k);
                b = decodeValue(month, ks::E9_LnDoubl_36, 4 + 32 * k);
                c = decodeValue(month, ks::E9_LnDoubl_36, 12 + 32 * k);
                d = decodeValue(month, ks::E9_LnDoubl_36, 20 + 32 * k);
                e = decodeValue(month, ks::E9_LnDoubl_36, 28 + 32 * k);
            } else {
                // Five 7-byte values stand together for each k, the running one first, hence the
                // step of 35.
                a = decodeValue(month, ks::E9_BCD, 4 + 35 * k);
                b = decodeValue(month, ks::E9_BCD, 11 + 35 * k);
                c = decodeValue(month, ks::E9_BCD, 18 + 35 * k);
                d = decodeValue(month, ks::E9_BCD, 25 + 35 * k);
                e = decodeValue(month, ks::E9_BCD, 32 + 35 * k);
            }
            // Here b is this month's amount, c the previous month's, d today's and e yesterday's.
            // With a = 1000, b = 50, c = 200, d = 4 and e = 10 the row is 1000, 996, 950, 986,
            // 750: now, day start, month start, yesterday's start, previous month's start.
            const double row[5] = {a, a - d, a - b, a - d - e, a - b - c};
            for (int r = 0; r < 5; ++r) {
                rows[r][k][tariff] = row[r];
                rows[r][k][0] += row[r];
            }
        }
    }
    // The meter takes its day and month readings at its own midnight.
    const long dayStart = meterClock_.dayStart();
    // The first of the month is found from the meter's day start, so the month too is the one the
    // meter is in.
    std::tm first = localFields(dayStart);
    first.tm_mday = 1;
    first.tm_hour = first.tm_min = first.tm_sec = 0;
    long monthStart = tools::localMomentOf(first);
    long yesterdayStart = meterClock_.dayStart(1);
    long previousMonthStart = AddMonths(monthStart, -1);
    struct Kind { long dt; int tp; bool wanted; };
    // The order must match the five values of row above, as both are indexed by r. The present
    // reading is given at every call with tp 1; a past one has tp 0 and is given only when from
    // lies before its date.
    const Kind kinds[5] = {{now, 1, true},
                           {dayStart, 0, from < dayStart},
                           {monthStart, 0, from < monthStart},
                           {yesterdayStart, 0, from < yesterdayStart},
                           {previousMonthStart, 0, from < previousMonthStart}};
    for (int dr = 1; dr <= 4; ++dr) {
        for (int r = 0; r < 5; ++r) {
            if (!kinds[r].wanted) continue;
            auto zone = [&](int z) {
                // Dr 1 and 2 take channels 0 and 1 as they are; Dr 3 adds channels 2 and 3, and Dr
                // 4 adds 4 and 5.
                double v = dr <= 2 ? rows[r][dr - 1][z] : rows[r][2 * dr - 4][z] + rows[r][2 * dr - 3][z];
                return static_cast<float>(v * energyScale_);
            };
            DAutoread record;
            record.idFiders = idFiders_;
            record.DT = static_cast<int32_t>(kinds[r].dt);
            record.Dr = dr;
            // Zn1 is the sum over the tariffs, Zn2 to Zn4 are tariffs 1 to 3.
            record.Zn1 = zone(0);
            record.Zn2 = zone(1);
            record.Zn3 = zone(2);
            record.Zn4 = zone(3);
            record.tp = kinds[r].tp;
            logAutoread(record);
            out.push_back(record);
        }
    }
}

void Energo9::logAutoread(const DAutoread& r) {
    using C = tools::Converter;
    toLog("d_Autoread. Inserting. IDFiders : " + std::to_string(r.idFiders) + " tp : " + std::to_string(r.tp) +
              " Dr : " + std::to_string(r.Dr) + " Zn1 : " + C::ToString(r.Zn1) + " Zn2 : " + C::ToString(r.Zn2) +
              " Zn3 : " + C::ToString(r.Zn3) + " Zn4 : " + C::ToString(r.Zn4) +
              " DT: " + C::getDateTimeShortStr(r.DT),
          tools::MSG_DEBUG);
}

// ---- instantaneous values ---------------------------------------------------------

std::list<DMultim>* Energo9::getDMultim(long) {
    toLog("d_multim. Requesting data for current time", tools::MSG_INFO);
    return guarded<DMultim>("Ошибка чтения параметров электросети",
                            [&](std::list<DMultim>& out) { out.push_back(readNetwork()); });
}

DMultim Energo9::readNetwork() {
    // This request is sent unmasked, though the reply is unmasked with the key like any other.
    Bytes d = request(0x0D, {}, false);
    DMultim m;
    m.idFiders = idFiders_;
    m.dt = static_cast<int32_t>(meterClock_.meterNow());
    m.ELM = 0;
    auto value = [&](ks::TypeData type, int pos) { return decodeValue(d, type, pos); };
    if (newer()) {
        // The pointers let one loop fill the fields of the three phases. Each quantity is a block
        // of three 8-byte values, so the blocks start 0x18 apart.
        float* w[3] = {&m.WA, &m.WB, &m.WC};
        float* va[3] = {&m.VAA, &m.VAB, &m.VAC};
        float* u[3] = {&m.UA, &m.UB, &m.UC};
        float* i[3] = {&m.IA, &m.IB, &m.IC};
        float* pf[3] = {&m.PFANGA, &m.PFANGB, &m.PFANGC};
        double freqSum = 0;
        int freqCount = 0;
        for (int p = 0; p < 3; ++p) {
            double active = value(ks::E9_LnDoubl_36, 8 * p) / 1000;
            // Apparent power is worked out from the other two: 3000 active and 4000 reactive
            // become 3 and 4, which gives 5.
            double reactive = value(ks::E9_LnDoubl_36, 0x18 + 8 * p) / 1000;
            *w[p] = static_cast<float>(active);
            *va[p] = static_cast<float>(tools::Converter::round(std::sqrt(active * active + reactive * reactive), 5));
            *u[p] = static_cast<float>(value(ks::E9_LnDoubl_36, 0x30 + 8 * p));
            *i[p] = static_cast<float>(value(ks::E9_LnDoubl_36, 0x48 + 8 * p));
            double f = value(ks::E9_UINT_36, 0x60 + 2 * p);
            // A phase that reports zero is left out of the average: 5000, 5002 and 0 give 5001,
            // that is 50.01. With three zeros FREQ is 0.
            if (f != 0) {
                freqSum += f;
                ++freqCount;
            }
            *pf[p] = static_cast<float>(value(ks::E9_UINT_36, 0x66 + 2 * p) / 100);
        }
        m.FREQ = freqCount ? static_cast<float>(freqSum / freqCount / 100) : 0.0f;
    } else {
        // The length of the reply tells the two older layouts apart, and the range byte and
        // frequency move with it. at throws when the reply ends before the range byte, so a short
        // reply fails the read.
        bool threePhase = d.size() > 36;
        int rangeByte = d.at(threePhase ? 0x20 : 0x18);
        double divisor = rangeByte <= 1 ? 32 : rangeByte == 2 ? 1024 : rangeByte;
        // Voltage and current come as squares of scaled values: 1398760000 has the root 37400, and
        // 37400 / 170 is 220.
        auto volts = [&](int pos) { return std::sqrt(value(ks::E9_ULONG_BIT, pos)) / 170; };
        // With range byte 1 the divisor is 32, so a raw 25600 has the root 160 and gives 160 *
        // 1.004 / 32 = 5.02.
        auto amps = [&](int pos) { return std::sqrt(value(ks::E9_ULONG_BIT, pos)) * 1.004 / divisor; };
        auto apparent = [](double u, double i) { return static_cast<float>(tools::Converter::round(u * i / 1000, 5)); };
        double ua = volts(0x08), ia = amps(0x0C);
        m.UA = static_cast<float>(ua);
        m.IA = static_cast<float>(ia);
        m.VAA = apparent(ua, ia);
        if (threePhase) {
            double ub = volts(0x10), ib = amps(0x14), uc = volts(0x18), ic = amps(0x1C);
            m.UB = static_cast<float>(ub);
            m.IB = static_cast<float>(ib);
            m.VAB = apparent(ub, ib);
            m.UC = static_cast<float>(uc);
            m.IC = static_cast<float>(ic);
            m.VAC = apparent(uc, ic);
            m.FREQ = static_cast<float>(value(ks::E9_UINT_BIT, 0x21) / 10);
        } else {
            // The short layout holds two pairs, and the second is stored as phase C; UB, IB and
            // VAB are not filled here.
            double uc = volts(0x10), ic = amps(0x14);
            m.UC = static_cast<float>(uc);
            m.IC = static_cast<float>(ic);
            m.VAC = apparent(uc, ic);
            m.FREQ = static_cast<float>(value(ks::E9_UINT_BIT, 0x19) / 10);
        }
    }
    using C = tools::Converter;
    toLog("d_Multim. Inserting. IDFiders : " + std::to_string(m.idFiders) + " ELM : " + std::to_string(m.ELM) +
              " WA : " + C::ToString(m.WA) + " WB : " + C::ToString(m.WB) + " WC : " + C::ToString(m.WC) +
              " VAA : " + C::ToString(m.VAA) + " VAB : " + C::ToString(m.VAB) + " VAC: " + C::ToString(m.VAC) +
              " Freq : " + C::ToString(m.FREQ) + " IA : " + C::ToString(m.IA) + " IB : " + C::ToString(m.IB) +
              " IC : " + C::ToString(m.IC) + " UA : " + C::ToString(m.UA) + " UB : " + C::ToString(m.UB) +
              " UC : " + C::ToString(m.UC) + " PFANGA : " + C::ToString(m.PFANGA) + " PFANGB : " +
              C::ToString(m.PFANGB) + " PFANGC : " + C::ToString(m.PFANGC) + " PHANGB : " + C::ToString(m.PHANGB) +
              " PHANGC : " + C::ToString(m.PHANGC) + " DT : " + C::getDateTimeShortStr(m.dt),
          tools::MSG_DEBUG);
    return m;
}

// ---- events -------------------------------------------------------------------------

std::list<DJournal>* Energo9::getDJournal(long from) {
    toLog("d_jurnal. Requesting data", tools::MSG_INFO);
    return guarded<DJournal>("Ошибка при чтении журнала событий",
                             [&](std::list<DJournal>& out) { readJournal(from, out); });
}

void Energo9::readJournal(long from, std::list<DJournal>& out) {
    const Generation& g = newer() ? kNewer : kOlder;
    ArchiveHeader header = readArchiveHeader();
    // The newest event is just before the slot to be written next; with next 0 it is in slot 49.
    int slot = header.journalNext == 0 ? kJournalSlots - 1 : header.journalNext - 1;
    // Newest first, as the profile; events of the same moment may follow
    // one another.
    long t = meterClock_.meterNow();
    for (int i = 0; i < header.journalCount - 1; ++i) {
        Bytes d = readField(g.journal, slot);
        slot = slot == 0 ? kJournalSlots - 1 : slot - 1;
        t = ks::decodeDate(d, g.date, 0, tools::ClockTimeEvidence::notAfter(t));
        // An event at the very moment of from is not given again. The walk runs back in time, so
        // everything behind it is older still or of the same moment.
        if (t <= from) break;
        // The event code follows the 4-byte date, and decodeDate has checked for the date alone.
        if (d.size() < 5) throw ks::KsError("EConv:");
        DJournal event;
        event.idFiders = idFiders_;
        event.dt = static_cast<int32_t>(t);
        // The meter's code is shifted by 10 for the host: code 3 is stored as 13.
        event.IDSOB = d[4] + 10;
        toLog("d_Journal. Inserting. IDFiders : " + std::to_string(event.idFiders) + " idSob : " +
                  std::to_string(event.IDSOB) + " DT : " + tools::Converter::getDateTimeShortStr(t),
              tools::MSG_DEBUG);
        out.push_back(event);
    }
}

}  // namespace protocol

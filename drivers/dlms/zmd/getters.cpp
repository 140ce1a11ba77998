/*
 * Reads load profile, billing readings, instantaneous values and events of a ZMD meter and hands
 * each to the host as a list of records. The getters run their bodies in guardedRead: null stands
 * for a read that failed, an empty list for one that ended without records. Profile and journal
 * are fetched in windows of one date at most, and refusedDay, started with from before the read,
 * decides after each outcome whether the walk goes on; for the archive it drives the dates itself.
 * Times come from meterClock_, and softwareId_ picks the variant that the register tables and the
 * profile and journal walks depend on.
 */
#include <algorithm>
#include <cmath>
#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "readings.h"
#include "requests.h"
#include "sl.h"
#include "utils.h"
#include "walkers.h"
#include "zmd.h"

namespace protocol {

namespace {

using tools::Converter;

constexpr long kHalfHour = 1800;
constexpr std::uint16_t kCapturePeriod = 0x6288;
constexpr std::uint16_t kProfileBuffer = 0x6278;
constexpr std::uint16_t kArchiveBuffer = 0x6408;
constexpr std::uint16_t kEventLog = 0x60E8;
constexpr double kDegree = M_PI / 180.0;

bool isMidnight(long t) { return tools::localMidnightAfter(t, 0) == t; }

// A range read covers one date at most, from begin to the midnight after it
// (or now): a window the host gives up passes over its own date only.
long windowEnd(long begin, long now) { return std::min(tools::localMidnightAfter(begin, 1), now); }

std::string window(const char* what, long begin, long end) {
    return what + Converter::getDateTimeShortStr(begin) + " to: " + Converter::getDateTimeShortStr(end);
}

// The list gathered when a later part ends the read: what was read before,
// or null when nothing was.
template <class Record>
std::unique_ptr<std::list<Record>> partial(std::unique_ptr<std::list<Record>> list, bool anyRead) {
    return anyRead ? std::move(list) : nullptr;
}

}  // namespace

void ZMD::logReading(const DAutoread& r) {
    toLog("d_Autoread. Inserting. IDFiders : " + Converter::ToString(r.idFiders) + " tp : " + Converter::ToString(r.tp) +
              " Dr : " + Converter::ToString(r.Dr) + " Zn1 : " + Converter::ToString(r.Zn1) + " Zn2 : " +
              Converter::ToString(r.Zn2) + " Zn3 : " + Converter::ToString(r.Zn3) + " Zn4 : " +
              Converter::ToString(r.Zn4) + " DT: " + Converter::getDateTimeShortStr(r.DT),
          tools::MSG_DEBUG);
}

std::list<DGR>* ZMD::getDGr(long from) {
    refusedDay.startRead(from);
    return guardedRead<DGR>(*this, [&]() -> std::unique_ptr<std::list<DGR>> {
        writeLog(*this, "d_gr. Requesting data", tools::MSG_INFO);
        auto list = std::make_unique<std::list<DGR>>();
        long now = meterClock_.meterNow();
        // With from 0 the walk would start a period after now, so no window is asked for and the
        // list stays empty.
        long start = from == 0 ? now : from;
        Read read = exchange(zmd::readRequest(kCapturePeriod), false, "Reading data: no data!", tools::MSG_TRACE);
        if (read.lineFailed) return nullptr;
        // No data without a refusal is a completed read with nothing in it. A refusal goes on to
        // the check below, where the missing number ends the read with null.
        if (!read.data && !read.refusal) return list;
        const DlmsValue* first = read.data ? read.data->at(0) : nullptr;
        std::optional<long long> seconds = first ? first->integer() : std::nullopt;
        // Periods below a minute would divide by zero below.
        if (!seconds || (*seconds & 0xFFFF) < 60) {
            writeLog(*this, "d_gr. Error reading capture period!", tools::MSG_ERROR);
            return nullptr;
        }
        // The low 16 bits are seconds: 900 gives 15 minutes, and 90 gives 1, as the part minute is
        // dropped.
        const int period = static_cast<int>((*seconds & 0xFFFF) / 60);
        const zmd::Variant variant = zmd::variantOf(softwareId_);
        bool anyWindow = false;
        // Starts one period past start, so the record at from is not asked for again: from 10:00
        // with period 15 begins at 10:15. That window ends at midnight, the next begins there, and
        // the last ends at now. Since begin < now, no window is empty and begin moves on with each
        // pass.
        for (long begin = start + 60L * period; begin < now;) {
            const long day = tools::localMidnightAfter(begin, 0);
            const long end = windowEnd(begin, now);
            toLog(window("Begin requesting profile data from: ", begin, end), tools::MSG_TRACE);
            Read buffer = exchange(zmd::rangeRequest(kProfileBuffer, begin, end, zone_), true, "Reading data: no data!",
                                   tools::MSG_TRACE);
            std::list<DGR> rows;
            DayOutcome outcome = buffer.lineFailed ? DayOutcome::Failed : DayOutcome::Kept;
            if (buffer.refusal) {
                logRefusedDay("d_gr. The profile window of", day, *buffer.refusal);
                outcome = DayOutcome::Refused;
            } else if (buffer.data) {
                zmd::Skipped skipped;
                std::optional<std::vector<zmd::interval>> records =
                    zmd::LoadProfile(*buffer.data, period, meterClock_.meterNow(), &skipped);
                if (records) {
                    logRejected("d_gr", "records with an impossible date", skipped.impossibleDates);
                    logRejected("d_gr", "undated records with no dated one before them", skipped.untimed);
                    logRejected("d_gr", "records the meter marked invalid", skipped.invalid);
                    rows = zmd::profileRows(*records, begin, variant, period, idFiders_);
                } else {
                    // The meter's answer for the window holds no profile.
                    writeLog(*this, "d_gr. Error reading profile data!", tools::MSG_ERROR);
                    outcome = DayOutcome::Refused;
                }
            }
            // Stopping here drops this window and returns the earlier ones. When the walk goes on
            // after a refused window, that date adds no rows but counts as read, so the list can
            // be empty without being null.
            if (!refusedDay.goesOn(outcome, day)) return partial(std::move(list), anyWindow);
            if (outcome == DayOutcome::Kept) list->splice(list->end(), rows);
            anyWindow = true;
            begin = end;
        }
        return list;
    });
}

// Only a failed line gives false. A register without an integer gives true and adds nothing,
// because the records gather in current and join list when all four are complete.
bool ZMD::readCurrent(std::list<DAutoread>& list) {
    const zmd::BillingRegisters& registers = zmd::billingRegisters(zmd::variantOf(softwareId_));
    long now = meterClock_.meterNow();
    std::list<DAutoread> current;
    for (int dr = 0; dr < 4; ++dr) {
        float zones[4] = {};
        for (int zone = 0; zone < 4; ++zone) {
            Read read = ReadReg(registers[dr][zone]);
            if (read.lineFailed) return false;
            std::optional<long long> n = read.data && read.data->at(0) ? read.data->at(0)->integer() : std::nullopt;
            if (!n) {
                writeLog(*this, "d_autoread. Error requesting current data!", tools::MSG_ERROR);
                return true;
            }
            // Registers count ten-thousandths: 1234567 becomes 123.4567.
            zones[zone] = static_cast<float>(static_cast<double>(*n) / 10000.0);
        }
        DAutoread r;
        r.idFiders = idFiders_;
        r.DT = static_cast<int32_t>(now);
        r.Dr = dr + 1;
        r.Zn1 = zones[0];
        r.Zn2 = zones[1];
        r.Zn3 = zones[2];
        r.Zn4 = zones[3];
        r.tp = 1;
        logReading(r);
        current.push_back(r);
    }
    list.splice(list.end(), current);
    return true;
}

DayOutcome ZMD::readArchive(long from, long now, std::list<DAutoread>& list) {
    writeLog(*this, "d_autoread. Requesting archive data", tools::MSG_INFO);
    const long base = from == 0 ? now - kHalfHour : from;
    const long begin = tools::localMidnightAfter(base, 0);
    // The day-begin reading of from's own midnight is stored already.
    const long firstDay = from != 0 && begin == from ? tools::localMidnightAfter(from, 1) : begin;
    // The callback is asked for a range up to now, or for one date alone, which runs from 00:00 to
    // 23:59. Rows go straight into list, so those of earlier ranges stay when a later one fails.
    const bool whole = refusedDay.readsDates(firstDay, tools::localMidnightAfter(now, 0), [&](long day, bool alone) {
        // A date alone ends before the next midnight's reading.
        const ArchiveRange range{alone ? day : day == firstDay ? begin : day,
                                 alone ? tools::localMidnightAfter(day, 1) - 60 : now, base};
        return readArchiveRange(range, day, alone, list);
    });
    if (whole) return DayOutcome::Kept;
    return refusedDay.cutShort != 0 ? DayOutcome::Failed : DayOutcome::Refused;
}

DatesRead ZMD::readArchiveRange(const ArchiveRange& range, long day, bool alone, std::list<DAutoread>& list) {
    Read read = exchange(zmd::rangeRequest(kArchiveBuffer, range.begin, range.end, zone_), false,
                         "Reading data: no data!", tools::MSG_TRACE);
    if (read.refusal) {
        logRefusedDay(alone ? "d_autoread. The archive of" : "d_autoread. The archive from", day, *read.refusal,
                      alone);
        return {DayOutcome::Refused};
    }
    if (read.lineFailed) return {DayOutcome::Failed};
    if (!read.data) return {DayOutcome::Kept};
    std::optional<zmd::Archive> archive = zmd::walkArchive(*read.data, range.base, idFiders_);
    if (!archive) {
        writeLog(*this, "d_autoread. Error reading archive data!", tools::MSG_ERROR);
        return {DayOutcome::Failed};
    }
    // One entry of unknown format is enough to leave out all rows of the range; the outcome is
    // still Kept.
    if (archive->unknownFormat > 0) {
        writeLog(*this, "Error reading archive data: unknown format! CNT=" + std::to_string(archive->unknownFormat),
                 tools::MSG_ERROR);
        return {DayOutcome::Kept};
    }
    for (const DAutoread& r : archive->rows) {
        logReading(r);
        // Each row is logged, but only one dated exactly at a local midnight is stored: 00:00:00
        // is, 13:20 is not.
        if (isMidnight(r.DT)) list.push_back(r);
    }
    return {DayOutcome::Kept};
}

std::list<DAutoread>* ZMD::getDAutoread(long from) {
    refusedDay.startRead(from);
    return guardedRead<DAutoread>(*this, [&]() -> std::unique_ptr<std::list<DAutoread>> {
        writeLog(*this, "d_autoread. Requesting current data", tools::MSG_INFO);
        auto list = std::make_unique<std::list<DAutoread>>();
        long now = meterClock_.meterNow();
        bool current = readCurrent(*list);
        DayOutcome archive = readArchive(from, now, *list);
        // Each part is stored as it came; only when both failed is nothing read.
        return partial(std::move(list), current || archive != DayOutcome::Failed);
    });
}

// Takes two reads per quantity, the raw value and its scaler, and builds one record when all have
// come. A failed line gives null; an unusable value or a result that is not finite gives the empty
// list. The time argument is not used, as only present values are read.
std::list<DMultim>* ZMD::getDMultim(long) {
    return guardedRead<DMultim>(*this, [&]() -> std::unique_ptr<std::list<DMultim>> {
        writeLog(*this, "d_multim. Requesting data for current time", tools::MSG_INFO);
        auto list = std::make_unique<std::list<DMultim>>();
        const zmd::InstantRegisters& registers = zmd::instantRegisters(zmd::variantOf(softwareId_));
        double q[zmd::kQuantities] = {};
        for (int i = 0; i < zmd::kQuantities; ++i) {
            Read value = ReadReg(registers[i]);
            if (value.lineFailed) return nullptr;
            Read scaler = value.data ? ReadReg(zmd::scalerOf(registers[i])) : Read{};
            if (scaler.lineFailed) return nullptr;
            std::optional<long long> n = value.data && value.data->at(0) ? value.data->at(0)->integer() : std::nullopt;
            std::optional<int> s = scaler.data ? scalerOf(scaler.data->at(0)) : std::nullopt;
            if (!n || !s) {
                writeLog(*this, "d_multim. Error requesting data for current time!", tools::MSG_ERROR);
                return list;
            }
            q[i] = static_cast<double>(*n) * SL::pow(10, *s);
        }
        DMultim r;
        r.idFiders = idFiders_;
        r.dt = static_cast<int32_t>(meterClock_.meterNow());
        r.FREQ = static_cast<float>(q[zmd::FREQ]);
        r.IA = static_cast<float>(q[zmd::IA]);
        r.IB = static_cast<float>(q[zmd::IB]);
        r.IC = static_cast<float>(q[zmd::IC]);
        r.UA = static_cast<float>(q[zmd::UA]);
        r.UB = static_cast<float>(q[zmd::UB]);
        r.UC = static_cast<float>(q[zmd::UC]);
        r.PFANGA = static_cast<float>(q[zmd::ANGLE1]);
        r.PHANGB = static_cast<float>(q[zmd::ANGLE2]);
        r.PHANGC = static_cast<float>(q[zmd::ANGLE3]);
        // These two are differences: ANGLE2 125 and ANGLE4 120 give PFANGB 5, while PFANGA is
        // ANGLE1 as read. WB and WC rest on them.
        r.PFANGB = static_cast<float>(q[zmd::ANGLE2] - q[zmd::ANGLE4]);
        r.PFANGC = static_cast<float>(q[zmd::ANGLE3] - q[zmd::ANGLE5]);
        // The meter's angles are degrees.
        r.WA = static_cast<float>(std::fabs(r.IA * r.UA * std::cos(r.PFANGA * kDegree) / 1000.0));
        r.WB = static_cast<float>(std::fabs(r.IB * r.UB * std::cos(r.PFANGB * kDegree) / 1000.0));
        r.WC = static_cast<float>(std::fabs(r.IC * r.UC * std::cos(r.PFANGC * kDegree) / 1000.0));
        // The plain products, without the cosine: IA 5, UA 230 and PFANGA 60 give VAA 1.15 and WA
        // 0.575. WA, WB and WC lose their sign through fabs; these three keep theirs.
        r.VAA = static_cast<float>(r.IA * r.UA / 1000.0);
        r.VAB = static_cast<float>(r.IB * r.UB / 1000.0);
        r.VAC = static_cast<float>(r.IC * r.UC / 1000.0);
        r.ELM = 0;
        // A large scaler can lead to infinity; one such reading rejects the whole record.
        if (!isFinite(r)) {
            writeLog(*this, "d_multim. Error requesting data for current time!", tools::MSG_ERROR);
            return list;
        }
        list->push_back(r);
        return list;
    });
}

std::list<DJournal>* ZMD::getDJournal(long from) {
    refusedDay.startRead(from);
    return guardedRead<DJournal>(*this, [&]() -> std::unique_ptr<std::list<DJournal>> {
        writeLog(*this, "d_jurnal. Requesting data", tools::MSG_INFO);
        auto list = std::make_unique<std::list<DJournal>>();
        const long now = meterClock_.meterNow();
        const zmd::Variant variant = zmd::variantOf(softwareId_);
        bool anyWindow = false;
        // The second added to from leaves out events at from itself, and from 0 looks back half an
        // hour. With from equal to now, begin is past now and no window is asked for.
        for (long begin = (from == 0 ? now - kHalfHour : from) + 1; begin <= now;) {
            const long day = tools::localMidnightAfter(begin, 0);
            const long end = windowEnd(begin, now);
            toLog(window("Begin requesting jurnal data from: ", begin, end), tools::MSG_TRACE);
            Read read = exchange(zmd::rangeRequest(kEventLog, begin, end, zone_), false,
                                 "Reading data: no data (d_jurnal)!", tools::MSG_TRACE);
            // Starts as an empty list, not as nothing, so a window without data can count as Kept;
            // only walkJournal can turn it into nothing.
            std::optional<std::list<DJournal>> events = std::list<DJournal>();
            if (read.data) events = zmd::walkJournal(*read.data, begin, variant, idFiders_);
            // The meter's answer for the window holds no journal.
            if (!events) writeLog(*this, "d_jurnal. Error reading event journal!", tools::MSG_INFO);
            if (read.refusal) logRefusedDay("d_jurnal. The event window of", day, *read.refusal);
            // A failed line outranks the rest, then an unreadable journal or a refusal makes
            // Refused. From here on the name window means this outcome and hides the helper
            // window().
            const DayOutcome window = read.lineFailed                ? DayOutcome::Failed
                                      : events && !read.refusal ? DayOutcome::Kept
                                                                    : DayOutcome::Refused;
            if (!refusedDay.goesOn(window, day)) return partial(std::move(list), anyWindow);
            // An event at the next midnight is that date's: its window asks for it.
            if (window == DayOutcome::Kept) {
                for (const DJournal& e : *events) {
                    // With end at 6 March 00:00, an event at exactly that second is left to the
                    // window beginning there; taking it here too would store it twice. The last
                    // window ends at now and has no successor, so it keeps events at now.
                    if (end == now || e.dt < end) list->push_back(e);
                }
            }
            anyWindow = true;
            // Needed because the loop runs while begin <= now: with end equal to now, begin = end
            // would ask for the same moment again without end.
            if (end >= now) break;
            begin = end;
        }
        return list;
    });
}

}  // namespace protocol

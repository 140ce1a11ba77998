/*
 * Reads an EA meter: log-on, load profile, billing registers, instantaneous values and event log.
 * The profile, billing and event readers fetch a class with ReadClass, decode it through the
 * record classes and keep what is newer than the caller's last date; instantaneous values come by
 * request frames of their own, one quantity and phase at a time. Class 0 supplies the scale
 * factors and class 2 the billing set-up, so both have to be read before the values that depend on
 * them. The profile, billing and instantaneous readers return a list the caller then owns, or a
 * null pointer on failure, so an empty profile or billing list means nothing new.
 */
#include "ea.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "alpharecords.h"
#include "clock/calendardays.h"
#include "clock/clock.h"
#include "utils.h"

namespace protocol {

namespace {

// All 14 value bits set, the largest count DayRec can deliver; it marks an interval without a
// reading.
constexpr int kNoData = 0x3FFF;
constexpr int kInstrumentReply = 20;
constexpr unsigned char kNoValue = 0x0B;
constexpr unsigned char kBusy = 0x0C;
// Where class 2 holds the quantity code of each TOU block, in the order of the blocks in classes
// 11 and 12.
const int kTouCodeOffsets[4] = {53, 54, 84, 85};

// quantity and phase go into the request; target tells storeInstrument which field takes the
// answer. Targets 0 to 2 fill two fields from one reply.
struct Instrument {
    unsigned char quantity;
    unsigned char phase;
    int target;
};

const Instrument kInstruments[] = {{1, 0, 14},  {5, 0, 31},  {5, 2, 51},  {5, 4, 71}, {6, 0, 32},
                                   {6, 2, 52},  {6, 4, 72},  {4, 0, 0},   {4, 2, 1},  {4, 4, 2},
                                   {8, 0, 40},  {8, 2, 50},  {8, 4, 62},  {11, 2, 10}, {11, 4, 20}};

// The billing day of this month at 00:00, or of the last month when it is still ahead.
long billingReference(long now, int billingDay) {
    // With billing day 10, the 5th of March gives the 10th of February, and the 10th of March
    // gives that same day.
    std::time_t raw = now;
    std::tm tm{};
    localtime_r(&raw, &tm);
    if (tm.tm_mday < billingDay) tm.tm_mon -= 1;
    tm.tm_mday = billingDay;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return tools::localMomentOf(tm);
}

// The monthly billing dates after fromDay up to the newest, reference, at
// most most: months are 28 to 31 days long, so they are stepped, never
// counted as 30 days.
long billingDatesAfter(long fromDay, long reference, long most) {
    // A date equal to fromDay is already stored and does not count: from 10 January to a reference
    // of 10 March there are two, February and March.
    long count = 0;
    for (long date = reference; date > fromDay && count < most; date = AddMonths(date, -1)) ++count;
    return count;
}

// The reply holds one number in bytes 5 to 10, a second in bytes 11 to 16, and the sign of the
// first in bit 0 of byte 17. Only targets 0 to 2 use the second number.
void storeInstrument(DMultim& m, int target, const unsigned char* reply) {
    double x = arByteToNumber(reply + 5);
    bool negative = reply[17] & 1;
    double v = negative ? -x : x;
    if (target <= 2) {
        // A negative or implausibly large reading is stored as 0, not dropped.
        if (v < 0 || v > 10000000) v = 0;
        double y = arByteToNumber(reply + 11);
        if (y > 10000000) y = 0;
        // The meter gives VA and W; the columns hold kVA and kW.
        float* va[] = {&m.VAA, &m.VAB, &m.VAC};
        float* w[] = {&m.WA, &m.WB, &m.WC};
        *va[target] = static_cast<float>(v / 1000);
        *w[target] = static_cast<float>(y / 1000);
        return;
    }
    if (target == 40 || target == 50 || target == 62) {
        // The meter gives the power factor; the columns hold its angle in degrees.
        // A power factor outside -1..1 is no power factor.
        if (std::fabs(v) > 1) return;
        // A factor of 0.5 gives 60 degrees and -0.5 gives 120, so the sign survives in the angle.
        float* angles[] = {&m.PFANGA, &m.PFANGB, &m.PFANGC};
        *angles[target == 40 ? 0 : target == 50 ? 1 : 2] = static_cast<float>(std::acos(v) * 180.0 / M_PI);
        return;
    }
    switch (target) {
        case 14: m.FREQ = static_cast<float>(v); break;
        case 31: m.IA = static_cast<float>(v); break;
        case 51: m.IB = static_cast<float>(v); break;
        case 71: m.IC = static_cast<float>(v); break;
        case 32: m.UA = static_cast<float>(v); break;
        case 52: m.UB = static_cast<float>(v); break;
        case 72: m.UC = static_cast<float>(v); break;
        case 10: m.PHANGB = static_cast<float>(-v); break;
        case 20: m.PHANGC = static_cast<float>(-v); break;
        default: break;
    }
}

}  // namespace

// Codes outside 0 to 6 all become 255, so an unknown event still reaches the journal.
int ConvertJournalCodeToUniversalCode(int code) {
    static const int map[] = {1, 2, 19, 20, 50, 51, 100};
    return code >= 0 && code <= 6 ? map[code] : 255;
}

// Identification and password come first, then F2, then a read of class 0 as proof that the
// session works. Once that has succeeded, further calls return at once; if the class read fails,
// loggedOn_ is taken back so that the next call starts over.
bool EA::HandShakeRemoute(int attempts) {
    if (loggedOn_) return true;
    if (!sendIdentificationAndPassword(attempts, {0x0D})) return false;
    if (!sendF2()) return false;
    loggedOn_ = true;
    if (ReadClass(0, 0, 0).empty()) {
        log("Error reading Class 0", tools::MSG_ERROR);
        loggedOn_ = false;
    } else {
        log("Handshake procedure made successfully", tools::MSG_INFO);
    }
    return loggedOn_;
}

int EA::daysWanted(long f, long now) {
    // Without a positive depth, 30 days is set here and stays set for later calls.
    if (depth <= 0) depth = 30;
    // The dates from f's to today's, both included.
    long d = tools::localDaysBetween(f, now) + 1;
    // From the 1st to the 3rd of March d is 3. A span over 255 days is not clipped to 255 but
    // replaced by depth, and an f later than today still asks for one day.
    if (d > 255) d = depth;
    return static_cast<int>(std::max(d, 1L));
}

std::list<DGR>* EA::getDGr(long from) {
    try {
        log("Last date from db: " + tools::Converter::getDateTimeShortStr(from), tools::MSG_INFO);
        // Starting one hour before the last stored time reads the intervals of that hour again.
        long f = from - 3600;
        long now = meterClock_.intervalsEndedBy();
        log("Begin reading profile data ...", tools::MSG_INFO);
        // Five BCD bytes with six decimals: 00 00 50 00 00 is 0.5, so a count of 120 is stored as
        // 60.
        double k = BCDtoFloat(6, 4, 5, storedClass(0));
        AlphaBytes c14 = ReadClass(14, 0, 0);
        if (c14.empty()) {
            log("Error reading Class 14", tools::MSG_ERROR);
            return nullptr;
        }
        // Class 14 describes the layout of class 17 and must be read first: without interval
        // length, day record size and channel count its bytes cannot be split.
        int minutes = byteAt(c14, 4);
        int size = static_cast<int>(BinaryToInt(c14, 5, 2));
        int channels = byteAt(c14, 8);
        int days = daysWanted(f, now);
        log("getDGr DayCount = " + tools::Converter::ToString(days), tools::MSG_INFO);
        AlphaBytes c17 = ReadClass(17, days, 0);
        if (c17.empty()) {
            log("Error reading Class 17", tools::MSG_ERROR);
            return nullptr;
        }
        Class17 profile(c17, minutes, size, channels);
        auto list = std::make_unique<std::list<DGR>>();
        for (int j = 0; j < channels; ++j) {
            int dr = Get_C_Parameter(byteAt(c14, 9 + j));
            // A channel that is not stored is skipped, but it keeps its place j in every record,
            // so the index of the others does not shift.
            if (dr == 0) continue;
            // The type needs its namespace here: inside this method plain interval is a number of
            // minutes, as used below.
            for (const protocol::interval& rec : profile.records) {
                long t = rec.time;
                // Leaving the loop counts on records being in rising time order.
                if (t > now) break;
                if (t <= f) continue;
                int count = rec.values[j];
                if (count == kNoData) {
                    // A gap in the newest two intervals ends the channel, so no value behind it is
                    // returned; an older gap is merely passed over. With 30 minutes and now at
                    // 12:00, gaps from 11:00 on end it.
                    if (t >= now - 2L * interval * 60) break;
                    continue;
                }
                list->push_back(profileValue(t, dr, count * k, rec.status));
            }
        }
        return list.release();
    } catch (const std::exception&) {
        log("Error while reading profile data", tools::MSG_ERROR);
        return nullptr;
    }
}

bool EA::readBilling(int classNumber, long fromDay, std::list<DAutoread>& rows) {
    // The meter adds a ring record at its own midnight (or billing date): the
    // newest one is the meter's day, not the concentrator's.
    const long now = meterClock_.meterNow();
    const AlphaBytes& c2 = storedClass(2);
    // The top bit of this byte selects monthly billing, the other seven give the billing day: 0x8A
    // is monthly on the 10th.
    int eatrval = byteAt(c2, 52);
    bool monthly = (eatrval & 0x80) != 0;
    int billingDay = eatrval & 0x7F;
    // This is the low nibble of byte 58, used below as the number of places in the monthly ring.
    int mss = static_cast<int>((BinaryToInt(c2, 58, 2) >> 8) & 0x0F);
    if (classNumber == 12) {
        // Nothing new is a success: returning false here would make getDAutoread throw away the
        // current registers too.
        if (!monthly && tools::localDaysBetween(fromDay, now) <= 0) return true;
        if (monthly) {
            const AlphaBytes& c9 = heldOrRead(9);
            if (c9.empty()) return false;
            // Class 9 gives a date to compare with fromDay; when it is not later, the large class
            // 12 need not be fetched.
            if (DCBToDateTime(c9, 35, 3) <= fromDay) return true;
        }
    }
    int pointE = byteAt(storedClass(0), 11);
    // A register has 14 digits, pointE + 6 of them decimals, which leaves 8 - pointE before the
    // point. With pointE 2 it rolls over at 1000000.
    double maxValue = pow(10, 8 - pointE);
    long reference = monthly ? billingReference(now, billingDay) : 0;
    AlphaBytes data = ReadClass(classNumber, 0, 0);
    if (data.empty()) return false;
    int decimals = pointE + 6;
    if (classNumber == 11) {
        Class11 current(data, 0, kEaTouLayout);
        for (int b = 0; b < 4; ++b) {
            int dr = Get_C_ParameterTOU(byteAt(c2, kTouCodeOffsets[b]));
            if (dr == 0) continue;
            // Current registers carry the meter's present time and tp 1; the stored periods below
            // carry their own date and tp 0.
            rows.push_back(billingRow(idFiders_, meterClock_.meterNow(), dr, current.blocks[b], decimals, maxValue, 1));
        }
        return true;
    }
    Class12 previous(data);
    int recordCount = static_cast<int>(previous.records.size());
    int ring = monthly ? mss : 15;
    for (int b = 0; b < 4; ++b) {
        int dr = Get_C_ParameterTOU(byteAt(c2, kTouCodeOffsets[b]));
        if (dr == 0 || ring == 0) continue;
        int recCount = previous.recCount;
        if (recCount == 0 && recordCount > 1) continue;
        // A single record counts as one whatever the head says, while a zero count with several
        // records gives no rows.
        if (recordCount == 1) recCount = 1;
        if (recordCount <= previous.dayIdx) continue;
        // One record a day at the meter's midnight, or one a month at its billing date.
        long k = monthly ? billingDatesAfter(fromDay, reference, ring) : tools::localDaysBetween(fromDay, now);
        // No more readings are taken than are missing, than the meter says it has, or than the
        // ring can hold. At k 0 or below the loop does not run.
        k = std::min<long>({k, recCount, ring});
        // The date of the oldest reading wanted: k readings reach back k - 1 steps from the
        // newest.
        long date = monthly ? AddMonths(reference, static_cast<int>(-(k - 1)))
                            : meterClock_.dayStart(static_cast<int>(k - 1));
        // dayIdx is the place after the newest record. With ring 15, dayIdx 2 and k 4 the position
        // is -2, which wraps to 13, and the loop visits 13, 14, 0 and 1, oldest first.
        long position = previous.dayIdx - k;
        if (position < 0) position += ring;
        for (; k > 0 && date <= now; --k) {
            // A ring position past the records the meter sent has no reading.
            if (position >= 0 && position < recordCount) {
                rows.push_back(billingRow(idFiders_, date, dr, previous.records[position].blocks[b], decimals,
                                          maxValue, 0));
            }
            // Date and position must move together even when no row was added, or later readings
            // would get the wrong day. Stepping by calendar keeps midnight right on days of 23 or
            // 25 hours.
            date = monthly ? AddMonths(date, 1) : tools::localMidnightAfter(date, 1);
            if (++position >= ring) position = 0;
        }
    }
    return true;
}

std::list<DAutoread>* EA::getDAutoread(long from) {
    try {
        log("Begin reading commercial data (lastdate=" + tools::Converter::getDateShortStr(from) + ")",
            tools::MSG_INFO);
        long fromDay = tools::Converter::EmptyTime(from);
        // Has to come before readBilling, which takes the billing set-up from the stored class 2.
        if (ReadClass(2, 0, 0).empty()) return nullptr;
        auto rows = std::make_unique<std::list<DAutoread>>();
        // Either both classes are read or no rows are returned; the unique_ptr frees those already
        // gathered.
        if (!readBilling(12, fromDay, *rows) || !readBilling(11, fromDay, *rows)) return nullptr;
        log("Commercial data has been read successfully", tools::MSG_INFO);
        return rows.release();
    } catch (const std::exception&) {
        log("Error while reading commercial data", tools::MSG_ERROR);
        return nullptr;
    }
}

// False means this quantity has no value and the caller goes on to the next one; a damaged reply
// throws instead, which ends the whole reading.
bool EA::readInstrument(unsigned char quantity, unsigned char phase, unsigned char reply[kInstrumentReply]) {
    // A meter that keeps asking for a repeat gets as many tries as the log-on.
    for (int attempt = 0; attempt < repeats; ++attempt) {
        sendFrame(instrumentationRequest(quantity, phase), sendPause);
        // The third byte holds the status, and only status 0 is followed by a read of the other 17
        // bytes.
        int got = readData(readTimeout, reply, 3, kAlphaStart);
        if (got < 3) return false;
        unsigned char status = reply[2];
        if (status == 0) {
            int more = readData(readTimeout, reply + 3, kInstrumentReply - 3);
            if (more != kInstrumentReply - 3 || !CheckCRCABB(reply, kInstrumentReply)) {
                throw std::runtime_error("Wrong CRC");
            }
            return true;
        }
        if (status == kNoValue) return false;
        // Any other status, busy or not, leads to the same request being sent again until repeats
        // is used up.
        if (status == kBusy) tools::sleepMs(1);
    }
    return false;
}

std::list<DMultim>* EA::getDMultim(long) {
    log("Reading multim measuring ...", tools::MSG_INFO);
    try {
        HandShakeRemoute(repeats);
        if (!loggedOn_) return nullptr;
        DMultim m;
        m.idFiders = idFiders_;
        m.dt = static_cast<int32_t>(meterClock_.meterNow());
        m.ELM = 0;
        int answered = 0;
        for (const Instrument& item : kInstruments) {
            unsigned char reply[kInstrumentReply] = {};
            try {
                // A quantity without a value leaves its field as it was and does not count as
                // answered.
                if (!readInstrument(item.quantity, item.phase, reply)) continue;
                storeInstrument(m, item.target, reply);
                ++answered;
            } catch (const std::runtime_error&) {
                log("Error while reading multim measuring. Reason: Wrong CRC", tools::MSG_ERROR);
                return nullptr;
            }
        }
        // A meter that gave no value at all gave no record: never a row of zeros.
        if (answered == 0) {
            log("Error while reading multim measuring. Reason: no value", tools::MSG_ERROR);
            return nullptr;
        }
        auto list = std::make_unique<std::list<DMultim>>();
        list->push_back(m);
        log("Multim measuring has been read successfully", tools::MSG_INFO);
        return list.release();
    } catch (const std::exception& e) {
        log(std::string("Error while reading multim measuring. Reason: ") + e.what(), tools::MSG_ERROR);
        return nullptr;
    }
}

std::list<DJournal>* EA::getDJournal(long from) {
    return readJournal([this, from](std::list<DJournal>& list) {
        AlphaBytes c16 = ReadClass(16, 0, 0);
        if (c16.empty()) return false;
        // The temporary Class16 lives until the loop ends because the range is its own member; a
        // function returning a reference to records would not extend its life in the same way.
        for (const eventrec& e : Class16(c16).records) {
            // An event without a time cannot be placed.
            if (e.time != 0 && e.time > from) list.push_back(event(e.time, ConvertJournalCodeToUniversalCode(e.code)));
        }
        return true;
    });
}

}  // namespace protocol

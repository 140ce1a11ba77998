/*
 * Reads numbered data classes from a meter and turns them into lists of load-profile values,
 * billing readings and events. HandShakeRemoute logs on once and empties the held classes first,
 * so the readers fetch the classes they decode before using storedClass. The lists pass to the
 * caller; from the profile and billing readers null means failure, while an empty list is a
 * success without rows.
 */
#include "a.h"

#include <cmath>
#include <ctime>
#include <memory>

#include "alpharecords.h"
#include "clock/calendardays.h"
#include "clock/clock.h"
#include "utils.h"

namespace protocol {

namespace {

// Offset in class 14 of the channel type bytes, one for each of the four slots, 19 to 22; a zero
// byte is a slot not counted as a channel.
constexpr int kChannelTypes = 19;
constexpr int kMaxChannels = 4;

// Where an event's time lies: its class, the offset of its six bytes there, and the code given to
// the journal row.
struct EventSource {
    int classNumber;
    int offset;
    int idsob;
};

const EventSource kEvents[] = {{16, 0, 1},   {16, 6, 2},   {16, 12, 1}, {16, 18, 2},
                               {15, 0, 19},  {15, 44, 19}, {15, 6, 20}, {15, 50, 20}};

}  // namespace

// The bytes of profile to ask for, two per channel and whole interval: 9000 s at 30 minutes with 2
// channels give n 5, words 10 and result 20. -1 means nothing to read; 0 means more than wordLimit
// or 32767 bytes, and goes to ReadClass as it is.
int GetLengthLoadProfile(long now, long from, int minutes, int channels, int wordLimit) {
    if (minutes <= 0) return -1;
    long n = (now - from) / (static_cast<long>(minutes) * 60);
    long words = static_cast<long>(channels) * n;
    if (words > wordLimit) return 0;
    if (words <= 0) return -1;
    long bytes = 2 * words;
    return bytes > 0x7FFF ? 0 : static_cast<int>(bytes);
}

bool Alpha::HandShakeRemoute(int attempts) {
    if (loggedOn_) return true;
    CleanClasses();
    if (!sendIdentificationAndPassword(attempts, {})) return false;
    loggedOn_ = true;
    log("Handshake procedure made successfully", tools::MSG_INFO);
    if (!sendF2()) log("Error timeout write", tools::MSG_ERROR);
    return loggedOn_;
}

std::list<DGR>* Alpha::getDGr(long from) {
    try {
        log("Last date from db: " + tools::Converter::getDateTimeShortStr(from), tools::MSG_INFO);
        // Reaches an hour behind the last stored value, and the filter below uses the same bound,
        // so values of that hour can be returned again.
        long f = from - 3600;
        long now = meterClock_.intervalsEndedBy();
        log("Begin read`ing profile data ...", tools::MSG_INFO);
        // Class 14 gives the interval and channel types, 16 the word limit and 0 the factor k, so
        // an empty answer ends the read before anything is computed.
        for (int c : {9, 0, 14, 16}) {
            if (ReadClass(c, 0, 0).empty()) {
                log("Error reading Class " + std::to_string(c), tools::MSG_ERROR);
                return nullptr;
            }
        }
        const AlphaBytes& c14 = storedClass(14);
        int minutes = byteAt(c14, 18);
        int wordLimit = static_cast<int>(BinaryToInt(storedClass(16), 34, 2));
        double k = BCDtoFloat(6, 4, 5, storedClass(0));
        int channels = 0;
        for (int j = 0; j < kMaxChannels; ++j) channels += byteAt(c14, kChannelTypes + j) != 0;
        int length = GetLengthLoadProfile(now, f, minutes, channels, wordLimit);
        log("getDGr DayCount = " + std::to_string(length), tools::MSG_INFO);
        // No whole interval since the last stored one: nothing new, no failure.
        if (length < 0) return new std::list<DGR>();
        AlphaBytes c17 = ReadClass(17, length, 0);
        if (c17.empty()) return nullptr;
        AlphaClass17 profile(c17, minutes, channels);
        auto list = std::make_unique<std::list<DGR>>();
        for (const protocol::interval& rec : profile.records) {
            long t = rec.time;
            if (t <= f || t > now) continue;
            for (int j = 0; j < channels; ++j) {
                // A type without a parameter gives 0; only that channel's value is skipped.
                int dr = Get_C_Parameter(byteAt(c14, kChannelTypes + j));
                if (dr == 0) continue;
                list->push_back(profileValue(t, dr, rec.values[j] * k, rec.status));
            }
        }
        return list.release();
    } catch (const std::exception&) {
        log("Error while reading profile data", tools::MSG_ERROR);
        return nullptr;
    }
}

// Needs classes 0 and 14 held already. Returns false with rows untouched when the class comes back
// empty.
bool Alpha::readBilling(int classNumber, long meterTime, std::list<DAutoread>& rows) {
    AlphaBytes data = ReadClass(classNumber, 0, 0);
    if (data.empty()) return false;
    int pointE = byteAt(storedClass(0), 11);
    // With pointE 3 this is 10 to the power 5, or 100000.
    double maxValue = pow(10, 8 - pointE);
    Class11 billing(data, 0, kAlphaTouLayout);
    for (int b = 0; b < kAlphaTouLayout.blockCount; ++b) {
        int dr = Get_C_ParameterTOU(byteAt(storedClass(14), b));
        if (dr == 0) continue;
        // Class 11 is stamped with the meter's full time and flagged 1; class 12 gets the time
        // reduced by EmptyTime and flag 0.
        long dt = classNumber == 11 ? meterTime : tools::Converter::EmptyTime(meterTime);
        rows.push_back(billingRow(idFiders_, dt, dr, billing.blocks[b], pointE, maxValue, classNumber == 11 ? 1 : 0));
    }
    return true;
}

std::list<DAutoread>* Alpha::getDAutoread(long from) {
    try {
        log("Begin reading commercial data (lastdate=" + tools::Converter::getDateShortStr(from) + ")",
            tools::MSG_INFO);
        long meterTime = getTime();
        if (meterTime == 0) return nullptr;
        // The log-on empties the classes the billing layout needs.
        if (heldOrRead(0).empty() || heldOrRead(14).empty()) return nullptr;
        auto rows = std::make_unique<std::list<DAutoread>>();
        if (!readBilling(11, meterTime, *rows)) return nullptr;
        // Class 12 holds the reading of the meter's midnight, new once the date is
        // not from's; skipping it when the meter did not send it would drop its
        // records for good.
        if (tools::localDaysBetween(from, meterTime) != 0 && !readBilling(12, meterTime, *rows)) return nullptr;
        return rows.release();
    } catch (const std::exception& e) {
        log(std::string("Error reading commercial data:") + e.what(), tools::MSG_ERROR);
        return nullptr;
    }
}

// An empty list, since null from the profile and billing readers means a failed read.
std::list<DMultim>* Alpha::getDMultim(long) { return new std::list<DMultim>(); }

std::list<DJournal>* Alpha::getDJournal(long) {
    return readJournal([this](std::list<DJournal>& list) {
        // The event times are taken from the held copies, so all three classes are read first; an
        // empty one gives false before any event is added.
        for (int c : {16, 15, 9}) {
            if (ReadClass(c, 0, 0).empty()) return false;
        }
        for (const EventSource& source : kEvents) {
            long t = DCBToDateTime(storedClass(source.classNumber), source.offset, 6);
            // An event slot the meter never filled has no time.
            if (t != 0) list.push_back(event(t, source.idsob));
        }
        return true;
    });
}

}  // namespace protocol

#include "a.h"

#include <cmath>
#include <ctime>
#include <memory>

#include "alpharecords.h"
#include "clock.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr int kChannelTypes = 19;
constexpr int kMaxChannels = 4;

struct EventSource {
    int classNumber;
    int offset;
    int idsob;
};

const EventSource kEvents[] = {{16, 0, 1},   {16, 6, 2},   {16, 12, 1}, {16, 18, 2},
                               {15, 0, 19},  {15, 44, 19}, {15, 6, 20}, {15, 50, 20}};

int localMinuteOfDay(long t) {
    std::time_t raw = t;
    std::tm tm{};
    localtime_r(&raw, &tm);
    return tm.tm_hour * 60 + tm.tm_min;
}

double energy(const AlphaBytes& reg, int decimals) {
    return BCDtoFloat(decimals, 0, static_cast<int>(reg.size()), reg);
}

}  // namespace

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
        long f = from - 3600;
        long now = tools::now();
        log("Begin read`ing profile data ...", tools::MSG_INFO);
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
        if (length < 0) return nullptr;
        AlphaBytes c17 = ReadClass(17, length, 0);
        if (c17.empty()) return nullptr;
        AlphaClass17 profile(c17, minutes, channels);
        if (interval <= 0) interval = 30;
        bool debug = tools::dumpsWanted(logger);
        auto list = std::make_unique<std::list<DGR>>();
        for (const protocol::interval& rec : profile.records) {
            long t = rec.time;
            if (t <= f || t > now) continue;
            for (int j = 0; j < channels; ++j) {
                int dr = Get_C_Parameter(byteAt(c14, kChannelTypes + j));
                if (dr == 0) continue;
                DGR g;
                g.idFiders = idFiders_;
                g.DT = static_cast<int32_t>(t - interval * 60L);
                g.Ind = localMinuteOfDay(g.DT) / interval + 1;
                g.Dr = dr;
                g.VAL = static_cast<float>(rec.values[j] * k);
                g.rcode = rec.status;
                g.VAL_POKAZ = 0;
                if (debug) {
                    log("d_gr. Inserting. IDFiders : " + std::to_string(g.idFiders) + " Ind : " +
                            std::to_string(g.Ind) + " Dr : " + std::to_string(g.Dr) + " Val : " +
                            tools::Converter::ToString(g.VAL) + " DT: " + tools::Converter::getDateTimeShortStr(g.DT),
                        tools::MSG_DEBUG);
                }
                list->push_back(g);
            }
        }
        return list.release();
    } catch (const std::exception&) {
        log("Error while reading profile data", tools::MSG_ERROR);
        return nullptr;
    }
}

bool Alpha::readBilling(int classNumber, long meterTime, std::list<DAutoread>& rows) {
    AlphaBytes data = ReadClass(classNumber, 0, 0);
    if (data.empty()) return false;
    int pointE = byteAt(storedClass(0), 11);
    double maxValue = pow(10, 8 - pointE);
    Class11 billing(data, 0, kAlphaTouLayout);
    for (int b = 0; b < kAlphaTouLayout.blockCount; ++b) {
        int dr = Get_C_ParameterTOU(byteAt(storedClass(14), b));
        if (dr == 0) continue;
        const TOU_Block& block = billing.blocks[b];
        double a = energy(block.energy[0], pointE);
        double bb = energy(block.energy[1], pointE);
        double c = energy(block.energy[2], pointE);
        DAutoread row;
        row.idFiders = idFiders_;
        row.Dr = dr;
        row.Zn1 = static_cast<float>(maxValue > 0 ? std::fmod(a + bb + c, maxValue) : a + bb + c);
        row.Zn2 = static_cast<float>(a);
        row.Zn3 = static_cast<float>(bb);
        row.Zn4 = static_cast<float>(c);
        row.DT = static_cast<int32_t>(classNumber == 11 ? meterTime : tools::Converter::EmptyTime(meterTime));
        row.tp = classNumber == 11 ? 1 : 0;
        rows.push_back(row);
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
        // Skipping a class the meter did not send would drop its records for good.
        if ((meterTime - from) / 86400 != 0 && !readBilling(12, meterTime, *rows)) return nullptr;
        return rows.release();
    } catch (const std::exception& e) {
        log(std::string("Error reading commercial data:") + e.what(), tools::MSG_ERROR);
        return nullptr;
    }
}

std::list<DJournal>* Alpha::getDJournal(long) {
    try {
        log("Reading event journal...", tools::MSG_INFO);
        for (int c : {16, 15, 9}) {
            if (ReadClass(c, 0, 0).empty()) return nullptr;
        }
        auto list = std::make_unique<std::list<DJournal>>();
        for (const EventSource& source : kEvents) {
            long t = DCBToDateTime(storedClass(source.classNumber), source.offset, 6);
            // An event slot the meter never filled has no time.
            if (t == 0) continue;
            DJournal j;
            j.idFiders = idFiders_;
            j.dt = static_cast<int32_t>(t);
            j.IDSOB = source.idsob;
            list->push_back(j);
        }
        log("Event journal has been read successfully", tools::MSG_INFO);
        return list.release();
    } catch (const std::exception& e) {
        log(std::string("Error while reading event journal:") + e.what(), tools::MSG_ERROR);
        return nullptr;
    }
}

}  // namespace protocol

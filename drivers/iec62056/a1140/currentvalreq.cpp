/*
 * Collects billing rows from the archive and the current registers into autoreadList.
 * getCurrentVal decides whether the archive is needed, makes sure a tariff configuration is
 * loaded, and then reads the current values. For each time stamp ReadAutoreadData must first
 * create the four direction rows, because ReadTarifs only fills zones in rows it finds. A failed
 * exchange at any step discards the whole result.
 */
#include "currentvalreq.h"

#include <algorithm>
#include <ctime>

#include "bcd.h"
#include "clock/calendardays.h"
#include "clock/clock.h"
#include "utils.h"

namespace protocol {

namespace {

// Newer than this, the last stored reading leaves the archive alone.
constexpr long kArchiveAfter = 3540;
constexpr int kArchivePackets = 30;
constexpr int kRecordBytes = 512;
// Offsets within one 512-byte record: eight tariff registers of 8 bytes fill 128 to 191, the
// configuration takes 256 to 263 and the time 453 to 456.
constexpr int kTariffsAt = 128;
constexpr int kTariffConfigAt = 256;
constexpr int kRecordTimeAt = 453;
constexpr int kRegisterBytes = 8;
constexpr int kTariffRegisters = 8;
// The totals by direction (A+, A−, R+, R−) within a record.
constexpr int kTotalsAt[4] = {0, 8, 112, 120};
// 543008: "(" and 9 bytes as 18 characters, the newest record time at characters 11 to 18.
constexpr int kNewestReplyCharacters = 20;
// The bracket takes index 0, so byte n starts at 2n + 1; the time is bytes 5 to 8 of the nine.
constexpr int kNewestTimeAt = 11;
// 543005: "(" and 16 bytes as 32 characters, the first 8 the tariff configuration.
constexpr int kTariffConfigCharacters = 17;
// A stream packet: STX, three bytes, 256 bytes of data, one byte, CRC-16.
constexpr int kShortestPacketReply = 260;
// The data starts after STX and three bytes and ends at 4 + 256 = 260, so a reply of
// kShortestPacketReply holds all of it.
constexpr int kPacketDataAt = 4;

// A data message carries its data in the first part; the second is filled only for commands.
Frame dataOf(const Frame& reply) { return Util::decryptMessage(reply)[0]; }

int hexByte(const Frame& text, int pos) {
    const char pair[3] = {static_cast<char>(text[pos]), static_cast<char>(text[pos + 1]), '\0'};
    int value = 0;
    Util::xtoi(pair, &value);
    return value;
}

}  // namespace

double CurrentValReq::GetAutoreadVal(const unsigned char* bytes, int pos) {
    unsigned char digits[kRegisterBytes];
    // The bytes are reversed to put the highest digits first: 78 56 34 12 and four zero bytes read
    // as 12345678, which gives 12.345678.
    std::reverse_copy(bytes + pos, bytes + pos + kRegisterBytes, digits);
    // Sixteen F digits, the meter's empty register, read as no digits: 0.
    return static_cast<double>(tools::bcdNibblesUpToNonDigit(digits, 0, 2 * kRegisterBytes)) / 1000 * 0.001;
}

int CurrentValReq::TarifToDBParam(int code) {
    switch (code) {
    case tfAPlus: return 1;
    case tfAMinus: return 2;
    case tfRPlus: return 3;
    case tfRMinus: return 4;
    // Covers tfUnused as well, so ReadTarifs passes over such registers.
    default: return -1;
    }
}

long CurrentValReq::toTime(const Frame& text, int pos) {
    if (pos < 0 || text.getSize() < pos + 8) return 0;
    // Puts the highest byte first for xtoi: "78563412" becomes "12345678".
    const Frame reversed = text.subdiv(pos + 6, 2) + text.subdiv(pos + 4, 2) + text.subdiv(pos + 2, 2) +
                           text.subdiv(pos, 2);
    int value = 0;
    Util::xtoi(Util::str(reversed).c_str(), &value);
    // Zero means no time, and a value with the top bit set is negative; both go back unconverted.
    if (value <= 0) return value;
    std::time_t wallClock = value;
    std::tm fields{};
    gmtime_r(&wallClock, &fields);
    fields.tm_sec = 0;
    // 10:30:20 becomes 10:30:00, while 10:17:45 becomes 10:00:00.
    if (fields.tm_min != 0 && fields.tm_min != 30) fields.tm_min = 0;
    return tools::localMomentOf(fields);
}

std::optional<std::vector<DAutoread>> CurrentValReq::getCurrentVal(long t, long now) {
    // The list is a member, so rows of the previous call must go first.
    autoreadList.clear();
    bool archiveTaken = false;
    if (now - t > kArchiveAfter) {
        const std::optional<long> newest = newestRecordTime();
        if (!newest) return std::nullopt;
        // The archive is read only if it holds something later than t. A newest time of 0, an
        // archive without records, therefore skips it for any t from 0 up.
        if (t < *newest && !readArchive(t, archiveTaken)) return std::nullopt;
    }
    // Archive records bring their own configuration. Without one it is fetched here, before the
    // current tariff registers that depend on it are read.
    if (!archiveTaken && !ReadLastTarifConfig()) return std::nullopt;
    if (!readCurrentValues(now)) return std::nullopt;
    return autoreadList;
}

std::optional<long> CurrentValReq::newestRecordTime() {
    Frame reply;
    if (!ioHandler->sendCommand("R1", "543008(09)", &reply)) return std::nullopt;
    const Frame data = dataOf(reply);
    // A short reply counts as a failed exchange and not as an empty archive.
    if (data.getSize() < kNewestReplyCharacters) return std::nullopt;
    return toTime(data, kNewestTimeAt);
}

bool CurrentValReq::readArchive(long t, bool& archiveTaken) {
    std::vector<unsigned char> archive(kArchivePackets * IOHandler::kStreamPacketBytes);
    // The order of the archive ring is unknown: a part of it could move the
    // newest stored time past records not yet read.
    if (ioHandler->streamRead("543", archive.data(), kArchivePackets) < kArchivePackets) return false;
    for (int at = 0; at + kRecordBytes <= static_cast<int>(archive.size()); at += kRecordBytes) {
        // Empty slots are recognised by the raw zero, since conversion to local time could turn it
        // into another number.
        if (tools::Converter::GetUInt32(archive.data(), at + kRecordTimeAt) == 0) continue;
        const long recordTime = Util::BytesToDateTime1970(archive.data(), at + kRecordTimeAt);
        if (recordTime <= 0) continue;
        // Set before the comparison with t: even a record too old to store supplies a
        // configuration, which saves the separate request.
        archiveTaken = true;
        ReadTarifConfig(archive.data(), at + kTariffConfigAt);
        if (recordTime < t) continue;
        const long day = Util::EmptyTime(recordTime);
        // Both calls must get the same day, because ReadTarifs finds the rows by that stamp.
        ReadAutoreadData(archive.data(), at, day, true);
        ReadTarifs(archive.data(), at + kTariffsAt, day);
    }
    return true;
}

bool CurrentValReq::readCurrentValues(long now) {
    Frame totals;
    if (!ioHandler->sendCommand("RD", "507000(00)", &totals) || totals.getSize() < kShortestPacketReply) return false;
    Frame tariffs;
    // Both replies are in hand before any row is added, so a failure here leaves no totals without
    // their tariffs.
    if (!ioHandler->sendCommand("RD", "508000(00)", &tariffs) || tariffs.getSize() < kShortestPacketReply) {
        return false;
    }
    ReadAutoreadData(totals.getValue(), kPacketDataAt, now, false);
    ReadTarifs(tariffs.getValue(), kPacketDataAt, now);
    return true;
}

void CurrentValReq::ReadAutoreadData(const unsigned char* bytes, int pos, long time, bool archive) {
    for (int dr = 1; dr <= 4; ++dr) {
        DAutoread row;
        row.idFiders = idFiders;
        row.DT = static_cast<int32_t>(time);
        row.Dr = dr;
        row.Zn1 = static_cast<float>(GetAutoreadVal(bytes, pos + kTotalsAt[dr - 1]));
        // Tells archive rows (0) from current ones (1).
        row.tp = archive ? 0 : 1;
        autoreadList.push_back(row);
    }
}

void CurrentValReq::ReadTarifs(const unsigned char* bytes, int pos, long time) {
    if (autoreadList.empty() || !tariffConfig) return;
    int metByDirection[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < kTariffRegisters; ++k) {
        const int dr = TarifToDBParam((*tariffConfig)[k]);
        if (dr < 0) continue;
        // Counted before the value is tested, so a register at zero still uses up its zone and
        // later ones do not shift. With A+ at registers 0 and 3, register 0 goes to Zn2 and
        // register 3 to Zn3 even if register 0 is empty.
        const int n = ++metByDirection[dr];
        auto row = std::find_if(autoreadList.begin(), autoreadList.end(),
                                [&](const DAutoread& r) { return r.DT == time && r.Dr == dr; });
        const double value = GetAutoreadVal(bytes, pos + kRegisterBytes * k);
        // There are three zones, so a fourth register of the same direction is dropped.
        if (row == autoreadList.end() || value <= 0 || n > 3) continue;
        float* zone[3] = {&row->Zn2, &row->Zn3, &row->Zn4};
        *zone[n - 1] = static_cast<float>(value);
    }
}

void CurrentValReq::ReadTarifConfig(const unsigned char* bytes, int pos) {
    TariffConfig config;
    for (int k = 0; k < kTariffRegisters; ++k) config[k] = bytes[pos + k];
    tariffConfig = config;
}

bool CurrentValReq::ReadLastTarifConfig() {
    Frame reply;
    if (!ioHandler->sendCommand("R1", "543005(10)", &reply)) return false;
    const Frame data = dataOf(reply);
    if (data.getSize() < kTariffConfigCharacters) return false;
    unsigned char config[kTariffRegisters];
    // The last pair, k = 7, takes characters 15 and 16, hence the minimum of 17.
    for (int k = 0; k < kTariffRegisters; ++k) config[k] = static_cast<unsigned char>(hexByte(data, 2 * k + 1));
    ReadTarifConfig(config, 0);
    return true;
}

}  // namespace protocol

/*
 * Plays a Mercury meter on the line. Bytes enter through receive(), which gathers them until a CRC
 * checks, passes the whole request to State::answer() and returns the framed reply, or nothing
 * when the meter stays silent. answer() builds the payload from MercuryData by command byte, and
 * every reply leaves through frame(), which numbers it and applies faults. Commands other than 00
 * and 01 need an access level opened by an earlier request. mercuryMeter() fills the data with a
 * profile that ends at the last half hour. One mutex guards the state that requests and accessors
 * share.
 */
#include "mercurymeter.h"

#include <algorithm>
#include <ctime>

#include "clock/clock.h"
#include "simbytes.h"
#include "simcalendar.h"

namespace metersim {

namespace {

using Bytes = std::vector<unsigned char>;

// CRC-16/MODBUS bit by bit: reflected 0xA001, start 0xFFFF.
std::uint16_t crc16(const unsigned char* p, std::size_t n) {
    std::uint16_t reg = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int b = 0; b < 8; ++b) reg = (reg & 1) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001) : reg >> 1;
    }
    return reg;
}

// Answers a wrong password, too low an access level, a parameter that does not fit and an unknown
// command alike.
constexpr unsigned char kRefused = 0x05;
// A command or parameter the meter does not know: a journal it does not keep.
constexpr unsigned char kInvalid = 0x01;

}  // namespace

// Fills 15 bytes of the slot: status, hour, minute, day, month, year, minutes, then four two-byte
// values. The address must be a multiple of 16, because takesInDayOf() looks for records only at
// such addresses.
void putMercuryProfileRecord(MercuryData& d, std::uint16_t address, unsigned char status, long stamp,
                             const std::array<std::optional<int>, 4>& values, bool newest, unsigned char minutes) {
    std::tm f = localOf(stamp);
    Bytes rec{status, bcd(f.tm_hour), bcd(f.tm_min), bcd(f.tm_mday), bcd(f.tm_mon + 1), bcd(f.tm_year - 100), minutes};
    for (const auto& v : values) {
        if (v) {
            // Two decimal digits go into each byte, so 1234 becomes 12 34 and a value must lie in
            // 0..9999.
            rec.push_back(bcd(*v / 100));
            rec.push_back(bcd(*v % 100));
        } else {
            rec.insert(rec.end(), {0xFF, 0xFF});
        }
    }
    // The cast wraps a record that runs past FFFF to the start of memory 3.
    for (std::size_t i = 0; i < rec.size(); ++i) d.memory3[static_cast<std::uint16_t>(address + i)] = rec[i];
    if (newest) {
        // This pointer to the newest record repeats its status and time, so both must come from
        // the same call.
        Bytes block{static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address), status,
                    rec[1], rec[2], rec[3], rec[4], rec[5], minutes};
        // Memory 2 keeps the address high byte first; the meter sends it swapped.
        std::copy(block.begin(), block.end(), d.memory2.begin() + 0xA2);
    }
}

std::optional<MercuryData> mercuryMeter(const std::string& name, long now, int days) {
    if (name != "mercury-230") return std::nullopt;
    MercuryData d;
    // Rounds down to a half-hour boundary: 5000 % 1800 is 1400, which gives 3600.
    long lastEnd = now - now % 1800;
    std::tm f = localOf(lastEnd);
    int slotToday = (f.tm_hour * 60 + f.tm_min) / 30;  // slot of the record ending at lastEnd, from day start
    const std::uint16_t todayBase = 0x1200;
    for (int n = 0; n < 48 * days; ++n) {
        long end = lastEnd - 1800L * n;
        int slot = slotToday - n;
        // Each day takes 48 slots of 16 bytes, 0x300 in all. At 10:30 the newest slot is 21, at
        // 0x1350; the slot goes negative for earlier days, so -1 lands at 0x11F0, just below
        // today's base.
        auto address = static_cast<std::uint16_t>(todayBase + 16 * slot);
        putMercuryProfileRecord(d, address, 1, end, {{1000 + n, 2000 + n, 3000 + n, 4000 + n}}, n == 0);
    }
    for (int g = 0; g < 5; ++g) {
        if (g == 3) continue;  // tariff 4 unused
        for (int c = 0; c < 4; ++c) {
            // Every filled value exceeds its day-begin counterpart by 100 Wh, so consumption since
            // midnight is a known figure. The skipped group stays null.
            d.current[g][c] = 1000000u * (g + 1) + 70000u * static_cast<unsigned>(c) + 123;
            d.today[g][c] = 1000000u * (g + 1) + 70000u * static_cast<unsigned>(c) + 23;
        }
    }
    // Values must stay below 0x400000, since the reply carries only 22 bits of each.
    d.network = {0, 100000, 110000, 120000, 0, 0, 0, 0, 0, 200000, 220000, 0,
                 23000, 23100, 23200, 0, 0, 0, 5000, 5100, 5200, 0, 0, 0, 0, 5000};
    // The journals cover three cases: both stamps set, the second one empty, and both empty.
    d.journals[0x01] = {{now - 7200, now - 3600}};
    d.journals[0x02] = {{now - 86400, 0}};
    d.journals[0x12] = {{0, 0}};
    return d;
}

std::vector<std::string> mercuryMeterNames() { return {"mercury-230"}; }

struct MercuryEngine::State {
    MercuryData data;
    Bytes input;
    // 0 until a password is accepted, then 1 or 2; the close command sets it back to 0.
    int level = 0;
    // The number of the next reply, which is also the key looked up in faults.
    int sent = 0;
    std::map<int, std::string> faults;
    // Requests with a matching CRC and address, CRC included, even those answered with a refusal.
    std::vector<Bytes> good;
    Bytes clockSet;

    // The reply to a request, spoiled by the fault injected for its number
    // or else by lineFault.
    Bytes frame(const Bytes& payload, std::string lineFault = "") {
        std::string fault = std::move(lineFault);
        auto it = faults.find(sent);
        // An injected fault wins over the damage tied to the day being read.
        if (it != faults.end()) fault = it->second;
        // Counted before the silence check, so a withheld reply uses up its number and later
        // faults keep their places.
        ++sent;
        if (fault == "silence") return {};
        Bytes out{data.address};
        if (fault == "foreign-address") out[0] = static_cast<unsigned char>(data.address + 1);
        // Only the reply changes: the command has already run, so an open answered this way has
        // still raised the level.
        if (fault == "refuse") {
            out.push_back(kRefused);
        } else if (fault == "short-reply") {
            out.insert(out.end(), payload.begin(), payload.begin() + std::min<long>(3, static_cast<long>(payload.size())));
        } else {
            out.insert(out.end(), payload.begin(), payload.end());
        }
        // Summed after the address and payload are altered, so those faults arrive with a matching
        // CRC and only their content is wrong.
        std::uint16_t sum = crc16(out.data(), out.size());
        out.push_back(static_cast<unsigned char>(sum));
        out.push_back(static_cast<unsigned char>(sum >> 8));
        if (fault == "corrupt-crc") out.back() ^= 0x01;
        if (fault == "truncate") out.resize(out.size() / 2);
        return out;
    }

    Bytes status(unsigned char code) { return frame({code}); }

    Bytes energy(const MercuryData::Energy& e) {
        Bytes p;
        for (const auto& group : e) {
            for (const auto& v : group) {
                // A null still takes its four bytes, which keeps the reply at 80 bytes and every
                // value at its fixed place. As an example of the order below, 1000123 (0x000F42BB)
                // goes out as 0F 00 BB 42.
                if (!v) {
                    p.insert(p.end(), {0xFF, 0xFF, 0xFF, 0xFF});
                    continue;
                }
                // The meter's word order: high word first, each word low byte first.
                p.insert(p.end(), {static_cast<unsigned char>(*v >> 16), static_cast<unsigned char>(*v >> 24),
                                   static_cast<unsigned char>(*v), static_cast<unsigned char>(*v >> 8)});
            }
        }
        return frame(p);
    }

    Bytes answer(const Bytes& req) {
        unsigned char command = req[1];
        // receive() passes at least four bytes, so the command and CRC exist and data may be
        // empty.
        Bytes data(req.begin() + 2, req.end() - 2);
        if (command == 0x00) return status(0);
        if (command == 0x01) {
            if (data.size() != 7) return status(kRefused);
            const auto& want = data[0] == 1 ? this->data.level1 : this->data.level2;
            if ((data[0] != 1 && data[0] != 2) || !std::equal(want.begin(), want.end(), data.begin() + 1)) {
                return status(kRefused);
            }
            // Opening level 1 after level 2 keeps level 2, and a failed attempt leaves the level
            // as it was.
            level = std::max(level, static_cast<int>(data[0]));
            return status(0);
        }
        if (level == 0) return status(kRefused);
        switch (command) {
        case 0x02:
            level = 0;
            return status(0);
        case 0x03:
            if (level < 2 || data.empty() || data[0] != 0x0C) return status(kRefused);
            // The write is only kept for lastClockSet(); the time shown still follows clockOffset.
            clockSet = data;
            return status(0);
        case 0x04:
            if (data.size() == 1 && data[0] == 0) {
                const long shown = tools::now() + this->data.clockOffset;
                std::tm f = localOf(shown);
                return frame({bcd(f.tm_sec), bcd(f.tm_min), bcd(f.tm_hour), bcd(f.tm_wday), bcd(f.tm_mday),
                              bcd(f.tm_mon + 1), bcd(f.tm_year - 100), static_cast<unsigned char>(summerTimeAt(shown) ? 0 : 1)});
            }
            if (data.size() == 2) return journal(data[0]);
            return status(kRefused);
        case 0x05:
            if (data.size() == 2 && data[0] == 0x00) return energy(this->data.current);
            if (data.size() == 2 && data[0] == 0x40) {
                std::tm f = localOf(tools::now() + this->data.clockOffset);
                f.tm_hour = f.tm_min = f.tm_sec = 0;
                // Lets mktime work out whether summer time holds at midnight, which may differ
                // from now on a changeover day. The result must equal the stored midnight exactly.
                f.tm_isdst = -1;
                if (this->data.refusedDayBegins.count(static_cast<long>(std::mktime(&f))) != 0) return status(kRefused);
                return energy(this->data.today);
            }
            return status(kRefused);
        case 0x06: {
            if (data.size() != 4) return status(kRefused);
            const Bytes& mem = data[0] == 2 ? this->data.memory2 : this->data.memory3;
            // The request holds the memory number, the address high byte first, and the count.
            const auto address = static_cast<std::size_t>(data[1] << 8 | data[2]);
            // Checked before the line damage, so a day in both sets is answered as refused.
            if (data[0] == 3 && takesInDayOf(this->data.refusedDays, address, data[3])) return status(kRefused);
            Bytes p;
            // Addresses wrap at the memory's size: with the default 0x100 bytes of memory 2, 01A2
            // reads from A2.
            for (int i = 0; i < data[3]; ++i) p.push_back(mem[(address + static_cast<std::size_t>(i)) % mem.size()]);
            if (data[0] == 2 && data[2] == 0xA2) std::swap(p[0], p[1]);
            const bool damaged = data[0] == 3 && takesInDayOf(this->data.damagedDays, address, data[3]);
            return frame(p, damaged ? this->data.lineFault : "");
        }
        case 0x08:
            if (data.size() == 1 && data[0] == 0x03) return frame({this->data.firmware[0], this->data.firmware[1], this->data.firmware[2]});
            if (data.size() == 2 && data[0] == 0x16 && data[1] == 0xA0) {
                Bytes p;
                for (std::uint32_t v : this->data.network) {
                    // Three bytes per count, top one first, then low and middle: 100000 (0x0186A0)
                    // goes out as 01 A0 86.
                    p.insert(p.end(), {static_cast<unsigned char>((v >> 16) & 0x3F), static_cast<unsigned char>(v),
                                       static_cast<unsigned char>(v >> 8)});
                }
                return frame(p);
            }
            return status(kRefused);
        default: return status(kRefused);
        }
    }

    // Whether the count bytes of memory 3 from address hold a record of one of days.
    bool takesInDayOf(const std::set<long>& days, std::size_t address, std::size_t count) const {
        const Bytes& mem = data.memory3;
        // Starts at the slot that holds address, so a partly read record counts: 16 bytes from
        // 0x1208 touch the slots 0x1200 and 0x1210.
        for (std::size_t at = address - address % 16; at < address + count; at += 16) {
            const unsigned char* r = &mem[at % mem.size()];
            // Other status values mark a slot without a record, such as zeroed memory, whose date
            // bytes mean nothing.
            if (r[0] != 1 && r[0] != 3) continue;
            std::tm f{};
            // The date is the one in the record, so a half hour ending at 00:00 belongs to the day
            // then beginning.
            f.tm_mday = fromBcd(r[3]);
            f.tm_mon = fromBcd(r[4]) - 1;
            f.tm_year = fromBcd(r[5]) + 100;
            f.tm_isdst = -1;
            if (days.count(static_cast<long>(std::mktime(&f)))) return true;
        }
        return false;
    }

    Bytes journal(unsigned char number) {
        auto it = data.journals.find(number);
        if (it == data.journals.end()) return status(kInvalid);
        Bytes p;
        for (const auto& record : it->second) {
            for (long t : record) {
                if (t == 0) {
                    // An empty stamp keeps its six bytes, so each record is 12 bytes long.
                    p.insert(p.end(), 6, 0);
                    continue;
                }
                std::tm f = localOf(t);
                p.insert(p.end(), {bcd(f.tm_sec), bcd(f.tm_min), bcd(f.tm_hour), bcd(f.tm_mday), bcd(f.tm_mon + 1),
                                   bcd(f.tm_year - 100)});
            }
        }
        return frame(p);
    }
};

MercuryEngine::MercuryEngine(MercuryData data) : state_(std::make_unique<State>()) { state_->data = std::move(data); }
// Defined here because unique_ptr needs the complete State to delete it.
MercuryEngine::~MercuryEngine() = default;

std::vector<unsigned char> MercuryEngine::receive(const unsigned char* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.input.insert(s.input.end(), data, data + count);
    // The driver sends one request at a time: a request is whole once its CRC checks.
    for (std::size_t n = 4; n <= s.input.size(); ++n) {
        std::uint16_t sum = crc16(s.input.data(), n - 2);
        if (s.input[n - 2] != (sum & 0xFF) || s.input[n - 1] != (sum >> 8)) continue;
        Bytes request(s.input.begin(), s.input.begin() + static_cast<long>(n));
        s.input.erase(s.input.begin(), s.input.begin() + static_cast<long>(n));
        // A request for another meter is consumed without being recorded or counted as a reply.
        // Address 0 is answered under the meter's own address.
        if (request[0] != s.data.address && request[0] != 0) return {};
        s.good.push_back(request);
        return s.answer(request);
    }
    return {};
}

std::vector<std::string> MercuryEngine::faultKinds() const {
    // These spellings must match the ones frame() compares, or an accepted fault would have no
    // effect.
    return {"silence", "corrupt-crc", "truncate", "foreign-address", "short-reply", "refuse"};
}

bool MercuryEngine::injectFault(const std::string& kind, int frameNumber, int count) {
    auto kinds = faultKinds();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Frame 3 with count 2 spoils replies 3 and 4. A later call replaces the kind for the same
    // number, and numbers already sent have no effect.
    for (int i = 0; i < count; ++i) state_->faults[frameNumber + i] = kind;
    return true;
}

int MercuryEngine::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->sent;
}

std::vector<std::vector<unsigned char>> MercuryEngine::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->good;
}

void MercuryEngine::update(const std::function<void(MercuryData&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs under the lock, so change must not call back into the engine: the mutex is not
    // recursive.
    change(state_->data);
}

int MercuryEngine::accessLevel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->level;
}

std::vector<unsigned char> MercuryEngine::lastClockSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empty before the first accepted write; otherwise it starts with the 0C byte.
    return state_->clockSet;
}

}  // namespace metersim

/*
 * Makes up a meter's readings for a given time and lays them out as register contents. demoNik
 * produces plain data, and nikMeter encodes all of it while building the description, so later
 * changes to the data do not show in the meter. Days are stepped as calendar dates, not as 86400
 * seconds, which keeps them right across a summer time change. The layouts differ in byte order
 * and in how they mark what is absent, so each register group is encoded by its own loop.
 */
#include "nikmeter.h"

#include <ctime>

#include "simcalendar.h"

namespace metersim {

namespace {

// Year - 2000, month, day of the local date.
Bytes dateBytes(long t) {
    // The C library counts years from 1900 and months from 0: a tm_year of 126 gives 26, and
    // January's 0 gives 1.
    std::tm f = localOf(t);
    return {static_cast<unsigned char>(f.tm_year - 100), static_cast<unsigned char>(f.tm_mon + 1),
            static_cast<unsigned char>(f.tm_mday)};
}

// The middle part brings its own dots: reg(1, ".10.2.", 3) gives "1.0.1.10.2.3".
std::string reg(int c, const std::string& middle, int d) {
    return "1.0." + std::to_string(c) + middle + std::to_string(d);
}

// Fourteen or sixteen records, the newest last, empty ones zero-filled.
Bytes eventLog(const std::vector<NikData::Event>& events, std::size_t recordSize, std::size_t total) {
    Bytes log;
    for (const NikData::Event& e : events) {
        std::tm f = localOf(e.time);
        Bytes record{static_cast<unsigned char>(f.tm_year - 100), static_cast<unsigned char>(f.tm_mon + 1),
                     static_cast<unsigned char>(f.tm_mday), static_cast<unsigned char>(f.tm_hour),
                     static_cast<unsigned char>(f.tm_min), static_cast<unsigned char>(f.tm_sec)};
        if (recordSize == 7) record.push_back(e.flags);
        log.insert(log.end(), record.begin(), record.end());
    }
    // Sets the fixed length: 96 bytes hold 16 records of six bytes, 98 hold 14 of seven. Records
    // beyond that would be cut from the end.
    log.resize(total, 0);
    return log;
}

// Independent of the client's code: 14-bit halves, below 16 become 0x2000.
HdlcAddress addressOf(const std::string& serial) {
    // The serial must begin with digits, or stoul throws. For 12345678 the upper half is 753 and
    // the lower 8526, since 753 * 16384 + 8526 is the serial.
    auto n = static_cast<std::uint32_t>(std::stoul(serial));
    auto half = [](std::uint32_t v) {
        v &= 0x3FFF;
        return static_cast<unsigned short>(v < 16 ? 0x2000 : v);
    };
    return {half(n >> 14), half(n), 0x21};
}

}  // namespace

NikData demoNik(long now, int profileDays) {
    NikData d;
    // Value i of a day is the half hour the clock shows i half hours past
    // its midnight: none for a time a spring change skips, one for both
    // showings of an hour an autumn change repeats.
    for (int day = 0; day < profileDays; ++day) {
        NikData::ProfileDay p;
        p.date = midnightDatesAfter(now, -day);
        for (int i = 0; i < 48; ++i) {
            // A skipped slot stays empty in all four channels and is later sent as FFFF.
            if (!clockTimeOnDate(p.date, i * 1800L)) continue;
            // The value tells where it belongs: the second channel (c = 1), slot 5, yesterday (day
            // = 1) gives 2000 + 5 + 100 = 2105.
            for (int c = 0; c < 4; ++c) p.values[c][i] = static_cast<std::uint16_t>(1000 * (c + 1) + i + day * 100);
        }
        d.profile.push_back(p);
    }
    // Starts at 1, so the newest billing day is yesterday.
    for (int day = 1; day <= 5; ++day) {
        NikData::BillingDay b;
        b.date = midnightDatesAfter(now, -day);
        for (int c = 0; c < 4; ++c) {
            // Readings fall by 100 for each day further back, so they rise towards the present:
            // first channel, day 1, t = 2 gives 99902.
            for (int t = 0; t < 4; ++t) b.readings[c][t] = static_cast<std::uint32_t>(100000 * (c + 1) - day * 100 + t);
        }
        d.billing.push_back(b);
    }
    for (int c = 0; c < 4; ++c) {
        for (int t = 0; t < 4; ++t) d.current[c][t] = std::to_string(1000 * (c + 1) + t) + ",5";
    }
    d.instantaneous = {{"1.0.21.7.0.0", "1,15"}, {"1.0.41.7.0.0", "1,2"},  {"1.0.61.7.0.0", "1,25"},
                       {"1.0.31.7.0.0", "5"},    {"1.0.51.7.0.0", "5,5"},  {"1.0.71.7.0.0", "6"},
                       {"1.0.32.7.0.0", "230"},  {"1.0.52.7.0.0", "231"},  {"1.0.72.7.0.0", "232"},
                       {"1.0.33.7.0.0", "0,5"},  {"1.0.53.7.0.0", "1"},    {"1.0.73.7.0.0", "0"}};
    d.events["0.0.140.0.7.0"] = {{now - 2 * kDay}, {now - 600}};
    d.events["0.0.140.0.9.0"] = {{now - 900}};
    d.events["0.0.140.0.1.0"] = {{now - 1200, 0x2A}};
    return d;
}

MeterDescription nikMeter(const NikData& data) {
    MeterDescription meter;
    meter.address = addressOf(data.serial);
    meter.serial = data.serial;
    meter.authentication = {0x01};
    for (std::size_t i = 0; i < 16; ++i) {
        // A password shorter than 16 characters is padded with zeros, a longer one is cut, so the
        // whole is always 17 bytes.
        meter.authentication.push_back(i < data.password.size() ? static_cast<unsigned char>(data.password[i]) : 0);
    }
    // NIK meters confirm the mechanism: their AARE is longer than 46 bytes.
    meter.aareMembers = {0x88, 0x02, 0x07, 0x80, 0x89, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01};
    for (std::size_t d = 0; d < data.profile.size(); ++d) {
        const NikData::ProfileDay& day = data.profile[d];
        for (int c = 0; c < 4; ++c) {
            Bytes content = dateBytes(day.date);
            for (const std::optional<std::uint16_t>& v : day.values[c]) {
                // FFFF stands for no value, so a real 65535 cannot be told from a gap. The high
                // byte goes first.
                std::uint16_t raw = v.value_or(0xFFFF);
                content.push_back(static_cast<unsigned char>(raw >> 8));
                content.push_back(static_cast<unsigned char>(raw));
            }
            meter.set(3, reg(c + 1, ".29.0.", static_cast<int>(d + 1)), 2, encode::octets(content));
        }
    }
    for (std::size_t d = 0; d < data.billing.size(); ++d) {
        const NikData::BillingDay& day = data.billing[d];
        for (int c = 0; c < 4; ++c) {
            for (int t = 0; t < 4; ++t) {
                Bytes content = dateBytes(day.date);
                std::uint32_t v = day.readings[c][t];
                // The low byte goes first here, unlike in the profile: 99902 is sent as 3E 86 01
                // 00.
                for (int k = 0; k < 4; ++k) content.push_back(static_cast<unsigned char>(v >> (8 * k)));
                meter.set(3, reg(c + 1, ".10." + std::to_string(t) + ".", static_cast<int>(d + 1)), 2,
                          encode::octets(content));
            }
        }
    }
    for (int c = 0; c < 4; ++c) {
        for (int t = 0; t < 4; ++t) {
            // An empty text leaves its register undefined instead of defining it with an empty
            // value.
            if (!data.current[c][t].empty()) {
                meter.set(3, reg(c + 1, ".8." + std::to_string(t) + ".", 255), 2, encode::visible(data.current[c][t]));
            }
        }
    }
    for (const auto& [name, text] : data.instantaneous) meter.set(3, name, 2, encode::visible(text));
    // The two angles are sent as 16-bit numbers, while the other instantaneous values are texts.
    meter.set(3, "1.0.33.7.0.1", 2, encode::u16(data.angleB));
    meter.set(3, "1.0.73.7.0.1", 2, encode::u16(data.angleC));
    const char* const simple[] = {"0.0.140.0.7.0", "0.0.140.0.13.0", "0.0.140.0.30.0", "0.0.140.0.14.0",
                                  "0.0.140.0.16.0", "0.0.96.70.5.0", "0.0.96.70.5.1"};
    // A log without data yields an empty list, so its register still exists and reads as all
    // zeros.
    auto events = [&](const std::string& name) {
        auto found = data.events.find(name);
        return found == data.events.end() ? std::vector<NikData::Event>{} : found->second;
    };
    for (const char* name : simple) meter.set(3, name, 2, encode::octets(eventLog(events(name), 6, 96)));
    for (const char* name : {"0.0.140.0.9.0", "0.0.140.0.1.0", "0.0.140.0.1.1"}) {
        meter.set(3, name, 2, encode::octets(eventLog(events(name), 7, 98)));
    }
    return meter;
}

}  // namespace metersim

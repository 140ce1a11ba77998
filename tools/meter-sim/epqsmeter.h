#pragma once

// A simulated EPQS or LZQM meter: 14-byte requests closed by CRC-16/ARC and
// addressed by the meter's serial in BCD, answered by a length byte and the
// reply; the clock, the load profile, billing readings, instantaneous values
// and events of each dialect; and the clock correction, whose challenge
// answer it checks with OpenSSL's DES under its configured key. It does no
// input or output itself.
//
// Usage:
//   metersim::EpqsDescription meter = metersim::epqsMeter(metersim::EpqsDialect::Epqs);
//   meter.key = {...};  meter.constant = {...};
//   metersim::EpqsEngine engine(meter);
//   engine.injectFault(metersim::EpqsFault::Silence, 2);   // the third reply
//   Bytes answer = engine.receive(request.data(), request.size());

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"

namespace metersim {

enum class EpqsDialect { Epqs, Lzqm };

struct EpqsDescription {
    EpqsDialect dialect = EpqsDialect::Epqs;
    std::string serial = "0123456789";
    long clockOffset = 0;
    // The DES key its correction answers are checked with, and the constant
    // its correction request must carry.
    std::array<unsigned char, 8> key{};
    std::array<unsigned char, 8> constant{};
    int profileSeconds = 1800;
    int journalPages = 2;
    long journalSpacing = 3600;  // seconds between two events of the journal
    int billingZones = 3;  // tariff zones of each billing reply
    // Where its correction challenges' random bytes start; none: a new start
    // every run, as a meter's are.
    std::optional<unsigned> challengeSeed;
};

EpqsDescription epqsMeter(EpqsDialect dialect);
// The same, knowing the key and constant that Plugins.conf gives the drivers
// (epqs_default_key, epqs_correction_constant; zeros where unset).
EpqsDescription configuredEpqsMeter(EpqsDialect dialect);

// The packed date-time of the meter's replies for a local time.
std::uint32_t epqsPackedTime(long t);

enum class EpqsFault {
    Silence,     // the reply is not sent
    Truncate,    // only the first half of the reply is sent
    ZeroDate,    // the date-time of the reply is 0
    ShortReply,  // a whole frame of only 12 bytes after the length
    Refuse,      // the correction's answer is refused whatever it is
};

class EpqsEngine : public Engine {
public:
    explicit EpqsEngine(EpqsDescription description);
    ~EpqsEngine() override;
    EpqsEngine(const EpqsEngine&) = delete;
    EpqsEngine& operator=(const EpqsEngine&) = delete;

    std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) override;

    void injectFault(EpqsFault fault, int replyNumber, int count = 1);
    // silence, truncate, zero-date, short-reply, refuse.
    std::vector<std::string> faultKinds() const override;
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override;
    int framesSent() const override;
    std::vector<std::vector<unsigned char>> received() const override;

    long clockOffset() const;
    void setClockOffset(long offset);
    // The seconds of every correction the meter accepted.
    std::vector<int> corrections() const;
    // The answers received and expected, for tests that search output for them.
    std::vector<std::vector<unsigned char>> secretsSeen() const;

private:
    class State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace metersim

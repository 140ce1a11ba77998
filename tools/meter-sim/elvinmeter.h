#pragma once

// A simulated Elvin meter (MP14T, MT16U), written from IEC 62056-21 mode C as
// these meters speak it: bytes go over the line as they are (no parity), the
// block check is the 7-bit sum of the message after its first byte, and
// register values are hexadecimal digits, multi-byte values least significant
// byte first. Sign-on "/?address!" CR LF, identification, option select
// ACK 0 5 1 and the P0 prompt, P1 password, R2/W2 registers (clock D000,
// profile 0200, current readings 0020, day consumption 0040, events 00C0 and
// 00E0), E2 E108 instantaneous values, the break B0. Like the other engines
// it does no input or output. Safe to call from several threads. The program
// meter-sim serves it as --meter mp14t and --meter mt16u.
//
// Usage:
//   metersim::ElvinMeterEngine engine(metersim::mt16uMeter(tools::now()));
//   engine.injectFault(metersim::ElvinFault::LineDrop, 3);   // the fourth message sent
//   std::vector<unsigned char> reply = engine.receive(bytes.data(), bytes.size());

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "iecsession.h"

namespace metersim {

enum class ElvinFault {
    Nak,          // a lone NAK instead of the message
    BreakAnswer,  // the break message instead of the answer
    LineDrop,     // a lone 0xFF: the meter drops the line
    WrongBcc,     // the block check is wrong
    MissingBcc,   // the message without its block check
    Silence,      // nothing is sent
    ShortReply,   // the value digits cut to half, framed with a good block check
};

// Energy by tariff 1..3 of one channel, in hundredths of a kWh.
using ElvinTariffs = std::array<std::uint32_t, 3>;

// One profile interval: its start and one 16-bit pulse count per channel
// (bit 15 is a flag the meter may set).
struct ElvinInterval {
    long start = 0;
    std::vector<std::uint16_t> values;
};

struct ElvinEvent {
    long time = 0;
    int code = 0;
};

struct ElvinMeterDescription {
    // Answered to "/?address!"; the general request "/?!" is always answered.
    std::string address;
    // The identification line without CR LF.
    std::string identification;
    std::string password = "5173";
    // The P0 prompt's operand: eight characters make the 16-byte prompt.
    std::string prompt = "00000000";
    long clockOffset = 0;
    int channels = 4;
    int profileInterval = 30;
    std::vector<ElvinInterval> profile;
    // Readings now, and the consumption of each day back from today (0).
    std::vector<ElvinTariffs> current;
    std::vector<std::vector<ElvinTariffs>> days;
    // The floats of E108 by position.
    std::array<float, 52> instant{};
    // Up to twenty events and twenty dates of the date log, newest first.
    std::vector<ElvinEvent> events;
    std::vector<long> dates;
    // Local midnights of the days whose profile (0200) and consumption (0040)
    // the meter refuses with NAK, as it does a request it cannot serve.
    std::set<long> refusedDays;
};

// faultKinds: nak, break, line-drop, wrong-bcc, missing-bcc, silence, short.
class ElvinMeterEngine : public IecSessionEngine<ElvinMeterDescription, ElvinFault> {
public:
    explicit ElvinMeterEngine(ElvinMeterDescription description);
};

// An MP14T (one channel) and an MT16U (four channels) with `days` days of
// 30-minute profile up to now, readings with their day consumption, a set of
// instantaneous values and a few events; password "5173".
ElvinMeterDescription mp14tMeter(long now, int days = 3);
ElvinMeterDescription mt16uMeter(long now, int days = 3);
// "mp14t" or "mt16u" with its data up to now.
std::optional<ElvinMeterDescription> namedElvinMeter(const std::string& name, long now);

}  // namespace metersim

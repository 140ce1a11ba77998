#pragma once

// A simulated IEC 62056-21 mode C meter, written from the standard: sign-on
// "/?address!" CR LF, identification, option select ACK 0 Z Y (readout or
// programming mode), the P0 prompt, P1 password, R2/W2 registers, R5 profile
// (P.01) and event log (P.98) by time window, the break B0. It makes and
// strips even parity itself (the line runs raw 8N1) and keeps its own framing
// and block check. Like MeterEngine it does no input or output: bytes from the
// client go in, what the meter sends comes out. Safe to call from several threads.
// The program meter-sim serves it as --meter zmd-iec.
//
// Usage:
//   metersim::IecMeterEngine engine(metersim::zmdIecMeter(tools::now()));
//   engine.injectFault(metersim::IecFault::WrongBcc, 2);   // the third message sent
//   Bytes reply = engine.receive(bytes.data(), bytes.size());

#include <map>
#include <set>
#include <string>
#include <vector>

#include "iecsession.h"

namespace metersim {

using IecBytes = std::vector<unsigned char>;

enum class IecFault {
    Nak,          // a lone NAK instead of the message
    MissingBcc,   // the message without its block check character
    WrongBcc,     // the block check character is wrong
    Silence,      // nothing is sent
    BreakAnswer,  // the break message instead of the answer
};

// One load-profile interval: its end time and one value per channel.
struct IecProfileValue {
    long end = 0;
    std::vector<double> values;
};

struct IecEvent {
    long time = 0;
    int code = 0;  // LZQJ: the status word; ED2500: the event code
    long until = 0;  // LZQJ power-down events: when power returned
};

// How the meter words its clock, profile and log: Zmd the clock in C003 and
// C001 behind the password; Lzqj the date 0.9.2 and time 0.9.1, written by
// W5 with the password in a second bracket, profile headers with seconds and
// a status word, the P.98 log with status words, and E2 F101 before it;
// Ed2500 the clock written by W2 C003 without a password, the log P.220.
enum class IecMeterKind { Zmd, Lzqj, Ed2500 };

struct IecMeterDescription {
    // Answered to "/?address!"; the general request "/?!" is always answered.
    std::string address;
    // The identification line without CR LF.
    std::string identification = "/LGZ5ZMD4104407.B24";
    std::string password = "73915482";
    std::string serial = "45678901";
    long clockOffset = 0;
    bool summerTime = false;
    // False answers a clock write with an error message even after the password.
    bool clockWritable = true;
    // The data readout's lines (without CR LF), sent for option select 050.
    std::vector<std::string> readout;
    // Registers answered to R2 besides the clock C003.
    std::map<std::string, std::string> registers;
    // Load profile: the interval in minutes, the channel codes and units,
    // the values by interval; P.01 windows are answered from them.
    int profileInterval = 30;
    std::vector<std::pair<std::string, std::string>> channels;
    std::vector<IecProfileValue> profile;
    std::vector<IecEvent> events;
    IecMeterKind dialect = IecMeterKind::Zmd;
    // Readouts sent for other option selects ACK 0 Z Y, by Y (LZQJ: 7 the
    // instantaneous values; ED2500: 3 the last ten profile values).
    std::map<char, std::vector<std::string>> modeReadouts;
    // Local midnights of the days the meter refuses: a P.01 window that
    // begins on one is answered with NAK, as a request it cannot serve.
    std::set<long> refusedDays;
    // Local midnights of the days whose P.01 window the line damages: the
    // answer comes spoiled by lineFault (a wrong block check, or nothing at
    // all), every time.
    std::set<long> damagedDays;
    IecFault lineFault = IecFault::WrongBcc;
};

// faultKinds: nak, missing-bcc, wrong-bcc, silence, break. received():
// the complete messages the client sent, parity stripped, in order.
class IecMeterEngine : public IecSessionEngine<IecMeterDescription, IecFault> {
public:
    explicit IecMeterEngine(IecMeterDescription description);
};

// A ZMD in IEC mode with `days` days of 30-minute profile up to now on the
// four energy channels (average powers, kW and kvar), three billing periods,
// instantaneous values and a few events; password "73915482".
IecMeterDescription zmdIecMeter(long now, int days = 3);

// An LZQJ at address "07": `days` days of 30-minute profile of average
// powers up to now on four channels, three billing resets at the last three
// midnights (counter 37), instantaneous values and power and cover events.
IecMeterDescription lzqjMeter(long now, int days = 3);
// An ED2500 at address "08": a 30-minute register profile on one channel
// whose last ten readings it sends for option select 3, and a few events.
IecMeterDescription ed2500Meter(long now);

}  // namespace metersim

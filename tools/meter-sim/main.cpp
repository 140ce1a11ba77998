// meter-sim: a simulated DLMS/COSEM, IEC 62056-21, ANSI C12.18, Alpha class,
// Energo9 or Mercury meter on loopback TCP or a pseudo-terminal.
//
//   meter-sim [--meter NAME] --tcp PORT [options]     PORT 0 takes a free port
//   meter-sim [--meter NAME] --pty [--link PATH] [options]    PATH below $KESTROVA_ROOT
// options:
//   --address N            the meter's HDLC lower address (IEC: its device address;
//                          C12.18: its identity)
//   --clock-offset SECONDS the meter clock's distance from the real time
//   --fault KIND@FRAME     spoil the frame sent with this number (from 0);
//                          KIND: one the meter's engine knows (DLMS: corrupt-fcs,
//                          drop-byte, silence, truncate, oversized-length; IEC: nak,
//                          missing-bcc, wrong-bcc, silence, break; C12.18:
//                          corrupt-crc, foreign-identity, garbage, repeat,
//                          silence, truncate; Alpha class meters ea and alpha:
//                          corrupt-crc, silence, refuse, busy; Elvin meters
//                          mp14t and mt16u: nak, break, line-drop, wrong-bcc,
//                          missing-bcc, silence, short; a1140: crc,
//                          missing-etx, nak, silence; Energo9 meters: silence,
//                          corrupt-crc, truncate, bad-escape, short-data, noise;
//                          Mercury meters: silence, corrupt-crc, truncate,
//                          foreign-address, short-reply, refuse)
// The meter "a1800" speaks C12.18 with an empty password.
// The meters "energo9-older" and "energo9-newer" answer to their own serial
// (21000042, 31000042); a Mercury meter ("mercury-230") answers to its
// address, 44 or the low byte of --address as the driver takes it, and to
// the passwords 123456 and 222222.
// The meters "epqs" and "lzqm" take the correction's key and constant from
// Plugins.conf below $KESTROVA_ROOT, as the drivers do.
// Prints one line, "tcp 127.0.0.1:PORT" or "pty DEVICE", once it serves, and
// runs until SIGTERM or SIGINT.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "a1140meter.h"
#include "alphameter.h"
#include "c1218meter.h"
#include "clock/clock.h"
#include "elvinmeter.h"
#include "energo9meter.h"
#include "epqsmeter.h"
#include "mercurymeter.h"
#include "meterengine.h"
#include "meters.h"
#include "meterserver.h"
#include "platform.h"

namespace {

struct Options {
    std::string meter = "plain";
    bool tcp = false;
    int port = 0;
    bool pty = false;
    std::string link;
    long address = -1;
    long clockOffset = 0;
    std::map<int, std::string> faults;  // kind by frame number
};

int usage(const std::string& problem) {
    std::cerr << "meter-sim: " << problem << "\n"
              << "usage: meter-sim [--meter NAME] (--tcp PORT | --pty [--link PATH]) [--address N]\n"
              << "                 [--clock-offset SECONDS] [--fault KIND@FRAME]...\n"
              << "meters:";
    for (const std::string& name : metersim::meterNames()) std::cerr << " " << name;
    std::cerr << " a1800 a1140 mp14t mt16u epqs lzqm";
    for (const std::string& name : metersim::alphaMeterNames()) std::cerr << " " << name;
    for (const std::string& name : metersim::energo9MeterNames()) std::cerr << " " << name;
    for (const std::string& name : metersim::mercuryMeterNames()) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
}

bool parseNumber(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0';
}

// The kind is the engine's to judge, once it exists.
bool parseFault(const std::string& text, std::map<int, std::string>& faults) {
    std::size_t at = text.find('@');
    long frame = 0;
    if (at == std::string::npos || !parseNumber(text.substr(at + 1), frame) || frame < 0) return false;
    faults[static_cast<int>(frame)] = text.substr(0, at);
    return true;
}

// The problem with the faults asked for, or "" when the engine knows them all.
std::string injectFaults(metersim::Engine& engine, const std::map<int, std::string>& faults) {
    for (const auto& [frame, kind] : faults) {
        if (engine.injectFault(kind, frame)) continue;
        std::string known;
        for (const std::string& name : engine.faultKinds()) known += " " + name;
        return "unknown fault " + kind + " (this meter knows:" + known + ")";
    }
    return "";
}

// The problem with the arguments, or "" when they are good.
std::string parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        std::string value = hasValue ? argv[i + 1] : "";
        long number = 0;
        if (arg == "--pty") {
            options.pty = true;
            continue;
        }
        if (!hasValue) return "missing value after " + arg;
        ++i;
        if (arg == "--meter") {
            options.meter = value;
        } else if (arg == "--tcp" && parseNumber(value, number) && number >= 0 && number < 65536) {
            options.tcp = true;
            options.port = static_cast<int>(number);
        } else if (arg == "--link") {
            options.link = value;
        } else if (arg == "--address" && parseNumber(value, number) && number >= 0 && number <= 0x3FFF) {
            options.address = number;
        } else if (arg == "--clock-offset" && parseNumber(value, number)) {
            options.clockOffset = number;
        } else if (arg != "--fault" || !parseFault(value, options.faults)) {
            return "bad argument " + arg + " " + value;
        }
    }
    if (options.tcp == options.pty) return "give either --tcp or --pty";
    return "";
}

// The named meter's engine with the options applied; null for an unknown name.
std::unique_ptr<metersim::Engine> makeEngine(const Options& options) {
    if (options.meter == "epqs" || options.meter == "lzqm") {
        metersim::EpqsDescription meter = metersim::configuredEpqsMeter(
            options.meter == "epqs" ? metersim::EpqsDialect::Epqs : metersim::EpqsDialect::Lzqm);
        meter.clockOffset = options.clockOffset;
        return std::make_unique<metersim::EpqsEngine>(meter);
    }
    if (options.meter == "a1800") {
        metersim::C1218Description meter = metersim::a1800Meter();
        if (options.address >= 0) meter.identity = static_cast<unsigned char>(options.address);
        meter.clockOffset = options.clockOffset;
        return std::make_unique<metersim::C1218Engine>(meter);
    }
    if (std::optional<metersim::AlphaMeterData> alpha = metersim::namedAlphaMeter(options.meter, tools::now())) {
        if (options.address >= 0) alpha->node = static_cast<unsigned char>(options.address);
        alpha->clockOffset = options.clockOffset;
        return std::make_unique<metersim::AlphaEngine>(*alpha);
    }
    if (std::optional<metersim::MeterDescription> meter = metersim::namedMeter(options.meter)) {
        if (options.address >= 0) meter->address.lower = static_cast<unsigned short>(options.address);
        meter->clockOffset = options.clockOffset;
        return std::make_unique<metersim::MeterEngine>(*meter);
    }
    if (options.meter == "a1140") {
        metersim::A1140MeterDescription meter = metersim::a1140Meter(tools::now());
        if (options.address >= 0) {
            // At least three digits, zeros in front.
            const std::string digits = std::to_string(options.address);
            meter.address = std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
        }
        meter.clockOffset = options.clockOffset;
        return std::make_unique<metersim::A1140Engine>(meter);
    }
    if (std::optional<metersim::IecMeterDescription> meter = metersim::namedIecMeter(options.meter)) {
        if (options.address >= 0) meter->address = std::to_string(options.address);
        meter->clockOffset = options.clockOffset;
        return std::make_unique<metersim::IecMeterEngine>(*meter);
    }
    if (std::optional<metersim::ElvinMeterDescription> elvin = metersim::namedElvinMeter(options.meter, tools::now())) {
        if (options.address >= 0) elvin->address = std::to_string(options.address);
        elvin->clockOffset = options.clockOffset;
        return std::make_unique<metersim::ElvinMeterEngine>(*elvin);
    }
    if (std::optional<metersim::Energo9Data> energo9 = metersim::energo9Meter(options.meter, tools::now())) {
        energo9->clockOffset = options.clockOffset;
        return std::make_unique<metersim::Energo9Engine>(*energo9);
    }
    if (std::optional<metersim::MercuryData> mercury = metersim::mercuryMeter(options.meter, tools::now())) {
        if (options.address >= 0) mercury->address = static_cast<unsigned char>(options.address);
        mercury->clockOffset = options.clockOffset;
        return std::make_unique<metersim::MercuryEngine>(*mercury);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem = parse(argc, argv, options);
    if (!problem.empty()) return usage(problem);
    std::unique_ptr<metersim::Engine> meter = makeEngine(options);
    if (!meter) return usage("unknown meter " + options.meter);
    metersim::Engine& engine = *meter;
    problem = injectFaults(engine, options.faults);
    if (!problem.empty()) return usage(problem);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        std::unique_ptr<metersim::MeterServer> server =
            options.tcp ? metersim::MeterServer::tcp(engine, options.port) : metersim::MeterServer::pty(engine);
        if (options.tcp) {
            std::cout << "tcp 127.0.0.1:" << server->port() << std::endl;
        } else {
            if (!options.link.empty()) server->linkAs(options.link);
            std::cout << "pty " << server->device() << std::endl;
        }
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (!options.link.empty()) ::unlink(tools::platformPath(options.link).c_str());
    } catch (const std::exception& e) {
        std::cerr << "meter-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

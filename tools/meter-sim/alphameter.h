#pragma once

// A simulated meter speaking the Alpha class protocol as the meter side does:
// identification answered with a key, the password checked by the meter's
// scramble, classes sent in packets on continue requests, the time of day
// set, and (EA) instantaneous values. Its own framing and checksum.
//
// Usage:
//   metersim::AlphaEngine engine(metersim::eaMeterData(now));
//   metersim::EngineConnection line(engine);

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"

namespace metersim {

using AlphaData = std::vector<unsigned char>;

struct AlphaMeterData {
    bool eaLayout = true;             // class 17 by days (EA) or by bytes (Alpha)
    unsigned char node = 0;           // identification address
    std::string password = "5173";
    unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
    std::map<int, AlphaData> classes;  // class 9 gets the clock at 27..32
    int eaDayRecordSize = 0;          // EA class 17: bytes of one day record
    long clockOffset = 0;             // meter clock minus the real one
    // EA class 12 as a daily ring the meter adds to at its own midnight: the
    // record of each day holds 1000 + the day of the month in rate A of every
    // block.
    bool dailyRing = false;
    // Instantaneous replies (20 bytes) by quantity * 256 + phase.
    std::map<int, AlphaData> instruments;
    int packetSize = 64;
};

class AlphaEngine : public Engine {
public:
    explicit AlphaEngine(AlphaMeterData data);

    std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) override;
    std::vector<std::string> faultKinds() const override;
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override;
    int framesSent() const override;
    std::vector<std::vector<unsigned char>> received() const override;

    // Times of day the client set, as hh*3600 + mm*60 + ss.
    std::vector<int> timesSet() const;
    static unsigned short crc(const unsigned char* data, std::size_t count);

private:
    AlphaData answer(const AlphaData& frame);
    AlphaData shortReply(unsigned char status) const;
    AlphaData classData(int classNumber, int offset);
    AlphaData nextPacket();
    AlphaData spoil(AlphaData reply);
    bool passwordMatches(const unsigned char* scrambled) const;

    mutable std::mutex mutex_;
    AlphaMeterData data_;
    AlphaData pending_;
    AlphaData outgoing_;  // class bytes still to send
    bool identified_ = false;
    bool loggedOn_ = false;
    int sent_ = 0;
    std::map<int, std::string> faults_;
    std::vector<AlphaData> received_;
    std::vector<int> timesSet_;
};

// Named meters "ea" and "alpha", their clock and data around now.
AlphaMeterData eaMeterData(long now);
AlphaMeterData alphaMeterData(long now);
// The EA class 12 of a daily ring of fifteen records whose newest was taken
// at the last midnight of meterTime.
AlphaData eaDailyRing(long meterTime);
std::optional<AlphaMeterData> namedAlphaMeter(const std::string& name, long now);
std::vector<std::string> alphaMeterNames();

}  // namespace metersim

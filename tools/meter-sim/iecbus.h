#pragma once

// Several IEC 62056-21 meters on one multi-drop line, as a bus wires them: a
// sign-on "/?address!" CR LF wakes the meter of that address, and every byte
// after it goes to that meter until the next sign-on; a sign-on no meter
// answers to reaches none. The general request "/?!" goes to the meter
// addressed last (the first at the start).
//
// Usage:
//   metersim::IecBusEngine bus({metersim::lzqjMeter(now), metersim::ed2500Meter(now)});
//   auto server = metersim::MeterServer::tcp(bus);
//   bus.meter(1).clockOffset();

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iecmeter.h"

namespace metersim {

class IecBusEngine : public Engine {
public:
    explicit IecBusEngine(std::vector<IecMeterDescription> meters);

    IecBytes receive(const unsigned char* data, std::size_t count) override;
    std::vector<std::string> faultKinds() const override;
    // Spoils the frames of every meter on the bus.
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override;
    int framesSent() const override;
    std::vector<IecBytes> received() const override;

    IecMeterEngine& meter(std::size_t index) { return *meters_.at(index); }

private:
    IecMeterEngine* addressed(const std::string& signOn) const;

    std::vector<std::unique_ptr<IecMeterEngine>> meters_;
    std::vector<std::string> addresses_;
    std::mutex mutex_;
    IecMeterEngine* current_ = nullptr;
    IecBytes signOn_;  // the bytes of a sign-on line not yet complete
    bool blockCheckNext_ = false;  // the next byte checks the message just ended
};

}  // namespace metersim

#pragma once

// What the simulator's transports (MeterServer, EngineConnection) need of a
// simulated meter, whatever its protocol: bytes from the client go in, the
// bytes the meter sends back come out. A driver family adds its own engine
// and its named meters; the transports stay as they are. Implementations are
// safe to call from several threads.

#include <cstddef>
#include <string>
#include <vector>

namespace metersim {

class Engine {
public:
    virtual ~Engine() = default;

    // Bytes from the client, in any cut; the meter's answer to every complete
    // frame among them (after faults).
    virtual std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) = 0;

    // The fault kinds this engine knows, as the --fault option names them.
    virtual std::vector<std::string> faultKinds() const = 0;
    // Spoils count frames from the one with this number on (counted from 0
    // over every frame sent); false, and nothing changed, for an unknown kind.
    virtual bool injectFault(const std::string& kind, int frameNumber, int count = 1) = 0;

    virtual int framesSent() const = 0;
    // The good frames the client sent, in order.
    virtual std::vector<std::vector<unsigned char>> received() const = 0;
};

}  // namespace metersim

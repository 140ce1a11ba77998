#pragma once

// The protocol engine of a simulated DLMS/COSEM meter: HDLC server (SNRM/UA,
// I-frames segmented 0xA8/0xA0, each next segment only on the client's RR or
// I-frame acknowledging the last, N(R) and N(S) checked, DISC/DM) and the DLMS services
// (AARQ/AARE, GET-Request-Normal/Next with GET-Response-Normal or
// -With-Datablock, SET-Request-Normal, short-name READ), answering from a
// MeterDescription. It grants only the conformance the client proposed, as
// a standard meter does. It does no input or output itself: bytes from the client
// go in, the bytes the meter sends back come out. All members are safe to
// call from several threads.
//
// Usage:
//   metersim::MeterEngine engine(description);
//   engine.injectFault(metersim::Fault::CorruptFcs, 3);   // the fourth frame sent
//   engine.injectFault(metersim::Fault::Silence, 0, 1000); // a meter that never answers
// A reply spoiled whenever its request comes is the description's
// (damagedGets, damagedReads).
//   Bytes reply = engine.receive(frame.data(), frame.size());

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "hdlcserverframe.h"
#include "meterdescription.h"

namespace metersim {

class MeterEngine : public Engine {
public:
    explicit MeterEngine(MeterDescription description);
    ~MeterEngine();
    MeterEngine(const MeterEngine&) = delete;
    MeterEngine& operator=(const MeterEngine&) = delete;

    // Bytes from the client, in any cut; the meter's answer to every complete
    // frame among them (after faults).
    Bytes receive(const unsigned char* data, std::size_t count) override;

    // Spoils count frames from the one with this number on (counted from 0
    // over every frame the engine sends, repeats included).
    void injectFault(Fault fault, int frameNumber, int count = 1);
    // The same by name: corrupt-fcs, drop-byte, silence, truncate, oversized-length.
    std::vector<std::string> faultKinds() const override;
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override;
    int framesSent() const override;
    // The good frames the client sent to this meter, flags included, in
    // order; the last receivedKept of them.
    static constexpr std::size_t receivedKept = 65536;
    std::vector<Bytes> received() const override;
    // Changes the meter while it serves (new profile values, another password).
    void update(const std::function<void(MeterDescription&)>& change);
    long clockOffset() const;
    void setClockOffset(long offset);
    bool associated() const;
    // Association requests that came while an association was open (a
    // client that lost track of its own); a sound client sends none.
    int aarqsInOpenAssociation() const;

private:
    class State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace metersim

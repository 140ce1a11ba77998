// Arbitrary meter replies for the Alpha class drivers: the bytes are what the
// meter sends, consumed by an EA and an Alpha driver polled in the host's
// order, and parsed directly by every class record. The first four bytes
// choose the record parameters (interval, day record size, channels).

#include <cstddef>
#include <cstdint>
#include <list>

#include "a.h"
#include "alpharecords.h"
#include "clock/clock.h"
#include "replay_line.h"
#include "ea.h"
#include "still_clock.h"

namespace {

using protocol::Alpha;
using protocol::AlphaBytes;
using protocol::AlphaClass17;
using protocol::Class11;
using protocol::Class12;
using protocol::Class16;
using protocol::Class17;
using protocol::EA;

template <class Driver>
void poll(const std::uint8_t* data, std::size_t size) {
    ReplayLine line(data, size);
    Driver driver;
    driver.init(&line, "", "1023", 7, 0, 0, 0, 0, 0, 0, 3);
    protocol::Protocol& host = driver;
    host.HandShakeRemoute(3);
    host.getTime();
    host.SetTime();
    long from = 1710055200 - 2 * 86400;
    delete host.getDAutoread(from);
    delete host.getDGr(from);
    delete host.getDMultim(from);
    delete host.getDJournal(from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StillClock clock(1710055200);
    tools::setClock(&clock);
    poll<EA>(data, size);
    poll<Alpha>(data, size);
    if (size >= 4) {
        AlphaBytes bytes(data + 4, data + size);
        int minutes = data[0] % 61;
        int recordSize = data[1] * 4;
        int channels = data[2] % 9;
        Class17 ea(bytes, minutes, recordSize, channels);
        AlphaClass17 alpha(bytes, minutes, channels);
        Class12 previous(bytes);
        Class16 events(bytes);
        Class11 current(bytes, data[3], data[3] & 1 ? protocol::kEaTouLayout : protocol::kAlphaTouLayout);
        protocol::GetLengthLoadProfile(1710055200, 1710055200 - data[3] * 86400L, minutes, channels, data[1] * 256);
    }
    return 0;
}

// Arbitrary bytes for the Mercury driver: after a good channel test and
// opening, the input is cut into replies that carry the meter's address and
// a valid CRC (the first byte of each piece gives its length), which the
// clock read and every reader walk.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "clock/clock.h"
#include "helpers/link_driver.h"
#include "mercury.h"
#include "mercurylink.h"
#include "still_clock.h"

namespace {

namespace mercury = protocol::mercury;
using mercury::Bytes;
using protocol::Mercury;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StillClock fixed(1710055200);
    tools::setClock(&fixed);
    testing_support::ScriptedLine line;
    const unsigned char address = 44;
    line.meterSends(mercury::frame(address, 0x00, {}));
    line.meterSends(mercury::frame(address, 0x00, {}));
    for (std::size_t i = 0; i < size;) {
        std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
        Bytes reply = mercury::frame(address, n ? data[i + 1] : 0, Bytes(data + i + 1 + (n ? 1 : 0), data + i + 1 + n));
        line.meterSends(reply);
        i += n + 1;
    }
    testing_support::RecordingLogger log;
    Mercury driver;
    driver.setLogger(&log);
    driver.init(&line, "", "1", 1, 1, 10, 0, 0, 30, 0, 1);
    driver.address = "44";
    if (!driver.HandShakeRemoute(1)) return 0;
    driver.getTime();
    const long from = 1710055200 - 3 * 86400;
    std::unique_ptr<std::list<DGR>>(driver.getDGr(from));
    std::unique_ptr<std::list<DAutoread>>(driver.getDAutoread(from));
    std::unique_ptr<std::list<DMultim>>(driver.getDMultim(from));
    std::unique_ptr<std::list<DJournal>>(driver.getDJournal(from));
    return 0;
}

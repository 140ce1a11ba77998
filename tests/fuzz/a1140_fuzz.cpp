// Arbitrary bytes for the A1140 driver: as raw line bytes under the link
// layer, cut into answers that pass their check (a data message with its
// BCC or a stream packet with its CRC-16; the first byte of each piece gives
// its length and, by its lowest bit, its kind) under a whole session of the
// driver, as a block stream for the profile walk, and as frames for the
// simulated A1140's parser.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "a1140.h"
#include "a1140meter.h"
#include "clock/clock.h"
#include "helpers/a1140_frames.h"
#include "still_clock.h"

namespace {

using testing_support::Bytes;

void readAsLink(const Bytes& bytes) {
    testing_support::ScriptedLine line;
    line.meterSends(bytes);
    protocol::IOHandler link(&line, 1, 100, 1, nullptr);
    link.HandShake(2, "1", "");
    protocol::Frame reply;
    link.sendCommand("R1", "861001(07)", &reply);
    link.sendCommand("RD", "606000(00)", &reply);
    std::vector<unsigned char> out(4 * 256);
    link.r1Read("550", out.data(), 4);
    link.streamRead("543", out.data(), 4);
}

// Sign-on answers, then one checked answer per piece.
void pollAsDriver(const std::uint8_t* data, std::size_t size) {
    testing_support::ScriptedLine line;
    line.meterSends(testing_support::a1140Identification());
    line.meterSends(testing_support::a1140Command("P0", "(0000000000123456)"));
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = std::min<std::size_t>(data[i] >> 1, size - i - 1);
        const Bytes piece(data + i + 1, data + i + 1 + n);
        if (data[i] & 1) {
            line.meterSends(testing_support::a1140Packet(piece));
        } else if (n == 1 && (piece[0] == 0x06 || piece[0] == 0x15)) {
            line.meterSends(piece);
        } else {
            line.meterSends(testing_support::a1140Data(std::string(piece.begin(), piece.end())));
        }
        i += n + 1;
    }
    protocol::A1140 driver;
    driver.setLogFileName("");
    driver.init(&line, "/nonexistent/", "1", 1, 1, 100, 0, 0, 30, 0, 1);
    driver.address = "1";
    driver.HandShakeRemoute(1);
    driver.getTime();
    delete driver.getDAutoread(0);
    delete driver.getDGr(1560900000);
    delete driver.getDMultim(0);
    delete driver.getDJournal(0);
    driver.SetTime();
}

void walkAsProfile(const Bytes& bytes) {
    protocol::GraphicsReq profile(nullptr, 1, nullptr, "");
    std::vector<DJournal> events;
    profile.decode(bytes.data(), static_cast<int>(bytes.size()), events, 0);
    protocol::MultimReq::decode(protocol::Frame(bytes.data(), static_cast<int>(bytes.size())), 1, 0);
    const protocol::Frame text(bytes.data(), static_cast<int>(bytes.size()));
    protocol::TimeReq::toTime(text, 1);
    protocol::CurrentValReq::toTime(text, 11);
    protocol::Util::decryptMessage(text);
}

void serveAsMeter(const Bytes& bytes) {
    metersim::A1140Engine engine(metersim::a1140Meter(1560935400, 1));
    const std::string signOn = "/?001!\r\n\x06" "056\r\n";
    engine.receive(reinterpret_cast<const unsigned char*>(signOn.data()), signOn.size());
    engine.receive(bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StillClock fixed(1560935400);
    tools::setClock(&fixed);
    const Bytes bytes(data, data + size);
    readAsLink(bytes);
    pollAsDriver(data, size);
    walkAsProfile(bytes);
    serveAsMeter(bytes);
    tools::setClock(nullptr);
    return 0;
}

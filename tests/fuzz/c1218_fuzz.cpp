// Arbitrary bytes for the readers of outside input on a C12.18 line: the A1800
// driver's packet reader and table joiner (as raw line bytes after an ACK,
// and as the data of well-framed packets of one response), and the simulated
// meter's request parser (as raw line bytes and as a request after logon).

#include <cstddef>
#include <cstdint>

#include "a1800.h"
#include "c1218meter.h"
#include "clock/clock.h"
#include "helpers/link_driver.h"
#include "still_clock.h"

namespace {

using protocol::Bytes;

int readTable(const Bytes& lineBytes) {
    testing_support::ScriptedLine line;
    protocol::A1800 driver;
    driver.setLogFileName("");
    driver.init(&line, "", "1", 1, 0, 0, 0, 0, 0, 0, 0);
    driver.address = "1";
    line.meterSends({protocol::ACK});
    line.meterSends(lineBytes);
    Bytes table;
    return driver.link().ReadTable(table, 52, protocol::FULL_READ, 0, 0) + static_cast<int>(driver.getTime() & 1);
}

// The input cut into packets of one response, sequence numbers counting down.
Bytes framed(const std::uint8_t* data, std::size_t size) {
    Bytes lineBytes;
    std::size_t parts = size == 0 ? 1 : 1 + data[0] % 4;
    std::size_t step = size / parts + 1;
    for (std::size_t i = 0; i < parts; ++i) {
        std::size_t from = std::min(size, i * step), to = std::min(size, from + step);
        Bytes packet = metersim::c1218Packet(1, Bytes(data + from, data + to), 0, static_cast<unsigned char>(parts - 1 - i));
        lineBytes.insert(lineBytes.end(), packet.begin(), packet.end());
    }
    return lineBytes;
}

void serveAsMeter(const std::uint8_t* data, std::size_t size) {
    metersim::C1218Engine engine(metersim::a1800Meter());
    engine.receive(data, size);
    metersim::C1218Engine session(metersim::a1800Meter());
    for (const Bytes& request : {Bytes{0x20}, Bytes{0x60, 0x00, 0x80, 0x05}}) {
        Bytes packet = metersim::c1218Packet(1, request);
        session.receive(packet.data(), packet.size());
    }
    Bytes request = metersim::c1218Packet(1, Bytes(data, data + std::min<std::size_t>(size, 0xFFFF)));
    session.receive(request.data(), request.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StillClock clock(1700000000);
    tools::setClock(&clock);
    readTable(Bytes(data, data + size));
    readTable(framed(data, size));
    serveAsMeter(data, size);
    return 0;
}

// Arbitrary bytes for the Energo9 link and driver: the first byte chooses
// between the link's readers on raw frames (decompression, unmasking, every
// value type at every position) and a whole poll, in which the rest of the
// input is cut into well-framed replies (after a valid session opening for
// the version the second byte names) that every reader walks.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "clock/clock.h"
#include "energo9.h"
#include "helpers/link_driver.h"
#include "kslink.h"
#include "still_clock.h"

namespace {

namespace ks = protocol::ks;
using ks::Bytes;
using protocol::Energo9;

void readLink(const Bytes& raw) {
    try {
        ks::decodeFrame(raw, ks::SessionKey{1, 2, 3, 4});
    } catch (const ks::KsError&) {
    }
    for (int type = 1; type <= 10; ++type) {
        for (int pos = -1; pos <= static_cast<int>(raw.size()); ++pos) {
            try {
                ks::decodeValue(raw, static_cast<ks::TypeData>(type), pos);
            } catch (const ks::KsError&) {
            }
        }
    }
}

void poll(const std::uint8_t* data, std::size_t size) {
    static const unsigned char versions[] = {0x16, 0x21, 0x24, 0x25, 0x30, 0x31};
    ks::SessionKey key{0x5A, 0xC3, 0x17, 0xE8};
    testing_support::ScriptedLine line;
    unsigned char version = versions[data[0] % 6];
    auto send = [&](unsigned char command, const Bytes& d, bool masked) {
        Bytes f = ks::codeFrame(command, d, std::nullopt);
        if (masked) {
            f.pop_back();
            ks::mask(f, key, f.size() - 3);
            f.push_back(ks::crc(f.data() + 1, f.size() - 1));
        }
        line.meterSends(f);
    };
    send(0x03, {version, key[0], key[1], key[2], key[3]}, false);
    send(0x06, {30}, true);
    for (std::size_t i = 1; i < size;) {
        std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
        send(0x06, Bytes(data + i + 1, data + i + 1 + n), true);
        i += n + 1;
    }
    testing_support::RecordingLogger log;
    Energo9 driver;
    driver.setLogger(&log);
    driver.init(&line, "", "1", 1, 1, 10, 0, 0, 30, 0, 1);
    if (!driver.HandShakeRemoute(1)) return;
    const long from = 1710055200 - 86400;
    std::unique_ptr<std::list<DGR>>(driver.getDGr(from));
    std::unique_ptr<std::list<DAutoread>>(driver.getDAutoread(from));
    std::unique_ptr<std::list<DMultim>>(driver.getDMultim(from));
    std::unique_ptr<std::list<DJournal>>(driver.getDJournal(from));
    driver.getTime();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StillClock fixed(1710055200);
    tools::setClock(&fixed);
    if (size < 2) return 0;
    if (data[0] & 1) {
        readLink(Bytes(data + 1, data + size));
    } else {
        poll(data + 1, size - 1);
    }
    return 0;
}

// Arbitrary bytes from a UPPD server for the client's reply reader: the
// receive area filled in pieces as the connection delivers them, every
// telegram cut out of it checked for its digest, and the opening
// telegram's fields read as the client reads them. The first byte bounds
// the pieces; every other telegram is signed with the framing key so that
// the reading after a good digest is reached too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "telegram.h"

namespace {

using outprotocol::nUPPD::LogOn;
using outprotocol::nUPPD::ReceiveArea;
using outprotocol::nUPPD::TDatabuf;
using outprotocol::nUPPD::THasptype;
using outprotocol::nUPPD::kDigestBytes;

THasptype framingKey() {
    THasptype key;
    const unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    key.Set(bytes, 16);
    return key;
}

// What the client takes from a telegram whose digest is right.
void readTelegram(const TDatabuf& telegram, const THasptype& key) {
    const unsigned char* t = telegram.Get();
    if (!CheckCRC(t, telegram.len, key)) return;
    std::uint64_t ns = 0;
    if (telegram.len >= 40 + kDigestBytes) {
        for (int i = 12; i < 20; ++i) ns = ns << 8 | t[i];
    }
    THasptype s;
    s.Set(t, telegram.len, 24);
    TDatabuf answer;
    DISCPaket(key, t[2], answer);
    LogOn logOn{"login", 1, s, calcKey("login", s, s, "password"), ns};
    SendKey(logOn, key, answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    const THasptype key = framingKey();
    const std::size_t piece = bytes[0] % 64 + 1;
    ReceiveArea area;
    TDatabuf telegram;
    bool sign = false;
    for (std::size_t at = 1; at < size;) {
        const std::size_t count =
            std::min({piece, size - at, static_cast<std::size_t>(std::max(area.freeBytes(), 0))});
        std::memcpy(area.freeSpace(), bytes + at, count);
        area.added(static_cast<int>(count));
        at += count;
        while (area.takeTelegram(telegram)) {
            if (sign && telegram.len >= kDigestBytes) {
                // Replace the digest with the right one.
                telegram.len -= kDigestBytes;
                appendDigest(telegram, key);
            }
            sign = !sign;
            readTelegram(telegram, key);
        }
        // The area drops what it cannot hold, so it never fills and stalls.
        if (count == 0) std::abort();
    }
    return 0;
}

// Arbitrary requests for the Quorvel server's request reader, 18 bytes at a
// time: the check byte, and for every request the fields and the span as
// local times, as the server reads and logs them. A request whose check
// byte is wrong is read once more with the right one, so that the fields
// of every input are read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quorvel.h"
#include "utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const bool zoned = [] {
        // The reader converts with the zone of the box.
        setenv("TZ", "MSK-3", 1);
        return true;
    }();
    (void)zoned;
    constexpr int kSize = Quorvel::kRequestSize;
    for (std::size_t at = 0; at + kSize <= size; at += kSize) {
        std::array<unsigned char, kSize> request{};
        std::memcpy(request.data(), bytes + at, kSize);
        if (quorvelCheckByte(request.data(), kSize - 1) != request[kSize - 1])
            request[kSize - 1] = quorvelCheckByte(request.data(), kSize - 1);
        const QuorvelRequest read = readQuorvelRequest(request.data());
        tools::Converter::getDateStr(read.dateFrom);
        tools::Converter::getDateStr(read.dateTo);
    }
    return 0;
}

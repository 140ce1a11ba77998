// Arbitrary bytes from a modem: its reply lines read one after another until
// the line falls silent. The bytes wait in a pipe the connection reads as
// its serial line.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modemconnection.h"

namespace {

class PipedModem : public connection::ModemConnection {
public:
    explicit PipedModem(int readEnd) { descriptor = readEnd; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    // Inputs stay below the pipe's capacity, so the write never blocks.
    if (size > 0 && write(ends[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(ends[1]);
    PipedModem modem(ends[0]);
    while (!modem.receiveStr(1).empty()) {
    }
    return 0;
}

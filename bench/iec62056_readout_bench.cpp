// The time to take apart a 64 KB P.01 day reply: the profile reader (lines
// found once) against fetching each line by number from the reply's start.
#include <chrono>
#include <cstdio>
#include <string>

#include "readout.h"
#include "zmdiec.h"

namespace {

// One header and value lines of four channels up to size bytes.
std::string profileReply(std::size_t size) {
    std::string text = "\x02" "P.01(01303050001)(00000000)(1)(4)(1.5.0)(kW)(2.5.0)(kW)(3.5.0)(kvar)(4.5.0)(kvar)\r\n";
    while (text.size() < size) text += "(00.1234)(00.0000)(00.0567)(00.0001)\r\n";
    return text + "\x03";
}

template <class Body>
double millisecondsOf(Body body, int rounds) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) body();
    std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

}  // namespace

int main() {
    const std::string reply = profileReply(64 * 1024);
    std::size_t rows = 0;
    const double reader = millisecondsOf([&] { rows = protocol::parseProfileDay(reply, 0, 1).rows.size(); }, 20);
    std::size_t lines = 0;
    const double byNumber = millisecondsOf(
        [&] {
            const auto* bytes = reinterpret_cast<const unsigned char*>(reply.data());
            for (lines = 1; !protocol::GetLineByNum(bytes, reply.size(), lines).empty(); ++lines) {
            }
        },
        2);
    std::printf("P.01 reply of %zu bytes, %zu rows\n", reply.size(), rows);
    std::printf("  profile reader (lines found once): %.3f ms\n", reader);
    std::printf("  each line fetched by number:       %.3f ms (%zu lines)\n", byNumber, lines - 1);
    return 0;
}

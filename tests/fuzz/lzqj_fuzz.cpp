// Arbitrary bytes for the readers of outside input of the LZQJ/ED2500
// driver: its parsers of both dialects (as the reply text), the driver's
// sign-on, clock and readers (as the meter's line bytes), and the simulated
// meters' and bus's message parsers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "clock/clock.h"
#include "helpers/link_driver.h"
#include "iecbus.h"
#include "lzqj.h"
#include "still_clock.h"

namespace {

void parseAsReply(const std::string& text) {
    using namespace protocol::lzqj;
    for (int dialect : {LZQJ, ED2500}) {
        parseProfile(text, 0, dialect, dialect == ED2500, 1);
        parseJournal(text, dialect, 1);
        parseBilling(text, 0, 1400000000, dialect, 1);
    }
    readMultim(text);
    char season = '0';
    BufToDateTime(text, 6, &season);
    BufToTime(text, 8, BufToDate(text, 8, &season));
}

// The bytes after the identification answer every request of the readers.
void readAsDriver(const std::string& lineBytes, const std::string& identification) {
    testing_support::ScriptedLine line;
    protocol::Lzqj driver;
    driver.init(&line, "", "1", 1, 1, 10, 0, 1, 30, 0, 1);
    auto script = [&] {
        line.incoming.clear();
        for (char c : identification + "\r\n" + lineBytes) line.incoming.push_back(static_cast<unsigned char>(c));
    };
    script();
    driver.getTime();
    script();
    delete driver.getDGr(1400000000 - 3600);
    script();
    delete driver.getDAutoread(1400000000 - 86400);
    script();
    delete driver.getDMultim(0);
    script();
    delete driver.getDJournal(1400000000 - 86400);
    script();
    driver.SetTime();
}

void serveAsMeters(const std::string& bytes) {
    metersim::IecBusEngine bus({metersim::lzqjMeter(1400000000, 1), metersim::ed2500Meter(1400000000)});
    for (const char* signOn : {"/?07!\r\n\x06" "051\r\n", "/?08!\r\n\x06" "051\r\n"}) {
        bus.receive(reinterpret_cast<const unsigned char*>(signOn), std::char_traits<char>::length(signOn));
        bus.receive(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A session's close waits a second, which then takes no time.
    static StillClock still(1400000000);
    tools::setClock(&still);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    parseAsReply(bytes);
    readAsDriver(bytes, "/HXE5LZQJ-XC-V3.1");
    readAsDriver(bytes, "/HXE5ED2500-V1.2");
    serveAsMeters(bytes);
    return 0;
}

// Arbitrary bytes for the readers of outside input on an IEC 62056-21 line:
// the command exchange (as raw line bytes), the ZMD_IEC readout parsers (as
// the reply text), and the simulated meter's message parser.

#include <cstddef>
#include <cstdint>
#include <string>

#include "helpers/iec_driver.h"
#include "iecmeter.h"
#include "readout.h"
#include "zmdiec.h"

namespace {

void readAsClient(const std::string& lineBytes) {
    testing_support::IecDriver driver(protocol::IecLinkPolicy{true, 4096});
    for (unsigned char c : lineBytes) driver.line.incoming.push_back(c);
    driver.link.sendCommand("R5", "P.01(01303050000;01303060000)");
    driver.link.readString(10, 50);
}

void parseAsReadout(const std::string& text) {
    protocol::parseProfileDay(text, 0, 1);
    protocol::parseBilling(text, 0, 1400000000, 1);
    protocol::readMultim(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    protocol::parseJournal(text, 1);
    protocol::BufToDateTimeAR(text, 0);
    protocol::BufHexToInt(text, 1, 8);
}

void serveAsMeter(const std::string& bytes) {
    metersim::IecMeterEngine engine(metersim::zmdIecMeter(1400000000, 1));
    const std::string signOn = "/?!\r\n\x06" "051\r\n";
    engine.receive(reinterpret_cast<const unsigned char*>(signOn.data()), signOn.size());
    engine.receive(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    readAsClient(bytes);
    parseAsReadout(bytes);
    serveAsMeter(bytes);
    return 0;
}

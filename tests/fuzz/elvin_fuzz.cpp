// Arbitrary bytes for the readers of outside input in the Elvin form: the
// command exchange and the identification line (as raw line bytes), the
// value fields and the reply decoders (as the reply), and the simulated
// Elvin meter's message parser.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "elvin.h"
#include "elvinmeter.h"
#include "helpers/link_driver.h"

namespace {

void readAsElvinClient(const std::string& lineBytes) {
    testing_support::ScriptedLine line;
    testing_support::BareDriver driver(&line);
    protocol::ElvinLink link(driver);
    line.incoming.assign(lineBytes.begin(), lineBytes.end());
    link.sendCommand("R2", "0020()", 2048);
    link.readString(10, 50);
}

void decodeAsReply(const std::string& reply) {
    const protocol::ElvinFields fields(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    std::list<DGR> rows;
    for (protocol::ElvinKind kind : {protocol::ElvinKind::MP14T, protocol::ElvinKind::MT16U}) {
        protocol::parseElvinProfile(fields, kind, 1, 1400000000, 1400086400, rows);
    }
    std::vector<protocol::ElvinTariffs> tariffs;
    protocol::parseElvinTariffs(fields, 4, tariffs);
    DMultim row;
    protocol::parseElvinMultim(fields, row);
    for (int offset = 0; offset < 16; ++offset) {
        fields.BufToDateTime(offset);
        fields.DecodeStrToDate(offset);
        fields.BufHexToFloat(offset);
    }
}

void serveAsElvinMeter(const std::string& bytes) {
    metersim::ElvinMeterEngine engine(metersim::mt16uMeter(1400000000, 1));
    const std::string signOn = "/?!\r\n\x06" "051\r\n";
    engine.receive(reinterpret_cast<const unsigned char*>(signOn.data()), signOn.size());
    engine.receive(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    readAsElvinClient(bytes);
    decodeAsReply(bytes);
    serveAsElvinMeter(bytes);
    return 0;
}

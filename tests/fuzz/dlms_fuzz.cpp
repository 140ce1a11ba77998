// Arbitrary bytes for the three readers of outside input on a DLMS line: the
// reply decoder, the client's frame reader (as raw line bytes and as the
// information field of a well-formed frame), and the simulated meter's
// request parser (as raw line bytes and as a request inside a session).

#include <cstddef>
#include <cstdint>

#include "dlmsdecoder.h"
#include "helpers/link_driver.h"
#include "meterengine.h"
#include "meters.h"

namespace {

using protocol::Bytes;

const protocol::HdlcAddress meterAddress{0x11, 1, 0x03};

void readAsClient(const Bytes& lineBytes, bool ackLast) {
    protocol::LinkPolicy policy;
    policy.maxReplyBytes = 4096;
    testing_support::ScriptedLine line;
    testing_support::LinkDriver driver(&line, policy);
    line.meterSends(lineBytes);
    Bytes reply = driver.link.GetBuffer(ackLast);
    protocol::decodeReply(driver, reply, true);
}

void serveAsMeter(const Bytes& info, const unsigned char* raw, std::size_t size) {
    metersim::MeterDescription description = metersim::plainMeter();
    description.authentication.clear();
    description.blockSize = 16;
    metersim::MeterEngine engine(description);
    protocol::AddressField toMeter = protocol::toServer(meterAddress);
    protocol::HdlcSequence client;
    Bytes snrm = protocol::buildFrame(toMeter, protocol::SNRM);
    engine.receive(snrm.data(), snrm.size());
    Bytes request = protocol::buildFrame(toMeter, client.IFrameToServer(true), info);
    engine.receive(request.data(), request.size());
    engine.receive(raw, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    protocol::CreateHT(data, size, true);
    protocol::CreateHT(data, size, false);

    Bytes bytes(data, data + size);
    readAsClient(bytes, (size & 1) != 0);
    Bytes info(data, data + std::min(size, protocol::hdlcMaxInformation));
    Bytes framed = protocol::buildFrame(protocol::toClient(meterAddress), 0x10, info, (size & 2) != 0);
    readAsClient(framed, (size & 1) != 0);

    Bytes request{protocol::llcRequest.begin(), protocol::llcRequest.end()};
    request.insert(request.end(), data, data + std::min(size, protocol::hdlcMaxInformation - 3));
    serveAsMeter(request, data, size);
    return 0;
}

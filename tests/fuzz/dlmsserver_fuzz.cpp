// Arbitrary bytes for the emulated meter's readers of client input: the frame
// hunt on a line that carries them (every piece size the first byte picks),
// the frame parser and checker, the association's secrets, and every value
// decoder at every position of the input. On every input: a password the
// server reads from a frame is always masked in that frame's log line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "associationsecrets.h"
#include "clientrequest.h"
#include "dlms_types.h"
#include "framereader.h"
#include "hdlcheader.h"
#include "replay_line.h"

namespace {

using protocols::outprotocols::ClientRequest;
using protocols::outprotocols::ClientRequests;
using protocols::outprotocols::FrameBytes;
using protocols::outprotocols::FrameReader;
using protocols::outprotocols::HDLCHeader;
using protocols::outprotocols::ValueSpan;

// The line hangs up once its bytes are used up, so a wait ends at once.
class HangingUpLine : public ReplayLine {
public:
    using ReplayLine::ReplayLine;
    int getConnectionStatus() override { return usedUp() ? 4 : 1; }
};

template <typename... Types>
void decodeAndEncode(const unsigned char* data, int size, int position) {
    auto one = [&](auto&& value) {
        if (value.fromArray(data, size, position)) value.toArray();
    };
    (one(Types()), ...);
}

// The password test reads the information field of the frame; the dump of
// that frame must hide every byte of what it reads, before the association
// and in it (the frame read as the request loop reads it).
void passwordIsMasked(const FrameBytes& frame, ClientRequests& requests) {
    const ClientRequest request = requests.read(frame);
    const tools::DumpMask masks[] = {protocols::outprotocols::traceMask(frame),
                                     protocols::outprotocols::traceMask(frame, request),
                                     protocols::outprotocols::secretMask(frame)};
    const FrameBytes information = HDLCHeader::getDataFromClientHDLC(frame);
    const ValueSpan password = protocols::outprotocols::authenticationValue(information);
    protocols::outprotocols::applicationContextName(information);
    if (!password.found || password.length == 0) return;
    const std::size_t from = static_cast<std::size_t>(HDLCHeader::informationOffset + password.offset);
    const std::size_t to = from + static_cast<std::size_t>(password.length);
    for (const tools::DumpMask& mask : masks) {
        if (from < mask.from || to > mask.from + mask.count) std::abort();
    }
}

void readFrame(const FrameBytes& frame, ClientRequests& requests) {
    protocols::outprotocols::HDLC header = HDLCHeader::getHeaderForClient(frame);
    HDLCHeader::sequenceFault(frame);
    HDLCHeader::checkClientHDLC(frame, header.destAddress, 0);
    FrameBytes info = HDLCHeader::getDataFromClientHDLC(frame);
    HDLCHeader::packToServerHDLC(0xA0, info, header.destAddress, header.srcAddress, 0x10);
    passwordIsMasked(frame, requests);
}

// Every frame the hunt finds on a line carrying the bytes.
void huntFrames(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    HangingUpLine line(data, size, piece);
    tools::PeerLines lines([](const std::string&, const std::string&, tools::TypeMessage) {},
                           tools::FloodedLines::leftOutInRussian);
    FrameReader reader(line, lines, "");
    reader.newClient();
    ClientRequests requests;
    for (std::size_t calls = 0; calls <= size; ++calls) {
        FrameBytes frame = reader.receive(1000);
        if (frame.getSize() == 0) break;
        readFrame(frame, requests);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int n = static_cast<int>(size > 4096 ? 4096 : size);
    if (n > 0) huntFrames(data + 1, static_cast<std::size_t>(n - 1), data[0] % 16 + 1);
    FrameBytes bytes(data, n);
    ClientRequests requests;
    readFrame(bytes, requests);
    // The same bytes between flags, so the parser gets past its first tests.
    FrameBytes framed;
    framed.add_back(0x7E);
    framed.add_back(data, n);
    framed.add_back(0x7E);
    readFrame(framed, requests);

    for (int position = 0; position <= n; ++position) {
        decodeAndEncode<dlms_Bool, dlms_Byte, dlms_Integer8, dlms_Integer16, dlms_Integer32, dlms_Integer64,
                        dlms_Unsigned8, dlms_Unsigned16, dlms_Unsigned32, dlms_Float32, dlms_BitString,
                        dlms_VisibleString>(data, n, position);
        dlms_OBISNAME name(data, n, position);
        name.getTypeDescr();
        dlms_Octet_String text(data, n, position);
        text.toString();
        text.toDateTime(0);
        text.toDayStart(0);
    }
    return 0;
}

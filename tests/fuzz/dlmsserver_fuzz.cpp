// Arbitrary bytes for the emulated meter's readers of client input: the frame
// parser and checker, the information field, and every value decoder at every
// position of the input.

#include <cstddef>
#include <cstdint>

#include "dlms_types.h"
#include "hdlcheader.h"

namespace {

using protocols::outprotocols::FrameBytes;
using protocols::outprotocols::HDLCHeader;

template <typename... Types>
void decodeAndEncode(const unsigned char* data, int size, int position) {
    auto one = [&](auto&& value) {
        if (value.fromArray(data, size, position)) value.toArray();
    };
    (one(Types()), ...);
}

void readFrame(const FrameBytes& frame) {
    protocols::outprotocols::HDLC header = HDLCHeader::getHeaderForClient(frame);
    HDLCHeader::checkSequenceFault(header);
    HDLCHeader::checkClientHDLC(frame, header.destAddress, 0);
    FrameBytes info = HDLCHeader::getDataFromClientHDLC(frame);
    HDLCHeader::packToServerHDLC(0xA0, info, header.destAddress, header.srcAddress, 0x10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int n = static_cast<int>(size > 4096 ? 4096 : size);
    FrameBytes bytes(data, n);
    readFrame(bytes);
    // The same bytes between flags, so the parser gets past its first tests.
    FrameBytes framed;
    framed.add_back(0x7E);
    framed.add_back(data, n);
    framed.add_back(0x7E);
    readFrame(framed);

    for (int position = 0; position <= n; ++position) {
        decodeAndEncode<dlms_Bool, dlms_Byte, dlms_Integer8, dlms_Integer16, dlms_Integer32, dlms_Integer64,
                        dlms_Unsigned8, dlms_Unsigned16, dlms_Unsigned32, dlms_Float32, dlms_BitString,
                        dlms_VisibleString>(data, n, position);
        dlms_OBISNAME name(data, n, position);
        name.getTypeDescr();
        dlms_Octet_String text(data, n, position);
        text.toString();
        text.toDateTime(0);
    }
    return 0;
}

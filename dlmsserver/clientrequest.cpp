#include "clientrequest.h"

namespace protocols {
namespace outprotocols {

namespace {

constexpr int llcSize = 3;
// LLC, tag, form, invoke-id, class, instance, attribute, access selection.
constexpr int plainGetSize = 16;
constexpr int accessSelectionAt = 15;
// ... then a selector and at least one byte of its parameters.
constexpr int shortestSelectiveGetSize = 18;
// LLC, tag, form, invoke-id, block number.
constexpr int getNextSize = 10;

bool opensWithLlc(const FrameBytes& information) {
    return information.getSize() > llcSize && information[0] == 0xE6 && information[1] == 0xE6 &&
           information[2] == 0x00;
}

// A GET-Request-Normal or -Next laid out whole, and nothing behind it.
bool wholeGet(const ClientRequest& request) {
    const int size = request.information.getSize();
    if (request.tag != xdlms::getRequest) return false;
    if (request.form == xdlms::nextForm) return size == getNextSize;
    if (request.form != xdlms::normalForm || size < plainGetSize) return false;
    const unsigned char selective = request.information[accessSelectionAt];
    return selective == 0 ? size == plainGetSize : selective == 1 && size >= shortestSelectiveGetSize;
}

}  // namespace

ClientRequest ClientRequests::read(const FrameBytes& frame) {
    ClientRequest request;
    if (!HDLCHeader::checkClientHDLC(frame, FrameBytes(), HDLCHeader::IFRAME)) return request;
    request.information = HDLCHeader::getDataFromClientHDLC(frame);
    const bool endsSegments = inSegments_;
    inSegments_ = (frame[1] & protocol::hdlcSegmentBit) != 0;
    if (inSegments_ || endsSegments || !opensWithLlc(request.information)) return request;
    request.tag = request.information[llcSize];
    request.form = request.information[llcSize + 1];
    request.carriesNoSecret = wholeGet(request);
    return request;
}

tools::DumpMask traceMask(const FrameBytes& frame, const ClientRequest& request) {
    if (request.carriesNoSecret) return {};
    const int size = frame.getSize();
    const int end = HDLCHeader::headerEnd(frame.getValue(), size);
    const int from = end > 0 ? end : 3;
    if (from >= size) return {};
    return {static_cast<std::size_t>(from), static_cast<std::size_t>(size - from)};
}

}  // namespace outprotocols
}  // namespace protocols

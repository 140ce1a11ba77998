#pragma once

// What the emulated meter reads of a frame a client sends in its
// association, and what its trace may show of any frame a client sends.
//
//   ClientRequests requests;                      // anew for each association
//   ClientRequest request = requests.read(frame);
//   dump(prefix, frame, traceMask(frame, request));
//   dump(prefix, snrm, traceMask(snrm));          // a frame read as no request
//   if (request.tag == xdlms::getRequest && request.form == xdlms::normalForm) ...
//
// A request is read only from a whole I-frame that is no part of a segmented
// APDU (neither a frame with the segmentation bit nor the one that ends such
// a run), behind the LLC bytes E6 E6 00. The trace shows the information
// field only of a request read as one that cannot carry a secret: a
// GET-Request-Normal or GET-Request-Next, laid out whole. A SET may write a
// secret (the association's LLS secret, a key), an ACTION may carry one
// (a new HLS secret, an authentication reply), an AARQ and an RLRQ carry
// authentication values and user information; these, a GET-With-List (which
// the meter does not read), whatever was not read as a request, and every
// frame before the association, are shown up to the end of the header.

#include "hdlcheader.h"
#include "secretmask.h"

namespace protocols {
namespace outprotocols {

namespace xdlms {
constexpr unsigned char releaseRequest = 0x62;
constexpr unsigned char getRequest = 0xC0;
constexpr unsigned char setRequest = 0xC1;
constexpr unsigned char actionRequest = 0xC3;
constexpr unsigned char normalForm = 0x01;
constexpr unsigned char nextForm = 0x02;
}  // namespace xdlms

struct ClientRequest {
    // The frame's information field, read or not.
    FrameBytes information;
    // The APDU tag and the byte behind it (a service's form); 0 when no
    // request was read.
    unsigned char tag = 0;
    unsigned char form = 0;
    // Read as a request that cannot carry a secret: the trace may show it.
    bool carriesNoSecret = false;
};

// The requests of one association, frame by frame: a segmented APDU spans
// frames, so the reader remembers whether the last I-frame said more follow.
class ClientRequests {
public:
    // The request an I-frame carries; nothing read for any other frame.
    ClientRequest read(const FrameBytes& frame);

private:
    bool inSegments_ = false;
};

// The bytes of a client's frame the trace hides: nothing of a request read
// as carrying no secret, everything past the header of any other frame
// (past format and length where the header does not parse).
tools::DumpMask traceMask(const FrameBytes& frame, const ClientRequest& request = ClientRequest());

}  // namespace outprotocols
}  // namespace protocols

#pragma once

// The secrets an association carries: the calling authentication value of an
// AARQ (the meter's password) and the responding one of an AARE. The password
// test reads the first; every frame the emulation sends is logged without the
// second (a client's frames are logged by what clientrequest.h reads of them).
// Also the application context an AARQ proposes.
//
//   ValueSpan password = authenticationValue(information);   // of an AARQ
//   ValueSpan context = applicationContextName(information);
//   bufferToLog(prefix, frame, secretMask(frame));

#include "hdlcheader.h"
#include "secretmask.h"

namespace protocols {
namespace outprotocols {

// Where a value lies in a byte buffer.
struct ValueSpan {
    int offset = 0;
    int length = 0;
    bool found = false;
};

// The calling authentication value (AC 80 ..) of a well-formed AARQ in an
// information field that starts with the LLC bytes; not found otherwise.
ValueSpan authenticationValue(const FrameBytes& information);

// The application-context-name element's content (06 07 60 85 74 ..) of a
// well-formed AARQ in an information field that starts with the LLC bytes;
// not found otherwise.
ValueSpan applicationContextName(const FrameBytes& information);

// The authentication value of the AARQ or AARE a frame carries where the
// frame layer reads its information field; none (count 0) otherwise.
tools::DumpMask valueMask(const FrameBytes& bytes);

// The bytes of a frame a log must not show: the authentication value of the
// AARQ or AARE it carries where the frame layer reads its information field;
// when that APDU is cut short or malformed, everything from the element that
// did not parse on; and everything from any other place that looks like the
// start of an AARQ or AARE (a false start, such as one in the header).
tools::DumpMask secretMask(const FrameBytes& bytes);

}  // namespace outprotocols
}  // namespace protocols

// Arbitrary bytes from a controlling station for the IEC 104 station: the
// APCI reader and the link's windows and timers, the session's STARTDT
// exchange and negative confirmations, and the ASDU decoder with the
// confirmation the services would build from what it decoded. The first
// byte bounds how many bytes each read of the connection gets; the same
// bytes are also decoded as one bare ASDU.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clock/clock.h"
#include "iec104link.h"
#include "iec104session.h"
#include "iec10x.h"
#include "replay_line.h"

namespace {

using iec10x::ACTIVATION_CON;
using iec10x::DataClass;
using iec10x::IEC10x;
using iec10x::IEC10xException;
using iec10x::IEC10xObject;
using iec10x::Iec104Link;
using iec10x::Iec104Session;
using iec10x::ObjectList;
using iec10x::RequestType;

// Every look at the clock is a second later, so the timers and the read
// time-out run, a used-up input ends the session, and each input still
// takes the same path every time.
class TickingClock : public tools::Clock {
public:
    long now() override { return t += 1; }
    void sleepMs(long milliseconds) override { t += milliseconds / 1000; }

private:
    long t = 1710055200;
};

// What the services do first with every request: confirm it by echoing the
// decoded object in an answer of the request's type.
IEC10xException confirm(const IEC10x& codec, RequestType type, const IEC10xObject& request, Iec104Link& link) {
    std::vector<unsigned char> asdu(static_cast<std::size_t>(IEC10x::getBufSizeByType(type)));
    int length = codec.makePack(asdu.data(), 0, type, ACTIVATION_CON, static_cast<DataClass>(0), {request});
    return link.sendAsdu(asdu.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    TickingClock clock;
    tools::setClock(&clock);
    const IEC10x codec("1234");
    ReplayLine connection(bytes + 1, size - 1, bytes[0] % 16 + 1);
    Iec104Link link(connection, nullptr);
    Iec104Session session(link, codec, nullptr,
                          [&codec](RequestType type, const IEC10xObject& request, bool, Iec104Link& on) {
                              return confirm(codec, type, request, on);
                          });
    session.run();

    ObjectList objects;
    codec.translate(bytes, 0, static_cast<int>(size), objects);
    tools::setClock(nullptr);
    return 0;
}

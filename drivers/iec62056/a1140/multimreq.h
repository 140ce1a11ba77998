#pragma once

// A1140 instantaneous values: one RD "606000(00)" stream packet with the
// phase currents, voltages, frequency and phase angles, turned into one
// DMultim with the active and apparent power of each phase.

#include <optional>
#include <vector>

#include "iohandler.h"
#include "records.h"

namespace protocol {

class MultimReq {
public:
    explicit MultimReq(IOHandler* ioHandler) : ioHandler(ioHandler) {}

    // One record stamped now (by the meter's clock); an empty list when the
    // meter sees no network (frequency 0); nullopt when the exchange failed.
    std::optional<std::vector<DMultim>> getMultim(int idFiders, long now);
    // The record of an answer as received (the packet's data from byte 4 on);
    // nullopt when it is too short.
    static std::optional<DMultim> decode(const Frame& answer, int idFiders, long now);

private:
    IOHandler* ioHandler;
};

}  // namespace protocol

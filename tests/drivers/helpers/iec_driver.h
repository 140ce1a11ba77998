#pragma once

// A bare driver around an IecLink over a scripted line, for the IEC 62056-21
// link tests.

#include <string>

#include "ieclink.h"
#include "link_driver.h"

namespace testing_support {

class IecDriver : public BareDriver {
public:
    explicit IecDriver(protocol::IecLinkPolicy policy = {}) : BareDriver(&line), link(*this, policy) {}

    // The meter's answer as it comes over the line: even parity in bit 7.
    void meterSends(const std::string& text) {
        for (unsigned char c : text) {
            int ones = 0;
            for (unsigned char v = c & 0x7F; v; v >>= 1) ones += v & 1;
            line.incoming.push_back(ones % 2 ? static_cast<unsigned char>(c | 0x80) : c);
        }
    }

    ScriptedLine line;
    protocol::IecLink link;
};

}  // namespace testing_support

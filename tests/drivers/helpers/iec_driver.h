#pragma once

// A bare driver around an IecLink with a logger that keeps every line, over a
// scripted line, for the IEC 62056-21 link tests.

#include <string>

#include "ieclink.h"
#include "link_driver.h"

namespace testing_support {

class IecDriver : public protocol::Protocol {
public:
    explicit IecDriver(protocol::IecLinkPolicy policy = {}) : link(*this, policy) {
        connection = &line;
        readTimeout = 100;
        setLogger(&log);
    }
    void init(connection::Connection*, std::string, std::string, int, int, int, int, int, int, long,
              int) override {}
    long getTime() override { return 0; }
    std::string getName() override { return "IEC"; }
    std::list<DGR>* getDGr(long) override { return nullptr; }
    std::list<DAutoread>* getDAutoread(long) override { return nullptr; }
    std::list<DMultim>* getDMultim(long) override { return nullptr; }
    std::list<DJournal>* getDJournal(long) override { return nullptr; }

    // The meter's answer as it comes over the line: even parity in bit 7.
    void meterSends(const std::string& text) {
        for (unsigned char c : text) {
            int ones = 0;
            for (unsigned char v = c & 0x7F; v; v >>= 1) ones += v & 1;
            line.incoming.push_back(ones % 2 ? static_cast<unsigned char>(c | 0x80) : c);
        }
    }

    RecordingLogger log;
    ScriptedLine line;
    protocol::IecLink link;
};

}  // namespace testing_support

#pragma once

// A bare driver around an HdlcLink, with a logger that keeps every line, for
// the link and simulator tests.

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "connection.h"
#include "hdlclink.h"
#include "logger.h"
#include "protocol.h"

namespace testing_support {

using protocol::Bytes;

class RecordingLogger : public tools::Logger {
public:
    RecordingLogger() { setLogLevel(tools::LEVEL_DEBUG); }
    int SaveMessage(std::string, std::string text, int type) override {
        lines.emplace_back(type, std::move(text));
        return 0;
    }
    bool has(const std::string& text, int type) const {
        return std::find(lines.begin(), lines.end(), std::make_pair(type, text)) != lines.end();
    }
    int count(const std::string& text) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const auto& line) { return line.second == text; }));
    }
    // Every line that starts with prefix.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines) {
            if (line.second.rfind(prefix, 0) == 0) found.push_back(line.second);
        }
        return found;
    }
    std::vector<std::pair<int, std::string>> lines;
};

// A driver that reads nothing, over a line, logging into a RecordingLogger:
// the frame of a link under test.
class BareDriver : public protocol::Protocol {
public:
    explicit BareDriver(connection::Connection* line) {
        connection = line;
        readTimeout = 100;
        setLogger(&log);
    }
    void init(connection::Connection*, std::string, std::string, int, int, int, int, int, int, long,
              int) override {}
    long getTime() override { return 0; }
    std::string getName() override { return "LINK"; }
    std::list<DGR>* getDGr(long) override { return nullptr; }
    std::list<DAutoread>* getDAutoread(long) override { return nullptr; }
    std::list<DMultim>* getDMultim(long) override { return nullptr; }
    std::list<DJournal>* getDJournal(long) override { return nullptr; }

    RecordingLogger log;
};

class LinkDriver : public BareDriver {
public:
    explicit LinkDriver(connection::Connection* line, protocol::LinkPolicy policy = {})
        : BareDriver(line), link(*this, policy) {
        link.setAddress({0x11, 1, 0x03});
    }

    protocol::HdlcLink link;
};

// A line on which the meter's bytes are laid out in advance; what the driver
// sends is kept frame by frame.
class ScriptedLine : public connection::Connection {
public:
    void meterSends(const Bytes& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

    std::string getDeviceName() override { return "script"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return ""; }
    std::string getName() override { return "script"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }
    int send(int, unsigned char* data, int length) override {
        sent.emplace_back(data, data + length);
        return length;
    }
    int receive(int, unsigned char* buffer, int length) override {
        if (incoming.empty() || length < 1) return 0;
        buffer[0] = incoming.front();
        incoming.pop_front();
        return 1;
    }

    std::deque<unsigned char> incoming;
    std::vector<Bytes> sent;
};

}  // namespace testing_support

#pragma once

// A meter line that echoes: a two-wire RS-485 converter hears its own
// transmission, so every frame a driver sends comes back to it before the
// simulated meter's answer. The echo comes whole, behind a stray byte, with
// its first bytes lost while the line turns round, with its last bytes lost,
// split across reads by a pause three bytes into the secret (in the frame's
// middle when the line is not told the secret), or a byte at a read. Frames before the first that echoFrom picks come back unechoed: a
// driver that takes its echo for the answer can still reach the frame that
// carries its secret; from that one on, every frame is echoed.

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "connection.h"
#include "engine.h"

namespace testing_support {

enum class Echo { None, Whole, StrayByteInFront, LeadingBytesLost, TrailingBytesLost, SplitAcrossReads, ByteByByte };

inline const char* echoName(Echo echo) {
    switch (echo) {
        case Echo::None: return "a line that does not echo";
        case Echo::Whole: return "the whole echo";
        case Echo::StrayByteInFront: return "a stray byte in front of the echo";
        case Echo::LeadingBytesLost: return "an echo whose first three bytes the line lost";
        case Echo::TrailingBytesLost: return "an echo whose last three bytes the line lost";
        case Echo::SplitAcrossReads: return "an echo split across reads";
        case Echo::ByteByByte: return "an echo read a byte at a time";
    }
    return "";
}

class EchoingLine : public connection::Connection {
public:
    static constexpr int kSilence = -1;
    static constexpr int kEndOfRead = -2;
    static constexpr unsigned char kStrayByte = 0xFF;
    static constexpr std::size_t kLostBytes = 3;

    // secret: the bytes of a secret as the driver sends them, seven bits of
    // each compared (a 7E1 line), to split the echo three bytes into them.
    using Pick = std::function<bool(const std::vector<unsigned char>& frame)>;

    EchoingLine(metersim::Engine& engine, Echo echo, Pick echoFrom, std::string secret)
        : engine_(engine), echo_(echo), echoFrom_(std::move(echoFrom)), secret_(std::move(secret)) {}

    std::string getDeviceName() override { return "echoing"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return "a meter line that echoes"; }
    std::string getName() override { return "echoing"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }

    int send(int, unsigned char* data, int length) override {
        if (data == nullptr || length <= 0) return 0;
        const std::vector<unsigned char> frame(data, data + length);
        sent.push_back(frame);
        echoing_ = echoing_ || echoFrom_(frame);
        if (echoing_) queueEcho(frame);
        const std::vector<unsigned char> answer = engine_.receive(data, static_cast<std::size_t>(length));
        answers.push_back(answer);
        pending_.insert(pending_.end(), answer.begin(), answer.end());
        return length;
    }

    // A pause in the line reads as silence once; a read ends at kEndOfRead.
    int receive(int, unsigned char* buffer, int length) override {
        if (buffer == nullptr || length <= 0 || pending_.empty()) return 0;
        if (pending_.front() == kSilence) {
            pending_.pop_front();
            return 0;
        }
        int count = 0;
        while (count < length && !pending_.empty() && pending_.front() >= 0) {
            buffer[count++] = static_cast<unsigned char>(pending_.front());
            pending_.pop_front();
        }
        if (!pending_.empty() && pending_.front() == kEndOfRead) pending_.pop_front();
        return count;
    }

    // Every frame the driver sent, and the meter's answer to each.
    std::vector<std::vector<unsigned char>> sent;
    std::vector<std::vector<unsigned char>> answers;

private:
    void queueEcho(const std::vector<unsigned char>& frame) {
        switch (echo_) {
            case Echo::None:
                break;
            case Echo::Whole:
                pending_.insert(pending_.end(), frame.begin(), frame.end());
                break;
            case Echo::StrayByteInFront:
                pending_.push_back(kStrayByte);
                pending_.insert(pending_.end(), frame.begin(), frame.end());
                break;
            case Echo::LeadingBytesLost:
                if (frame.size() > kLostBytes) pending_.insert(pending_.end(), frame.begin() + kLostBytes, frame.end());
                break;
            case Echo::TrailingBytesLost:
                if (frame.size() > kLostBytes) pending_.insert(pending_.end(), frame.begin(), frame.end() - kLostBytes);
                break;
            case Echo::SplitAcrossReads: {
                const auto middle = frame.begin() + static_cast<long>(splitAt(frame));
                pending_.insert(pending_.end(), frame.begin(), middle);
                pending_.push_back(kSilence);
                pending_.insert(pending_.end(), middle, frame.end());
                break;
            }
            case Echo::ByteByByte:
                for (unsigned char byte : frame) {
                    pending_.push_back(byte);
                    pending_.push_back(kEndOfRead);
                }
                break;
        }
    }

    std::size_t splitAt(const std::vector<unsigned char>& frame) const {
        auto sevenBits = [](unsigned char byte, char c) { return (byte & 0x7F) == (static_cast<unsigned char>(c) & 0x7F); };
        const auto found = secret_.empty() ? frame.end()
                                           : std::search(frame.begin(), frame.end(), secret_.begin(), secret_.end(),
                                                         sevenBits);
        if (found == frame.end()) return frame.size() / 2;
        return static_cast<std::size_t>(found - frame.begin()) + std::min<std::size_t>(3, secret_.size() - 1);
    }

    metersim::Engine& engine_;
    Echo echo_;
    Pick echoFrom_;
    bool echoing_ = false;
    std::string secret_;
    std::deque<int> pending_;
};

}  // namespace testing_support

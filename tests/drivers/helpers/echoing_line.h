#pragma once

// A meter line that echoes: a two-wire RS-485 converter hears its own
// transmission, so every frame a driver sends comes back to it before the
// simulated meter's answer. The echo comes whole, behind a stray byte, with
// its first bytes lost while the line turns round, with its last bytes lost,
// split across reads by a pause three bytes into the secret (in the frame's
// middle when the line is not told the secret), or a byte at a read. Frames
// before the first that echoFrom picks come back unechoed (their echo lost):
// a driver that takes its echo for the answer can still reach the frame that
// carries its secret; from that one on, every frame is echoed.
//
// A slow line (a Pace given) also takes its time on the clock seam: each
// byte takes byteMs, the meter answers pacingMs after a frame began or once
// it came whole, and the echo comes whole lateMs behind the answer (a converter or a
// network hop holding it back). A read waits for what is due within its two
// silences of the time-out, and the clock moves by what it waited.

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "connection.h"
#include "engine.h"

namespace testing_support {

enum class Echo {
    None,
    Whole,
    StrayByteInFront,
    LeadingBytesLost,
    TrailingBytesLost,
    SplitAcrossReads,
    ByteByByte,
    AfterTheAnswer
};

// How a slow line takes its time; none (all 0) for a line whose bytes are
// there at once.
struct Pace {
    long long byteMs = 0;
    long long pacingMs = 0;
    long long lateMs = 0;
};

inline const char* echoName(Echo echo) {
    switch (echo) {
        case Echo::None: return "a line that does not echo";
        case Echo::Whole: return "the whole echo";
        case Echo::StrayByteInFront: return "a stray byte in front of the echo";
        case Echo::LeadingBytesLost: return "an echo whose first three bytes the line lost";
        case Echo::TrailingBytesLost: return "an echo whose last three bytes the line lost";
        case Echo::SplitAcrossReads: return "an echo split across reads";
        case Echo::ByteByByte: return "an echo read a byte at a time";
        case Echo::AfterTheAnswer: return "an echo behind the meter's answer";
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

    EchoingLine(metersim::Engine& engine, Echo echo, Pick echoFrom, std::string secret, Pace pace = {})
        : engine_(engine), echo_(echo), echoFrom_(std::move(echoFrom)), secret_(std::move(secret)), pace_(pace) {}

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
        if (echoing_ && echo_ != Echo::AfterTheAnswer) queueEcho(frame);
        const std::vector<unsigned char> answer = engine_.receive(data, static_cast<std::size_t>(length));
        answers.push_back(answer);
        const long long now = tools::elapsedMs();
        const long long came = now + static_cast<long long>(frame.size()) * pace_.byteMs;
        const long long answered = queue(answer, std::max(came, now + pace_.pacingMs));
        if (echoing_ && echo_ == Echo::AfterTheAnswer) queue(frame, answered + pace_.lateMs);
        return length;
    }

    // A pause in the line reads as silence once; a read ends at kEndOfRead.
    int receive(int timeout, unsigned char* buffer, int length) override {
        if (buffer == nullptr || length <= 0 || pending_.empty()) return 0;
        const long long wait = pending_.front().due - tools::elapsedMs();
        const long long longest = 2LL * std::max(timeout, 1);
        if (wait > longest) {
            tools::sleepMs(longest);
            return 0;
        }
        tools::sleepMs(wait);
        if (pending_.front().value == kSilence) {
            pending_.pop_front();
            return 0;
        }
        int count = 0;
        while (count < length && !pending_.empty() && pending_.front().value >= 0 &&
               pending_.front().due <= tools::elapsedMs()) {
            buffer[count++] = static_cast<unsigned char>(pending_.front().value);
            pending_.pop_front();
        }
        if (!pending_.empty() && pending_.front().value == kEndOfRead) pending_.pop_front();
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
                push(frame.begin(), frame.end());
                break;
            case Echo::StrayByteInFront:
                push(kStrayByte);
                push(frame.begin(), frame.end());
                break;
            case Echo::LeadingBytesLost:
                if (frame.size() > kLostBytes) push(frame.begin() + kLostBytes, frame.end());
                break;
            case Echo::TrailingBytesLost:
                if (frame.size() > kLostBytes) push(frame.begin(), frame.end() - kLostBytes);
                break;
            case Echo::SplitAcrossReads: {
                const auto middle = frame.begin() + static_cast<long>(splitAt(frame));
                push(frame.begin(), middle);
                push(kSilence);
                push(middle, frame.end());
                break;
            }
            case Echo::AfterTheAnswer:
                break;
            case Echo::ByteByByte:
                for (unsigned char byte : frame) {
                    push(byte);
                    push(kEndOfRead);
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
    Pace pace_;
    // What the line brings, in the order it comes, and when each is due.
    struct Pending {
        int value;
        long long due;
    };
    std::deque<Pending> pending_;

    // Bytes coming one after the other from first on, behind whatever is
    // due before them; when the last of them is due.
    long long queue(const std::vector<unsigned char>& bytes, long long first) {
        long long due = first;
        for (unsigned char byte : bytes) {
            const auto at = std::upper_bound(pending_.begin(), pending_.end(), due,
                                             [](long long when, const Pending& p) { return when < p.due; });
            pending_.insert(at, {byte, due});
            due += pace_.byteMs;
        }
        return due;
    }

    void push(int value) { pending_.push_back({value, pending_.empty() ? 0 : pending_.back().due}); }
    template <typename It>
    void push(It from, It to) {
        for (; from != to; ++from) push(*from);
    }
};

}  // namespace testing_support

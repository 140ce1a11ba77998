#pragma once

// What every simulated IEC 62056-21 mode C meter keeps of its session,
// whatever its dialect: the mode it is in, whether the password passed, the
// client's bytes not yet a whole message, the faults to inject and the
// messages received; and the engine around it, which serialises the calls of
// the transports. A dialect says how bytes go over the line, how a fault
// spoils an answer and what it answers to the option select and commands.
//
// Usage:
//   class State : public IecSession<MyDescription, MyFault> { ... overrides ... };
//   class MyEngine : public IecSessionEngine<MyDescription, MyFault> {
//   public:
//       explicit MyEngine(MyDescription d)
//           : IecSessionEngine(std::make_unique<State>(std::move(d)), myFaultNames()) {}
//   };

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clock/clock.h"
#include "engine.h"
#include "iecmessages.h"

namespace metersim {

template <class Description, class Fault>
class IecSession : public IecDialect {
public:
    explicit IecSession(Description d) : description(std::move(d)) {}

    Description description;
    std::map<int, Fault> faults;
    int sent = 0;
    std::vector<std::vector<unsigned char>> receivedMessages;

    // The meter's answers, after faults, to every complete message among
    // the bytes so far.
    std::vector<unsigned char> take(const unsigned char* data, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) input_ += static_cast<char>(fromLine(data[i]));
        std::vector<unsigned char> out;
        for (const std::string& answer : answerIecMessages(input_, receivedMessages, *this)) {
            const auto fault = faults.find(sent++);
            const std::optional<std::string> message =
                fault == faults.end() ? std::optional<std::string>(answer) : spoiled(answer, fault->second);
            if (message)
                for (char c : *message) out.push_back(toLine(static_cast<unsigned char>(c)));
        }
        return out;
    }

    std::string signOn(const std::string& line) override {
        if (!addressedTo(line, description.address)) return "";
        mode = Mode::Identified;
        passwordAccepted = false;
        return description.identification + "\r\n";
    }

protected:
    enum class Mode { Idle, Identified, Programming } mode = Mode::Idle;
    bool passwordAccepted = false;

    long meterNow() const { return tools::now() + description.clockOffset; }

    // A command message SOH name STX data ETX BCC, cut into its name and data.
    struct Command {
        std::string name;
        std::string data;
    };
    static Command commandParts(const std::string& message) {
        const std::size_t n = message.size();
        const std::size_t stx = message.find('\x02');
        return {message.substr(1, 2), stx == std::string::npos ? "" : message.substr(stx + 1, n - 2 - (stx + 1))};
    }

    // A byte as taken off the line and as put on it.
    virtual unsigned char fromLine(unsigned char c) const { return c; }
    virtual unsigned char toLine(unsigned char c) const { return c; }
    // The answer as the fault spoils it; nothing when the meter stays silent.
    virtual std::optional<std::string> spoiled(std::string answer, Fault fault) const = 0;

private:
    std::string input_;
};

template <class Description, class Fault>
class IecSessionEngine : public Engine {
public:
    using Session = IecSession<Description, Fault>;
    using FaultNames = std::vector<std::pair<std::string, Fault>>;

    ~IecSessionEngine() override = default;
    IecSessionEngine(const IecSessionEngine&) = delete;
    IecSessionEngine& operator=(const IecSessionEngine&) = delete;

    std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_->take(data, count);
    }

    // Spoils count messages from the one with this number on (counted from 0
    // over every message the engine sends, the identification included).
    void injectFault(Fault fault, int frameNumber, int count = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count; ++i) session_->faults[frameNumber + i] = fault;
    }

    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override {
        for (const auto& [name, fault] : faultNames_) {
            if (name != kind) continue;
            injectFault(fault, frameNumber, count);
            return true;
        }
        return false;
    }

    std::vector<std::string> faultKinds() const override {
        std::vector<std::string> kinds;
        for (const auto& entry : faultNames_) kinds.push_back(entry.first);
        return kinds;
    }

    int framesSent() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_->sent;
    }

    // The complete messages the client sent, in order.
    std::vector<std::vector<unsigned char>> received() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_->receivedMessages;
    }

    void update(const std::function<void(Description&)>& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(session_->description);
    }

    long clockOffset() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_->description.clockOffset;
    }

protected:
    IecSessionEngine(std::unique_ptr<Session> session, const FaultNames& faultNames)
        : session_(std::move(session)), faultNames_(faultNames) {}

private:
    mutable std::mutex mutex_;
    std::unique_ptr<Session> session_;
    const FaultNames& faultNames_;
};

}  // namespace metersim

#pragma once

#include <array>
#include <memory>
#include <string>

#include "ConfigLoader.h"
#include "connection.h"
#include "connectionsmanager.h"
#include "lineecho.h"
#include "logger.h"
#include "peerlines.h"
#include "records.h"

// Lets an upper system talk to the meters of an output port as if it were
// wired to the meter line: waits for a caller (a TCP client, or a call to the
// modem), opens the port's own connection to the meters and copies bytes both
// ways unchanged until the session ends, then waits for the next caller.
// What a caller causes (its call, admission and the end of its session)
// goes through the channel's one limit of such lines (peerlines.h).
class DirectPort {
public:
    // How a pass of the pump left the session.
    enum class Pass { GoOn, Closed, TimedOut };
    // What came of waiting for a caller.
    enum class Wait { Connected, Again, Stop };

    static constexpr int kBufferSize = 1024;
    static constexpr long kMaxSessionSeconds = 1800;
    static constexpr long kMaxIdleSeconds = 20;
    // What a serial plug-in's receive returns when nothing came in time.
    static constexpr int kSerialSilence = -2;

    DirectPort();
    ~DirectPort();
    DirectPort(const DirectPort&) = delete;
    DirectPort& operator=(const DirectPort&) = delete;

    // Serves callers for ever; returns only when the channel cannot go on.
    void start(Ports* port, tools::ConfigLoader* config, std::string connectionType);

    // The steps of start, one at a time, so that a session can be driven
    // pass by pass. prepare: false when start would return.
    bool prepare(Ports* port, tools::ConfigLoader* config, std::string connectionType);
    // Network mode: makes the incoming side listen; false when it cannot.
    bool listen();
    Wait waitForCaller();
    Pass pumpPass();
    void endSession(Pass how);

    // One byte within 1 ms: true when exactly one arrived.
    static bool hasData(connection::Connection* from, unsigned char* byte);

private:
    bool chooseIncoming();
    void configureIncoming();
    enum class Direction { ToMeter, FromMeter };
    // Moves what one side holds (at most one buffer) to the other; the count moved.
    int copy(Direction direction);
    // What one copy passed, to the debug dump.
    void dumpPassed(Direction direction, size_t size);
    // The longest the meter may take to answer what the caller sent.
    long long meterAnswersWithinMs() const;
    void releaseMeterSide();
    std::string whyTimedOut() const;
    void message(const std::string& text, tools::TypeMessage type);
    // A line the caller caused; kind: its text without what varies.
    void callerLine(const std::string& kind, const std::string& text, tools::TypeMessage type);
    void callerLine(const std::string& text, tools::TypeMessage type) { callerLine(text, text, type); }

    Ports* port = nullptr;
    tools::ConfigLoader* config = nullptr;
    std::unique_ptr<tools::Logger> logger;
    std::unique_ptr<ConnectionManager> catalogue;
    connection::Connection* incoming = nullptr;
    connection::Connection* meterSide = nullptr;
    std::string logSource;
    tools::PeerLines lines;
    int sendPause = 100;
    long maxSessionTime = kMaxSessionSeconds;
    bool network = false;

    std::string connectionType;
    std::string incomingName;
    int rememberedSpeed = 0;
    // Monotonic seconds: a clock set during a session moves neither bound.
    long sessionStart = 0;
    long idleSince = 0;
    bool idle = false;
    // A read from the caller failed: it hung up.
    bool callerGone = false;
    // The meter side's dump, which hides the caller's bytes a meter line sends back.
    tools::LineDump meterSideDump;
    std::array<unsigned char, kBufferSize> buffer{};
};

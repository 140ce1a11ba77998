#pragma once

#include <string>

#include "supervisor.h"

// Relaymaster: the web server and one Relayworker per active output port.
class Relayer : public Supervisor {
public:
    // The default configuration path; restart limit 3, and a segmentation
    // fault is logged before the program ends.
    Relayer();
    // Restart limit 5.
    explicit Relayer(std::string configPath);

    int startRelayer() { return start(); }
    void stopRelayer() { stop(); }
    void startRelayworker(const std::list<int>& ids) { startWorkers(ids); }

    // For the segmentation fault handler.
    void logFatal(const char* text);

private:
    int readPorts() override;
    void startChildren() override;
};

// Reaches the supervisor from the segmentation fault handler.
extern Relayer* rel;

#pragma once

#include <string>

#include "supervisor.h"

// Relaymaster: the web server and one Relayworker per active output port.
class Relayer : public Supervisor {
public:
    // The default configuration path; restart limit 3.
    Relayer();
    // Restart limit 5.
    explicit Relayer(std::string configPath);

    int startRelayer() { return start(); }
    void stopRelayer() { stop(); }
    void startRelayworker(const std::list<int>& ids) { startWorkers(ids); }

private:
    void logOpened() override;
    int readPorts() override;
    void startChildren() override;
};

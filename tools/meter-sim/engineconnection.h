#pragma once

// A connection::Connection wired straight to a simulated meter, for tests in
// one process: what the driver sends goes into the engine, and the meter's
// answer waits to be received. An empty wait returns 0 at once, so a silent
// meter costs no time.
//
// Usage:
//   metersim::MeterEngine engine(description);
//   metersim::EngineConnection line(engine);
//   driver.init(&line, ...);

#include <string>
#include <vector>

#include "connection.h"
#include "engine.h"

namespace metersim {

class EngineConnection : public connection::Connection {
public:
    explicit EngineConnection(Engine& engine) : engine_(engine) {}

    std::string getDeviceName() override { return "meter-sim"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return "simulated meter"; }
    std::string getName() override { return "meter-sim"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }
    int send(int pause, unsigned char* data, int length) override;
    int receive(int timeout, unsigned char* buffer, int length) override;

    // Bytes the meter sent that nobody has received yet.
    std::size_t unread() const { return pending_.size() - read_; }

private:
    Engine& engine_;
    std::vector<unsigned char> pending_;
    std::size_t read_ = 0;  // how much of pending_ was received
};

}  // namespace metersim

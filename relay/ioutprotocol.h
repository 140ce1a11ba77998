#pragma once

#include <memory>
#include <string>

#include "ConfigLoader.h"
#include "logger.h"

namespace outprotocol {

// The common base of the upward protocols that Relayworker runs as objects of
// one kind (the IEC 104 station, the mail makets). The reader and the logger
// handed in belong to the protocol from then on.
class ioutprotocol {
public:
    ioutprotocol() = default;
    ioutprotocol(tools::ConfigLoader* config, tools::Logger* log, int portNumber)
        : config(config), log(log), portNumber(portNumber) {}
    // Virtual: a protocol is freed through this base.
    virtual ~ioutprotocol() = default;
    ioutprotocol(const ioutprotocol&) = delete;
    ioutprotocol& operator=(const ioutprotocol&) = delete;

    virtual int startAsServer() = 0;
    virtual int startAsClient() = 0;
    virtual std::string getProtocolName() = 0;
    virtual std::string getProtocolVersion() = 0;

protected:
    std::unique_ptr<tools::ConfigLoader> config;
    std::unique_ptr<tools::Logger> log;
    int portNumber = 0;
};

}  // namespace outprotocol

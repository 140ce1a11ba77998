#pragma once

#include <functional>

#include "iec104link.h"
#include "iec10x.h"
#include "logger.h"

namespace iec10x {

// One session on an established connection: the STARTDT exchange, then every
// request handed to the station services until the peer stops, falls silent,
// names another common address or sends nothing for the idle limit.
class Iec104Session {
public:
    // Serves the first object of a request; answers go out through the link.
    using Service = std::function<IEC10xException(RequestType type, const IEC10xObject& request, Iec104Link& link)>;

    Iec104Session(Iec104Link& link, const IEC10x& codec, tools::Logger* log, Service service);

    IEC10xException initConnection();
    // iec104cycle: returns when the session ends, with the reason.
    IEC10xException run();

    int idleLimitMinutes = 2;
    // Silence that ends a session.
    int readTimeoutMs = 30000;

private:
    void serveAsdu(const Frame& frame);
    void message(const std::string& text, tools::TypeMessage type);

    Iec104Link& link;
    const IEC10x& codec;
    tools::Logger* log;
    Service service;
    long lastActivity = 0;
    bool stop = false;
};

}  // namespace iec10x

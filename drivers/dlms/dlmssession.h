#pragma once

// What the DLMS drivers share of a session: the defaults of its settings and
// the guard around each getter.

#include <exception>
#include <list>

#include "protocol.h"

namespace protocol {

constexpr SessionDefaults kDlmsSessionDefaults{180, 60, 30, 3000, 800, 10};

// Runs a getter's body, which gives its records or nothing; nothing thrown
// inside leaves the plug-in: it is logged and the read fails.
template <class Record, class Body>
std::list<Record>* guardedRead(Protocol& driver, Body body) {
    try {
        return body().release();
    } catch (const std::exception&) {
        writeLog(driver, "Error reading data!", tools::MSG_ERROR);
        return nullptr;
    }
}

}  // namespace protocol

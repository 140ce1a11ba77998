#pragma once

#include <cstddef>
#include <string>

#include "logger.h"

// The last log line of a process that a signal ends. A handler may interrupt
// anything, the allocator and the time-zone code included, so the line is made
// with async-signal-safe calls only: no allocation, no locale, no locks. Its
// format is that of tools::Logger; the local time comes from a table of the
// zone's offsets made beforehand.
class SignalLog {
public:
    SignalLog() = delete;

    // Takes the log's place and sender and the zone's offsets for the coming
    // years. Until it is called, write does nothing; an empty root or file
    // name switches the line off, as it does the logger's.
    static void prepare(const std::string& root, const std::string& fileName, const std::string& sender);

    // Appends one line for now to the log file of the day. Async-signal-safe.
    static void write(tools::TypeMessage type, const char* text);

    // Installs handler for SIGSEGV on a stack of its own, so that an
    // overflowed stack still gets its line; the handler runs once.
    static void installFaultHandler(void (*handler)(int));

    // A worker's handlers. A worker may be blocked for minutes in a sleep, a
    // line wait, an accept or the data-base retries, so both end the process
    // at once, _exit closing every descriptor: SIGTERM with the info line
    // stopText (a literal) and status 1, SIGSEGV with the fatal memory line
    // and status -1. SIGPIPE is ignored, so that a write to a peer that has
    // gone fails instead of ending the process.
    static void installWorkerHandlers(const char* stopText);

    // The line for time t ("DD_MM_YYYY HH:MM:SS : [tag]: sender   text" CR LF)
    // in out; its length, 0 when it does not fit. Async-signal-safe.
    static size_t formatLine(long t, tools::TypeMessage type, const char* text, char* out, size_t size);
    // root + YYYY_MM_DD of time t, in out with a closing NUL; false when it
    // does not fit. Async-signal-safe.
    static bool formatDayDir(long t, char* out, size_t size);
};

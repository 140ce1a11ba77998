#pragma once

#include <termios.h>

#include <string>

namespace testing_support {

// A pseudo-terminal pair standing in for a serial port: the code under test
// opens the slave, the test works the master. A slave descriptor is held
// open for the pair's life, so the line does not hang up each time the code
// under test closes its end.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    // Makes a fixed device path below the platform root a link to the slave.
    void linkAs(const std::string& fixedPath) const;
    // The line settings the slave's user applied, as the master sees them.
    termios settings() const;

    void write(const std::string& bytes) const;
    // What arrives within waitMs of quiet (all of it, not a fixed count).
    std::string read(int waitMs) const;
    // Hangs the line up: the slave's reads fail from now on.
    void closeMaster();

private:
    int master_ = -1;
    int heldSlave_ = -1;
    std::string slavePath_;
};

}  // namespace testing_support

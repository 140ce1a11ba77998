/*
 * Opens a pseudo-terminal pair and works it from the master end. Construction opens both ends, in
 * an order the kernel demands, and puts the slave in raw mode. Reads, writes and settings then go
 * through the master until closeMaster, which the destructor also calls.
 */
#include "pseudoterminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform.h"

namespace testing_support {

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after unlockpt, so these steps come before the open below.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    slavePath_ = ptsname(master_);
    heldSlave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    if (heldSlave_ < 0) throw std::runtime_error("cannot open " + slavePath_);
    // No line discipline of its own until the code under test sets the line.
    termios raw{};
    tcgetattr(heldSlave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(heldSlave_, TCSANOW, &raw);
}

PseudoTerminal::~PseudoTerminal() {
    closeMaster();
    if (heldSlave_ >= 0) close(heldSlave_);
}

void PseudoTerminal::linkAs(const std::string& fixedPath) const {
    std::filesystem::path link = tools::platformPath(fixedPath);
    std::filesystem::create_directories(link.parent_path());
    // create_symlink fails on an existing name, so an old link goes first; remove accepts a
    // missing one.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(slavePath_, link);
}

termios PseudoTerminal::settings() const {
    termios current{};
    tcgetattr(master_, &current);
    return current;
}

void PseudoTerminal::write(const std::string& bytes) const {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("short write to the pseudo-terminal");
    }
}

std::string PseudoTerminal::read(int waitMs) const {
    std::string bytes;
    pollfd watched{master_, POLLIN, 0};
    // waitMs starts afresh after each chunk: with 100, bytes coming 80 ms apart keep the loop
    // going.
    while (poll(&watched, 1, waitMs) > 0 && (watched.revents & POLLIN)) {
        char chunk[4096];
        ssize_t got = ::read(master_, chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

void PseudoTerminal::closeMaster() {
    if (master_ < 0) return;
    close(master_);
    // Makes a second call, such as the destructor's, do nothing.
    master_ = -1;
}

}  // namespace testing_support

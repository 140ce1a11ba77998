#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace connection {

// Bytes taken from the kernel in one read but not yet asked for. A receive
// serves its caller from here first and reads again only when it is empty,
// so a reply costs one system call per kernel buffer instead of per byte.
class ReadAhead {
public:
    bool empty() const { return begin_ == end_; }

    // Moves up to wanted waiting bytes to target; returns how many.
    int take(unsigned char* target, int wanted) {
        std::size_t count = std::min(end_ - begin_, static_cast<std::size_t>(std::max(wanted, 0)));
        std::memcpy(target, bytes_.data() + begin_, count);
        begin_ += count;
        return static_cast<int>(count);
    }

    // Refills an empty buffer with one call of readInto(data, capacity), which
    // returns what read() or recv() return; that result is passed on.
    template <typename Read>
    ssize_t fill(Read readInto) {
        begin_ = end_ = 0;
        ssize_t got = readInto(bytes_.data(), bytes_.size());
        if (got > 0) end_ = static_cast<std::size_t>(got);
        return got;
    }

    // Input that a flush, a close or a new peer throws away goes from here too.
    void discard() { begin_ = end_ = 0; }

private:
    std::array<unsigned char, 4096> bytes_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace connection

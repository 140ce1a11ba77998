#pragma once

#include <chrono>
#include <string>

// A warning of the program log that clients can cause in floods (refused
// or late connections): written at most once in a gap, the next line
// telling how many were left out since, so that no client fills the disk.
class FloodedWarning {
public:
    explicit FloodedWarning(std::chrono::seconds gap) : gap_(gap) {}

    void write(const std::string& text);

private:
    std::chrono::seconds gap_;
    std::chrono::steady_clock::time_point lastWritten_{};
    bool written_ = false;
    long leftOut_ = 0;
};

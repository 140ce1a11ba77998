#pragma once
// The far side of a connection for the fuzz targets: reads get the input in
// order, at most piece bytes each, and nothing once it is used up; whatever
// is sent is taken.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "connection.h"

class ReplayLine : public connection::Connection {
public:
    ReplayLine(const std::uint8_t* data, std::size_t size, std::size_t piece = SIZE_MAX)
        : data_(data), size_(size), piece_(piece) {}
    std::string getDeviceName() override { return "fuzz"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return "fuzz"; }
    std::string getName() override { return "fuzz"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }
    int send(int, unsigned char*, int length) override { return length; }
    bool usedUp() const { return at_ >= size_; }
    int receive(int, unsigned char* buffer, int length) override {
        const std::size_t n = std::min({static_cast<std::size_t>(std::max(length, 0)), size_ - at_, piece_});
        std::copy(data_ + at_, data_ + at_ + n, buffer);
        at_ += n;
        return static_cast<int>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

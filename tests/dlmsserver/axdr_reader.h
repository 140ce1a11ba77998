#pragma once

// A reader of A-XDR encoded DLMS Data (IEC 62056-62 / -53), written from the
// standard for the tests: the emulation's answers become a tree to look into.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace emulation_test {

struct AxdrNode {
    unsigned char tag = 0;
    std::vector<AxdrNode> children;     // array, structure
    std::vector<unsigned char> octets;  // octet-string, visible-string, bit-string
    long long number = 0;               // integer types and enum

    const AxdrNode& operator[](std::size_t i) const { return children.at(i); }
    std::size_t size() const { return children.size(); }
    // A logical name as "a.b.c.d.e.f".
    std::string obis() const {
        std::string text;
        for (unsigned char byte : octets) text += (text.empty() ? "" : ".") + std::to_string(byte);
        return text;
    }
};

class AxdrReader {
public:
    explicit AxdrReader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    // The one value the bytes hold; a failed test when they hold anything else.
    static AxdrNode read(const std::vector<unsigned char>& bytes) {
        AxdrReader reader(bytes);
        AxdrNode node = reader.value();
        EXPECT_EQ(bytes.size(), reader.at_) << "bytes after the value";
        EXPECT_FALSE(reader.failed_) << "malformed encoding";
        return node;
    }

private:
    AxdrNode value() {
        AxdrNode node;
        node.tag = next();
        switch (node.tag) {
            case 0: break;
            case 1:
            case 2: {
                const std::size_t count = length();
                for (std::size_t i = 0; i < count && !failed_; ++i) node.children.push_back(value());
                break;
            }
            case 3: node.number = next(); break;
            case 4: {
                const std::size_t bits = length();
                node.octets = take((bits + 7) / 8);
                break;
            }
            case 5: node.number = static_cast<std::int32_t>(integer(4)); break;
            case 6: node.number = integer(4); break;
            case 9:
            case 10: node.octets = take(length()); break;
            case 15: node.number = static_cast<std::int8_t>(integer(1)); break;
            case 16: node.number = static_cast<std::int16_t>(integer(2)); break;
            case 17:
            case 22: node.number = integer(1); break;
            case 18: node.number = integer(2); break;
            case 20: node.number = static_cast<long long>(integer(8)); break;
            default: failed_ = true;
        }
        return node;
    }
    unsigned char next() {
        if (at_ >= bytes_.size()) {
            failed_ = true;
            return 0;
        }
        return bytes_[at_++];
    }
    // Short form below 0x80, else 0x8n and n length bytes.
    std::size_t length() {
        const unsigned char first = next();
        if (first < 0x80) return first;
        return static_cast<std::size_t>(integer(first & 0x7F));
    }
    unsigned long long integer(int width) {
        unsigned long long value = 0;
        for (int i = 0; i < width; ++i) value = value << 8 | next();
        return value;
    }
    std::vector<unsigned char> take(std::size_t n) {
        std::vector<unsigned char> out;
        for (std::size_t i = 0; i < n && !failed_; ++i) out.push_back(next());
        return out;
    }

    const std::vector<unsigned char>& bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace emulation_test

#pragma once

// The reply decoder of the logical-name DLMS drivers: the Data of a GET
// response becomes a flat list of tagged values, one per leaf, in reply order.
//
// Usage:
//   std::optional<protocol::DlmsData> data = protocol::decodeReply(*this, reply, true);
//   if (!data) return nullptr;                          // failure already logged when known
//   const protocol::DlmsValue* v = data->at(3);         // null past the end
//   if (v && v->kind() == protocol::KIND_BYTES && v->bytes().size() == 12) ...
//   std::optional<long long> n = v->integer();          // numbers by their kind

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "hdlcframe.h"
#include "protocol.h"

namespace protocol {

// The value kinds the drivers tell values apart by.
enum DlmsKind : unsigned char {
    KIND_BYTES = 0,    // octet-string, bit-string
    KIND_BYTE = 1,     // unsigned, enum
    KIND_INT16 = 2,    // integer, long, long-unsigned
    KIND_WORD = 4,     // double-long(-unsigned), floating-point, the null sentinel
    KIND_LONG64 = 8,   // long64, of which the low 32 bits count
    KIND_TEXT = 255,   // visible-string
};

// The 32-bit word that stands for a null-data element in profile mode.
constexpr std::int32_t nullSentinel = -123456789;

// The content bytes of one decoded leaf, inside the store of its DlmsData.
class ByteView {
public:
    ByteView(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const unsigned char* begin() const { return data_; }
    const unsigned char* end() const { return data_ + size_; }
    unsigned char operator[](std::size_t i) const { return data_[i]; }
    Bytes toBytes() const { return Bytes(begin(), end()); }

    friend bool operator==(const ByteView& a, const Bytes& b) {
        return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const Bytes& a, const ByteView& b) { return b == a; }
    friend bool operator!=(const ByteView& a, const Bytes& b) { return !(a == b); }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// One decoded leaf: its kind, its wire tag (0x00 for the null sentinel) and
// its content bytes as on the wire (numbers most significant byte first).
// Sixteen bytes a leaf: a 60-day profile decodes to tens of thousands of them.
class DlmsValue {
public:
    DlmsValue(unsigned char kind, unsigned char tag, const unsigned char* content, std::uint32_t size)
        : content_(content), size_(size), kind_(kind), tag_(tag) {}
    static DlmsValue null();

    unsigned char kind() const { return kind_; }
    unsigned char tag() const { return tag_; }
    ByteView bytes() const { return ByteView(content_, size_); }
    std::string text() const { return std::string(content_, content_ + size_); }
    bool isNull() const { return tag_ == 0x00; }

    // The number of an integer value: unsigned and enum, integer, long,
    // long-unsigned, double-long, double-long-unsigned, and the low 32 bits
    // of a long64 as an unsigned word. Nothing for byte blocks, texts,
    // floating point and the null sentinel.
    std::optional<long long> integer() const;
    // A floating-point value.
    std::optional<float> real() const;
    // The 32-bit word a kind-4 value keeps: the integer, the float's bits or
    // the null sentinel. Nothing for other kinds.
    std::optional<std::uint32_t> word() const;

private:
    unsigned long long bigEndian(std::size_t width) const;

    const unsigned char* content_;
    std::uint32_t size_;
    unsigned char kind_;
    unsigned char tag_;
};

// The decoded leaves and the one store their bytes live in; moving keeps the
// store where it is, copying would not, so it only moves.
struct DlmsData {
    DlmsData() = default;
    DlmsData(DlmsData&&) = default;
    DlmsData& operator=(DlmsData&&) = default;
    DlmsData(const DlmsData&) = delete;
    DlmsData& operator=(const DlmsData&) = delete;

    std::vector<DlmsValue> values;
    int structures = 0;

    std::size_t size() const { return values.size(); }
    bool empty() const { return values.empty(); }
    // Null past the end.
    const DlmsValue* at(std::size_t i) const { return i < values.size() ? &values[i] : nullptr; }

    // The leaves' content, sized once so that it never moves while decoding.
    Bytes store;
};

// Decodes a Data. Nothing on an unknown tag, an element that runs past the
// end of the bytes, or an array or structure whose elements end before its
// count: a reply cut short is no shorter answer.
std::optional<DlmsData> CreateHT(const unsigned char* data, std::size_t count, bool profileMode);
std::optional<DlmsData> CreateHT(const Bytes& data, bool profileMode);

// The six-byte exception response E6 E7 00 D8 .. .. that a meter sends after
// refusing the password.
bool isRefusedPassword(const Bytes& reply);

// The data-access-result of a meter that has no such object: a refusal that
// lasts, unlike temporary-failure or read-write-denied.
constexpr unsigned char kObjectUndefined = 4;

// A data-access-result as the log shows it: "4 (object-undefined)".
std::string dataAccessResultText(unsigned char result);

// CreateHT for a driver: a failure on the refused-password shape logs
// "Error reading data: password incorrect!" to the driver's log interface.
std::optional<DlmsData> decodeReply(Protocol& driver, const Bytes& reply, bool profileMode);

// A reply of fewer than three bytes is the meter's answer that it has no
// data only when it is a whole Data (null-data, an empty array, octet string
// or text); any other came cut short on the line. True for such a reply,
// logged as an error; false for a whole one and for any longer reply, which
// its decoding tells whole or not.
bool shortReplyCut(Protocol& driver, const Bytes& reply);

}  // namespace protocol

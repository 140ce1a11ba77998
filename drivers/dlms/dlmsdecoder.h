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

// One decoded leaf: its kind, its wire tag (0x00 for the null sentinel) and
// its content bytes as on the wire (numbers most significant byte first).
class DlmsValue {
public:
    DlmsValue(unsigned char kind, unsigned char tag, Bytes bytes)
        : kind_(kind), tag_(tag), bytes_(std::move(bytes)) {}
    static DlmsValue null();

    unsigned char kind() const { return kind_; }
    unsigned char tag() const { return tag_; }
    const Bytes& bytes() const { return bytes_; }
    std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }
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
    unsigned char kind_;
    unsigned char tag_;
    Bytes bytes_;
};

struct DlmsData {
    std::vector<DlmsValue> values;
    int structures = 0;

    std::size_t size() const { return values.size(); }
    bool empty() const { return values.empty(); }
    // Null past the end.
    const DlmsValue* at(std::size_t i) const { return i < values.size() ? &values[i] : nullptr; }
};

// Decodes a Data. Nothing on an unknown tag or an element that runs past the
// end of the bytes.
std::optional<DlmsData> CreateHT(const unsigned char* data, std::size_t count, bool profileMode);
std::optional<DlmsData> CreateHT(const Bytes& data, bool profileMode);

// The six-byte exception response E6 E7 00 D8 .. .. that a meter sends after
// refusing the password.
bool isRefusedPassword(const Bytes& reply);

// CreateHT for a driver: a failure on the refused-password shape logs
// "Error reading data: password incorrect!" to the driver's log interface.
std::optional<DlmsData> decodeReply(Protocol& driver, const Bytes& reply, bool profileMode);

}  // namespace protocol

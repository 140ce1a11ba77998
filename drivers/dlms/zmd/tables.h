#pragma once

// The ZMD meter's firmware variants and the short names and record layouts
// that differ between them.

#include <array>
#include <cstdint>
#include <string>

namespace protocol::zmd {

// "P03" reads like "P04"; "B23" has the default registers but its own
// event records; any other identifier takes the defaults.
enum class Variant { P06, P04, B23, Default };
// The identifier compared whole: "P06 " is the default.
Variant variantOf(const std::string& softwareId);

// Current billing registers [Dr - 1][zone - 1].
using BillingRegisters = std::array<std::array<std::uint16_t, 4>, 4>;
const BillingRegisters& billingRegisters(Variant variant);

// The instantaneous quantities in the order they are read; each register's
// scaler-and-unit has the short name after it by 8.
enum Quantity { FREQ, IA, IB, IC, UA, UB, UC, ANGLE1, ANGLE2, ANGLE3, ANGLE4, ANGLE5, kQuantities };
using InstantRegisters = std::array<std::uint16_t, kQuantities>;
const InstantRegisters& instantRegisters(Variant variant);
constexpr std::uint16_t scalerOf(std::uint16_t valueName) { return static_cast<std::uint16_t>(valueName + 8); }

// The billing archive's columns by the number of values per record (its
// date-time in column 0): the column of [Dr - 1][zone - 1], 0 for a zone
// the record does not hold. Null for a number of values not known.
using ArchiveLayout = std::array<std::array<int, 4>, 4>;
const ArchiveLayout* archiveLayout(int valuesPerRecord);

// The values of one event record and where its date-time and code stand.
struct EventLayout {
    int values;
    int code;
};
EventLayout eventLayout(Variant variant);

// The profile channels: columns 5 to 8 for "P06" (stored as Dr 5 to 8),
// otherwise 1 to 4.
int firstProfileChannel(Variant variant);

}  // namespace protocol::zmd

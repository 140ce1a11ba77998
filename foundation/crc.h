#pragma once

// The checksums the meter protocols use, on one table-driven engine whose
// tables are built at compile time. A model is named after its catalogue
// name; check values over the nine bytes "123456789":
//   Crc16X25 0x906E (the HDLC frame check sequence), Crc16Arc 0xBB3D,
//   Crc16Xmodem 0x31C3, Crc16Modbus 0x4B37, Crc8Maxim 0xA1.
//
//   std::uint16_t fcs = tools::Crc16X25::compute(frame, n);
// A check sequence computed over pieces uses update() from init and applies
// finish() once at the end.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tools {

namespace crc_detail {

template <typename Word>
constexpr int widthOf() {
    return 8 * sizeof(Word);
}

template <typename Word, Word Polynomial>
constexpr Word reversed() {
    Word result = 0;
    for (int bit = 0; bit < widthOf<Word>(); ++bit) {
        if (Polynomial & (Word(1) << bit)) result |= static_cast<Word>(Word(1) << (widthOf<Word>() - 1 - bit));
    }
    return result;
}

// Reflected models shift right through the reversed polynomial, straight
// ones shift left through the polynomial itself.
template <typename Word, Word Polynomial, bool Reflected>
constexpr std::array<Word, 256> makeTable() {
    constexpr int width = widthOf<Word>();
    constexpr Word topBit = static_cast<Word>(Word(1) << (width - 1));
    std::array<Word, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        Word v = Reflected ? static_cast<Word>(index) : static_cast<Word>(index << (width - 8));
        for (int bit = 0; bit < 8; ++bit) {
            if constexpr (Reflected) {
                v = (v & 1) ? static_cast<Word>((v >> 1) ^ reversed<Word, Polynomial>()) : static_cast<Word>(v >> 1);
            } else {
                v = (v & topBit) ? static_cast<Word>((v << 1) ^ Polynomial) : static_cast<Word>(v << 1);
            }
        }
        table[index] = v;
    }
    return table;
}

}  // namespace crc_detail

template <typename Word, Word Polynomial, bool Reflected, Word Init, Word XorOut>
class CrcModel {
public:
    static constexpr int width = crc_detail::widthOf<Word>();
    static constexpr Word init = Init;
    static constexpr std::array<Word, 256> table = crc_detail::makeTable<Word, Polynomial, Reflected>();


    // The running register after count more bytes (no final exclusive OR).
    static constexpr Word update(Word reg, const unsigned char* data, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) reg = step(reg, data[i]);
        return reg;
    }

    static constexpr Word finish(Word reg) { return static_cast<Word>(reg ^ XorOut); }

    static constexpr Word compute(const unsigned char* data, std::size_t count) {
        return finish(update(Init, data, count));
    }

    static constexpr Word step(Word reg, unsigned char byte) {
        if constexpr (Reflected) {
            return static_cast<Word>((reg >> 8) ^ table[(reg ^ byte) & 0xFF]);
        } else {
            return static_cast<Word>((reg << 8) ^ table[((reg >> (width - 8)) ^ byte) & 0xFF]);
        }
    }

};

using Crc16X25 = CrcModel<std::uint16_t, 0x1021, true, 0xFFFF, 0xFFFF>;
using Crc16Arc = CrcModel<std::uint16_t, 0x8005, true, 0x0000, 0x0000>;
using Crc16Xmodem = CrcModel<std::uint16_t, 0x1021, false, 0x0000, 0x0000>;
using Crc16Modbus = CrcModel<std::uint16_t, 0x8005, true, 0xFFFF, 0x0000>;
using Crc8Maxim = CrcModel<std::uint8_t, 0x31, true, 0x00, 0x00>;

}  // namespace tools

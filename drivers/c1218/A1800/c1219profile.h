#pragma once

// Records of the C12.19 load-profile tables the A1800 driver reads: 61
// (actual load-profile limits), 62 (load-profile selection) and 64 (data set
// 1). Sets 2 to 4 are decoded in tables 61 and 62 when table 0 lists their
// data tables (65 to 67); only set 1 is read as data. The counts and flags of
// table 61 and the interval format of table 62 fix the layout of every block
// of table 64. Decoders read within the bytes delivered and throw BadTable
// for a table shorter than its layout or an interval format no decoder knows.
//
// Usage:
//   LP_SET_RCD limits(at61, config);
//   DATA_SELECTION_RCD selection(at62, config, limits);
//   LP_DATA_SET1_RCD profile(at64, config, limits, selection);

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "c1219tables.h"

namespace protocol {

struct LP_FLAGS_BFLD {
    LP_FLAGS_BFLD() = default;
    explicit LP_FLAGS_BFLD(std::uint16_t b);
    std::array<unsigned char, 4> LP_INHIBIT_OVF_FLAG{};  // sets 1 to 4
    unsigned char BLK_END_READ_FLAG = 0, BLK_END_PULSE_FLAG = 0;
    std::array<unsigned char, 4> SCALAR_DIVISOR_FLAG{};  // sets 1 to 4
    unsigned char EXTENDED_INT_STATUS_FLAG = 0, SIMPLE_INT_STATUS_FLAG = 0, BIT12 = 0;
};

struct LP_FMATS_BFLD {
    LP_FMATS_BFLD() = default;
    explicit LP_FMATS_BFLD(unsigned char b);
    unsigned char INV_UINT8_FLAG = 0, INV_UINT16_FLAG = 0, INV_UINT32_FLAG = 0, INV_INT8_FLAG = 0,
                  INV_INT16_FLAG = 0, INV_INT32_FLAG = 0, INV_NI_FMAT1_FLAG = 0, INV_NI_FMAT2_FLAG = 0;
};

// The dimensions of one data set.
struct LP_SET_DIMS {
    unsigned short NBR_BLKS = 0, NBR_BLK_INTS = 0;
    unsigned char NBR_CHNS = 0, MAX_INT_TIME = 0;  // minutes
};

// Standard table 61.
struct LP_SET_RCD {
    LP_SET_RCD() = default;
    LP_SET_RCD(TableCursor& at, const GEN_CONFIG_RCD& config);
    // Set 1's dimensions, which table 64 needs; BadTable without them.
    const LP_SET_DIMS& set1() const;

    std::int32_t LP_MEMORY_LEN = 0;
    LP_FLAGS_BFLD LP_FLAGS;
    LP_FMATS_BFLD LP_FMATS;
    std::array<std::optional<LP_SET_DIMS>, 4> LP_SETS;
};

struct LP_CTRL_FLAGS_BFLD {
    LP_CTRL_FLAGS_BFLD() = default;
    explicit LP_CTRL_FLAGS_BFLD(unsigned char b) : END_RDG_FLAG(b & 1), FILLER(b >> 1) {}
    unsigned char END_RDG_FLAG = 0;
    int FILLER = 0;
};

struct LP_SOURCE_SEL_RCD {
    LP_SOURCE_SEL_RCD() = default;
    LP_SOURCE_SEL_RCD(TableCursor& at, const GEN_CONFIG_RCD& config);
    LP_CTRL_FLAGS_BFLD CHNL_FLAG;
    SOURCE_SELECT_RCD LP_SOURCE_SELECT, END_BLK_RDG_SOURCE_SELECT;
};

// The selection of one data set.
struct LP_SEL_SET {
    std::vector<LP_SOURCE_SEL_RCD> LP_SEL;
    unsigned char INT_FMT_CDE = 0;
    std::vector<std::uint16_t> SCALARS, DIVISOR;  // only with the set's scalar-divisor flag
};

// Standard table 62.
struct DATA_SELECTION_RCD {
    DATA_SELECTION_RCD() = default;
    DATA_SELECTION_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const LP_SET_RCD& limits);
    // Set 1's selection; BadTable without it.
    const LP_SEL_SET& set1() const;

    std::array<std::optional<LP_SEL_SET>, 4> LP_SEL_SETS;
};

struct READINGS_RCD {
    READINGS_RCD() = default;
    READINGS_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const LP_SET_RCD& limits);
    std::optional<double> BLOCK_END_READ;
    std::optional<std::uint32_t> BLOCK_END_PULSE;
};

// One byte of extended interval status; the first byte of an interval holds
// the common flags and one channel nibble, every later byte two nibbles.
struct EXTENDED_STATUS_BFLD {
    EXTENDED_STATUS_BFLD() = default;
    EXTENDED_STATUS_BFLD(bool firstByte, unsigned char b);
    unsigned char FIRST_BYTE = 0;
    std::array<unsigned char, 4> COMMON_FLAGS{};  // bits 4 to 7 of the first byte
    std::vector<int> STATUS_NIBBLES;
};

// One channel value of one interval in the width of INT_FMT_CDE1.
struct INT_FMT1_RCD {
    INT_FMT1_RCD() = default;
    INT_FMT1_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const DATA_SELECTION_RCD& selection);
    // The value widened to a double; none when every bit of an integer is
    // set (the meter's mark for an interval without a value).
    std::optional<double> reading() const;

    std::variant<std::monostate, unsigned char, std::uint16_t, std::uint32_t, double> VALUE;
};

struct INT_SET1_RCD {
    INT_SET1_RCD() = default;
    INT_SET1_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const DATA_SELECTION_RCD& selection,
                 const LP_SET_RCD& limits);
    std::vector<EXTENDED_STATUS_BFLD> EXTENDED_INT_STATUS;
    std::vector<INT_FMT1_RCD> INT_DATA;
};

struct LP_BLK1_DAT_RCD {
    LP_BLK1_DAT_RCD() = default;
    LP_BLK1_DAT_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const LP_SET_RCD& limits,
                    const DATA_SELECTION_RCD& selection);
    long BLK_END_TIME = 0;  // 0 for no date
    std::vector<READINGS_RCD> END_READINGS;
    BitArray SIMPLE_INT_STATUS;
    std::vector<INT_SET1_RCD> LP_INT;
};

// Standard table 64 as far as it was read: whole blocks in storage order, up
// to NBR_BLKS_SET1. The first block must be there; a later one that the
// bytes cannot hold ends the list.
struct LP_DATA_SET1_RCD {
    LP_DATA_SET1_RCD() = default;
    LP_DATA_SET1_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const LP_SET_RCD& limits,
                     const DATA_SELECTION_RCD& selection);
    std::vector<LP_BLK1_DAT_RCD> LP_DATA_SETS1;
};

}  // namespace protocol

/*
 * Decodes load-profile tables from a TableCursor: set dimensions and flags, then channel selection
 * and interval format, then the data blocks. The constructors take fields from the cursor one
 * after another, so the order of the reads is the layout. LP_SET_RCD has to be built first, since
 * its sizes and flags steer the other tables, and DATA_SELECTION_RCD second, since its format code
 * sets the width of the interval values. Only the first set's data blocks are decoded.
 */
#include "c1219profile.h"

namespace protocol {

namespace {

constexpr int kFirstProfileDataTable = 64;

bool setUsed(const GEN_CONFIG_RCD& config, int set) { return config.STD_TBLS_USED[kFirstProfileDataTable + set] != 0; }

}  // namespace

LP_FLAGS_BFLD::LP_FLAGS_BFLD(std::uint16_t b)
    : BLK_END_READ_FLAG(bitsOf(b, 4)),
      BLK_END_PULSE_FLAG(bitsOf(b, 5)),
      EXTENDED_INT_STATUS_FLAG(bitsOf(b, 10)),
      SIMPLE_INT_STATUS_FLAG(bitsOf(b, 11)),
      BIT12(bitsOf(b, 12)) {
    // Per-set flags lie in bits 0 to 3 and 6 to 9: a word of 0x0850 has bits 4, 6 and 11, so
    // block-end readings, divisors for the first set and simple interval status.
    for (int set = 0; set < 4; ++set) {
        LP_INHIBIT_OVF_FLAG[set] = bitsOf(b, set);
        SCALAR_DIVISOR_FLAG[set] = bitsOf(b, 6 + set);
    }
}

LP_FMATS_BFLD::LP_FMATS_BFLD(unsigned char b)
    : INV_UINT8_FLAG(bitsOf(b, 0)),
      INV_UINT16_FLAG(bitsOf(b, 1)),
      INV_UINT32_FLAG(bitsOf(b, 2)),
      INV_INT8_FLAG(bitsOf(b, 3)),
      INV_INT16_FLAG(bitsOf(b, 4)),
      INV_INT32_FLAG(bitsOf(b, 5)),
      INV_NI_FMAT1_FLAG(bitsOf(b, 6)),
      INV_NI_FMAT2_FLAG(bitsOf(b, 7)) {}

// Members are initialised in the order the class declares them, not the order written here, so the
// declarations must keep length, flags, formats for the cursor to stay in step.
LP_SET_RCD::LP_SET_RCD(TableCursor& at, const GEN_CONFIG_RCD& config)
    : LP_MEMORY_LEN(static_cast<std::int32_t>(at.u32())), LP_FLAGS(at.u16()), LP_FMATS(at.byte()) {
    for (int set = 0; set < 4; ++set) {
        // An unused set has no bytes in the table; reading it anyway would shift the sets after
        // it.
        if (!setUsed(config, set)) continue;
        LP_SET_DIMS dims;
        dims.NBR_BLKS = at.u16();
        dims.NBR_BLK_INTS = at.u16();
        dims.NBR_CHNS = at.byte();
        dims.MAX_INT_TIME = at.byte();
        LP_SETS[static_cast<std::size_t>(set)] = dims;
    }
}

const LP_SET_DIMS& LP_SET_RCD::set1() const {
    if (!LP_SETS[0]) throw BadTable("no load-profile data set 1");
    return *LP_SETS[0];
}

LP_SOURCE_SEL_RCD::LP_SOURCE_SEL_RCD(TableCursor& at, const GEN_CONFIG_RCD& config)
    : CHNL_FLAG(at.byte()), LP_SOURCE_SELECT(at, config), END_BLK_RDG_SOURCE_SELECT(at, config) {}

DATA_SELECTION_RCD::DATA_SELECTION_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const LP_SET_RCD& limits) {
    for (std::size_t set = 0; set < 4; ++set) {
        const std::optional<LP_SET_DIMS>& dims = limits.LP_SETS[set];
        if (!setUsed(config, static_cast<int>(set)) || !dims) continue;
        LP_SEL_SET selection;
        selection.LP_SEL = repeated<LP_SOURCE_SEL_RCD>(dims->NBR_CHNS, at, config);
        selection.INT_FMT_CDE = at.byte();
        if (limits.LP_FLAGS.SCALAR_DIVISOR_FLAG[set]) {
            // All scalars come before all divisors: two channels give s0 s1 d0 d1, two bytes each.
            for (auto* list : {&selection.SCALARS, &selection.DIVISOR}) {
                for (int c = 0; c < dims->NBR_CHNS; ++c) list->push_back(at.u16());
            }
        }
        LP_SEL_SETS[set] = std::move(selection);
    }
}

const LP_SEL_SET& DATA_SELECTION_RCD::set1() const {
    if (!LP_SEL_SETS[0]) throw BadTable("no load-profile selection of set 1");
    return *LP_SEL_SETS[0];
}

READINGS_RCD::READINGS_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const LP_SET_RCD& limits) {
    if (limits.LP_FLAGS.BLK_END_READ_FLAG) BLOCK_END_READ = Utils::Get_NI_FMAT1(at, config);
    if (limits.LP_FLAGS.BLK_END_PULSE_FLAG) BLOCK_END_PULSE = at.u32();
}

// The first byte holds four common flags in its high half and one status nibble in the low half;
// later bytes hold two nibbles, high half first.
EXTENDED_STATUS_BFLD::EXTENDED_STATUS_BFLD(bool firstByte, unsigned char b) : FIRST_BYTE(firstByte) {
    if (firstByte) {
        for (int i = 0; i < 4; ++i) COMMON_FLAGS[static_cast<std::size_t>(i)] = bitsOf(b, 4 + i);
    } else {
        STATUS_NIBBLES.push_back(b >> 4);
    }
    STATUS_NIBBLES.push_back(b & 0x0F);
}

INT_FMT1_RCD::INT_FMT1_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const DATA_SELECTION_RCD& selection) {
    switch (selection.set1().INT_FMT_CDE) {
        case 1:
        case 8: VALUE = at.byte(); break;
        case 2:
        case 16: VALUE = at.u16(); break;
        case 4:
        case 32: VALUE = at.u32(); break;
        case 64: VALUE = Utils::Get_NI_FMAT1(at, config); break;
        case 128: VALUE = Utils::Get_NI_FMAT2(at, config); break;
        default: throw BadTable("unknown interval format");
    }
}

// The all-ones value of the width that was read means no reading: 0xFF as a byte is empty, while
// 0x00FF as a 16-bit value is 255. Values decoded as double have no such mark and pass unchanged.
std::optional<double> INT_FMT1_RCD::reading() const {
    struct Widen {
        std::optional<double> operator()(std::monostate) const { return std::nullopt; }
        std::optional<double> operator()(unsigned char v) const { return v == 0xFF ? std::nullopt : std::optional<double>(v); }
        std::optional<double> operator()(std::uint16_t v) const {
            return v == 0xFFFF ? std::nullopt : std::optional<double>(v);
        }
        std::optional<double> operator()(std::uint32_t v) const {
            return v == 0xFFFFFFFFu ? std::nullopt : std::optional<double>(v);
        }
        std::optional<double> operator()(double v) const { return v; }
    };
    return std::visit(Widen{}, VALUE);
}

INT_SET1_RCD::INT_SET1_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const DATA_SELECTION_RCD& selection,
                           const LP_SET_RCD& limits) {
    const LP_SET_DIMS& dims = limits.set1();
    if (limits.LP_FLAGS.EXTENDED_INT_STATUS_FLAG) {
        // One common nibble plus one per channel, rounded up to bytes: 3 channels fill 2 bytes, 4
        // channels take 3 and leave a nibble spare.
        for (int i = 0; i < dims.NBR_CHNS / 2 + 1; ++i) EXTENDED_INT_STATUS.emplace_back(i == 0, at.byte());
    }
    INT_DATA = repeated<INT_FMT1_RCD>(dims.NBR_CHNS, at, config, selection);
}

LP_BLK1_DAT_RCD::LP_BLK1_DAT_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const LP_SET_RCD& limits,
                                 const DATA_SELECTION_RCD& selection) {
    const LP_SET_DIMS& dims = limits.set1();
    if (dims.NBR_BLK_INTS == 0 || dims.NBR_CHNS == 0) throw BadTable("load-profile blocks without intervals or channels");
    Bytes end = at.take(5);
    BLK_END_TIME = Utils::GetDateTime(end.data(), 0, 5, 0);
    // Each reading is empty when both block-end flags are clear.
    for (int c = 0; c < dims.NBR_CHNS; ++c) END_READINGS.emplace_back(at, config, limits);
    if (limits.LP_FLAGS.SIMPLE_INT_STATUS_FLAG) {
        // One bit per interval, rounded up: 96 intervals take 12 bytes, 97 take 13.
        Bytes status = at.take((dims.NBR_BLK_INTS + 7u) / 8);
        SIMPLE_INT_STATUS = BitArray(status.data(), status.size());
    }
    LP_INT = repeated<INT_SET1_RCD>(dims.NBR_BLK_INTS, at, config, selection, limits);
}

LP_DATA_SET1_RCD::LP_DATA_SET1_RCD(TableCursor& at, const GEN_CONFIG_RCD& config, const LP_SET_RCD& limits,
                                   const DATA_SELECTION_RCD& selection) {
    std::size_t blocks = limits.set1().NBR_BLKS;
    if (blocks == 0) return;
    std::size_t start = at.position();
    LP_DATA_SETS1.emplace_back(at, config, limits, selection);
    // Every block has the layout of the first.
    std::size_t blockSize = at.position() - start;
    // A table cut short keeps its whole blocks: with 50-byte blocks, 10 announced and 170 bytes
    // given, 120, 70 and then 20 bytes remain, so 3 blocks are decoded and the last 20 bytes stay
    // unread.
    while (LP_DATA_SETS1.size() < blocks && at.remaining() >= blockSize) {
        LP_DATA_SETS1.emplace_back(at, config, limits, selection);
    }
}

}  // namespace protocol

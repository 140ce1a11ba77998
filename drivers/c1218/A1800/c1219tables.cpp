/*
 * Turns raw meter tables into records by running constructors in layout order over one shared
 * cursor. Table 0 has to be decoded first, since its format codes and MODEL_SELECT decide how
 * later values and selectors are read; table 21 follows, since its flags and counts size the
 * register tables. Member initialisers run in declaration order, so the order of the members in
 * the header is part of the byte layout. A short table or an unknown value format ends the
 * decoding with BadTable.
 */
#include "c1219tables.h"

namespace protocol {

namespace {

// count is in bytes and each gives eight entries: a DIM_STD_TBLS_USED of 2 makes 16, and bit 0 of
// the second byte is entry 8.
BitArray bitSet(TableCursor& at, std::size_t count) {
    Bytes raw = at.take(count);
    return BitArray(raw.data(), raw.size());
}

// The bytes are consumed even when they form no date; the result is then 0 and the next field
// still starts at its own place.
long dateTime(TableCursor& at, int width) {
    return Utils::GetDateTime(at.take(static_cast<std::size_t>(width)).data(), 0, width, 0);
}

// The format is checked with each value, so an unknown code throws only when count is above zero.
std::vector<double> values(std::size_t count, TableCursor& at, unsigned char format) {
    std::vector<double> read(count);
    for (double& v : read) v = Utils::niValue(at, format);
    return read;
}

// Selectors take no bytes unless MODEL_SELECT is 1.
std::vector<SOURCE_SELECT_RCD> selections(std::size_t count, TableCursor& at, const GEN_CONFIG_RCD& config) {
    // repeated() would throw as soon as two selectors take no bytes, so this is a plain loop; the
    // counts passed in are single bytes, which keeps it to 255 rounds.
    std::vector<SOURCE_SELECT_RCD> read;
    for (std::size_t i = 0; i < count; ++i) read.emplace_back(at, config);
    return read;
}

}  // namespace

// A byte of 0x15 gives DATA_ORDER 1, CHAR_FORMAT 2 and MODEL_SELECT 1; bit 7 is dropped.
FORMAT_CONTROL_1_BFLD::FORMAT_CONTROL_1_BFLD(unsigned char b)
    : DATA_ORDER(bitsOf(b, 0)), CHAR_FORMAT(bitsOf(b, 1, 3)), MODEL_SELECT(bitsOf(b, 4, 3)) {}

FORMAT_CONTROL_2_BFLD::FORMAT_CONTROL_2_BFLD(unsigned char b)
    : TM_FORMAT(bitsOf(b, 0, 3)), DATA_ACCESS_METHOD(bitsOf(b, 3, 2)), ID_FORM(bitsOf(b, 5)), INT_FORMAT(bitsOf(b, 6, 2)) {}

// The low nibble is the first format: 0xA9 gives NI_FORMAT1 9 and NI_FORMAT2 10.
FORMAT_CONTROL_3_BFLD::FORMAT_CONTROL_3_BFLD(unsigned char b) : NI_FORMAT1(bitsOf(b, 0, 4)), NI_FORMAT2(bitsOf(b, 4, 4)) {}

GEN_CONFIG_RCD::GEN_CONFIG_RCD(TableCursor& at)
    : FORMAT_CONTROL_1(at.byte()), FORMAT_CONTROL_2(at.byte()), FORMAT_CONTROL_3(at.byte()), DEVICE_CLASS(at.take(4)) {
    // The list is in stream order, and it must be read before the bit sets below, whose lengths
    // are among these fields.
    for (unsigned char* field : {&NAMEPLATE_TYPE, &DEFAULT_SET_USED, &MAX_PROC_PARM_LENGTH, &MAX_RESP_DATA_LEN,
                                 &STD_VERSION_NO, &STD_REVISION_NO, &DIM_STD_TBLS_USED, &DIM_MFG_TBLS_USED,
                                 &DIM_STD_PROC_USED, &DIM_MFG_PROC_USED, &DIM_MFG_STATUS_USED, &NBR_PENDING}) {
        *field = at.byte();
    }
    STD_TBLS_USED = bitSet(at, DIM_STD_TBLS_USED);
    MFG_TBLS_USED = bitSet(at, DIM_MFG_TBLS_USED);
    STD_PROC_USED = bitSet(at, DIM_STD_PROC_USED);
    MFG_PROC_USED = bitSet(at, DIM_MFG_PROC_USED);
    // The write sets have no lengths of their own and take those of the matching used sets.
    STD_TBLS_WRITE = bitSet(at, DIM_STD_TBLS_USED);
    MFG_TBLS_WRITE = bitSet(at, DIM_MFG_TBLS_USED);
}

E_ELEMENTS_BFLD::E_ELEMENTS_BFLD(TableCursor& at) {
    unsigned b = at.u16();
    E_FREQ = bitsOf(b, 0, 3);
    E_NO_OF_ELEMENTS = bitsOf(b, 3, 3);
    E_BASE_TYPE = bitsOf(b, 6, 4);
    E_ACCURACY_CLASS = bitsOf(b, 10, 6);
}

E_VOLTS_BFLD::E_VOLTS_BFLD(TableCursor& at) {
    unsigned char b = at.byte();
    E_VOLTS = bitsOf(b, 0, 4);
    E_V_SUPPLY = bitsOf(b, 4, 4);
}

E_AMPS_RCD::E_AMPS_RCD(TableCursor& at) : E_CLASS_MAX_AMPS(Utils::GetString(at, 6)), E_TA(Utils::GetString(at, 6)) {}

// Takes a fixed 33 bytes: 6 + 6 + 1 + 5 for the first four fields, 2 for the elements, 1 for the
// volts and 12 for the amps.
E_ELECTRIC_DEVICE_RCD::E_ELECTRIC_DEVICE_RCD(TableCursor& at)
    : E_KH(Utils::GetString(at, 6)),
      E_KT(Utils::GetString(at, 6)),
      E_INPUT_SCALAR(at.byte()),
      E_ED_CONFIG(Utils::GetString(at, 5)),
      E_ELEMENTS(at),
      E_VOLTS(at),
      E_AMPS(at) {}

DEVICE_DEFINITION_RCD::DEVICE_DEFINITION_RCD(TableCursor& at, const GEN_CONFIG_RCD& config) {
    constexpr unsigned char kElectricity = 2;
    if (config.NAMEPLATE_TYPE == kElectricity) ELECTRIC_DEVICE.emplace(at);
}

REG_FUNC1_BFLD::REG_FUNC1_BFLD(unsigned char b)
    : SEASON_INFO_FIELD_FLAG(bitsOf(b, 0)),
      DATE_TIME_FIELD_FLAG(bitsOf(b, 1)),
      DEMAND_RESET_CTR_FLAG(bitsOf(b, 2)),
      DEMAND_RESET_LOCK_FLAG(bitsOf(b, 3)),
      CUM_DEMAND_FLAG(bitsOf(b, 4)),
      CONT_CUM_DEMAND_FLAG(bitsOf(b, 5)),
      TIME_REMAINING_FLAG(bitsOf(b, 6)) {}

REG_FUNC2_BFLD::REG_FUNC2_BFLD(unsigned char b)
    : SELF_READ_INHIBIT_OVERFLOW_FLAG(bitsOf(b, 0)),
      SELF_READ_SEQ_NBR_FLAG(bitsOf(b, 1)),
      DAILY_SELF_READ_FLAG(bitsOf(b, 2)),
      WEEKLY_SELF_READ_FLAG(bitsOf(b, 3)),
      SELF_READ_DEMAND_RESET(bitsOf(b, 4, 2)) {}

REGS_RCD::REGS_RCD(TableCursor& at) : REG_FUNC1_FLAGS(at.byte()), REG_FUNC2_FLAGS(at.byte()) {
    for (unsigned char* field : {&NBR_SELF_READS, &NBR_SUMMATIONS, &NBR_DEMANDS, &NBR_COIN_VALUES, &NBR_OCCUR,
                                 &NBR_TIERS, &NBR_PRESENT_DEMANDS, &NBR_PRESENT_VALUES}) {
        *field = at.byte();
    }
}

// With every flag set, NBR_OCCUR 2 and both formats 10, one record takes 10 bytes of times, 6 + 6
// of cumulative values and 12 of demands, 34 in all. The cumulative values use NI_FORMAT1, the
// demands NI_FORMAT2.
DEMANDS_RCD::DEMANDS_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config) {
    const REG_FUNC1_BFLD& flags = regs.REG_FUNC1_FLAGS;
    if (flags.DATE_TIME_FIELD_FLAG) {
        for (int i = 0; i < regs.NBR_OCCUR; ++i) EVENT_TIME.push_back(dateTime(at, 5));
    }
    if (flags.CUM_DEMAND_FLAG) CUM_DEMAND = Utils::Get_NI_FMAT1(at, config);
    if (flags.CONT_CUM_DEMAND_FLAG) CONT_CUM_DEMAND = Utils::Get_NI_FMAT1(at, config);
    DEMAND = values(regs.NBR_OCCUR, at, config.FORMAT_CONTROL_3.NI_FORMAT2);
}

COINCIDENTS_RCD::COINCIDENTS_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config)
    : COINCIDENT_VALUES(values(regs.NBR_OCCUR, at, config.FORMAT_CONTROL_3.NI_FORMAT2)) {}

DATA_BLK_RCD::DATA_BLK_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config)
    : SUMMATIONS(values(regs.NBR_SUMMATIONS, at, config.FORMAT_CONTROL_3.NI_FORMAT1)),
      DEMANDS(repeated<DEMANDS_RCD>(regs.NBR_DEMANDS, at, regs, config)),
      COINCIDENTS(repeated<COINCIDENTS_RCD>(regs.NBR_COIN_VALUES, at, regs, config)) {}

REGISTER_DATA_RCD::REGISTER_DATA_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config) {
    if (regs.REG_FUNC1_FLAGS.DEMAND_RESET_CTR_FLAG) NBR_DEMAND_RESETS = at.byte();
    TOT_DATA_BLOCK = DATA_BLK_RCD(at, regs, config);
    // Each tier block has the same layout as the total block before it, so both use the same
    // counts.
    TIER_DATA_BLOCK = repeated<DATA_BLK_RCD>(regs.NBR_TIERS, at, regs, config);
}

LIST_STATUS_BFLD::LIST_STATUS_BFLD(unsigned char b)
    : ORDER(bitsOf(b, 0)), OVERFLOW_FLAG(bitsOf(b, 1)), LIST_TYPE(bitsOf(b, 2)), INHIBIT_OVERFLOW_FLAG(bitsOf(b, 3)) {
    for (int i = 0; i < 4; ++i) FILLER[i] = bitsOf(b, 4 + i);
}

// The date comes before the season in the data, although the season has the lower flag bit.
REGISTER_INFO_RCD::REGISTER_INFO_RCD(TableCursor& at, const REGS_RCD& regs) {
    if (regs.REG_FUNC1_FLAGS.DATE_TIME_FIELD_FLAG) END_DATE_TIME = dateTime(at, 5);
    if (regs.REG_FUNC1_FLAGS.SEASON_INFO_FIELD_FLAG) SEASON = at.byte();
}

SELF_READ_DATA_RCD::SELF_READ_DATA_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config) {
    if (regs.REG_FUNC2_FLAGS.SELF_READ_SEQ_NBR_FLAG) SELF_READ_SEQ_NBR = at.u16();
    REGISTER_INFO = REGISTER_INFO_RCD(at, regs);
    REGISTER_DATA = REGISTER_DATA_RCD(at, regs, config);
}

// The list header is 6 bytes. The number of entries decoded is the caller's, not
// NBR_VALID_ENTRIES, and asking for more than the bytes hold throws.
SELF_READ_LIST_RCD::SELF_READ_LIST_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config,
                                       unsigned short entries)
    : LIST_STATUS(at.byte()),
      NBR_VALID_ENTRIES(at.byte()),
      LAST_ENTRY_ELEMENT(at.byte()),
      LAST_ENTRY_SEQ_NBR(at.u16()),
      NBR_UNREAD_ENTRIES(at.byte()),
      SELF_READ_ENTRIES(repeated<SELF_READ_DATA_RCD>(entries, at, regs, config)) {}

SOURCE_SELECT_RCD::SOURCE_SELECT_RCD(TableCursor& at, const GEN_CONFIG_RCD& config) {
    if (config.FORMAT_CONTROL_1.MODEL_SELECT == 1) SELECTOR = at.byte();
}

PRESENT_REGISTER_SELECT_RCD::PRESENT_REGISTER_SELECT_RCD(TableCursor& at, const REGS_RCD& regs,
                                                         const GEN_CONFIG_RCD& config)
    : PRESENT_DEMAND_SELECT(selections(regs.NBR_PRESENT_DEMANDS, at, config)),
      PRESENT_VALUE_SELECT(selections(regs.NBR_PRESENT_VALUES, at, config)) {}

PRESENT_DEMAND_RCD::PRESENT_DEMAND_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config) {
    // Kind 1 reads hour, minute and second; a field out of range gives 0, the same as no time
    // remaining.
    if (regs.REG_FUNC1_FLAGS.TIME_REMAINING_FLAG) TIME_REMAINING = Utils::GetDateTime(at.take(3).data(), 0, 3, 1);
    DEMAND_VALUE = Utils::Get_NI_FMAT2(at, config);
}

PRESENT_REGISTER_DATA_RCD::PRESENT_REGISTER_DATA_RCD(TableCursor& at, const REGS_RCD& regs,
                                                     const GEN_CONFIG_RCD& config)
    : PRESENT_DEMAND(repeated<PRESENT_DEMAND_RCD>(regs.NBR_PRESENT_DEMANDS, at, regs, config)),
      PRESENT_VALUE(values(regs.NBR_PRESENT_VALUES, at, config.FORMAT_CONTROL_3.NI_FORMAT1)) {}

}  // namespace protocol

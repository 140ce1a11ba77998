#pragma once

// Records of the C12.19 configuration and register tables the A1800 driver
// reads: 0 (general configuration), 2 (device nameplate), 21 (actual register
// limits), 23 (current register data), 26 (self-read data), 27 (present
// register selection) and 28 (present register data). Each decoder is a
// constructor that reads its fields at the cursor, which moves past exactly
// the bytes consumed, so nested records decode one after the other; a table
// shorter than its layout throws TableTooShort. Counts come from tables 0
// and 21; a field whose flag is clear is absent and consumes nothing.
//
// Usage:
//   TableCursor at(table0);
//   GEN_CONFIG_RCD config(at);
//   TableCursor at23(table23);
//   REGISTER_DATA_RCD registers(at23, regs, config);

#include <optional>
#include <string>
#include <vector>

#include "c1219utils.h"

namespace protocol {

struct FORMAT_CONTROL_1_BFLD {
    FORMAT_CONTROL_1_BFLD() = default;
    explicit FORMAT_CONTROL_1_BFLD(unsigned char b);
    unsigned char DATA_ORDER = 0, CHAR_FORMAT = 0, MODEL_SELECT = 0;
};

struct FORMAT_CONTROL_2_BFLD {
    FORMAT_CONTROL_2_BFLD() = default;
    explicit FORMAT_CONTROL_2_BFLD(unsigned char b);
    unsigned char TM_FORMAT = 0, DATA_ACCESS_METHOD = 0, ID_FORM = 0, INT_FORMAT = 0;
};

struct FORMAT_CONTROL_3_BFLD {
    FORMAT_CONTROL_3_BFLD() = default;
    explicit FORMAT_CONTROL_3_BFLD(unsigned char b);
    unsigned char NI_FORMAT1 = 0, NI_FORMAT2 = 0;
};

// Standard table 0.
struct GEN_CONFIG_RCD {
    GEN_CONFIG_RCD() = default;
    explicit GEN_CONFIG_RCD(TableCursor& at);

    FORMAT_CONTROL_1_BFLD FORMAT_CONTROL_1;
    FORMAT_CONTROL_2_BFLD FORMAT_CONTROL_2;
    FORMAT_CONTROL_3_BFLD FORMAT_CONTROL_3;
    Bytes DEVICE_CLASS;
    unsigned char NAMEPLATE_TYPE = 0, DEFAULT_SET_USED = 0, MAX_PROC_PARM_LENGTH = 0, MAX_RESP_DATA_LEN = 0,
                  STD_VERSION_NO = 0, STD_REVISION_NO = 0, DIM_STD_TBLS_USED = 0, DIM_MFG_TBLS_USED = 0,
                  DIM_STD_PROC_USED = 0, DIM_MFG_PROC_USED = 0, DIM_MFG_STATUS_USED = 0, NBR_PENDING = 0;
    BitArray STD_TBLS_USED, MFG_TBLS_USED, STD_PROC_USED, MFG_PROC_USED, STD_TBLS_WRITE, MFG_TBLS_WRITE;
};

struct E_ELEMENTS_BFLD {
    E_ELEMENTS_BFLD() = default;
    explicit E_ELEMENTS_BFLD(TableCursor& at);
    unsigned char E_FREQ = 0, E_NO_OF_ELEMENTS = 0, E_BASE_TYPE = 0, E_ACCURACY_CLASS = 0;
};

struct E_VOLTS_BFLD {
    E_VOLTS_BFLD() = default;
    explicit E_VOLTS_BFLD(TableCursor& at);
    unsigned char E_VOLTS = 0, E_V_SUPPLY = 0;
};

struct E_AMPS_RCD {
    E_AMPS_RCD() = default;
    explicit E_AMPS_RCD(TableCursor& at);
    std::string E_CLASS_MAX_AMPS, E_TA;
};

struct E_ELECTRIC_DEVICE_RCD {
    E_ELECTRIC_DEVICE_RCD() = default;
    explicit E_ELECTRIC_DEVICE_RCD(TableCursor& at);
    std::string E_KH, E_KT;
    unsigned char E_INPUT_SCALAR = 0;
    std::string E_ED_CONFIG;
    E_ELEMENTS_BFLD E_ELEMENTS;
    E_VOLTS_BFLD E_VOLTS;
    E_AMPS_RCD E_AMPS;
};

// Standard table 2: an electricity meter's nameplate; empty for gas, water
// and unknown nameplate types.
struct DEVICE_DEFINITION_RCD {
    DEVICE_DEFINITION_RCD() = default;
    DEVICE_DEFINITION_RCD(TableCursor& at, const GEN_CONFIG_RCD& config);
    std::optional<E_ELECTRIC_DEVICE_RCD> ELECTRIC_DEVICE;
};

struct REG_FUNC1_BFLD {
    REG_FUNC1_BFLD() = default;
    explicit REG_FUNC1_BFLD(unsigned char b);
    unsigned char SEASON_INFO_FIELD_FLAG = 0, DATE_TIME_FIELD_FLAG = 0, DEMAND_RESET_CTR_FLAG = 0,
                  DEMAND_RESET_LOCK_FLAG = 0, CUM_DEMAND_FLAG = 0, CONT_CUM_DEMAND_FLAG = 0, TIME_REMAINING_FLAG = 0;
};

struct REG_FUNC2_BFLD {
    REG_FUNC2_BFLD() = default;
    explicit REG_FUNC2_BFLD(unsigned char b);
    unsigned char SELF_READ_INHIBIT_OVERFLOW_FLAG = 0, SELF_READ_SEQ_NBR_FLAG = 0, DAILY_SELF_READ_FLAG = 0,
                  WEEKLY_SELF_READ_FLAG = 0;
    int SELF_READ_DEMAND_RESET = 0;
};

// Standard table 21.
struct REGS_RCD {
    REGS_RCD() = default;
    explicit REGS_RCD(TableCursor& at);
    REG_FUNC1_BFLD REG_FUNC1_FLAGS;
    REG_FUNC2_BFLD REG_FUNC2_FLAGS;
    unsigned char NBR_SELF_READS = 0, NBR_SUMMATIONS = 0, NBR_DEMANDS = 0, NBR_COIN_VALUES = 0, NBR_OCCUR = 0,
                  NBR_TIERS = 0, NBR_PRESENT_DEMANDS = 0, NBR_PRESENT_VALUES = 0;
};

struct DEMANDS_RCD {
    DEMANDS_RCD() = default;
    DEMANDS_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config);
    std::vector<long> EVENT_TIME;
    std::optional<double> CUM_DEMAND, CONT_CUM_DEMAND;
    std::vector<double> DEMAND;
};

struct COINCIDENTS_RCD {
    COINCIDENTS_RCD() = default;
    COINCIDENTS_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config);
    std::vector<double> COINCIDENT_VALUES;
};

struct DATA_BLK_RCD {
    DATA_BLK_RCD() = default;
    DATA_BLK_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config);
    std::vector<double> SUMMATIONS;
    std::vector<DEMANDS_RCD> DEMANDS;
    std::vector<COINCIDENTS_RCD> COINCIDENTS;
};

// Standard table 23, and the register data of each self-read.
struct REGISTER_DATA_RCD {
    REGISTER_DATA_RCD() = default;
    REGISTER_DATA_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config);
    std::optional<unsigned char> NBR_DEMAND_RESETS;
    DATA_BLK_RCD TOT_DATA_BLOCK;
    std::vector<DATA_BLK_RCD> TIER_DATA_BLOCK;
};

struct LIST_STATUS_BFLD {
    LIST_STATUS_BFLD() = default;
    explicit LIST_STATUS_BFLD(unsigned char b);
    unsigned char ORDER = 0, OVERFLOW_FLAG = 0, LIST_TYPE = 0, INHIBIT_OVERFLOW_FLAG = 0;
    unsigned char FILLER[4] = {};
};

struct REGISTER_INFO_RCD {
    REGISTER_INFO_RCD() = default;
    REGISTER_INFO_RCD(TableCursor& at, const REGS_RCD& regs);
    std::optional<long> END_DATE_TIME;
    std::optional<unsigned char> SEASON;
};

struct SELF_READ_DATA_RCD {
    SELF_READ_DATA_RCD() = default;
    SELF_READ_DATA_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config);
    std::optional<unsigned short> SELF_READ_SEQ_NBR;
    REGISTER_INFO_RCD REGISTER_INFO;
    REGISTER_DATA_RCD REGISTER_DATA;
};

// Standard table 26 with as many entries, from the first in storage order,
// as the caller asks for.
struct SELF_READ_LIST_RCD {
    SELF_READ_LIST_RCD() = default;
    SELF_READ_LIST_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config, unsigned short entries);
    LIST_STATUS_BFLD LIST_STATUS;
    unsigned char NBR_VALID_ENTRIES = 0, LAST_ENTRY_ELEMENT = 0;
    unsigned short LAST_ENTRY_SEQ_NBR = 0;
    unsigned char NBR_UNREAD_ENTRIES = 0;
    std::vector<SELF_READ_DATA_RCD> SELF_READ_ENTRIES;
};

struct SOURCE_QUALIFIER_BFLD {};

// One source selector: a byte only when MODEL_SELECT is 1.
struct SOURCE_SELECT_RCD {
    SOURCE_SELECT_RCD() = default;
    SOURCE_SELECT_RCD(TableCursor& at, const GEN_CONFIG_RCD& config);
    std::optional<int> SELECTOR;
    SOURCE_QUALIFIER_BFLD QUALIFIER;
};

// Standard table 27.
struct PRESENT_REGISTER_SELECT_RCD {
    PRESENT_REGISTER_SELECT_RCD() = default;
    PRESENT_REGISTER_SELECT_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config);
    std::vector<SOURCE_SELECT_RCD> PRESENT_DEMAND_SELECT, PRESENT_VALUE_SELECT;
};

struct PRESENT_DEMAND_RCD {
    PRESENT_DEMAND_RCD() = default;
    PRESENT_DEMAND_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config);
    std::optional<long> TIME_REMAINING;  // seconds
    double DEMAND_VALUE = 0;
};

// Standard table 28.
struct PRESENT_REGISTER_DATA_RCD {
    PRESENT_REGISTER_DATA_RCD() = default;
    PRESENT_REGISTER_DATA_RCD(TableCursor& at, const REGS_RCD& regs, const GEN_CONFIG_RCD& config);
    std::vector<PRESENT_DEMAND_RCD> PRESENT_DEMAND;
    std::vector<double> PRESENT_VALUE;
};

}  // namespace protocol

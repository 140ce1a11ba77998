// The C12.19 table decoders against the worked bytes of the standard's
// layouts and against the simulated meter's own table encoder: value
// formats, date-times, bit sets, the configuration, register, self-read,
// present-value and load-profile tables, and tables that end early or carry
// a format no decoder knows.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "a1800store.h"
#include "c1219profile.h"
#include "c1219tables.h"
#include "temp_root.h"

namespace {

using protocol::BadTable;
using protocol::Bytes;
using protocol::TableCursor;
using protocol::Utils;
using testing_support::localTime;

// Gives each test a fresh simulated meter and the decoders' common inputs. Tables come from the
// meter's own encoder, so encoder and decoder are held against each other, while the literal byte
// arrays in the tests pin both to the layouts.
class C1219Tables : public ::testing::Test {
protected:
    // The zone must stay declared before data: members are initialised in declaration order, and
    // localTime in the next line needs the pinned zone.
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    metersim::A1800Data data = metersim::demoA1800(localTime(2024, 7, 10, 12, 40, 0));

    // The configuration is decoded anew on each call, so a test may edit its copy and later call
    // this again to get the original values back.
    protocol::GEN_CONFIG_RCD config() const { return decode<protocol::GEN_CONFIG_RCD>(metersim::c1219GeneralConfig(data)); }
    protocol::REGS_RCD regs() const { return decode<protocol::REGS_RCD>(metersim::c1219RegisterLimits(data)); }

    template <class Record, class... Args>
    static Record decode(const Bytes& table, const Args&... args) {
        TableCursor at(table);
        Record record(at, args...);
        EXPECT_EQ(table.size(), at.position()) << "every byte taken";
        return record;
    }
};

TEST_F(C1219Tables, NonIntegerFormatsDateTimesTextsAndBitSets) {
    // The low byte comes first, so 40 42 0F is 0x0F4240 = 1000000, and four implied decimals make
    // it 100. Format 10 takes six bytes and format 9 five, for the same value here.
    const Bytes six = {0x40, 0x42, 0x0F, 0x00, 0x00, 0x00};
    TableCursor at(six);
    EXPECT_DOUBLE_EQ(100.0, Utils::Get_NI_FMAT(at, 10));
    EXPECT_EQ(6u, at.position());
    TableCursor five(six);
    EXPECT_DOUBLE_EQ(100.0, Utils::Get_NI_FMAT(five, 9));
    EXPECT_EQ(5u, five.position());
    TableCursor unknown(six);
    // An unknown format gives 0 and leaves the cursor where it was.
    EXPECT_DOUBLE_EQ(0.0, Utils::Get_NI_FMAT(unknown, 8));
    EXPECT_EQ(0u, unknown.position());
    // Format 0 is an eight-byte IEEE double, least significant byte first.
    const Bytes ieee = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x5F, 0xC0};  // -125.0
    TableCursor dbl(ieee);
    EXPECT_DOUBLE_EQ(-125.0, Utils::Get_NI_FMAT(dbl, 0));
    // Inside a record an unknown format would shift every later field.
    TableCursor inRecord(six);
    EXPECT_THROW(Utils::niValue(inRecord, 8), BadTable);

    // The fields are plain binary, not BCD: 0x0E is the year 2014, then month 3, day 15 and
    // 12:30:45. Length 5 leaves out the seconds and length 6 includes them.
    const unsigned char stamp[] = {0x0E, 0x03, 0x0F, 0x0C, 0x1E, 0x2D};
    EXPECT_EQ(localTime(2014, 3, 15, 12, 30, 0), Utils::GetDateTime(stamp, 0, 5, 0));
    EXPECT_EQ(localTime(2014, 3, 15, 12, 30, 45), Utils::GetDateTime(stamp, 0, 6, 0));
    EXPECT_EQ(localTime(2014, 3, 15, 12, 30, 45), Utils::GetDateTimeFromArray(stamp, 0));
    // A summer date keeps its own clock hour.
    const unsigned char summer[] = {0x18, 0x07, 0x01, 0x0C, 0x00};
    EXPECT_EQ(localTime(2024, 7, 1, 12, 0, 0), Utils::GetDateTime(summer, 0, 5, 0));
    // With the last argument 1 the three bytes are a time of day and the result is a count of
    // seconds, 45045, not a moment in time.
    EXPECT_EQ(12 * 3600 + 30 * 60 + 45, Utils::GetDateTime(stamp + 3, 0, 3, 1));
    // A length of 4, an unknown kind 2 and a zero date all give 0, the same value for every stamp
    // that cannot be read.
    EXPECT_EQ(0, Utils::GetDateTime(stamp, 0, 4, 0));
    EXPECT_EQ(0, Utils::GetDateTime(stamp, 0, 5, 2));
    const unsigned char zeros[5] = {};
    EXPECT_EQ(0, Utils::GetDateTime(zeros, 0, 5, 0));

    const Bytes text = {0x31, 0x32, 0x00, 0x34, 0x35, 0x36};
    TableCursor t(text);
    // The text ends at the first zero byte, but the cursor passes the full field width; otherwise
    // the next field would be read from inside this one.
    EXPECT_EQ("12", Utils::GetString(t, 6));
    EXPECT_EQ(6u, t.position());

    const unsigned char five05 = 0x05;
    protocol::BitArray bits(&five05, 1);
    // Bit 0 is the lowest bit of the first byte, so 0x05 sets entries 0 and 2.
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 1, 0, 0, 0, 0, 0}), bits.bits());
    // An empty bit set answers 0 for an index it does not hold, so callers may ask about bits that
    // a table left out.
    EXPECT_EQ(0, protocol::BitArray()[3]);
}

TEST_F(C1219Tables, ConfigurationNameplateAndRegisterLimits) {
    protocol::GEN_CONFIG_RCD c = config();
    EXPECT_EQ(1, c.FORMAT_CONTROL_1.MODEL_SELECT);
    // NI_FORMAT1 and NI_FORMAT2 choose the width of the non-integer values in later tables: format
    // 10 takes six bytes and format 9 five.
    EXPECT_EQ(10, c.FORMAT_CONTROL_3.NI_FORMAT1);
    EXPECT_EQ(9, c.FORMAT_CONTROL_3.NI_FORMAT2);
    EXPECT_EQ(Bytes({'E', 'E', '0', '1'}), c.DEVICE_CLASS);
    EXPECT_EQ(2, c.NAMEPLATE_TYPE);
    EXPECT_EQ(80u, c.STD_TBLS_USED.size());
    // The index into the bit set is the table number itself; its 80 entries come from ten bytes.
    for (int table : {0, 21, 64, 76}) EXPECT_EQ(1, c.STD_TBLS_USED[table]) << table;
    for (int table : {65, 66, 67}) EXPECT_EQ(0, c.STD_TBLS_USED[table]) << table;
    EXPECT_EQ(1, c.STD_TBLS_WRITE[52]);
    EXPECT_EQ(24u, c.STD_PROC_USED.size());

    protocol::DEVICE_DEFINITION_RCD plate = decode<protocol::DEVICE_DEFINITION_RCD>(metersim::c1219Nameplate(), c);
    // The device record is optional, so its presence has to be asserted before the fields are read
    // through it.
    ASSERT_TRUE(plate.ELECTRIC_DEVICE);
    EXPECT_EQ("1.8", plate.ELECTRIC_DEVICE->E_KH);
    EXPECT_EQ("3P4W", plate.ELECTRIC_DEVICE->E_ED_CONFIG);
    EXPECT_EQ(3, plate.ELECTRIC_DEVICE->E_ELEMENTS.E_NO_OF_ELEMENTS);
    EXPECT_EQ(5, plate.ELECTRIC_DEVICE->E_ELEMENTS.E_ACCURACY_CLASS);
    EXPECT_EQ(3, plate.ELECTRIC_DEVICE->E_VOLTS.E_VOLTS);
    EXPECT_EQ("100", plate.ELECTRIC_DEVICE->E_AMPS.E_CLASS_MAX_AMPS);
    EXPECT_EQ("5", plate.ELECTRIC_DEVICE->E_AMPS.E_TA);
    // Gas meters' nameplates are not decoded: the definition stays empty.
    c.NAMEPLATE_TYPE = 0;
    TableCursor gas(metersim::c1219Nameplate());
    EXPECT_FALSE(protocol::DEVICE_DEFINITION_RCD(gas, c).ELECTRIC_DEVICE);
    EXPECT_EQ(0u, gas.position());

    // These limits size the arrays of the register, self-read and present-value tables. A wrong
    // count here would misplace the fields of those tables, not just this one.
    protocol::REGS_RCD r = regs();
    EXPECT_EQ(1, r.REG_FUNC1_FLAGS.DATE_TIME_FIELD_FLAG);
    EXPECT_EQ(1, r.REG_FUNC1_FLAGS.DEMAND_RESET_CTR_FLAG);
    EXPECT_EQ(0, r.REG_FUNC1_FLAGS.SEASON_INFO_FIELD_FLAG);
    EXPECT_EQ(1, r.REG_FUNC2_FLAGS.SELF_READ_SEQ_NBR_FLAG);
    EXPECT_EQ(35, r.NBR_SELF_READS);
    EXPECT_EQ(4, r.NBR_SUMMATIONS);
    EXPECT_EQ(3, r.NBR_TIERS);
    EXPECT_EQ(12, r.NBR_PRESENT_VALUES);
}

TEST_F(C1219Tables, RegisterDataSelfReadsAndPresentValues) {
    protocol::GEN_CONFIG_RCD c = config();
    protocol::REGS_RCD r = regs();
    auto current = decode<protocol::REGISTER_DATA_RCD>(metersim::c1219RegisterData(data, data.current), r, c);
    EXPECT_EQ(3, current.NBR_DEMAND_RESETS.value_or(0));
    ASSERT_EQ(3u, current.TIER_DATA_BLOCK.size());
    for (std::size_t i = 0; i < 4; ++i) {
        // Row 0 of the simulated registers is the total and rows 1 to 3 are the tiers, hence the
        // tier + 1 below.
        EXPECT_DOUBLE_EQ(data.current[0][i], current.TOT_DATA_BLOCK.SUMMATIONS[i]);
        for (std::size_t tier = 0; tier < 3; ++tier) {
            EXPECT_DOUBLE_EQ(data.current[tier + 1][i], current.TIER_DATA_BLOCK[tier].SUMMATIONS[i]);
        }
    }
    ASSERT_EQ(1u, current.TOT_DATA_BLOCK.DEMANDS.size());
    EXPECT_EQ(std::vector<long>{data.profileFrom}, current.TOT_DATA_BLOCK.DEMANDS[0].EVENT_TIME);
    EXPECT_EQ(std::vector<double>{1.5}, current.TOT_DATA_BLOCK.DEMANDS[0].DEMAND);
    EXPECT_FALSE(current.TOT_DATA_BLOCK.DEMANDS[0].CUM_DEMAND);

    // Without the reset counter and tiers the data begins with the first summation.
    r.REG_FUNC1_FLAGS.DEMAND_RESET_CTR_FLAG = 0;
    // These edits change what the decoder expects, not the bytes. The four summations stay, and at
    // six bytes each they use up the 24 bytes below.
    r.NBR_TIERS = 0;
    r.NBR_DEMANDS = 0;
    // The second value is 80 84 1E, which is 0x1E8480 = 2000000 and with four decimals 200.
    const Bytes bare = {0x40, 0x42, 0x0F, 0, 0, 0, 0x80, 0x84, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto plain = decode<protocol::REGISTER_DATA_RCD>(bare, r, c);
    EXPECT_FALSE(plain.NBR_DEMAND_RESETS);
    EXPECT_TRUE(plain.TIER_DATA_BLOCK.empty());
    EXPECT_EQ((std::vector<double>{100.0, 200.0, 0.0, 0.0}), plain.TOT_DATA_BLOCK.SUMMATIONS);

    // The limits were edited above and must be restored before the self-read entries, which
    // contain the same register layout.
    r = regs();
    Bytes table26 = metersim::c1219SelfReads(data);
    TableCursor at(table26);
    // The last argument is the number of entries to decode. Just four are asked for, so the cursor
    // may stop inside the table, and the fixture's decode, which wants every byte taken, does not
    // fit.
    protocol::SELF_READ_LIST_RCD list(at, r, c, 4);
    EXPECT_EQ(3, list.NBR_VALID_ENTRIES);
    EXPECT_EQ(data.selfReads.back().sequence, list.LAST_ENTRY_SEQ_NBR);
    ASSERT_EQ(4u, list.SELF_READ_ENTRIES.size());
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(data.selfReads[k].sequence, list.SELF_READ_ENTRIES[k].SELF_READ_SEQ_NBR.value_or(0));
        EXPECT_EQ(data.selfReads[k].end, list.SELF_READ_ENTRIES[k].REGISTER_INFO.END_DATE_TIME.value_or(0));
        // registers[2] is the second tier, because row 0 is the total, so it matches
        // TIER_DATA_BLOCK[1].
        EXPECT_DOUBLE_EQ(data.selfReads[k].registers[2][3],
                         list.SELF_READ_ENTRIES[k].REGISTER_DATA.TIER_DATA_BLOCK[1].SUMMATIONS[3]);
    }
    // The fourth slot lies beyond the three valid entries and carries 0xFFFF as its sequence
    // number. Readers have to go by NBR_VALID_ENTRIES, since the decoder returns such slots like
    // the others.
    EXPECT_EQ(0xFFFF, list.SELF_READ_ENTRIES[3].SELF_READ_SEQ_NBR.value_or(0));

    // The selections and the values are two tables joined by position: entry v of the first says
    // what entry v of the second is, so both must be read with the same limits.
    auto select = decode<protocol::PRESENT_REGISTER_SELECT_RCD>(metersim::c1219PresentSelect(data), r, c);
    auto present = decode<protocol::PRESENT_REGISTER_DATA_RCD>(metersim::c1219PresentData(data), r, c);
    ASSERT_EQ(12u, select.PRESENT_VALUE_SELECT.size());
    for (std::size_t v = 0; v < 12; ++v) {
        EXPECT_EQ(data.presentValues[v].first, select.PRESENT_VALUE_SELECT[v].SELECTOR.value_or(-1));
        EXPECT_DOUBLE_EQ(data.presentValues[v].second, present.PRESENT_VALUE[v]);
    }
    EXPECT_DOUBLE_EQ(2.5, present.PRESENT_DEMAND.at(0).DEMAND_VALUE);
    // With MODEL_SELECT 0 the selections take no bytes.
    c.FORMAT_CONTROL_1.MODEL_SELECT = 0;
    TableCursor none(metersim::c1219PresentSelect(data));
    auto unselected = protocol::PRESENT_REGISTER_SELECT_RCD(none, r, c);
    EXPECT_EQ(0u, none.position());
    // The entries still exist, with an empty SELECTOR, so absence has to be tested on the field
    // and not on the list.
    EXPECT_FALSE(unselected.PRESENT_VALUE_SELECT[0].SELECTOR);
}

TEST_F(C1219Tables, LoadProfileLimitsSelectionAndBlocks) {
    protocol::GEN_CONFIG_RCD c = config();
    // The scaling has to be set before the tables are encoded. Values other than 1 at different
    // positions would expose a swap of scalars and divisors.
    data.scalars = {10, 1, 1, 1};
    data.divisors = {1, 2, 1, 1};
    Bytes table61 = metersim::c1219ProfileLimits(data);
    EXPECT_EQ(13u, table61.size());
    auto limits = decode<protocol::LP_SET_RCD>(table61, c);
    // A block is 94 bytes: a five-byte end time, one status byte for eight intervals, and eight
    // intervals of 3 + 4 * 2 = 11 bytes. The memory length is 372 such blocks.
    EXPECT_EQ(372 * 94, limits.LP_MEMORY_LEN);
    EXPECT_EQ(372, limits.set1().NBR_BLKS);
    EXPECT_EQ(8, limits.set1().NBR_BLK_INTS);
    EXPECT_EQ(4, limits.set1().NBR_CHNS);
    EXPECT_EQ(30, limits.set1().MAX_INT_TIME);
    EXPECT_FALSE(limits.LP_SETS[1]);
    auto selection = decode<protocol::DATA_SELECTION_RCD>(metersim::c1219ProfileSelection(data), c, limits);
    // Format code 2 makes each interval value two bytes wide.
    EXPECT_EQ(2, selection.set1().INT_FMT_CDE);
    EXPECT_EQ(data.scalars, selection.set1().SCALARS);
    EXPECT_EQ(data.divisors, selection.set1().DIVISOR);
    EXPECT_EQ(3, selection.set1().LP_SEL[2].LP_SOURCE_SELECT.SELECTOR.value_or(0));
    EXPECT_FALSE(selection.LP_SEL_SETS[1]);

    // The flags are a 16-bit word with the low byte first, so 40 0C becomes 0x0C40. It has exactly
    // three bits set, 6, 10 and 11, one for each field expected to be 1.
    protocol::LP_FLAGS_BFLD flags(0x0C40);  // the bytes 40 0C
    EXPECT_EQ(1, flags.SCALAR_DIVISOR_FLAG[0]);
    EXPECT_EQ(1, flags.EXTENDED_INT_STATUS_FLAG);
    EXPECT_EQ(1, flags.SIMPLE_INT_STATUS_FLAG);
    // Summing the remaining flags and expecting 0 catches a bit that was read into the wrong
    // field.
    int set = flags.BLK_END_READ_FLAG + flags.BLK_END_PULSE_FLAG + flags.BIT12 + flags.SCALAR_DIVISOR_FLAG[1] +
              flags.SCALAR_DIVISOR_FLAG[2] + flags.SCALAR_DIVISOR_FLAG[3];
    for (unsigned char inhibit : flags.LP_INHIBIT_OVF_FLAG) set += inhibit;
    EXPECT_EQ(0, set);

    // A whole block of eight intervals and one with its first four.
    const long meterTime = data.profileFrom + 12 * 1800;
    Bytes table64 = metersim::c1219ProfileData(data, meterTime);
    Bytes delivered(table64.begin(), table64.begin() + 188);
    delivered.push_back(0x5A);  // the checksum byte, left with the table
    TableCursor at(delivered);
    protocol::LP_DATA_SET1_RCD profile(at, c, limits, selection);
    ASSERT_EQ(2u, profile.LP_DATA_SETS1.size());
    // Two blocks of 94 bytes are taken. One byte cannot start a third block, so it is neither
    // decoded nor reported as an error.
    EXPECT_EQ(188u, at.position());
    const protocol::LP_BLK1_DAT_RCD& second = profile.LP_DATA_SETS1[1];
    // A block still being filled carries the time of its newest interval as its end, not the time
    // at which it will be full. The dates of its intervals depend on that.
    EXPECT_EQ(meterTime, second.BLK_END_TIME);
    EXPECT_EQ((std::vector<unsigned char>{1, 1, 1, 1, 0, 0, 0, 0}), second.SIMPLE_INT_STATUS.bits());
    ASSERT_EQ(8u, second.LP_INT.size());
    // The extended status has one nibble more than there are channels: four channels need five
    // nibbles, rounded up to three bytes.
    EXPECT_EQ(3u, second.LP_INT[0].EXTENDED_INT_STATUS.size());
    // The second block begins eight intervals after the start of the profile.
    EXPECT_EQ(data.profileValue(data.profileFrom + 8 * 1800, 2), second.LP_INT[0].INT_DATA[2].reading());
    // Slots not yet filled are still decoded, so LP_INT has eight entries, and a reader has to
    // check the status bit or the empty reading.
    EXPECT_FALSE(second.LP_INT[5].INT_DATA[0].reading()) << "all bits set: no value";

    // Three channels take two bytes of extended status.
    protocol::LP_SET_RCD three = limits;
    // Three channels need four nibbles, exactly two bytes, and with three two-byte values the
    // interval is 2 + 6 = 8 bytes long.
    three.LP_SETS[0]->NBR_CHNS = 3;
    const Bytes interval = {0x11, 0x22, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
    TableCursor i3(interval);
    protocol::INT_SET1_RCD read3(i3, c, selection, three);
    EXPECT_EQ(8u, i3.position());
    // Byte 0x11 gives its STATUS_NIBBLES one entry although it has two nibbles, while 0x22 gives
    // both. Channel statuses therefore do not start at the first nibble.
    EXPECT_EQ((std::vector<int>{1}), read3.EXTENDED_INT_STATUS[0].STATUS_NIBBLES);
    EXPECT_EQ((std::vector<int>{2, 2}), read3.EXTENDED_INT_STATUS[1].STATUS_NIBBLES);
    EXPECT_EQ(3.0, read3.INT_DATA[2].reading());

    // Block-end pulses take four bytes.
    protocol::LP_SET_RCD pulses = limits;
    pulses.LP_FLAGS.BLK_END_PULSE_FLAG = 1;
    TableCursor p(interval);
    // The count is read low byte first, so 11 22 01 00 becomes 0x00012211.
    EXPECT_EQ(0x00012211u, *protocol::READINGS_RCD(p, c, pulses).BLOCK_END_PULSE);
    EXPECT_EQ(4u, p.position());
}

// One-byte values are widened, never read past; integers of every width mark
// a missing value with all bits set.
TEST_F(C1219Tables, IntervalValuesOfEveryFormat) {
    protocol::GEN_CONFIG_RCD c = config();
    auto limits = decode<protocol::LP_SET_RCD>(metersim::c1219ProfileLimits(data), c);
    auto selection = decode<protocol::DATA_SELECTION_RCD>(metersim::c1219ProfileSelection(data), c, limits);
    struct Case {
        unsigned char format;
        Bytes bytes;
        std::size_t taken;
        std::optional<double> value;
    };
    // The trailing 0x99 bytes would change the value or the position if a decoder read too far. 40
    // 9C is 0x9C40 = 40000, so code 2 is unsigned. Codes 64 and 128 use the configuration's
    // NI_FORMAT1 and NI_FORMAT2, which is why they take six and five bytes.
    const Case cases[] = {
        {1, {0xFE, 0x99}, 1, 254.0},
        {8, {0xFF, 0x99}, 1, std::nullopt},
        {2, {0x40, 0x9C, 0x99}, 2, 40000.0},
        {16, {0xFF, 0xFF}, 2, std::nullopt},
        {4, {0x01, 0x00, 0x01, 0x00}, 4, 65537.0},
        {32, {0xFF, 0xFF, 0xFF, 0xFF}, 4, std::nullopt},
        {64, {0x40, 0x42, 0x0F, 0x00, 0x00, 0x00}, 6, 100.0},
        {128, {0x40, 0x42, 0x0F, 0x00, 0x00}, 5, 100.0},
    };
    for (const Case& k : cases) {
        selection.LP_SEL_SETS[0]->INT_FMT_CDE = k.format;
        TableCursor at(k.bytes);
        protocol::INT_FMT1_RCD value(at, c, selection);
        EXPECT_EQ(k.taken, at.position()) << int(k.format);
        EXPECT_EQ(k.value, value.reading()) << int(k.format);
    }
    // Code 3 is none of the known codes, and with no width to go by the value cannot be skipped,
    // so the decoder throws.
    selection.LP_SEL_SETS[0]->INT_FMT_CDE = 3;
    TableCursor at(cases[0].bytes);
    EXPECT_THROW(protocol::INT_FMT1_RCD(at, c, selection), BadTable);
}

// A table cut short, or whose counts ask for more than its bytes hold, is
// refused rather than read past its end.
TEST_F(C1219Tables, TablesShorterThanTheirLayoutAreRefused) {
    protocol::GEN_CONFIG_RCD c = config();
    protocol::REGS_RCD r = regs();
    // The table is taken by value, so the original keeps its full length. drop must not exceed the
    // size, as the subtraction is unsigned.
    auto cut = [](Bytes table, std::size_t drop) {
        table.resize(table.size() - drop);
        return table;
    };
    auto limits = decode<protocol::LP_SET_RCD>(metersim::c1219ProfileLimits(data), c);
    auto selection = decode<protocol::DATA_SELECTION_RCD>(metersim::c1219ProfileSelection(data), c, limits);
    // The lambdas hold c, r, limits and selection by reference, so they see later edits; the loop
    // has to run before c and r are changed below. The entries pair with tables by index, and both
    // lists must keep the same order.
    const std::pair<const char*, std::function<void(TableCursor&)>> cases[] = {
        {"table 0", [&](TableCursor& at) { protocol::GEN_CONFIG_RCD{at}; }},
        {"table 2", [&](TableCursor& at) { protocol::DEVICE_DEFINITION_RCD(at, c); }},
        {"table 21", [&](TableCursor& at) { protocol::REGS_RCD{at}; }},
        {"table 23", [&](TableCursor& at) { protocol::REGISTER_DATA_RCD(at, r, c); }},
        {"table 26", [&](TableCursor& at) { protocol::SELF_READ_LIST_RCD(at, r, c, 35); }},
        {"table 28", [&](TableCursor& at) { protocol::PRESENT_REGISTER_DATA_RCD(at, r, c); }},
        {"table 61", [&](TableCursor& at) { protocol::LP_SET_RCD(at, c); }},
        {"table 62", [&](TableCursor& at) { protocol::DATA_SELECTION_RCD(at, c, limits); }},
        {"table 64", [&](TableCursor& at) { protocol::LP_DATA_SET1_RCD(at, c, limits, selection); }},
    };
    Bytes firstBlock = metersim::c1219ProfileData(data, data.profileFrom + 86400);
    // One block exactly, so that dropping a byte leaves 93. A block cut short has to be refused,
    // unlike the single checksum byte that may follow whole blocks.
    firstBlock.resize(94);
    const Bytes tables[] = {
        metersim::c1219GeneralConfig(data), metersim::c1219Nameplate(),
        metersim::c1219RegisterLimits(data), metersim::c1219RegisterData(data, data.current),
        metersim::c1219SelfReads(data), metersim::c1219PresentData(data),
        metersim::c1219ProfileLimits(data), metersim::c1219ProfileSelection(data), firstBlock};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Bytes shortTable = cut(tables[i], 1);
        TableCursor at(shortTable);
        EXPECT_THROW(cases[i].second(at), BadTable) << cases[i].first;
    }
    // A format no decoder knows would shift every later field.
    c.FORMAT_CONTROL_3.NI_FORMAT1 = 3;
    Bytes table23 = metersim::c1219RegisterData(data, data.current);
    TableCursor at(table23);
    EXPECT_THROW(protocol::REGISTER_DATA_RCD(at, r, c), BadTable);
    // Counts alone cannot ask for records that take no bytes.
    c = config();
    // With all counts at zero a tier takes no bytes, and 255 tiers could be built without the
    // cursor moving. The table has bytes to spare, so running out of data cannot stop the loop and
    // the count itself must be refused.
    r.NBR_SUMMATIONS = r.NBR_DEMANDS = r.NBR_COIN_VALUES = 0;
    r.REG_FUNC1_FLAGS.DEMAND_RESET_CTR_FLAG = 0;
    r.NBR_TIERS = 255;
    TableCursor empty(table23);
    EXPECT_THROW(protocol::REGISTER_DATA_RCD(empty, r, c), BadTable);
}

}  // namespace

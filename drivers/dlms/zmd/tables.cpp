/*
 * Picks the short names and record layouts by which the meter's replies are read. variantOf turns
 * the software identifier into a Variant and the other lookups take that, except archiveLayout,
 * which goes by the number of values per record alone. The register and archive tables are
 * function-local statics, so the references and pointers handed out stay valid and are not the
 * caller's to free.
 */
#include "tables.h"

namespace protocol::zmd {

Variant variantOf(const std::string& softwareId) {
    if (softwareId == "P06") return Variant::P06;
    if (softwareId == "P04" || softwareId == "P03") return Variant::P04;
    if (softwareId == "B23") return Variant::B23;
    return Variant::Default;
}

const BillingRegisters& billingRegisters(Variant variant) {
    // Rows are Dr 1 to 4 and columns zones 1 to 4, so Dr 2, zone 1 of P06 is [1][0], 0x20F8.
    static const BillingRegisters p06{{{0x3B40, 0x16E0, 0x1778, 0x1810},
                                       {0x20F8, 0x18A8, 0x1940, 0x19D8},
                                       {0x2190, 0x1A70, 0x1B08, 0x1BA0},
                                       {0x2228, 0x1CD0, 0x2060, 0x0BD8}}};
    static const BillingRegisters p04{{{0x1098, 0x0550, 0x05E8, 0x0680},
                                       {0x1130, 0x0718, 0x07B0, 0x0848},
                                       {0x11C8, 0x08E0, 0x0978, 0x0A10},
                                       {0x1260, 0x0AA8, 0x0B40, 0x0BD8}}};
    static const BillingRegisters others{{{0x1778, 0x03F0, 0x04B8, 0x0580},
                                          {0x1840, 0x0648, 0x0710, 0x07D8},
                                          {0x1908, 0x08A0, 0x0968, 0x0A30},
                                          {0x19D0, 0x0AF8, 0x0BC0, 0x0C88}}};
    if (variant == Variant::P06) return p06;
    if (variant == Variant::P04) return p04;
    return others;
}

const InstantRegisters& instantRegisters(Variant variant) {
    // The order must follow Quantity, which is the index: UA is 4, giving 0x6AE8 here, and
    // scalerOf makes 0x6AF0 of it.
    static const InstantRegisters p06{0x6F10, 0x6D48, 0x6DE0, 0x6E78, 0x6AE8, 0x6B80,
                                      0x6C18, 0x7170, 0x7040, 0x70D8, 0x7208, 0x72A0};
    static const InstantRegisters p04{0x35C0, 0x3410, 0x34A0, 0x3530, 0x31D0, 0x3260,
                                      0x32F0, 0x3910, 0x36E0, 0x3880, 0x3A10, 0x3AA0};
    static const InstantRegisters others{0x9DD8, 0x9AB8, 0x9B80, 0x9C48, 0x9860, 0x9928,
                                         0x99F0, 0xA288, 0xA0F8, 0xA1C0, 0xA350, 0x9798};
    if (variant == Variant::P06) return p06;
    if (variant == Variant::P04) return p04;
    return others;
}

const ArchiveLayout* archiveLayout(int valuesPerRecord) {
    struct Known {
        int values;
        ArchiveLayout columns;
    };
    // A 0 can mean "no such zone" because column 0 is the date-time. With 15 values, Dr 2 has zone
    // 1 in column 6 and nothing else. Keep each column below the row's number of values, since
    // walkArchive adds it to the record's start without a check.
    static const Known known[] = {
        {6, {{{2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {5, 0, 0, 0}}}},
        {15, {{{2, 3, 4, 5}, {6, 0, 0, 0}, {7, 8, 9, 10}, {11, 12, 13, 14}}}},
        {18, {{{14, 2, 3, 4}, {15, 5, 6, 7}, {16, 8, 9, 10}, {17, 11, 12, 13}}}},
        {32, {{{24, 2, 3, 4}, {25, 5, 6, 7}, {26, 0, 0, 0}, {27, 0, 0, 0}}}},
        {34, {{{30, 2, 3, 4}, {31, 5, 6, 7}, {32, 8, 9, 10}, {33, 11, 12, 13}}}},
        {42, {{{38, 2, 3, 4}, {39, 5, 6, 7}, {40, 8, 9, 10}, {41, 11, 12, 13}}}},
    };
    for (const Known& k : known) {
        if (k.values == valuesPerRecord) return &k.columns;
    }
    return nullptr;
}

// walkJournal refuses a reply whose records do not have exactly this many values.
EventLayout eventLayout(Variant variant) {
    // (date-time, code, other) for most; B23 (date-time, other, code, other);
    // P04 and P03 (date-time, code, other, other).
    if (variant == Variant::B23) return {4, 2};
    if (variant == Variant::P04) return {4, 1};
    return {3, 1};
}

// Index 0 of a record's values is the status word, so channels cannot start below 1.
int firstProfileChannel(Variant variant) { return variant == Variant::P06 ? 5 : 1; }

}  // namespace protocol::zmd

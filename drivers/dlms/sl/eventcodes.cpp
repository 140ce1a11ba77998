/*
 * Maps a meter's event code to the universal code that journal records carry, with 0 for an event
 * that has no counterpart. Codes below 1000 go through a switch; larger ones hold a group in the
 * thousands and 23 or 24 in the last three digits, and are looked up by group.
 */
#include "sl.h"

namespace protocol {

namespace {

// Codes N023 and N024 (an event 23 whose sub-code was N - 1): the universal
// code of each, 0 where the meter's event has no counterpart.
struct TaggedEvent {
    int group;
    int code023;
    int code024;
};

constexpr TaggedEvent kTaggedEvents[] = {
    {11, 117, 117}, {18, 101, 101}, {19, 116, 0},   {20, 0, 102},   {25, 103, 103},
    {26, 104, 104}, {27, 105, 105}, {28, 106, 106}, {29, 107, 107}, {30, 108, 108},
    {31, 16, 16},   {32, 15, 15},   {33, 13, 13},   {34, 109, 109}, {35, 110, 110},
    {36, 111, 111}, {37, 112, 112}, {38, 113, 113}, {39, 114, 114}, {41, 115, 115},
};

int plainEvent(int code) {
    switch (code) {
    case 14:
    case 33:
        return 22;
    case 23:
    case 24:
    case 25:
        return 116;
    case 29:
    case 30:
    case 31:
        return 20;
    case 34:
    case 35:
        return 119;
    case 36:
        return 1;
    case 37:
        return 2;
    case 44:
        return 50;
    case 45:
        return 51;
    default:
        return 0;
    }
}

}  // namespace

int SL::ConvertJournalCodeToUniversalCode(int code) {
    if (code < 1000) return plainEvent(code);
    int tail = code % 1000;
    if (tail != 23 && tail != 24) return 0;
    int group = code / 1000;
    // Groups up to 10 share one code and need no table row: 5023 gives 116, while 19024 finds its
    // row and gives 0.
    if (group <= 10) return 116;
    for (const TaggedEvent& event : kTaggedEvents) {
        if (event.group == group) return tail == 23 ? event.code023 : event.code024;
    }
    return 0;
}

}  // namespace protocol

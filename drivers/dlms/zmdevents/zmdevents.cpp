#include "zmdevents.h"

namespace protocol::zmd {

namespace {

constexpr int kNoCode = 255;
constexpr int kTamper = 115;
constexpr int kDiagnostic = 116;

struct Range {
    int first;
    int last;
    int code;
};

// A range maps every number in it to one code, except the run 17..22 which
// counts up from 109.
constexpr Range kRanges[] = {
    {9, 9, 22},     {10, 10, 19},   {11, 11, 20},   {23, 23, 1},    {24, 24, 2},
    {25, 28, kTamper},
    {45, 48, kDiagnostic}, {65, 66, kDiagnostic}, {75, 76, kDiagnostic}, {78, 80, kDiagnostic},
    {89, 96, kDiagnostic},
};

}  // namespace

int ConvertJournalCodeToUniversalCode(int code) {
    if (code >= 17 && code <= 22) return 109 + (code - 17);
    for (const Range& range : kRanges) {
        if (code >= range.first && code <= range.last) return range.code;
    }
    return kNoCode;
}

}  // namespace protocol::zmd

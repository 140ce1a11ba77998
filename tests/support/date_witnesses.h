#pragma once

// Witnesses of the date as the tests make them: a meter by its number, and
// the record the box's programs keep, written as they write it.

#include <string>

#include "clock/trusteddate.h"

namespace testing_support {

// Meter n: feeder n, serial n.
tools::TrustedDate::Meter meterNo(int n);

// The record of the date at path shows moment. Written on this run of the
// test clock, at its monotonic moment now, it runs on from there as the
// programs of one boot read it; otherwise it shows moment alone, as after a
// reboot.
void writeDateRecord(const std::string& path, long moment, bool onThisBoot = true);

// The moment the record at path holds; 0 when it holds none.
long dateRecordMoment(const std::string& path);

}  // namespace testing_support

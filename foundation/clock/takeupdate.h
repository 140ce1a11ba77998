#pragma once

// The one way a program takes up the date from the data base: what it keeps
// read, each meter's newest dated row witnessed, a failed read said once a
// run of failures (the other witnesses show the date meanwhile), the date
// settled.
//
//   tools::takeUpDate(date, dbLayer->readDataKept(db), keptReads, "the old rows are kept");

#include <string>

#include "dbman.h"
#include "failedreads.h"
#include "trusteddate.h"

namespace tools {

// meanwhile: what a failed read means for the caller, said with it.
void takeUpDate(TrustedDate& date, const Read<DBMan::DataKept>& kept, FailedReads& reads,
                const std::string& meanwhile);

// A physical meter as a witness of the date, known and named by its serial.
TrustedDate::Meter meterWitness(int feeder, long serial);

}  // namespace tools

#pragma once

// How the SL7000 driver turns decoded replies into records. Each walk reads
// only values that are there and of the kinds it needs: nothing comes back
// when a reply is shorter than its fields or holds other kinds.

#include <array>
#include <list>
#include <optional>

#include "dlmsdecoder.h"
#include "records.h"

namespace protocol {

// A number of any integer or floating-point kind; a long64 whole.
std::optional<double> numberOf(const DlmsValue* value);
// The six bytes of a logical name; null for any other value.
std::optional<Bytes> logicalNameOf(const DlmsValue* value);
// A scaler: an integer of 16 bits at most.
std::optional<int> scalerOf(const DlmsValue* value);
// A value shaped as a date-time (a 12-byte block), readable or not.
bool isDateTime(const DlmsValue* value);

// ---- billing readings ---------------------------------------------------------

// The four records of one reading set, Dr 1 (A+) to 4 (R-).
using ReadingSet = std::array<DAutoread, 4>;
ReadingSet newReadingSet(int feeder, long dt, int tp);

// The stored billing periods of the billing profile's reply, at most periods
// of them, four records each in period order. A period whose date cannot be
// (31 November) is passed over and counted in skippedDates.
std::optional<std::list<DAutoread>> walkBillingPeriods(const DlmsData& data, int periods, long now, int feeder,
                                                       int* skippedDates = nullptr);
// Removes the records holding a value that is not a finite number; their count.
int dropNonFinite(std::list<DAutoread>& records);

// Writes current register entries of entrySize values into the set, walking
// them backward or forward. False for a reply that is not whole entries.
bool applyCurrentEntries(const DlmsData& data, std::size_t entrySize, bool backward, ReadingSet& set);

// ---- instantaneous values and events ------------------------------------------

// The four instantaneous reads in the order they are made.
enum class MultimRead { Frequency, PhaseValues, Powers, Angles };
// Fills the record from the reply of one read. False for a reply that is not
// whole entries.
bool applyMultim(MultimRead read, const DlmsData& data, DMultim& record);
// Every reading of the record is a finite number.
bool isFinite(const DMultim& record);

// The events of the event log's reply from start on, newest first. Events
// whose date cannot be are passed over and counted in skippedDates.
std::optional<std::list<DJournal>> walkJournal(const DlmsData& data, long start, long now, int feeder,
                                               int* skippedDates = nullptr);

}  // namespace protocol

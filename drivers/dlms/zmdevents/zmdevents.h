#pragma once

// The ZMD meter's event numbers in the system's common event numbering. The
// ZMD driver (DLMS) and the ZMD_IEC driver read the same meter and share it.

namespace protocol::zmd {

// 255 for an event without a common code.
int ConvertJournalCodeToUniversalCode(int code);

}  // namespace protocol::zmd

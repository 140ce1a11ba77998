#pragma once

// Value decoders of the Mercury replies. Positions count from byte 0 (the
// address) of a reply; callers check that the bytes are there.

#include "clock/calendardays.h"

namespace protocol {

// Local time of BCD fields, the year counted from 2000, by the calendar: of
// an hour the autumn change repeats, the showing the evidence tells
// (calendardays.h), the earlier without.
long bcdLocalTime(unsigned char second, unsigned char minute, unsigned char hour, unsigned char day,
                  unsigned char month, unsigned char year,
                  const tools::ClockTimeEvidence& evidence = tools::ClockTimeEvidence::none());
// Local time of hour, minute, day, month, year (BCD) at p+1 .. p+5, as above.
long getDatefromBuf(const unsigned char* buf, int p,
                    const tools::ClockTimeEvidence& evidence = tools::ClockTimeEvidence::none());
// count bytes from start as hexadecimal digits read as one decimal number.
int BCDtoInt2(int start, int count, const unsigned char* buf);
// False when the four bytes of value i (4i+1 .. 4i+4) are all 0xFF.
bool checkData_Au(const unsigned char* buf, int i);
// Energy value i in kWh: bytes b1..b4 give b2·2^24 + b1·2^16 + b4·2^8 + b3 Wh.
float getVal(const unsigned char* buf, int i);
// A three-byte measurement at o: (o & 0x3F)·65536 + (o+2)·256 + (o+1); 0 when all 0xFF.
long getMeasVal(int o, const unsigned char* buf);

}  // namespace protocol

#pragma once

#include <string>

class DbCall;
class Replacement;

// The period a data form asks for: start_date/start_time and
// end_date/end_time, dates YYYY-MM-DD, times HH:MM:SS (a rejected time is
// midnight). No start date starts at 0; no end date ends now.
struct FormPeriod {
    bool wrongDate = false;
    bool hasStart = false;
    bool hasEnd = false;
    long start = 0;
    long end = 0;

    long length() const { return end - start; }
};

FormPeriod formPeriod(const Replacement& page);

// The meter's feeder, the empty text when the meter has none.
std::string feederOfMeter(DbCall& call, const std::string& idSchet);

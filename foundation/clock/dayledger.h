#pragma once

// The file side of a ledger of days: the days a program owes (a refused day
// to read again, a day to deliver upward), each with when its first failure
// came, kept in a small file of its own beside what it serves so that a
// restart takes them up. One reader, one check of the dates against the
// trusted date and one writer for every such ledger; each keeps its own line
// format.
//
// Usage:
//   tools::DayLedgerFile file(path, header, "the days owed upward", tools::dayText, report);
//   for (const auto& line : file.read()) {
//       ... parse; a damaged line whose day reads: file.damagedLine(line, day, why, "it is owed from now");
//       ... one whose day does not: file.leftOut(line.number);
//   }
//   file.sayLeftOut();
//   if (file.cut()) ... the lines that followed the cut are lost
//   std::optional<tools::FirstFailure> first = file.firstFailure(line, day, at, date);  // once the date is known
//   file.sayCountedFromNow();
//   file.write(text);

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dayoftries.h"
#include "trusteddate.h"

namespace tools {

class DayLedgerFile {
public:
    using Report = TrustedDate::Report;

    // what: what the ledger holds, as its lines name it ("the refused days");
    // dateText: how its lines name a day.
    DayLedgerFile(std::string path, std::string header, std::string what, std::function<std::string(long)> dateText,
                  Report report);

    const std::string& path() const { return path_; }

    struct Line {
        int number = 0;
        std::string text;
    };
    // The lines that are no comment, in order. A missing file holds none; one
    // that cannot be read (wholly or to its end) is said, and what was read
    // is used; so is one cut, said too. What a killed writer left beside it
    // is removed first.
    std::vector<Line> read();
    // No file was there: nothing was ever written (a first start), unlike a
    // file that is there but cannot be read or holds nothing.
    bool missing() const { return missing_; }
    // The file read ends inside a line, or at a line end short of the line
    // that ends every write, or holds nothing: what followed is lost.
    bool cut() const { return cut_; }

    // A line that is damaged but names a day: the day is kept (what the
    // ledger does with it: kept), the line and the date named.
    void damagedLine(const Line& line, long day, const std::string& why, const std::string& kept);
    // A line that names no day that can be read: left out; said together
    // with the others by sayLeftOut.
    void leftOut(int lineNumber) { leftOut_.push_back(lineNumber); }
    void sayLeftOut();

    // The one check of a first failure the file keeps for the day against
    // the trusted date (which must be known): one before the day before its
    // day (a line cut in its last number reads as 1970, a clock set back
    // wrote it) or ahead of the date by more than agreeing clocks spread (a
    // clock set ahead wrote it) cannot be: it counts from now, is said
    // together with the others by sayCountedFromNow, and rewritten() tells
    // the file must be written anew so that a restart does not count it from
    // now again. One that can be counts to reached(), or to the date where
    // the box's clock stands further behind it than agreeing clocks spread
    // (set back since, or it was written by meters ahead).
    FirstFailure firstFailure(int lineNumber, long day, long at, const TrustedDate& date);
    // One line for the first failures that count from now: a date withdrawn
    // from far ahead may leave hundreds.
    void sayCountedFromNow();
    // A date the file names that neither the trusted date nor the clock has
    // reached (TrustedDate::unreached): said as damaged, naming the date; the
    // ledger corrects it as `corrected` says.
    void dateAhead(int lineNumber, const std::string& field, long day, const TrustedDate& date,
                   const std::string& corrected);
    // A check found something the file must be written anew for.
    bool rewritten() const { return rewrite_; }

    // Replaces the file with the header and body, between a first line that
    // says the file ends with an end mark and that mark ("# end"); said once
    // while it cannot be written (the ledger is kept until the program ends).
    bool write(const std::string& body);

private:
    std::string path_;
    std::string header_;
    std::string what_;
    std::function<std::string(long)> dateText_;
    Report report_;
    std::vector<int> leftOut_;
    struct CountedFromNow {
        int line;
        std::string text;  // what the first failure read and why it cannot be
    };
    std::vector<CountedFromNow> countedFromNow_;
    bool rewrite_ = false;
    bool cut_ = false;
    bool missing_ = false;
    bool writeFailureSaid_ = false;
};

}  // namespace tools

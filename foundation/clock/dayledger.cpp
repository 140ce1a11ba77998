#include "dayledger.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "calendardays.h"
#include "replacefile.h"
#include "utils.h"

namespace tools {
namespace {

// A damaged file may hold thousands of such lines: the first few are named.
constexpr std::size_t kLinesNamed = 5;

// Every write begins with the first line and ends with the last, so that a
// file cut at a line end shows it. A file written before they were has
// neither: in it only a cut inside a line shows.
const char kWrittenWhole[] = "# Written whole: its last line is the end mark; a file without it was cut.";
const char kEnd[] = "# end";

}  // namespace

DayLedgerFile::DayLedgerFile(std::string path, std::string header, std::string what,
                             std::function<std::string(long)> dateText, Report report)
    : path_(std::move(path)),
      header_(std::move(header)),
      what_(std::move(what)),
      dateText_(std::move(dateText)),
      report_(std::move(report)) {}

std::vector<DayLedgerFile::Line> DayLedgerFile::read() {
    leftOut_.clear();
    rewrite_ = false;
    cut_ = false;
    missing_ = false;
    sweepLeftTemporaries(path_);
    std::ifstream in(path_);
    if (!in) {
        missing_ = errno == ENOENT;
        if (!missing_)
            report_("Can't read " + what_ + " from " + path_ + ": " + std::strerror(errno) + "; going on with none known",
                    MSG_ERROR);
        return {};
    }
    std::vector<Line> lines;
    std::string text;
    int number = 0;
    bool marked = false, ended = false;
    while (std::getline(in, text)) {
        ++number;
        if (number == 1) marked = text == kWrittenWhole;
        if (!text.empty() && text[0] != '#') lines.push_back({number, text});
        // The writer ends every line: one without its end was cut.
        cut_ = in.eof();
        ended = text == kEnd && !cut_;
    }
    if (in.bad()) {
        // What followed what was read is lost as much as after a cut.
        cut_ = true;
        report_("Can't read " + what_ + " from " + path_ + " to its end: " + std::strerror(errno) +
                    "; going on with what was read",
                MSG_ERROR);
    } else if (cut_) {
        report_(path_ + " is cut inside its line " + std::to_string(number) +
                    ": what followed that line is lost; going on with what was read",
                MSG_ERROR);
    } else if (number == 0 || (marked && !ended)) {
        // The writer never leaves a file empty.
        cut_ = true;
        report_(number == 0 ? path_ + " is empty: what it held is lost; going on with none known"
                            : path_ + " is cut after its line " + std::to_string(number) +
                                  ": what followed that line is lost; going on with what was read",
                MSG_ERROR);
    }
    if (cut_) rewrite_ = true;
    return lines;
}

void DayLedgerFile::damagedLine(const Line& line, long day, const std::string& why, const std::string& kept) {
    rewrite_ = true;
    report_("Line " + std::to_string(line.number) + " of " + path_ + " is damaged (" + why + "): " + dateText_(day) +
                " is kept; " + kept,
            MSG_ERROR);
}

void DayLedgerFile::sayLeftOut() {
    if (leftOut_.empty()) return;
    rewrite_ = true;
    if (leftOut_.size() == 1) {
        report_("Line " + std::to_string(leftOut_.front()) + " of " + path_ +
                    " is damaged and left out; going on with the days it names not known",
                MSG_ERROR);
    } else {
        std::string named;
        for (std::size_t n = 0; n < leftOut_.size() && n < kLinesNamed; ++n)
            named += (n == 0 ? "" : ", ") + std::to_string(leftOut_[n]);
        if (leftOut_.size() > kLinesNamed) named += ", ...";
        report_(std::to_string(leftOut_.size()) + " lines of " + path_ + " are damaged and left out (lines " + named +
                    "); going on with the days they name not known",
                MSG_ERROR);
    }
    leftOut_.clear();
}

FirstFailure DayLedgerFile::firstFailure(int lineNumber, long day, long at, const TrustedDate& date) {
    const long trusted = date.now().value_or(at);
    std::string why;
    if (at < localMidnightAfter(day, -1)) why = "before the day before it: damaged";
    else if (at > trusted + TrustedDate::kClockSpreadSeconds)
        why = "ahead of what has surely passed (" + Converter::getDateTimeShortStr(trusted) + ")";
    // Counted to what the box's clock has reached too, so that meters all
    // ahead of a right clock count no run longer than it ran; only a box's
    // clock further behind the moment than agreeing clocks spread (set back
    // since, or the moment written by meters ahead) leaves it to the date.
    const long reached = date.reached().value_or(trusted);
    const long to = reached >= at - TrustedDate::kClockSpreadSeconds ? reached : trusted;
    if (why.empty()) return FirstFailure::fromWallTime(at, to);
    rewrite_ = true;
    countedFromNow_.push_back(
        {lineNumber, "the first failure of " + dateText_(day) + " reads " + Converter::getDateTimeShortStr(at) + ", " + why});
    return FirstFailure();
}

void DayLedgerFile::sayCountedFromNow() {
    if (countedFromNow_.empty()) return;
    const CountedFromNow& first = countedFromNow_.front();
    if (countedFromNow_.size() == 1) {
        report_("Line " + std::to_string(first.line) + " of " + path_ + ": " + first.text +
                    "; its day of tries counts from now",
                MSG_ERROR);
    } else {
        std::string named;
        for (std::size_t n = 0; n < countedFromNow_.size() && n < kLinesNamed; ++n)
            named += (n == 0 ? "" : ", ") + std::to_string(countedFromNow_[n].line);
        if (countedFromNow_.size() > kLinesNamed) named += ", ...";
        report_(std::to_string(countedFromNow_.size()) + " first failures in " + path_ + " cannot be (lines " + named +
                    "; line " + std::to_string(first.line) + ": " + first.text + "); their days of tries count from now",
                MSG_ERROR);
    }
    countedFromNow_.clear();
}

void DayLedgerFile::dateAhead(int lineNumber, const std::string& field, long day, const TrustedDate& date,
                              const std::string& corrected) {
    rewrite_ = true;
    report_("Line " + std::to_string(lineNumber) + " of " + path_ + ": " + field + " " + dateText_(day) +
                " names a day neither what has surely passed (" +
                Converter::getDateTimeShortStr(date.now().value_or(0)) + ") nor the clock has reached: the line is "
                "damaged; " + corrected,
            MSG_ERROR);
}

bool DayLedgerFile::write(const std::string& body) {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::path(path_).parent_path();
    if (!directory.empty()) std::filesystem::create_directories(directory, error);
    if (!error && replaceFile(path_, std::string(kWrittenWhole) + "\n" + header_ + body + kEnd + "\n")) {
        rewrite_ = false;
        writeFailureSaid_ = false;
        return true;
    }
    if (!writeFailureSaid_)
        report_("Can't write " + what_ + " to " + path_ + "; they are kept until the worker ends only", MSG_ERROR);
    writeFailureSaid_ = true;
    return false;
}

}  // namespace tools

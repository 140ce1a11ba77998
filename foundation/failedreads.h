#pragma once

#include <functional>
#include <string>

#include "logger.h"

namespace tools {

// A read of the data base that fails at every look (a lock held for hours, a
// damaged file) is said at error level once, when its run of failures
// begins, not at every look and never folded into nothing; a read that works
// ends the run, so that the next failure is said again.
//
//   tools::FailedReads keptReads(say);
//   keptReads.note(kept.done(), "what the data base keeps", "the days are decided by the last read");
class FailedReads {
public:
    using Say = std::function<void(const std::string&, TypeMessage)>;

    explicit FailedReads(Say say) : say_(std::move(say)) {}

    // A read of what came out done or failed now: a failure that begins a
    // run is said as "Can't read WHAT from the data base (STATUS); CONSEQUENCE".
    void note(bool done, const std::string& what, const std::string& consequence);

private:
    Say say_;
    bool failing_ = false;
};

}  // namespace tools

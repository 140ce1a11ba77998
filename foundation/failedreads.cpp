/*
 * Says one failure per run; it quotes DBMan::status, so note belongs right after the read it
 * reports.
 */
#include "failedreads.h"

#include "dbman.h"

namespace tools {

void FailedReads::note(bool done, const std::string& what, const std::string& consequence) {
    const bool begins = !done && !failing_;
    failing_ = !done;
    if (begins && say_)
        say_("Can't read " + what + " from the data base (" + DBMan::status + "); " + consequence, MSG_ERROR);
}

}  // namespace tools

/*
 * Schedules repeated attempts to add the channel indexes until one succeeds.
 */
#include "channelkeys.h"

#include <algorithm>
#include <string>

#include "clock/clock.h"
#include "dbman.h"

namespace tools {

bool ChannelKeys::due() const { return !done_ && (!tried_ || elapsedSeconds() >= nextTry_); }

void ChannelKeys::add(DBMan& dbman, sqlite3* db) {
    tried_ = true;
    done_ = dbman.addChannelIndexes(db, "next try in " + std::to_string(wait_) + " s");
    if (done_) return;
    // Taken before the wait doubles, so it matches the announced one: 60, 120, up to 1920, then
    // 3600 s.
    nextTry_ = elapsedSeconds() + wait_;
    wait_ = std::min(2 * wait_, kLongestWait);
}

}  // namespace tools

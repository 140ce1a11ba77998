#pragma once

struct sqlite3;

namespace tools {

class DBMan;

// The channel keys a file made without them is given (DBMan::addChannelIndexes):
// tried at start and, while one is still missing, again while running, after a
// wait that doubles from a minute to an hour on the monotonic clock. A box
// that runs for months so gets them without a restart; the readers of the
// newest rows walk a channel's whole history until it does.
class ChannelKeys {
public:
    static constexpr long kFirstWait = 60;
    static constexpr long kLongestWait = 3600;

    // Whether a try is due: at once before the first, never once every key is there.
    bool due() const;
    // Tries now on db (none when it could not be opened: that try fails too);
    // a key still missing puts the next try off.
    void add(DBMan& dbman, sqlite3* db);

private:
    bool tried_ = false;
    bool done_ = false;
    long nextTry_ = 0;  // monotonic seconds
    long wait_ = kFirstWait;
};

}  // namespace tools

#pragma once

#include <functional>
#include <string>

#include "dbman.h"

namespace tools {

// The data-base connection of an upward protocol that serves for the life of
// its worker. A restore may rename another file over the data base at any
// moment: before each request the file at the path is checked and, when it
// was replaced, the new one is opened in place of the old; while the worker
// waits (for a client, for its next cycle, for a retry) the connection is let
// go, so that a deleted file is never held open and its space is freed.
//
//   tools::FollowedDataBase base(layer, path);
//   base.follow();                       // before each request
//   layer.getSchet(base.handle(), port);
//   base.letGo();                        // before each wait
class FollowedDataBase {
public:
    FollowedDataBase(DBMan& layer, std::string path);
    ~FollowedDataBase();
    FollowedDataBase(const FollowedDataBase&) = delete;
    FollowedDataBase& operator=(const FollowedDataBase&) = delete;

    // Opens the file now at the path after letGo(), or in place of a file a
    // restore replaced. A file that cannot be opened leaves no connection
    // (logged once until it opens): every read then fails as a failed read.
    // True when the handle is another than at the last call, so that holders
    // of a copy take it. A file gone from the path (nothing there, or a
    // directory) keeps its connection (a restore may be under way): gone()
    // says so, and the layer's log once until a file is back; the same file
    // back is said once too.
    bool follow();
    // The file was gone from the path at the last follow(); newlyGone() only
    // at the follow() that found it so first, goneText() how ("is gone from
    // disk", and what is in its place), newlyBack() at the follow() that
    // found the same file back with its connection kept.
    bool gone() const { return !goneText_.empty(); }
    bool newlyGone() const { return newlyGone_; }
    const std::string& goneText() const { return goneText_; }
    bool newlyBack() const { return newlyBack_; }
    // Closes the connection; the next follow() opens the file again.
    void letGo();
    // An unattended worker waits for a busy, damaged or missing file to
    // become readable: read is tried until it succeeds, every retrySeconds,
    // with no file held in between and the file now at the path taken for
    // the next try; each failure goes to logError as "Can't read <what> from
    // the data base: <the layer's status>. Next try in N seconds".
    void readUntilDone(const std::function<bool()>& read, const std::string& what, long retrySeconds,
                       const std::function<void(const std::string&)>& logError);
    // The same for one read of the layer: the value it gave once it was done.
    template <class T>
    T readUntilDone(const std::function<Read<T>()>& read, const std::string& what, long retrySeconds,
                    const std::function<void(const std::string&)>& logError) {
        T value{};
        readUntilDone(
            [&] {
                Read<T> got = read();
                if (got) value = std::move(*got);
                return got.done();
            },
            what, retrySeconds, logError);
        return value;
    }
    // How long the output workers wait before reading an unreadable file again.
    static constexpr long kRetryReadSeconds = 60;

    // The connection handed out last; null while let go or unopenable.
    // Objects that read later may keep a reference to it.
    sqlite3* const& handle() const { return db_; }
    const std::string& path() const { return path_; }

private:
    // Takes a file renamed over the path in place of the one open; true then.
    bool followHeld();
    void openAnew();

    DBMan& layer_;
    const std::string path_;
    sqlite3* db_ = nullptr;
    // Counts the connections handed out, and the last one follow() saw.
    unsigned long generation_ = 0;
    unsigned long followed_ = 0;
    bool openFailureLogged_ = false;
    std::string goneText_;
    bool newlyGone_ = false;
    bool newlyBack_ = false;
};

}  // namespace tools

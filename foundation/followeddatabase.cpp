/*
 * Keeps one SQLite connection in step with whatever file stands at a path. follow() checks the
 * connection held, or opens one when there is none. Each change of handle, and each attempt to
 * open, advances a counter, which follow() compares with the value it saw last to tell callers to
 * take the handle again. letGo() drops the connection, so the next follow() starts from opening;
 * the retry loop relies on that around its sleep.
 */
#include "followeddatabase.h"

#include <sys/stat.h>

#include <cerrno>

#include "clock/clock.h"

namespace tools {

FollowedDataBase::FollowedDataBase(DBMan& layer, std::string path) : layer_(layer), path_(std::move(path)) {}

FollowedDataBase::~FollowedDataBase() { letGo(); }

namespace {

// How the file is gone from the path looked at; "" while a file is there
// (or the path cannot be looked at).
std::string goneFrom(const DBMan::PathLook& look) {
    if (look.error != 0) return look.error == ENOENT ? "is gone from disk" : "";
    if (S_ISREG(look.info.st_mode)) return "";
    return S_ISDIR(look.info.st_mode) ? "is gone from disk, a directory is in its place"
                                      : "is gone from disk, what is in its place is no file";
}

}  // namespace

bool FollowedDataBase::follow() {
    const bool wasGone = gone();
    const bool held = db_ != nullptr;
    goneText_.clear();
    const bool reopened = held && followHeld();
    // goneText_ was emptied above and opening leaves it empty, so only a held connection can be
    // gone; a missing file met here is logged by openAnew() itself.
    if (!held) openAnew();
    newlyGone_ = gone() && !wasGone;
    // A reopened file is another file, not the old one back, and shows in the return value
    // instead.
    newlyBack_ = held && wasGone && !gone() && !reopened;
    if (newlyGone_) {
        layer_.report("Data base file " + path_ + " " + goneText_ +
                          ": nothing can be stored in it; its connection is kept until a file is there again",
                      MSG_ERROR);
    }
    if (newlyBack_) layer_.report("Data base file " + path_ + " is there again: its connection serves on", MSG_WARNING);
    // Compared for difference, not by one step: after a first follow() at 1, letGo() makes it 2
    // and the next opening 3, so 3 against 1 gives true.
    const bool renewed = generation_ != followed_;
    followed_ = generation_;
    return renewed;
}

bool FollowedDataBase::followHeld() {
    // One look at the path tells both whether the file was replaced and whether it is gone.
    const DBMan::PathLook look = DBMan::PathLook::at(path_);
    const bool reopened = layer_.reopenIfReplaced(db_, &look);
    if (reopened) ++generation_;
    goneText_ = goneFrom(look);
    return reopened;
}

void FollowedDataBase::openAnew() {
    // Emptied first, so a reason logged below cannot be left over from an earlier call.
    DBMan::status.clear();
    db_ = layer_.OpenDB(path_);
    ++generation_;
    if (!db_ && !openFailureLogged_) {
        // Once until it opens again: a request a second would fill the log.
        const std::string gone = goneFrom(DBMan::PathLook::at(path_));
        const std::string why = !gone.empty() ? "it " + gone : DBMan::status;
        layer_.report("Can't open the data base file " + path_ + ": " + (why.empty() ? "no readable file there" : why),
                      MSG_ERROR);
    }
    if (db_ && openFailureLogged_) layer_.report("Data base file " + path_ + " can be opened again", MSG_WARNING);
    openFailureLogged_ = db_ == nullptr;
}

void FollowedDataBase::letGo() {
    if (!db_) return;
    layer_.CloseS3_DB(db_);
    db_ = nullptr;
    ++generation_;
}

void FollowedDataBase::readUntilDone(const std::function<bool()>& read, const std::string& what, long retrySeconds,
                                     const std::function<void(const std::string&)>& logError) {
    follow();
    while (!read()) {
        logError("Can't read " + what + " from the data base: " + DBMan::status + ". Next try in " +
                 std::to_string(retrySeconds) + " seconds");
        letGo();
        sleepSeconds(retrySeconds);
        follow();
    }
}

}  // namespace tools

#include "followeddatabase.h"

#include <sys/stat.h>

#include <cerrno>

#include "clock.h"

namespace tools {

FollowedDataBase::FollowedDataBase(DBMan& layer, std::string path) : layer_(layer), path_(std::move(path)) {}

FollowedDataBase::~FollowedDataBase() { letGo(); }

bool FollowedDataBase::follow() {
    const bool wasGone = gone_;
    gone_ = false;
    if (db_) {
        if (layer_.reopenIfReplaced(db_)) ++generation_;
        struct stat file;
        gone_ = stat(path_.c_str(), &file) != 0 && errno == ENOENT;
    } else {
        DBMan::status.clear();
        db_ = layer_.OpenDB(path_);
        ++generation_;
        if (!db_ && !openFailureLogged_) {
            // Once until it opens again: a request a second would fill the log.
            layer_.report("Can't open the data base file " + path_ + ": " +
                              (DBMan::status.empty() ? "no readable file there" : DBMan::status),
                          MSG_ERROR);
        }
        openFailureLogged_ = db_ == nullptr;
    }
    newlyGone_ = gone_ && !wasGone;
    if (newlyGone_) {
        layer_.report("Data base file " + path_ + " is gone from disk: nothing can be stored in it; "
                      "its connection is kept until a file is there again", MSG_ERROR);
    }
    const bool renewed = generation_ != followed_;
    followed_ = generation_;
    return renewed;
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

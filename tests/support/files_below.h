#pragma once

#include <dirent.h>

#include <map>
#include <set>
#include <string>

namespace testing_support {

// The paths of the files and directories below a directory, at any depth,
// whose names begin with a prefix: looked for as often as a test likes (the
// polling cycle's log at every minute of a fake clock's sleep). Each
// directory is opened once and read again from its start at every look, as
// opening one costs a sanitized program a fresh buffer every time; one
// replaced by another of the same name is opened anew. Every directory looked
// at is watched, so that a caller can skip a look that would find nothing
// new.
class FilesBelow {
public:
    FilesBelow(std::string root, std::string prefix);
    ~FilesBelow();
    FilesBelow(const FilesBelow&) = delete;
    FilesBelow& operator=(const FilesBelow&) = delete;

    // Throws std::filesystem::filesystem_error when the root cannot be read.
    std::set<std::string> paths();
    // Whether anything below the root may have been created, written, moved
    // or removed since the last paths(): true when the kernel cannot watch.
    bool changed() const;

private:
    DIR* opened(const std::string& directory);
    void look(const std::string& directory, std::set<std::string>& found);

    const std::string root_;
    const std::string prefix_;
    std::map<std::string, DIR*> open_;
    int watch_ = -1;
    bool looked_ = false;
};

}  // namespace testing_support

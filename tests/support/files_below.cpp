/*
 * Walks a directory tree for names with a prefix and uses inotify to tell whether another walk
 * could find something new. paths() empties the event queue and then look() descends from the
 * root, taking each directory's stream from opened(), which also puts a watch on it. changed()
 * peeks at the queue without reading it, so it stays true until the next paths(). Once watch_ is
 * -1, changed() is true for good.
 */
#include "files_below.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace testing_support {

namespace {

constexpr uint32_t kChanges =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FilesBelow::FilesBelow(std::string root, std::string prefix)
    : root_(std::move(root)), prefix_(std::move(prefix)), watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FilesBelow::~FilesBelow() {
    for (const auto& [path, directory] : open_) closedir(directory);
    if (watch_ >= 0) close(watch_);
}

bool FilesBelow::changed() const {
    // Watches are first added by a look, so before one an empty queue proves nothing.
    if (watch_ < 0 || !looked_) return true;
    pollfd pending{watch_, POLLIN, 0};
    return ::poll(&pending, 1, 0) != 0;
}

std::set<std::string> FilesBelow::paths() {
    // What happened before this look is in it; what happens from now on
    // stays queued for changed().
    if (watch_ >= 0) {
        alignas(inotify_event) char events[4096];
        // The descriptor is non-blocking, so the read fails once the queue is empty and the loop
        // ends.
        while (read(watch_, events, sizeof events) > 0) {
        }
    }
    std::set<std::string> found;
    look(root_, found);
    looked_ = true;
    return found;
}

DIR* FilesBelow::opened(const std::string& directory) {
    // Watched before it is read, so that no change falls between the two.
    if (watch_ >= 0 && inotify_add_watch(watch_, directory.c_str(), kChanges) < 0 && errno != ENOENT) {
        close(watch_);
        watch_ = -1;
    }
    struct stat now {};
    const bool there = stat(directory.c_str(), &now) == 0;
    const auto known = open_.find(directory);
    if (known != open_.end()) {
        struct stat held {};
        // The open stream keeps its inode from being reused, so equal device and inode numbers
        // mean the path still names the same directory.
        if (there && fstat(dirfd(known->second), &held) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            rewinddir(known->second);
            return known->second;
        }
        closedir(known->second);
        open_.erase(known);
    }
    if (!there) return nullptr;
    DIR* fresh = opendir(directory.c_str());
    if (fresh) open_[directory] = fresh;
    return fresh;
}

void FilesBelow::look(const std::string& directory, std::set<std::string>& found) {
    DIR* listing = opened(directory);
    if (!listing) {
        if (directory == root_) {
            throw std::filesystem::filesystem_error("cannot read the directory", directory,
                                                    std::error_code(errno, std::generic_category()));
        }
        return;  // gone since its parent was read
    }
    std::set<std::string> below;
    for (const dirent* entry = readdir(listing); entry; entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = directory + "/" + name;
        // Directories are matched too, and are descended into whether they match or not.
        if (name.compare(0, prefix_.size(), prefix_) == 0) found.insert(path);
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems leave the type unknown. lstat does not follow a symbolic link, so
            // a link to a directory cannot lead the walk round in a loop.
            struct stat kind {};
            isDirectory = lstat(path.c_str(), &kind) == 0 && S_ISDIR(kind.st_mode);
        }
        if (isDirectory) below.insert(path);
    }
    for (const std::string& path : below) look(path, found);
}

}  // namespace testing_support

#include "files_below.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace testing_support {

FilesBelow::FilesBelow(std::string root, std::string prefix) : root_(std::move(root)), prefix_(std::move(prefix)) {}

FilesBelow::~FilesBelow() {
    for (const auto& [path, directory] : open_) closedir(directory);
}

std::set<std::string> FilesBelow::paths() {
    std::set<std::string> found;
    look(root_, found);
    return found;
}

DIR* FilesBelow::opened(const std::string& directory) {
    struct stat now {};
    const bool there = stat(directory.c_str(), &now) == 0;
    const auto known = open_.find(directory);
    if (known != open_.end()) {
        struct stat held {};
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
        if (name.compare(0, prefix_.size(), prefix_) == 0) found.insert(path);
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat kind {};
            isDirectory = lstat(path.c_str(), &kind) == 0 && S_ISDIR(kind.st_mode);
        }
        if (isDirectory) below.insert(path);
    }
    for (const std::string& path : below) look(path, found);
}

}  // namespace testing_support

#include "replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tools {

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// The new file takes the old one's owner and mode, less what group and others
// had when only the owner may read it; a new file is private.
bool setAccess(int fd, const struct stat* old, FileAccess access) {
    if (!old) return fchmod(fd, 0600) == 0;
    const mode_t mode = access == FileAccess::OwnerOnly ? old->st_mode & 0700 : old->st_mode & 07777;
    return fchown(fd, old->st_uid, old->st_gid) == 0 && fchmod(fd, mode) == 0;
}

// Makes the rename itself survive a power cut; the new file is already in place.
void syncDirectory(const std::string& directory) {
    int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// ".NAME." before the six characters mkostemp puts in for XXXXXX.
const size_t kUniqueCharacters = 6;

std::string temporaryPrefix(const std::string& name) { return "." + name + "."; }

bool isTemporaryOf(const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + kUniqueCharacters || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// A temporary file made for a replacement, held locked from its making to
// its rename so that no sweep takes it; -1 when none could be made. A sweep
// that removed it before the lock was taken leaves no link to it: another
// one is made.
int makeLockedTemporary(std::string& temporary) {
    const std::string pattern = temporary;
    for (;;) {
        temporary = pattern;
        const int fd = mkostemp(&temporary[0], O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat made;
        // A file system without locks has no sweep either.
        if (flock(fd, LOCK_EX) != 0 || (fstat(fd, &made) == 0 && made.st_nlink > 0)) return fd;
        close(fd);
    }
}

// Writes the file's new text, synced, to a sibling temporary file with the
// access the target is to have, held open (and locked) in fd; false
// (nothing left behind) on any failure.
bool stage(const FileText& file, FileAccess access, std::string& temporary, int& fd) {
    struct stat old;
    const bool exists = stat(file.path.c_str(), &old) == 0;
    if ((!exists && errno != ENOENT) || (exists && !S_ISREG(old.st_mode))) return false;
    const std::string directory = directoryOf(file.path);
    const std::string name = file.path.substr(directory.size());
    if (name.empty()) return false;

    temporary = directory + temporaryPrefix(name) + "XXXXXX";
    fd = makeLockedTemporary(temporary);
    if (fd < 0) return false;
    const bool ok = setAccess(fd, exists ? &old : nullptr, access) &&
                    writeAll(fd, file.text.data(), file.text.size()) && fsync(fd) == 0;
    if (ok) return true;
    unlink(temporary.c_str());
    close(fd);
    fd = -1;
    return false;
}

bool copyContent(int from, int to) {
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        if (!writeAll(to, buffer, static_cast<size_t>(got))) return false;
    }
}

// A synced copy of the file at path beside it, with its owner and mode, from
// which it can be put back by a rename; copy stays empty when there is no
// file. False (nothing left behind) when the file cannot be copied.
bool keepCopy(const std::string& path, std::string& copy) {
    const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return errno == ENOENT;
    const std::string directory = directoryOf(path);
    std::string kept = directory + "." + path.substr(directory.size()) + ".kept.XXXXXX";
    struct stat old;
    const int to = fstat(from, &old) == 0 && S_ISREG(old.st_mode) ? mkostemp(&kept[0], O_CLOEXEC) : -1;
    bool ok = to >= 0 && setAccess(to, &old, FileAccess::KeepMode) && copyContent(from, to) && fsync(to) == 0;
    close(from);
    if (to >= 0) ok = close(to) == 0 && ok;
    if (to >= 0 && !ok) unlink(kept.c_str());
    if (ok) copy = kept;
    return ok;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

int sweepLeftTemporaries(const std::string& path) {
    const std::string directory = directoryOf(path);
    const std::string prefix = temporaryPrefix(path.substr(directory.size()));
    const std::unique_ptr<DIR, DirectoryCloser> listing(opendir(directory.empty() ? "." : directory.c_str()));
    if (!listing || prefix.size() == 2) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(listing.get())) {
        if (!isTemporaryOf(entry->d_name, prefix)) continue;
        const std::string temporary = directory + entry->d_name;
        const int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat status;
        // Held by a writer under way, or no file a writer made.
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlink(temporary.c_str()) == 0) {
            ++removed;
        }
        close(fd);
    }
    return removed;
}

StagedFiles::StagedFiles(const std::vector<FileText>& files, FileAccess access) : files_(files) {
    for (const FileText& file : files_) {
        sweepLeftTemporaries(file.path);
        std::string temporary;
        int fd = -1;
        if (!stage(file, access, temporary, fd)) return;
        temporaries_.push_back(temporary);
        locks_.push_back(fd);
    }
    // One file alone is replaced in one rename: there is nothing to put back.
    for (const FileText& file : files_) {
        std::string copy;
        if (files_.size() > 1 && !keepCopy(file.path, copy)) return;
        copies_.push_back(copy);
    }
    ready_ = true;
}

StagedFiles::~StagedFiles() { removeStaging(); }

// The locks go last: a temporary file left is removed while it is held.
void StagedFiles::removeStaging() {
    for (std::string& temporary : temporaries_)
        if (!temporary.empty()) unlink(temporary.c_str());
    for (std::string& copy : copies_)
        if (!copy.empty()) unlink(copy.c_str());
    for (int fd : locks_) close(fd);
    temporaries_.clear();
    copies_.clear();
    locks_.clear();
}

FilesReplaced StagedFiles::renameIntoPlace() {
    FilesReplaced outcome;
    if (!ready_) return outcome;
    ready_ = false;
    for (size_t i = 0; i < files_.size(); ++i) {
        if (rename(temporaries_[i].c_str(), files_[i].path.c_str()) != 0) {
            putBack(i, outcome);
            removeStaging();
            return outcome;
        }
        temporaries_[i].clear();
    }
    removeStaging();
    for (const FileText& file : files_) syncDirectory(directoryOf(file.path));
    outcome.replaced = true;
    return outcome;
}

// Puts back the first count files from their copies; a file that did not
// exist is removed again. A copy is given up only once its file is back.
void StagedFiles::putBack(size_t count, FilesReplaced& outcome) {
    for (size_t i = 0; i < count; ++i) {
        const std::string& path = files_[i].path;
        std::string& copy = copies_[i];
        const bool back = copy.empty() ? unlink(path.c_str()) == 0 : rename(copy.c_str(), path.c_str()) == 0;
        if (!back) {
            outcome.notPutBack.push_back({path, copy});
            copy.clear();  // kept: the last copy of the old file
            continue;
        }
        copy.clear();
        syncDirectory(directoryOf(path));
    }
}

FilesReplaced replaceFiles(const std::vector<FileText>& files, FileAccess access) {
    StagedFiles staged(files, access);
    return staged.renameIntoPlace();
}

bool replaceFile(const std::string& path, const std::string& text, FileAccess access) {
    return replaceFiles({{path, text}}, access).replaced;
}

}  // namespace tools

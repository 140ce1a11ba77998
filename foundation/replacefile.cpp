#include "replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "replacesteps.h"
#include "saverecord.h"

namespace tools {

namespace {

using namespace replacing;

std::string temporaryInfix() { return "." + std::string(kOwnMark) + "-new."; }

// ".NAME.kestrova-new." and six letters or digits: a new text on its way.
bool isTemporaryName(const std::string& name) {
    return name.size() > 1 + temporaryInfix().size() + kMadePartSize && name[0] == '.' &&
           endsInMadePart(name, temporaryInfix());
}

// The new file takes the old one's owner and mode, less what group and others
// had when only the owner may read it; a new file is private.
bool setAccess(int fd, const struct stat* old, FileAccess access) {
    if (!old) return fchmod(fd, 0600) == 0;
    const mode_t mode = access == FileAccess::OwnerOnly ? old->st_mode & 0700 : old->st_mode & 07777;
    return fchown(fd, old->st_uid, old->st_gid) == 0 && fchmod(fd, mode) == 0;
}

// Writes the file's new text, synced, to a sibling temporary file with the
// access the target is to have, held open (and locked from its making to
// its rename, so that no sweep takes it) in fd; false (nothing left behind)
// on any failure.
bool stage(const FileText& file, FileAccess access, std::string& temporary, int& fd) {
    struct stat old;
    const bool exists = stat(file.path.c_str(), &old) == 0;
    if ((!exists && errno != ENOENT) || (exists && !S_ISREG(old.st_mode))) return false;
    const std::string name = nameOf(file.path);
    if (name.empty()) return false;

    temporary = directoryOf(file.path) + "." + name + temporaryInfix() + "XXXXXX";
    fd = makeLockedFile(temporary);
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

// A synced copy of the file at path at kept, with its owner and mode, from
// which it can be put back by a rename; copy stays empty when there is no
// file. False (nothing left behind) when the file cannot be copied.
bool keepCopy(const std::string& path, const std::string& kept, std::string& copy) {
    const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return errno == ENOENT;
    struct stat old;
    const int to = fstat(from, &old) == 0 && S_ISREG(old.st_mode)
                       ? open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)
                       : -1;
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

// What replacements left in directory that no writer holds: the temporary
// files of killed writers, and the records of saves whose copies are of no
// use (whole names the files of a save just made whole).
int sweepDirectory(const std::string& directory, const std::set<std::string>* whole) {
    const std::unique_ptr<DIR, DirectoryCloser> listing(opendir(directory.empty() ? "." : directory.c_str()));
    if (!listing) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (SaveRecord::isRecordName(name)) {
            removed += SaveRecord::removeIfDone(directory + name, whole);
            continue;
        }
        if (!isTemporaryName(name)) continue;
        const int fd = takeLeftFile(directory + name);
        if (fd < 0) continue;
        if (unlink((directory + name).c_str()) == 0) ++removed;
        close(fd);
    }
    return removed;
}

std::set<std::string> directoriesOf(const std::vector<FileText>& files) {
    std::set<std::string> directories;
    for (const FileText& file : files) directories.insert(directoryOf(file.path));
    return directories;
}

}  // namespace

int sweepLeftTemporaries(const std::string& path) { return sweepDirectory(directoryOf(path), nullptr); }

StagedFiles::StagedFiles(const std::vector<FileText>& files, FileAccess access) : files_(files) {
    for (const std::string& directory : directoriesOf(files_)) sweepDirectory(directory, nullptr);
    for (const FileText& file : files_) {
        std::string temporary;
        int fd = -1;
        if (!stage(file, access, temporary, fd)) return;
        temporaries_.push_back(temporary);
        locks_.push_back(fd);
    }
    // One file alone is replaced in one rename: there is nothing to put back.
    if (files_.size() > 1 && !keepCopies()) return;
    ready_ = true;
}

bool StagedFiles::keepCopies() {
    std::vector<SaveRecord::Target> targets;
    for (size_t i = 0; i < files_.size(); ++i) targets.push_back({files_[i].path, locks_[i]});
    if (!record_.open(targets)) return false;
    for (const FileText& file : files_) {
        std::string copy;
        if (!keepCopy(file.path, record_.copyOf(file.path), copy)) return false;
        copies_.push_back(copy);
    }
    return true;
}

StagedFiles::~StagedFiles() { removeStaging(); }

// The locks go last: a temporary file left is removed while it is held. The
// record goes after its copies: a copy without one is never removed.
void StagedFiles::removeStaging() {
    for (std::string& temporary : temporaries_)
        if (!temporary.empty()) unlink(temporary.c_str());
    for (std::string& copy : copies_)
        if (!copy.empty()) unlink(copy.c_str());
    for (int fd : locks_) close(fd);
    temporaries_.clear();
    copies_.clear();
    locks_.clear();
    record_.remove();
}

FilesReplaced StagedFiles::renameIntoPlace() {
    FilesReplaced outcome;
    if (!ready_) return outcome;
    ready_ = false;
    const std::set<std::string> directories = directoriesOf(files_);
    const bool together = files_.size() > 1;
    // The record and the copies are on disk before the first file changes.
    if (together)
        for (const std::string& directory : directories) syncDirectory(directory);
    for (size_t i = 0; i < files_.size(); ++i) {
        if (rename(temporaries_[i].c_str(), files_[i].path.c_str()) != 0) {
            putBack(i, outcome);
            removeStaging();
            return outcome;
        }
        temporaries_[i].clear();
    }
    removeStaging();
    for (const std::string& directory : directories) syncDirectory(directory);
    // These files are whole again: what saves of them killed half-way kept
    // is of no use now.
    std::set<std::string> whole;
    for (const FileText& file : files_) whole.insert(absolutePath(file.path));
    if (together)
        for (const std::string& directory : directories) sweepDirectory(directory, &whole);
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
            copy.clear();  // kept: the last copy of the old file, handed over as the record goes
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

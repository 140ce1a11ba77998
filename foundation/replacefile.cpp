#include "replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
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

// Writes the file's new text, synced, to a sibling temporary file with the
// access the target is to have; false (nothing left behind) on any failure.
bool stage(const FileText& file, FileAccess access, std::string& temporary) {
    struct stat old;
    const bool exists = stat(file.path.c_str(), &old) == 0;
    if ((!exists && errno != ENOENT) || (exists && !S_ISREG(old.st_mode))) return false;
    const std::string directory = directoryOf(file.path);
    const std::string name = file.path.substr(directory.size());
    if (name.empty()) return false;

    temporary = directory + "." + name + ".XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = setAccess(fd, exists ? &old : nullptr, access) && writeAll(fd, file.text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

// A hard link to each existing target, taken before the first rename, so
// that the files renamed before a failed one can be put back.
bool keepOldFiles(const std::vector<FileText>& files, std::vector<std::string>& kept) {
    for (const FileText& file : files) {
        std::string copy = directoryOf(file.path) + ".kept.XXXXXX";
        int fd = mkostemp(&copy[0], O_CLOEXEC);
        if (fd < 0) return false;
        close(fd);
        unlink(copy.c_str());
        if (link(file.path.c_str(), copy.c_str()) != 0) {
            if (errno != ENOENT) return false;
            copy.clear();  // no old file: putting back removes the new one
        }
        kept.push_back(copy);
    }
    return true;
}

void forgetKept(const std::vector<std::string>& kept) {
    for (const std::string& copy : kept)
        if (!copy.empty()) unlink(copy.c_str());
}

// Puts back the first count targets as they were before the renames.
void putBack(const std::vector<FileText>& files, const std::vector<std::string>& kept, size_t count) {
    for (size_t i = 0; i < count; ++i)
        kept[i].empty() ? unlink(files[i].path.c_str()) : rename(kept[i].c_str(), files[i].path.c_str());
}

}  // namespace

bool replaceFiles(const std::vector<FileText>& files, FileAccess access) {
    std::vector<std::string> temporaries;
    std::vector<std::string> kept;
    auto discard = [&temporaries, &kept] {
        for (const std::string& temporary : temporaries) unlink(temporary.c_str());
        forgetKept(kept);
        return false;
    };
    for (const FileText& file : files) {
        std::string temporary;
        if (!stage(file, access, temporary)) return discard();
        temporaries.push_back(temporary);
    }
    if (files.size() > 1 && !keepOldFiles(files, kept)) return discard();
    for (size_t i = 0; i < files.size(); ++i) {
        if (rename(temporaries[i].c_str(), files[i].path.c_str()) != 0) {
            if (!kept.empty()) putBack(files, kept, i);
            temporaries.erase(temporaries.begin(), temporaries.begin() + static_cast<std::ptrdiff_t>(i));
            return discard();
        }
    }
    forgetKept(kept);
    for (const FileText& file : files) syncDirectory(directoryOf(file.path));
    return true;
}

bool replaceFile(const std::string& path, const std::string& text, FileAccess access) {
    return replaceFiles({{path, text}}, access);
}

}  // namespace tools

#pragma once

#include <string>
#include <vector>

#include "saverecord.h"

namespace tools {

// Who may read the replaced file besides its owner.
enum class FileAccess {
    KeepMode,   // an existing file keeps its mode
    OwnerOnly,  // it holds secrets: group and others lose every right
};

// Replaces the file at path with text as one step: a sibling temporary file
// (".NAME.kestrova-new.XXXXXX") is written, synced and renamed over the
// target, so a reader sees either the old or the new file. An existing file
// keeps its owner and, as access says, its mode; a new one is private
// (0600). On any failure the old file is left byte for byte and the
// temporary file removed. A link at path is itself replaced:
// callers that keep links resolve the path first.
bool replaceFile(const std::string& path, const std::string& text, FileAccess access = FileAccess::KeepMode);

// Removes what replacements left in the directory of path when their
// writers were killed: the temporary files no writer holds, and the records
// and copies of saves of several files that are of no use (SaveRecord). Only
// names with this system's mark are looked at: another program's temporary
// file (rsync's ".NAME.XXXXXX"), an operator's backup and a copy handed over
// after a failed put-back stay. Every replacement sweeps the directories of
// its targets first; the readers of a file written so sweep when they read
// it. Returns how many files were removed.
int sweepLeftTemporaries(const std::string& path);

struct FileText {
    std::string path;
    std::string text;
};

// A file that a failed replacement left with its new text, because putting
// its old one back failed too; copy is where the old text is kept (empty
// when there was no old file, whose new one could not be removed).
struct KeptCopy {
    std::string path;
    std::string copy;
};

// The outcome of replacing files that belong together.
struct FilesReplaced {
    bool replaced = false;
    std::vector<KeptCopy> notPutBack;
    explicit operator bool() const { return replaced; }
};

// Files that belong together, made ready to replace: each new text is
// written and synced to a temporary file beside its target, and each old
// file is copied, synced, beside it (a copy, unlike a link, can be made of
// any file that can be read, an immutable one too) under the save's record
// (SaveRecord). Nothing is replaced until renameIntoPlace; whatever is left
// of the staging is removed when the object goes, except a copy whose file
// could not be put back, which is handed over. A save killed while it
// renames leaves its copies until a later save of the same files is whole.
class StagedFiles {
public:
    StagedFiles(const std::vector<FileText>& files, FileAccess access);
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // False when a new text could not be written or an old file not copied.
    bool ready() const { return ready_; }
    // Where each old file is copied, in the order of the files; empty for a
    // file that did not exist.
    const std::vector<std::string>& copies() const { return copies_; }
    // Renames every new file over its target. When a rename fails (an
    // immutable file, a mount point, a directory that took a file's place)
    // the files already renamed are put back from their copies, each step
    // checked; a copy whose file could not be put back is kept and named.
    FilesReplaced renameIntoPlace();

private:
    bool keepCopies();
    void putBack(size_t count, FilesReplaced& outcome);
    void removeStaging();

    std::vector<FileText> files_;
    std::vector<std::string> temporaries_;
    // The temporary files' descriptors, which hold their locks.
    std::vector<int> locks_;
    std::vector<std::string> copies_;
    SaveRecord record_;
    bool ready_ = false;
};

// Replaces several files that belong together through StagedFiles: a failed
// write changes none of them, and a failed rename puts back those renamed
// before it.
FilesReplaced replaceFiles(const std::vector<FileText>& files, FileAccess access = FileAccess::KeepMode);

}  // namespace tools

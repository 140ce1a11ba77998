#pragma once

#include <string>
#include <vector>

namespace tools {

// Who may read the replaced file besides its owner.
enum class FileAccess {
    KeepMode,   // an existing file keeps its mode
    OwnerOnly,  // it holds secrets: group and others lose every right
};

// Replaces the file at path with text as one step: a sibling temporary file is
// written, synced and renamed over the target, so a reader sees either the old
// or the new file. An existing file keeps its owner and, as access says, its
// mode; a new one is private (0600). On any failure the old file is left byte
// for byte and the temporary file removed. A link at path is itself replaced:
// callers that keep links resolve the path first.
bool replaceFile(const std::string& path, const std::string& text, FileAccess access = FileAccess::KeepMode);

struct FileText {
    std::string path;
    std::string text;
};

// Replaces several files that belong together: each new text is written and
// synced to its temporary file first, and only when all are written are they
// renamed over their targets, so a failed write changes none of them; when a
// rename fails (an immutable file, a mount point), the files already renamed
// are put back as they were.
bool replaceFiles(const std::vector<FileText>& files, FileAccess access = FileAccess::KeepMode);

}  // namespace tools

#pragma once

#include <string>

namespace testing_support {

// Sets or clears the immutable flag of path (no rename, unlink or write of
// it, nor a hard link to it); false where the file system or the user's
// rights do not allow it (it needs root on ext4 or alike).
bool setImmutable(const std::string& path, bool on);

}  // namespace testing_support

#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace testing_support {

// Lowers this process's file size limit for the object's lifetime, so that
// writes past it fail (with EFBIG, SIGXFSZ ignored) even for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previousHandler_;
};

}  // namespace testing_support

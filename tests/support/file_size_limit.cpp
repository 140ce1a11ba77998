/*
 * Swaps the process's file size limit and SIGXFSZ handler on construction and puts the saved ones
 * back on destruction.
 */
#include "file_size_limit.h"

namespace testing_support {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // The hard limit stays as it was, so the destructor may raise the soft one again without
    // privilege.
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
}

}  // namespace testing_support

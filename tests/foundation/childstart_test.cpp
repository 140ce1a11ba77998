/*
 * Checks, by looking at what stays open in a forked child, that closing descriptors spares exactly
 * one chosen number, and that a program search gives an absolute executable path or an empty
 * string.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "childstart.h"

namespace {

// Runs closing in a forked copy of the runner (it must not lose its own
// descriptors) and tells whether only 0, 1, 2 and `kept` stayed open.
bool leavesOpen(const std::function<void()>& closing, int& kept) {
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < 6; ++i) open("/dev/null", O_RDONLY);
        // Opened after six others, so there are descriptors to close below it. The closing lambda
        // reads it by reference inside the child; the parent's copy stays -1.
        kept = open("/dev/null", O_RDONLY);
        closing();
        std::set<int> open;
        for (int fd = 0; fd < 64; ++fd)
            if (fcntl(fd, F_GETFD) != -1) open.insert(fd);
        // _exit skips the exit handlers and buffered output that the fork copied from the runner.
        _exit(open == std::set<int>{0, 1, 2, kept} ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(CloseDescriptors, EverythingFromTheLowestGoesButTheOneKept) {
    int kept = -1;
    EXPECT_TRUE(leavesOpen([&] { ptools::closeDescriptorsFrom(3, kept); }, kept));
}

TEST(CloseDescriptors, ListedFallbackClosesTheSameRanges) {
    int kept = -1;
    EXPECT_TRUE(leavesOpen(
        [&] {
            // With kept at 9, this closes 3 to 8 and the next call 10 and up.
            ptools::closeListedDescriptors(3, static_cast<unsigned>(kept) - 1);
            ptools::closeListedDescriptors(static_cast<unsigned>(kept) + 1, UINT_MAX);
        },
        kept));
}

TEST(FindOnPath, FindsAnExecutableAndNothingForAnUnknownName) {
    std::string found = ptools::findOnPath("sh");
    EXPECT_EQ(found.front(), '/');
    EXPECT_EQ(access(found.c_str(), X_OK), 0);
    EXPECT_EQ(ptools::findOnPath("kestrova-no-such-program"), "");
}

#include "startprogram.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "temp_root.h"

namespace {

using testing_support::TempDir;

TEST(RunProgram, PassesEachArgumentAsItIsWithoutAShell) {
    TempDir dir;
    // Were a shell involved, the ";" would end the command and "$(...)" would run.
    std::string name = dir.file("a b;touch evil $(touch evil2)");
    ASSERT_EQ(0, tools::runProgram("touch", {"touch", name}));
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_FALSE(std::filesystem::exists(dir.file("evil")));
    EXPECT_FALSE(std::filesystem::exists("evil2"));
}

TEST(RunProgram, ReportsExitStatusSignalAndMissingProgram) {
    EXPECT_EQ(3, tools::runProgram("/bin/sh", {"sh", "-c", "exit 3"}));
    EXPECT_EQ(128 + SIGTERM, tools::runProgram("/bin/sh", {"sh", "-c", "kill -TERM $$"}));
    EXPECT_EQ(-1, tools::runProgram("/nonexistent/program", {"program"}));
    EXPECT_EQ(-1, tools::runProgram("sh", {}));
}

TEST(RunProgram, ChildDoesNotInheritIgnoredSignals) {
    // Workers ignore SIGPIPE; a program they start must not.
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    int status = tools::runProgram("/bin/sh", {"sh", "-c", "kill -PIPE $$"});
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(128 + SIGPIPE, status);
}

}  // namespace

// The stand-in for platform programs: installed under a program's name first
// in PATH or below a test root, it records each start, and a program started
// by name finds it before the real one.
#include "argv_recorder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "startprogram.h"
#include "temp_root.h"

namespace {

using testing_support::ArgvRecorder;

TEST(ArgvRecorder, RecordsEveryStartOfACopyOnPathOrBelowTheRoot) {
    testing_support::TempRoot root;
    ArgvRecorder recorder;
    recorder.installFirstInPath("date");
    recorder.installFirstInPath("hwclock");
    const std::string init = recorder.installAt(root.path() + "/etc/init.d/kestrova");

    EXPECT_EQ(0, tools::runProgram("date", {"date", "-s", "2024-03-10 10:20:00"}));
    EXPECT_EQ(0, tools::runProgram("hwclock", {"hwclock", "-wu"}));
    EXPECT_EQ(0, tools::runProgram(init, {init, "restart"}));
    EXPECT_EQ("date -s 2024-03-10 10:20:00\nhwclock -wu\n" + init + " restart\n", recorder.starts());

    recorder.forget();
    EXPECT_EQ("", recorder.starts());
}

TEST(ArgvRecorder, LeavesPathAsItWasOnceGone) {
    const std::string before = std::getenv("PATH");
    {
        ArgvRecorder recorder;
        recorder.installFirstInPath("reboot");
        EXPECT_NE(before, std::getenv("PATH"));
    }
    EXPECT_EQ(before, std::getenv("PATH"));
    EXPECT_EQ(nullptr, std::getenv("ARGV_RECORDER_LOG"));
}

}  // namespace

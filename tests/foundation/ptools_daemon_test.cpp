// The operations that daemonise or kill by name run in copies of the test
// child program, never in the test runner itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "child_program.h"
#include "temp_root.h"

using testing_support::ChildProgram;
using testing_support::commandWord;
using testing_support::readFile;
using testing_support::reportValue;
using testing_support::spawn;
using testing_support::waitForFile;
using testing_support::waitUntilRunning;

namespace {

const char* const kHelper = KESTROVA_BINARY_DIR "/tests/helpers/ptools_child";

// The exit status of a child of the runner; -1 unless it exited normally.
int exitStatus(int pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The signal that ended a child of the runner; 0 when none did.
int killedBy(int pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status)) return 0;
    return WTERMSIG(status);
}

}  // namespace

TEST(Daemon, StarterExitsAndTheDaemonRunsDetachedWithoutInheritedDescriptors) {
    ChildProgram child(kHelper);
    std::string report = child.file("report");
    int inherited = open("/dev/null", O_RDONLY);  // the starter inherits it
    ASSERT_GE(inherited, 3);
    int starter = spawn(child.path(), "daemon", report);
    close(inherited);
    EXPECT_EQ(exitStatus(starter), 0);
    ASSERT_TRUE(waitForFile(report));
    std::string text = readFile(report);
    std::string pid = reportValue(text, "pid");
    EXPECT_NE(pid, std::to_string(starter));
    EXPECT_EQ(reportValue(text, "sid"), pid);
    EXPECT_EQ(reportValue(text, "cwd"), "/");
    EXPECT_EQ(reportValue(text, "stdin"), "/dev/null");
    EXPECT_EQ(reportValue(text, "stdout"), "/dev/null");
    EXPECT_EQ(reportValue(text, "fds"), "0 1 2");
}

// Other copies of the same program die; a program whose path merely contains
// the name, and the caller itself, live on.
TEST(KillZombie, KillsOnlyOtherCopiesOfExactlyTheCallingProgram) {
    ChildProgram child(kHelper);
    std::string longer = child.copy("child-longer");
    int copy1 = spawn(child.path(), "sleep");
    int copy2 = spawn(child.path(), "sleep", "other words");
    int similar = spawn(longer, "sleep");
    ASSERT_TRUE(waitUntilRunning(copy1, child.path()));
    ASSERT_TRUE(waitUntilRunning(copy2, child.path()));
    ASSERT_TRUE(waitUntilRunning(similar, longer));

    int killer = spawn(child.path(), "killzombie");
    EXPECT_EQ(exitStatus(killer), 0);
    EXPECT_EQ(killedBy(copy1), SIGKILL);
    EXPECT_EQ(killedBy(copy2), SIGKILL);
    EXPECT_EQ(commandWord(similar), longer);
    kill(similar, SIGKILL);
    EXPECT_EQ(killedBy(similar), SIGKILL);
}

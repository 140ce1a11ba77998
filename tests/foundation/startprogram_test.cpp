/*
 * Starts real child processes to check what a child gets from its caller and what the caller
 * learns of its end. A run gives the exit status, 128 plus the signal number for a child ended by
 * a signal, or -1 when it could not be started. startProgram hands back a pid without waiting, so
 * its test must end and reap the child itself; the other calls return once the program has ended
 * or been ended.
 */
#include "startprogram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "child_process.h"
#include "loopback.h"
#include "process_table.h"
#include "temp_root.h"
#include "waiting.h"

namespace {

using testing_support::Fd;
using testing_support::TempDir;

// A socket listening on 127.0.0.1 at port (0: any free one), not close-on-exec.
int listenOn(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Whichever step fails, the socket is closed and -1 returned. On success the descriptor
    // belongs to the caller.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Reads back the port the system chose when the socket was bound to port 0.
int portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::set<int> openDescriptorsOf(pid_t pid) {
    std::set<int> fds;
    for (const auto& descriptor : testing_support::openDescriptorsOf(pid)) fds.insert(descriptor.fd);
    return fds;
}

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
    // In the shell $$ is its own process id, so it ends itself by SIGTERM, and 128 + 15 gives 143.
    EXPECT_EQ(128 + SIGTERM, tools::runProgram("/bin/sh", {"sh", "-c", "kill -TERM $$"}));
    EXPECT_EQ(-1, tools::runProgram("/nonexistent/program", {"program"}));
    // An empty argument list is refused even though the program exists.
    EXPECT_EQ(-1, tools::runProgram("sh", {}));
}

TEST(RunProgram, ChildDoesNotInheritIgnoredSignals) {
    // Workers ignore SIGPIPE; a program they start must not.
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
    // inherit this unless it is reset. The shell would then survive its own SIGPIPE.
    sigaction(SIGPIPE, &ignore, &previous);
    int status = tools::runProgram("/bin/sh", {"sh", "-c", "kill -PIPE $$"});
    // Restored before the check, so the tests that follow in this process get the earlier handling
    // back.
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(128 + SIGPIPE, status);
}

// A worker that starts a program while it listens must not leave its port
// held by that program: a restarted worker could not listen again.
TEST(StartProgram, ChildKeepsNoDescriptorOfTheCallerAndThePortCanBeBoundAgain) {
    TempDir dir;
    Fd listening(listenOn(0));
    ASSERT_GE(listening.get(), 0);
    const int port = portOf(listening.get());
    // A plain file beside the socket, also opened without close-on-exec, so it too would pass to
    // the child if nothing prevented it.
    Fd file(open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_GE(file.get(), 0);

    pid_t child = tools::startProgram("sleep", {"sleep", "30"});
    ASSERT_GT(child, 0);
    // posix_spawn returns once the child runs the program, but its loader may
    // still hold a library open for a moment; a leaked descriptor never goes.
    std::set<int> open;
    // The lambda stores each set it reads in open, so the check below compares, and on failure
    // prints, the last one seen.
    testing_support::eventually([&] { return (open = openDescriptorsOf(child)) == std::set<int>{0, 1, 2}; });
    EXPECT_EQ((std::set<int>{0, 1, 2}), open);

    // The caller's own socket has to go first; otherwise the second bind would fail whatever the
    // child holds.
    listening.reset();
    Fd again(listenOn(port));
    EXPECT_GE(again.get(), 0) << "port " << port << " is still held";

    kill(child, SIGKILL);
    // Reaps the killed child, so that no zombie remains for a later waitpid(-1) in this process to
    // pick up.
    waitpid(child, nullptr, 0);
}

}  // namespace

namespace {

TEST(RunProgramOutput, HandsBackTheChildsStandardOutputAndItsExitStatus) {
    // The old text must be replaced, not added to.
    std::string output = "stale";
    EXPECT_EQ(tools::runProgramOutput("sh", {"sh", "-c", "printf 'one\\ntwo'; cat; exit 3"}, output), 3);
    EXPECT_EQ(output, "one\ntwo");  // cat read /dev/null, not the caller's input
    EXPECT_EQ(tools::runProgramOutput("/nonexistent/program", {"program", "-v"}, output), -1);
    // A program that cannot be started also clears the output, so the text of the previous run is
    // not mistaken for its own.
    EXPECT_EQ(output, "");
}

TEST(RunProgramWithin, ProgramEndingInTimeGivesItsStatusAndANeverEndingOneIsEndedWithItsGroup) {
    TempDir dir;
    const long limitMs = 500;
    struct Case {
        const char* name;
        bool ignoreTerm;
        int status;
    } cases[] = {{"hangs", false, 128 + SIGTERM}, {"ignores-term", true, 128 + SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::NeverEndingProgram program(dir.file(c.name), c.ignoreTerm);
        tools::LimitedRun run;
        EXPECT_TRUE(program.returnsWithin(
            [&] { run = tools::runProgramWithin(program.path(), {"pppd", "call", "vpn"}, limitMs); }))
            << "the program was not ended";
        EXPECT_TRUE(run.overran);
        EXPECT_EQ(c.status, run.status);
        // This gives 0 or -1 when no ended child is waiting to be reaped; a pid would mean that
        // the run left a zombie.
        EXPECT_LE(waitpid(-1, nullptr, WNOHANG), 0) << "the program was left unreaped";
        EXPECT_TRUE(program.childGone()) << "what the program started outlived it";
        EXPECT_EQ("pppd call vpn did not return within 500 ms and was ended, exit status " + std::to_string(c.status),
                  run.describe({"pppd", "call", "vpn"}, limitMs));
    }

    // The limit is far longer than the program needs, so overran stays false and the text gives
    // the plain exit status.
    tools::LimitedRun quick = tools::runProgramWithin("/bin/sh", {"sh", "-c", "exit 3"}, 60000);
    EXPECT_FALSE(quick.overran);
    EXPECT_EQ(3, quick.status);
    EXPECT_EQ("sh -c exit 3 ended with exit status 3", quick.describe({"sh", "-c", "exit 3"}, 60000));

    // A failed start is told apart from a program's own exit by the status -1, and the description
    // then carries the system's reason.
    tools::LimitedRun missing = tools::runProgramWithin(dir.file("no-such-pppd"), {"pppd", "call", "vpn"}, 60000);
    EXPECT_EQ(-1, missing.status);
    EXPECT_EQ("pppd call vpn could not be started: No such file or directory",
              missing.describe({"pppd", "call", "vpn"}, 60000));
}

}  // namespace

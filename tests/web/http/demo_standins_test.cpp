// The demo, laid out and started by demo.sh's own functions in a root of the
// test's own: its clock set, reboot and restart reach only stand-ins, every
// file that holds a secret is its owner's alone, the client it prints runs as
// printed, and its install step asks for nothing the tests alone need.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "argv_recorder.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "loopback.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

using testing_support::readFile;

namespace {

namespace fs = std::filesystem;

// A shell that has sourced demo.sh with the demo root moved to root and the
// test build as its build, under the umask of an ordinary login, so that the
// commands after it may call demo.sh's functions.
std::string demoShell(const std::string& root) {
    return "set -e; umask 022; source '" KESTROVA_SOURCE_DIR "/demo.sh'; root='" + root +
           "'; programs_dir=$root/var/sd/Kestrova; build='" KESTROVA_BINARY_DIR "'; standins=$root/standins; ";
}

// A program the demo's functions start, ended with SIGKILL at the end.
struct DemoProgram {
    explicit DemoProgram(const std::string& commands)
        : pid(testing_support::spawnProgram("/bin/bash", {"-c", commands})) {}
    ~DemoProgram() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    DemoProgram(const DemoProgram&) = delete;
    DemoProgram& operator=(const DemoProgram&) = delete;
    const int pid;
};

bool accepts(int port) {
    return testing_support::eventually([&] {
        testing_support::Fd probe(testing_support::dial(port));
        return probe.get() >= 0;
    });
}

// The demo's Webpanel on port, started after the demo's web layout; the
// demo user's password is left in root/password.
struct DemoWebpanel {
    DemoWebpanel(const std::string& root, int port, const std::string& layOut)
        : root(root), port(port),
          program(demoShell(root) + "mkdir -p $root/var/sd/log; " + layOut +
                  " configure_web; install_standins; echo \"$web_password\" > $root/password; "
                  "in_demo exec \"$build/bin/Webpanel\" -p " +
                  std::to_string(port)) {}

    std::string logIn() const {
        if (!accepts(port)) return "";
        std::string password = readFile(root + "/password");
        password.resize(password.find('\n'));
        return web_testing::logIn(port, "demo", password);
    }

    // A request from a page of the panel's own, as its forms send it.
    web_testing::Reply ownPage(const std::string& sid, const std::string& page) const {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        return web_testing::Reply(web_testing::exchange(
            port, "GET /" + page + " HTTP/1.0\r\nHost: " + host + "\r\nReferer: http://" + host +
                      "/system.html\r\nCookie: sid=" + sid + "\r\n\r\n"));
    }

    const std::string root;
    const int port;
    DemoProgram program;
};

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(DemoWebpanel, ClockSetRebootAndRestartOnlyReachTheStandIns) {
    testing_support::PinnedTimeZone zone("MSK-3");
    testing_support::TempDir demo;
    const std::string root = demo.path();
    DemoWebpanel web(root, testing_support::freePort(), "write_configs none;");
    const std::string sid = web.logIn();
    ASSERT_NE(sid, "");
    for (const char* page : {"set_date.html?datemoxa=31.12.2013+23%3A59&", "reboot.html", "restart.html"})
        web.ownPage(sid, page);

    const std::string log = root + "/var/sd/log/standins.log";
    EXPECT_TRUE(testing_support::eventually([&] {
        std::string seen = fs::exists(log) ? readFile(log) : "";
        return seen.find("restart") != std::string::npos;
    })) << (fs::exists(log) ? readFile(log) : "no stand-in was started");
    const std::string seen = readFile(log);
    for (const std::string& line : {std::string("date -u 123120592013\n"), std::string("hwclock -wu\n"), std::string("reboot\n"),
                                    root + "/etc/init.d/kestrova restart\n"})
        EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
}

// Files an earlier run or an older box left readable by all stay no example:
// the layout and every save from a page leave each secret its owner's alone.
TEST(DemoLayout, EveryFileThatHoldsASecretIsItsOwnersAloneAfterTheLayoutAndAfterEverySave) {
    testing_support::TempDir demo;
    const std::string root = demo.path();
    const std::string conf = root + "/etc/Kestrova/";
    const std::vector<std::string> secrets = {conf + "Relaymaster.conf", conf + "Pollmaster.conf",
                                              conf + "Webpanel.conf", conf + "Plugins.conf",
                                              root + "/db/kestrova.db"};
    fs::create_directories(conf);
    fs::create_directories(root + "/db");
    for (const std::string& file : secrets) {
        testing_support::writeFile(file, "left by an earlier run\n");
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    }
    DemoWebpanel web(root, testing_support::freePort(),
                     "write_configs \"$(sqlite_library)\"; make_database;");
    const std::string sid = web.logIn();
    ASSERT_NE(sid, "");
    for (const std::string& file : secrets) EXPECT_EQ(modeOf(file), 0600u) << file << " as the demo laid it out";

    // An older box whose files are readable by all.
    for (const char* name : {"Relaymaster.conf", "Pollmaster.conf"}) ASSERT_EQ(chmod((conf + name).c_str(), 0644), 0);
    EXPECT_NE(web.ownPage(sid, "save_Relaymaster.html?loglevel=debug&smtp_pass=Ml-4471qz&ok=1").body.find("SAVE OK!"),
              std::string::npos);
    EXPECT_NE(web.ownPage(sid, "save_Pollmaster.html?loglevel=debug&port2_mode=1&ok=1").body.find("SAVE OK!"),
              std::string::npos);
    EXPECT_NE(readFile(conf + "Relaymaster.conf").find("smtp_pass:\tMl-4471qz\n"), std::string::npos);
    EXPECT_NE(readFile(conf + "Pollmaster.conf").find("port2_mode:\t1\n"), std::string::npos);
    for (const char* name : {"Relaymaster.conf", "Pollmaster.conf"})
        EXPECT_EQ(modeOf(conf + name), 0600u) << name << " after a save from its page";
}

// The line is pasted into a shell as an upper system's operator would, and
// asks the real Relayworker that serves the demo's Quorvel port.
TEST(DemoLayout, TheQuorvelClientItPrintsRunsAsPrintedAgainstTheDemosServer) {
    testing_support::TempDir demo;
    const std::string root = demo.path();
    const int port = testing_support::freePort();
    const std::string layOut = demoShell(root) + "quorvel_port=" + std::to_string(port) +
                               "; sqlite=$(sqlite_library); mkdir -p $root/var/sd/log $programs_dir; "
                               "write_configs \"$sqlite\"; make_database; "
                               "copy_files \"$build/plugins/connections\" $root/var/sd/con; "
                               "copy_files \"$build/plugins/drivers\" $root/var/sd/pr; "
                               "sqlite3 $root/db/kestrova.db \"UPDATE t_Ports SET IPPort = $quorvel_port WHERE idPorts = 2\"; "
                               "report \"$sqlite\" > $root/report; ";
    DemoProgram worker(layOut + "in_demo exec \"$build/bin/Relayworker\" 2 $root/etc/Kestrova/Relaymaster.conf");
    ASSERT_TRUE(accepts(port)) << "the demo's Quorvel server did not start";

    const std::string report = readFile(root + "/report");
    const size_t asked = report.find("Ask the Quorvel server");
    ASSERT_NE(asked, std::string::npos) << report;
    const size_t start = report.find('\n', asked) + 1;
    const std::string line = report.substr(start, report.find('\n', start) - start);
    EXPECT_NE(line.find("python3 -c"), std::string::npos) << "the client is the line after the heading:\n" << report;
    testing_support::RunResult asking = testing_support::runCaptured("/bin/bash", {"-c", line + " 2>&1"});
    EXPECT_EQ(asking.status, 0) << asking.output;
    EXPECT_EQ(asking.output, "00 01 00 00 00 01 00\n") << line;

    // The client hangs up once it has its reply: the session's normal end,
    // which left an error in the worker's log.
    std::string log;
    EXPECT_TRUE(testing_support::eventually([&] {
        log = web_testing::programLogIn(root + "/var/sd/log/", "Relayworker_id2.log");
        return log.find("All data has been send") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("[info]:    Client closed the connection\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// The demo's install step, run against stand-ins for the package tools: it
// never reaches npm nor asks for a package only the tests use.
TEST(DemoLayout, ItsInstallStepAsksOnlyForWhatTheBuildAndTheDemoNeed) {
    testing_support::TempDir tree;
    for (const char* file : {"demo.sh", "scripts/install-deps.sh", "tests/web/browser/package-lock.json"}) {
        fs::create_directories(fs::path(tree.file(file)).parent_path());
        fs::copy_file(std::string(KESTROVA_SOURCE_DIR "/") + file, tree.file(file));
    }
    testing_support::ArgvRecorder tools;
    // No package reads as installed, so each one the step wants is asked for.
    for (const char* tool : {"dpkg-query", "apt-get", "npm", "cmake", "sudo"}) tools.installFirstInPath(tool);
    testing_support::RunResult built = testing_support::runCaptured(
        "/bin/bash", {"-c", "set -e; source '" + tree.file("demo.sh") + "'; build_release 2>&1"});
    EXPECT_EQ(built.status, 0) << built.output;

    const std::string asked = tools.starts();
    EXPECT_EQ(asked.find("npm"), std::string::npos) << asked;
    const size_t install = asked.find("apt-get install");
    ASSERT_NE(install, std::string::npos) << asked;
    const std::string packages = asked.substr(install, asked.find('\n', install) - install) + " ";
    for (const char* needed : {" cmake ", " ninja-build ", " g++ ", " sqlite3 ", " openssl ", " libssl-dev ",
                               " zlib1g-dev ", " pxlib-dev "})
        EXPECT_NE(packages.find(needed), std::string::npos) << needed << " in " << packages;
    for (const char* testsOnly : {" chromium-headless-shell ", " nodejs ", " npm ", " libgtest-dev ", " tshark ",
                                  " python3-scapy ", " python3-aiosmtpd "})
        EXPECT_EQ(packages.find(testsOnly), std::string::npos) << testsOnly << " in " << packages;
    EXPECT_NE(asked.find("cmake --build"), std::string::npos) << asked;
}

}  // namespace

// The demo's web server, laid out and started by demo.sh's own functions:
// its clock set, reboot and restart reach only stand-ins, never the machine.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_support.h"
#include "loopback.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

using testing_support::readFile;

namespace {

TEST(DemoWebpanel, ClockSetRebootAndRestartOnlyReachTheStandIns) {
    testing_support::TempDir demo;
    const std::string root = demo.path();
    const int port = testing_support::freePort();
    const std::string layOut =
        "set -e; source '" KESTROVA_SOURCE_DIR "/demo.sh'; root='" + root +
        "'; programs_dir=$root/var/sd/Kestrova; build='" KESTROVA_BINARY_DIR "'; standins=$root/standins; "
        "mkdir -p $root/etc/Kestrova $root/var/sd/log; "
        "for name in Webpanel Relaymaster; do write_config conf/$name.conf $root/etc/Kestrova/$name.conf none; done; "
        "configure_web; install_standins; echo \"$web_password\" > $root/password; "
        "in_demo exec \"$build/bin/Webpanel\" -p " + std::to_string(port);
    int pid = testing_support::spawnProgram("/bin/bash", {"-c", layOut});
    struct Stop {
        int pid;
        ~Stop() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    ASSERT_TRUE(testing_support::eventually([&] {
        testing_support::Fd probe(testing_support::dial(port));
        return probe.get() >= 0;
    }));

    struct stat status {};
    ASSERT_EQ(stat((root + "/etc/Kestrova/Webpanel.conf").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "it holds the password hashes";

    std::string password = readFile(root + "/password");
    password.resize(password.find('\n'));
    const std::string sid = web_testing::logIn(port, "demo", password);
    ASSERT_NE(sid, "");
    const std::string host = "127.0.0.1:" + std::to_string(port);
    for (const char* page : {"set_date.html?datemoxa=31.12.2013+23%3A59&", "reboot.html", "restart.html"})
        web_testing::exchange(port, "GET /" + std::string(page) + " HTTP/1.0\r\nHost: " + host + "\r\nReferer: http://" +
                                        host + "/system.html\r\nCookie: sid=" + sid + "\r\n\r\n");

    const std::string log = root + "/var/sd/log/standins.log";
    EXPECT_TRUE(testing_support::eventually([&] {
        std::string seen = std::filesystem::exists(log) ? readFile(log) : "";
        return seen.find("restart") != std::string::npos;
    })) << (std::filesystem::exists(log) ? readFile(log) : "no stand-in was started");
    const std::string seen = readFile(log);
    for (const std::string& line : {std::string("date 123123592013\n"), std::string("hwclock -wu\n"), std::string("reboot\n"),
                                    root + "/etc/init.d/kestrova restart\n"})
        EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
}

}  // namespace

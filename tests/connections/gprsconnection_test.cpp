#include "gprsconnection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "argv_recorder.h"
#include "child_process.h"
#include "loopback.h"
#include "proclookup.h"
#include "startprogram.h"
#include "temp_root.h"
#include "waiting.h"

namespace {

using connection::GPRSConnection;
using testing_support::Listener;
using testing_support::readFile;
using testing_support::writeFile;

// The two heading lines with lo and eth0, so that a table without a link still looks like a normal
// one; setNetDev() adds the devices of a case after it.
const std::string kNetDevHead =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
    "    lo:  123456     100    0    0    0     0          0         0   123456     100    0    0    0     0       0          0\n"
    "  eth0:       0       0    0    0    0     0          0         0        0       0    0    0    0     0       0          0\n";

std::string deviceLine(const std::string& name) {
    return name + ":  5000  40    0    0    0     0          0         0     4000      30    0    0    0     0       0          0\n";
}

// A peer of this test process alone: stopping a link kills every pppd of its
// peer on the machine, stand-ins of tests running alongside included.
std::string ownPeer(const std::string& tag) { return "kv" + std::to_string(getpid()) + "-" + tag; }

// The foundation's sleeper, with a hook that plays the modem's part: it is
// called with every pause, before the connection looks at the link again.
class LinkClock : public testing_support::FakeClock {
public:
    explicit LinkClock(std::function<void(long)> onSleep = {}) : FakeClock(1700000000), onSleep_(std::move(onSleep)) {}
    void sleepMs(long milliseconds) override {
        // Time moves and the pause is noted before the hook runs, and the hook has finished when
        // the connection reads the table again.
        FakeClock::sleepMs(milliseconds);
        pauses.push_back(milliseconds);
        if (onSleep_) onSleep_(milliseconds);
    }
    std::vector<long> pauses;

private:
    std::function<void(long)> onSleep_;
};

// A platform root with its own network-device table and a log of pppd starts.
class GprsTest : public ::testing::Test {
protected:
    GprsTest() {
        root.makeDir("/proc/net");
        setNetDev("");
    }

    void setNetDev(const std::string& devices) { writeFile(netDev, kNetDevHead + devices); }
    std::string pppdStarts() const { return recorder.starts(); }

    // ipadres and ipport are the TCP end point behind the link, modemstr is the peer name, and
    // idsector 1 makes disconnect() stop the peer's pppd.
    Ports row(const std::string& peer, int tcpPort, int idsector = 0) const {
        Ports p;
        std::strncpy(p.ipadres, "127.0.0.1", sizeof p.ipadres - 1);
        std::strncpy(p.modemstr, peer.c_str(), sizeof p.modemstr - 1);
        p.ipport = tcpPort;
        p.idsector = idsector;
        return p;
    }

    // The order matters: the initializers of netDev and pppd below use root and recorder, which
    // have to be constructed by then.
    testing_support::TempRoot root;
    std::string netDev = root.path() + "/proc/net/dev";
    testing_support::ArgvRecorder recorder;
    std::string pppd = recorder.installAt(root.path() + "/usr/sbin/pppd");
    Listener upper;
};

TEST_F(GprsTest, StartsPppdAndConnectsOnceTheLinkHoldsFromTheThirdPoll) {
    int polls = 0;
    LinkClock clock([&](long ms) {
        if (ms == 6000 && ++polls == 3) setNetDev(deviceLine("ppp_vpn2"));
    });
    GPRSConnection gprs(pppd);
    gprs.setExternalParameter(row("vpn2", upper.port()));
    ASSERT_TRUE(gprs.connecting()) << gprs.getLastError();
    EXPECT_EQ(1, gprs.getConnectionStatus());
    EXPECT_EQ("pppd call vpn2\n", pppdStarts());
    // Three polls of 6 s, the link appearing at the third, then 15 s before the second look and 8
    // s before TCP: 41 s that pass on the fake clock alone.
    EXPECT_EQ((std::vector<long>{6000, 6000, 6000, 15000, 8000}), clock.pauses);
}

TEST_F(GprsTest, PeerNameGivesPppdArgumentsAndInterface) {
    // An empty name is not treated alike in both places: pppd is called with vpn, while the
    // interface looked for is ppp_vpn1. A given name goes unchanged into both.
    struct Case {
        std::string modemstr, arguments, interface;
    } cases[] = {
        {"", "pppd call vpn\n", "ppp_vpn1"},
        {"vpn2", "pppd call vpn2\n", "ppp_vpn2"},
        {"gsm-link_2.a", "pppd call gsm-link_2.a\n", "ppp_gsm-link_2.a"},
    };
    for (const Case& c : cases) {
        recorder.forget();
        setNetDev("");
        LinkClock clock([&](long ms) {
            if (ms == 6000) setNetDev(deviceLine(c.interface));
        });
        GPRSConnection gprs(pppd);
        gprs.setExternalParameter(row(c.modemstr, upper.port()));
        EXPECT_TRUE(gprs.connecting()) << c.modemstr;
        EXPECT_EQ(c.arguments, pppdStarts());
    }
}

TEST_F(GprsTest, LinkIsLookedForInTheWholeDeviceTable) {
    std::string manyDevices;
    for (int i = 0; i < 40; ++i) manyDevices += deviceLine("veth" + std::to_string(i));
    struct Case {
        std::string devices;
        bool up;
    } cases[] = {
        {"", false},
        {deviceLine("ppp_vpn1"), true},
        {manyDevices + deviceLine("ppp_vpn1"), true},  // listed past the first 2,000 bytes
        {deviceLine("ppp_vpn10"), true},               // a longer name holds it, as pppd's own naming allows
        {deviceLine("ppp_vpn2"), false},
    };
    GPRSConnection gprs(pppd);
    // No row is given, so the link looked for is the default ppp_vpn1.
    gprs.Init();
    for (const Case& c : cases) {
        setNetDev(c.devices);
        EXPECT_EQ(c.up, gprs.pppIsUp()) << c.devices;
    }
    std::filesystem::remove(netDev);
    EXPECT_FALSE(gprs.pppIsUp());
}

TEST_F(GprsTest, LinkAlreadyUpSkipsPppdAndEveryPause) {
    setNetDev(deviceLine("ppp_vpn2"));
    LinkClock clock;
    GPRSConnection gprs(pppd);
    gprs.setExternalParameter(row("vpn2", upper.port()));
    ASSERT_TRUE(gprs.connecting());
    EXPECT_EQ("", pppdStarts());
    EXPECT_TRUE(clock.pauses.empty());

    // The link settings come from the first row; a later row moves only the TCP end point.
    Listener other;
    gprs.disconnect();
    // The table still lists ppp_vpn2 and no vpn3. Had the later row's peer been taken over, the
    // link would be missing and pppd would have been started; the empty log below shows that it
    // was not.
    gprs.setExternalParameter(row("vpn3", other.port()));
    EXPECT_TRUE(gprs.connecting());
    EXPECT_EQ("127.0.0.1:" + std::to_string(other.port()), gprs.getDeviceName());
    EXPECT_EQ("", pppdStarts());
}

TEST_F(GprsTest, LinkThatNeverComesUpFailsAfterThreeAttempts) {
    // One attempt is ten polls of 6 s and a stop of 2 s. Three of them and a last 2 s give 34
    // pauses, 3 x 62 + 2 = 188 s.
    std::vector<long> attempt(10, 6000);
    attempt.push_back(2000);
    std::vector<long> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), attempt.begin(), attempt.end());
    expected.push_back(2000);

    std::string peer = ownPeer("down");
    std::string start = "pppd call " + peer + "\n";
    // The pauses are the same for a pppd that ran without bringing up a link and for one that
    // could not be started, so the error text is what tells them apart.
    struct Case {
        std::string program, starts, error;
    } cases[] = {
        {pppd, start + start + start,
         "pppUp is Ahtung!!! (ppp_" + peer + " not up; pppd call " + peer + " ended with exit status 0)"},
        {root.file("no-such-pppd"), "",
         "pppUp is Ahtung!!! (ppp_" + peer + " not up; pppd call " + peer +
             " could not be started: No such file or directory)"},
    };
    for (const Case& c : cases) {
        recorder.forget();
        LinkClock clock;
        GPRSConnection gprs(c.program);
        gprs.setExternalParameter(row(peer, upper.port()));
        EXPECT_FALSE(gprs.connecting());
        EXPECT_EQ(c.starts, pppdStarts());
        EXPECT_EQ(expected, clock.pauses);
        EXPECT_NE(1, gprs.getConnectionStatus());
        EXPECT_EQ(c.error, gprs.getLastError());
    }
}

// A pppd that does not detach (a peer file with nodetach) or hangs would hold
// the port's worker for good: it is ended with what it started, the call
// fails at once with its exit status, and the next call starts it afresh.
TEST_F(GprsTest, PppdThatNeverReturnsIsEndedAndTheNextCallTriesAgain) {
    const long limitMs = 500;
    for (bool ignoreTerm : {false, true}) {
        SCOPED_TRACE(ignoreTerm ? "ignores SIGTERM" : "ends on SIGTERM");
        testing_support::NeverEndingProgram program(root.file("usr/sbin/pppd-hangs"), ignoreTerm);
        std::string peer = ownPeer("hangs");
        // A program ended by a signal is reported as 128 plus the signal's number: SIGTERM is 15
        // and gives 143, SIGKILL is 9 and gives 137.
        std::string status = std::to_string(128 + (ignoreTerm ? SIGKILL : SIGTERM));
        LinkClock clock;
        GPRSConnection gprs(program.path(), limitMs);
        gprs.setExternalParameter(row(peer, upper.port()));
        for (int pass = 0; pass < 2; ++pass) {
            std::filesystem::remove(program.path() + ".child");
            // Starts as true, so the check below passes because connecting() returned false and
            // not because it never returned.
            bool connected = true;
            EXPECT_TRUE(program.returnsWithin([&] { connected = gprs.connecting(); })) << "pppd was not ended";
            EXPECT_FALSE(connected);
            EXPECT_EQ("pppUp is Ahtung!!! (pppd call " + peer + " did not return within 500 ms and was ended, exit status " +
                          status + ")",
                      gprs.getLastError());
            EXPECT_TRUE(program.childGone());
        }
        EXPECT_EQ((std::vector<long>{2000, 2000}), clock.pauses) << "one stop per pass, no polls";
    }
}

TEST_F(GprsTest, LinkLostAtTheSecondTestIsStoppedAndStartedAgain) {
    std::string peer = ownPeer("lost");
    int secondTests = 0;
    LinkClock clock([&](long ms) {
        // Every poll finds the link up, but the first 15 s pause takes it away again. The second
        // look then fails, a 2 s stop follows, and the second start goes through to the 8 s before
        // TCP.
        if (ms == 6000) setNetDev(deviceLine("ppp_" + peer));
        if (ms == 15000 && ++secondTests == 1) setNetDev("");
    });
    GPRSConnection gprs(pppd);
    gprs.setExternalParameter(row(peer, upper.port()));
    ASSERT_TRUE(gprs.connecting());
    EXPECT_EQ("pppd call " + peer + "\npppd call " + peer + "\n", pppdStarts());
    EXPECT_EQ((std::vector<long>{6000, 15000, 2000, 6000, 15000, 8000}), clock.pauses);
}

TEST_F(GprsTest, PeerNameOutsideTheAllowedCharactersStartsAndStopsNothing) {
    for (const char* peer : {"vpn;reboot", "../vpn", "vpn 2", "$(id)"}) {
        LinkClock clock;
        GPRSConnection gprs(pppd);
        // idsector is 1, so disconnect() would stop a pppd if the name were accepted; instead it
        // returns true and makes no 2 s pause.
        gprs.setExternalParameter(row(peer, upper.port(), 1));
        EXPECT_FALSE(gprs.connecting()) << peer;
        EXPECT_NE("none", gprs.getLastError());
        EXPECT_TRUE(gprs.disconnect());
        EXPECT_TRUE(clock.pauses.empty()) << peer;
    }
    EXPECT_EQ("", pppdStarts());
}

// Running stand-in pppd daemons, killed at the end if still there.
class Daemons {
public:
    explicit Daemons(std::string program) : program_(std::move(program)) {}
    ~Daemons() {
        for (const auto& args : started_) {
            for (pid_t pid : tools::findProcessesByArgs(args)) kill(pid, SIGKILL);
        }
    }
    // Starts one and waits (in real time, bounded) until it shows in /proc.
    bool start(const std::vector<std::string>& args) {
        // Noted before the start, so that the destructor also reaches a daemon that start() gave
        // up waiting for.
        started_.push_back(args);
        if (tools::runProgram(program_, args) != 0) return false;
        return waitFor(args, true);
    }
    static bool waitFor(const std::vector<std::string>& args, bool running) {
        return testing_support::eventually([&] { return tools::findProcessesByArgs(args).empty() != running; });
    }

private:
    std::string program_;
    std::vector<std::vector<std::string>> started_;
};

TEST_F(GprsTest, DisconnectStopsThePeersPppdOnlyWithIdsectorOne) {
    recorder.leaveDaemons(true);
    for (int idsector : {0, 1}) {
        std::string peer = ownPeer(std::to_string(idsector));
        std::vector<std::string> link{"pppd", "call", peer};
        // Near misses of the wanted command line: a peer name that continues with a 0, and one
        // further argument. Both must outlive disconnect(), which goes by the exact argument list
        // and not by a shared beginning.
        std::vector<std::string> otherPeer{"pppd", "call", peer + "0"};
        std::vector<std::string> longerLine{"pppd", "call", peer, "nodetach"};
        Daemons daemons(pppd);
        ASSERT_TRUE(daemons.start(link));
        ASSERT_TRUE(daemons.start(otherPeer));
        ASSERT_TRUE(daemons.start(longerLine));

        // With the link already listed, connecting() starts no pppd and makes no pause, so the 2 s
        // found below belong to disconnect().
        setNetDev(deviceLine("ppp_" + peer));
        LinkClock clock;
        GPRSConnection gprs(pppd);
        gprs.setExternalParameter(row(peer, upper.port(), idsector));
        ASSERT_TRUE(gprs.connecting());
        EXPECT_TRUE(gprs.disconnect());
        EXPECT_EQ(4, gprs.getConnectionStatus());

        if (idsector == 1) {
            // The process ends in real time, which the fake clock does not cover, so its end is
            // waited for.
            EXPECT_TRUE(Daemons::waitFor(link, false));
            EXPECT_EQ(std::vector<long>{2000}, clock.pauses);
        } else {
            EXPECT_FALSE(tools::findProcessesByArgs(link).empty());
            EXPECT_TRUE(clock.pauses.empty());
        }
        EXPECT_FALSE(tools::findProcessesByArgs(otherPeer).empty());
        EXPECT_FALSE(tools::findProcessesByArgs(longerLine).empty());
    }
}

}  // namespace

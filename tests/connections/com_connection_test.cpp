/*
 * Checks the serial connection classes, made directly or loaded as plug-ins, against a
 * pseudo-terminal linked as /dev/ttyM0 under a temporary root. A row goes in through
 * setExternalParameter(), connecting() opens and sets up the device it names, and the test then
 * looks at the line from the master side or reads its termios. ScriptedLines and HookedLines
 * replace the layer below the connections, the former to see operating-mode requests, the latter
 * to steer and count the waits of receive(). That layer is shared by the links of the process, so
 * a replacement is kept to the scope that needs it.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comconnection.h"
#include "comconnection422.h"
#include "comconnection485.h"
#include "connectionsmanager.h"
#include "loopback.h"
#include "pseudoterminal.h"
#include "scriptedlines.h"
#include "seriallines.h"
#include "child_process.h"
#include "temp_root.h"
#include "waiting.h"

using connection::COMConnection;
using testing_support::FakeClock;
using testing_support::PseudoTerminal;
using testing_support::ScriptedLines;
using testing_support::TempRoot;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

using testing_support::openDescriptors;

Ports serialRow(int rsport, int rsspeed = 9600, int portType = 1) {
    Ports row;
    row.idtypeport = portType;
    row.rsport = rsport;
    row.rsspeed = rsspeed;
    return row;
}

// Raw 8N1 without flow control, both directions at `speed`.
void expectRawLine(const termios& line, speed_t speed) {
    // Compared whole rather than by mask, so a leftover ICRNL or IXON fails as well; ICRNL would
    // turn a received 0x0d into 0x0a and IXON would swallow 0x11 and 0x13.
    EXPECT_EQ(line.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(line.c_oflag, 0u);
    EXPECT_EQ(line.c_lflag, 0u);
    // The mask leaves out the speed bits that c_cflag also holds on Linux; the two speed checks
    // below cover them. CLOCAL keeps the line usable without a carrier signal.
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    // With both at 0 a read returns at once with what is there, so the waiting is done by
    // waitReadable() and not inside read.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(&line), speed);
    EXPECT_EQ(cfgetospeed(&line), speed);
}

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override { pty.linkAs("/dev/ttyM0"); }

    // Declared before pty so that the root is there first and goes last; the device link lies
    // below it.
    TempRoot root;
    PseudoTerminal pty;
};

}  // namespace

TEST_F(SerialLine, DeviceFollowsTheModemFlagAndPortNumber) {
    // Without the modem flag, rsport 1 and 4 give ttyM with the number less one, and 5 and 9 both
    // give ttyS0. Numbers below 1 are not refused here: 0 - 1 gives ttyM-1, a name that fails
    // later at connecting(). With flag 1, rsport 2 gives ttyS1, and flag 2 leaves the name as it
    // was.
    struct Case {
        int ismodem;
        int rsport;
        const char* device;
    } cases[] = {
        {0, 1, "/dev/ttyM0"}, {0, 4, "/dev/ttyM3"}, {0, 5, "/dev/ttyS0"}, {0, 9, "/dev/ttyS0"},
        {0, 0, "/dev/ttyM-1"}, {0, -2, "/dev/ttyM-3"}, {1, 2, "/dev/ttyS1"}, {2, 1, "/dev/kept"},
    };
    for (const auto& c : cases) {
        COMConnection link;
        link.setDeviceName("/dev/kept");
        Ports row = serialRow(c.rsport);
        row.ismodem = c.ismodem;
        link.setExternalParameter(row);
        EXPECT_EQ(link.getDeviceName(), c.device) << "ismodem " << c.ismodem << " rsport " << c.rsport;
    }
}

TEST_F(SerialLine, ModemPortLightsTheIndicatorEachTimeWithoutCreatingIt) {
    std::string led = root.path() + "/dev/gsled";
    COMConnection link;
    Ports row = serialRow(1);
    row.ismodem = 1;
    link.setExternalParameter(row);
    EXPECT_NE(access(led.c_str(), F_OK), 0) << "the indicator file must not be created";

    // Emptied again before each further call, so that the 0 found afterwards was written by that
    // call and not by the one before.
    testing_support::writeFile(led, "");
    link.setExternalParameter(row);
    EXPECT_EQ(testing_support::readFile(led), "0\n");
    testing_support::writeFile(led, "");
    link.setExternalParameter(row);
    EXPECT_EQ(testing_support::readFile(led), "0\n");

    testing_support::writeFile(led, "");
    link.setExternalParameter(serialRow(1));
    EXPECT_EQ(testing_support::readFile(led), "") << "a plain serial port leaves the indicator alone";
}

TEST_F(SerialLine, OperatingModeComesFromThePortTypeWhicheverPluginClass) {
    struct Case {
        std::function<std::unique_ptr<COMConnection>()> make;
        const char* cls;
        int portType;
        int mode;
    } cases[] = {
        {[] { return std::make_unique<COMConnection>(); }, "RS", 5, 1},
        {[] { return std::make_unique<COMConnection>(); }, "RS", 6, 2},
        {[] { return std::make_unique<COMConnection>(); }, "RS", 1, 0},
        {[] { return std::make_unique<connection::COMConnection485>(); }, "RS485", 1, 0},
        {[] { return std::make_unique<connection::COMConnection485>(); }, "RS485", 5, 1},
        {[] { return std::make_unique<connection::COMConnection422>(); }, "RS422", 6, 2},
        {[] { return std::make_unique<connection::COMConnection422>(); }, "RS422", 0, 0},
    };
    for (const auto& c : cases) {
        // In place before connecting(), whose mode request is the first of the two expected below;
        // configure(4800) makes the second. The mode follows the row's port type, 5 giving 1 and 6
        // giving 2, so a COMConnection485 with type 1 still asks for 0.
        ScriptedLines lines;
        auto link = c.make();
        link->setExternalParameter(serialRow(1, 9600, c.portType));
        ASSERT_TRUE(link->connecting());
        link->configure(4800);
        EXPECT_EQ(lines.modes(), (std::vector<int>{c.mode, c.mode})) << c.cls << " type " << c.portType;
        // The refused mode request leaves the line working.
        expectRawLine(pty.settings(), B4800);
    }
}

// The plug-ins share the test's serial-line layer: the scripted lines see
// their operating-mode requests.
TEST_F(SerialLine, SerialPluginsLoadThroughTheCatalogueAndRunTheLineRaw) {
    struct Case {
        const char* name;
        const char* description;
        const char* version;
        int portType;
        int mode;
    } cases[] = {
        {"RS", "COMConnection - base type of connection to connect through the COM-port", "1.0.4", 1, 0},
        {"RS485", "COMConnection485 - base type of connection to connect through the 485 COM-port", "1.0.1", 5, 1},
        {"RS422", "COMConnection422 - base type of connection to connect through the 422 COM-port", "1.0.1", 6, 2},
    };
    ConnectionManager manager(KESTROVA_BINARY_DIR "/plugins/connections");
    for (const auto& c : cases) {
        ScriptedLines lines;
        connection::Connection* link = manager.getConnectionByName(c.name);
        ASSERT_NE(link, nullptr) << c.name;
        EXPECT_EQ(link->getDescriptions(), c.description);
        EXPECT_EQ(link->getVersion(), c.version);
        EXPECT_EQ(link->getConnectionStatus(), 0);
        EXPECT_EQ(link->getLastError(), "none");
        link->setExternalParameter(serialRow(1, 19200, c.portType));
        ASSERT_TRUE(link->connecting()) << c.name;
        EXPECT_EQ(lines.modes(), std::vector<int>{c.mode}) << c.name;
        EXPECT_EQ(link->getConnectionStatus(), 1);
        expectRawLine(pty.settings(), B19200);
        unsigned char ping[] = {0x7e, 0x00, 0x0d};
        EXPECT_EQ(link->send(0, ping, 3), 3);
        // The length is given because the text holds a zero byte, at which a plain literal would
        // end after 0x7e.
        EXPECT_EQ(testing_support::bytesArriving(pty.master(), 3, 100), std::string("\x7e\x00\x0d", 3));
        EXPECT_TRUE(link->disconnect());
        EXPECT_EQ(link->getConnectionStatus(), 4);
        manager.closeConnection(link);
    }
}

TEST_F(SerialLine, RowSpeedsMapToLineSpeedsAndUnknownOnesTo9600) {
    // 600 and 230400 are rates that termios knows, yet a row asking for them gets 9600, as do 0
    // and -1.
    const std::map<int, speed_t> speeds = {
        {300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {0, B9600},
        {600, B9600},    {-1, B9600},     {230400, B9600},
    };
    ConnectionManager manager(KESTROVA_BINARY_DIR "/plugins/connections");
    connection::Connection* link = manager.getConnectionByName("RS");
    ASSERT_NE(link, nullptr);
    for (const auto& [rsspeed, speed] : speeds) {
        link->setExternalParameter(serialRow(1, rsspeed));
        ASSERT_TRUE(link->connecting());
        expectRawLine(pty.settings(), speed);
        SCOPED_TRACE(rsspeed);
        // Needed for the next speed: connecting() on a line already open leaves its settings
        // alone.
        link->disconnect();
    }
    manager.closeConnection(link);
}

TEST_F(SerialLine, ModemPluginLoadsUnderItsName) {
    ConnectionManager manager(KESTROVA_BINARY_DIR "/plugins/connections");
    connection::Connection* link = manager.getConnectionByName("Modem");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->getDescriptions(), "ModemConnection - base type of connection to connect through the COM-port");
    EXPECT_EQ(link->getVersion(), "1.0.7");
    EXPECT_EQ(link->getConnectionStatus(), 0);
    EXPECT_EQ(link->getLastError(), "none");
    manager.closeConnection(link);
}

// The worker logs the last error: it tells a missing port from a file left
// in /dev, which must never take the requests meant for a meter.
TEST_F(SerialLine, DeviceThatIsMissingOrNoTerminalFailsWithTheReason) {
    root.makeDir("/dev");
    writeFile(root.path() + "/dev/ttyM1", "left over\n");
    // Nothing holds the other end of this FIFO, so an open that waited for a partner would never
    // return.
    ASSERT_EQ(mkfifo((root.path() + "/dev/ttyM2").c_str(), 0600), 0);
    // The directory is turned down by the open itself, whereas the file and the FIFO open and fail
    // at the terminal check; hence the two wordings of the error.
    std::filesystem::create_directory(root.path() + "/dev/ttyM3");
    struct Case {
        int rsport;
        const char* error;
    } cases[] = {
        {0, "Can't open /dev/ttyM-1: No such file or directory"},
        {2, "/dev/ttyM1 is not a serial line: Inappropriate ioctl for device"},
        {3, "/dev/ttyM2 is not a serial line: Inappropriate ioctl for device"},
        {4, "Can't open /dev/ttyM3: Is a directory"},
    };
    int descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        COMConnection link;
        link.setExternalParameter(serialRow(c.rsport));
        EXPECT_FALSE(link.connecting());
        EXPECT_FALSE(link.standby());
        EXPECT_EQ(link.getConnectionStatus(), 0);
        EXPECT_EQ(link.getLastError(), c.error);
        unsigned char byte = 'x';
        EXPECT_EQ(link.send(0, &byte, 1), -1);
        EXPECT_EQ(link.receive(10, &byte, 1), -1);
        EXPECT_EQ(link.waitForConnect(), -1);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
    // The file was opened on the way to the refusal, so this shows that it was neither truncated
    // nor written to.
    EXPECT_EQ(readFile(root.path() + "/dev/ttyM1"), "left over\n");
}

TEST_F(SerialLine, ConnectingAgainKeepsTheOpenLineUntouched) {
    COMConnection link;
    link.setExternalParameter(serialRow(1, 9600));
    ASSERT_TRUE(link.connecting());
    int descriptors = openDescriptors();
    // The rate is changed behind the link's back through the master, which shares its settings
    // with the line. Had connecting() set the line up again, 9600 would be back in place of 1200.
    termios changed = pty.settings();
    cfsetispeed(&changed, B1200);
    cfsetospeed(&changed, B1200);
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &changed), 0);

    EXPECT_TRUE(link.connecting());
    termios now = pty.settings();
    EXPECT_EQ(cfgetospeed(&now), B1200) << "the line was set up again";
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_TRUE(link.standby());
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(SerialLine, SendWaitsThePauseWritesOnceAndFailsOnceClosed) {
    FakeClock clock(1000000);
    COMConnection link;
    link.setExternalParameter(serialRow(1));
    ASSERT_TRUE(link.connecting());
    unsigned char frame[] = {'/', '?', '!', '\r', '\n'};
    EXPECT_EQ(link.send(250, frame, 5), 5);
    EXPECT_EQ(clock.totalSleptMs(), 250);
    EXPECT_EQ(testing_support::bytesArriving(pty.master(), 5, 100), "/?!\r\n");

    EXPECT_TRUE(link.disconnect());
    EXPECT_EQ(link.send(0, frame, 5), -1);
    EXPECT_EQ(link.receive(10, frame, 1), -1);
    ASSERT_TRUE(link.connecting()) << "a closed line opens again";
    EXPECT_EQ(link.send(0, frame, 5), 5);
}

TEST_F(SerialLine, DestructionClosesAnOpenDevice) {
    int before = openDescriptors();
    {
        COMConnection link;
        link.setExternalParameter(serialRow(1));
        ASSERT_TRUE(link.connecting());
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(SerialLine, WaitForConnectReturnsOnceInputIsWaitingAndReadsNothing) {
    COMConnection link;
    link.setExternalParameter(serialRow(1));
    ASSERT_TRUE(link.standby());
    pty.write("x");
    EXPECT_EQ(link.waitForConnect(), 1);
    unsigned char byte = 0;
    EXPECT_EQ(link.receive(100, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

namespace {

// Real waits on the pseudo-terminal, with bytes put on the line or a failure
// given just before a chosen wait (counted from 1), and every wait recorded.
class HookedLines : public connection::SerialLines {
public:
    HookedLines(const PseudoTerminal& pty, std::map<int, std::string> writes, std::map<int, int> failures)
        : pty_(pty), writes_(std::move(writes)), failures_(std::move(failures)) {
        // Takes effect for links opened earlier too, as the tests connect first and hook
        // afterwards. A second instance takes over from one still alive, and the end of either
        // removes the hook, so the older one sees no more waits.
        connection::setSerialLines(this);
    }
    ~HookedLines() override { connection::setSerialLines(nullptr); }

    int waitReadable(int descriptor, int timeoutMs) override {
        int wait = static_cast<int>(timeouts.size()) + 1;
        timeouts.push_back(timeoutMs);
        if (writes_.count(wait)) writeAndSettle(descriptor, writes_[wait]);
        if (failures_.count(wait)) {
            errno = failures_[wait];
            return -1;
        }
        int ready = SerialLines::waitReadable(descriptor, timeoutMs);
        quiet += ready == 0;
        return ready;
    }

    std::vector<int> timeouts;
    int quiet = 0;

private:
    // Waits until the line holds all of bytes, so one read can take them whole.
    void writeAndSettle(int descriptor, const std::string& bytes) {
        pty_.write(bytes);
        // Bytes written to the master can reach the line a little later. Without this the wait
        // could find ab of abcd, and the number of waits a case expects would not hold.
        testing_support::eventually([&] {
            int waiting = 0;
            return ioctl(descriptor, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(bytes.size());
        });
    }

    const PseudoTerminal& pty_;
    std::map<int, std::string> writes_;
    std::map<int, int> failures_;
};

}  // namespace

TEST_F(SerialLine, ReceiveEndsAtTheSecondQuietWaitKeepingWhatCame) {
    // Quiet waits add up over the whole call and need not follow one another: in "quiet, a byte,
    // quiet again" wait 1 runs out, wait 2 brings q, wait 3 runs out, and this second quiet one
    // ends the call with -2 and q in the buffer. In "4 of 10" wait 1 brings abcd and waits 2 and 3
    // run out. A result of -1 or -2 therefore does not mean an empty buffer.
    struct Case {
        const char* what;
        int timeout;
        int length;
        std::map<int, std::string> writes;
        std::map<int, int> failures;
        int result;
        std::string buffer;
        int waits;
        int quiet;
    } cases[] = {
        {"all came, in one read", 20, 4, {{1, "abcd"}}, {}, 4, "abcd", 1, 0},
        {"4 of 10, then silence", 20, 10, {{1, "abcd"}}, {}, -2, "abcd", 3, 2},
        {"1 byte during the second wait", 20, 1, {{2, "z"}}, {}, 1, "z", 2, 1},
        {"quiet, a byte, quiet again", 20, 3, {{2, "q"}}, {}, -2, "q", 3, 2},
        {"nothing at all", 20, 1, {}, {}, -2, "", 2, 2},
        {"a wait of 0 ms is a wait of 1 ms", 0, 1, {}, {}, -2, "", 2, 2},
        {"a negative wait is a wait of 1 ms", -5, 1, {}, {}, -2, "", 2, 2},
        {"an interrupted wait is resumed uncounted", 20, 2, {{2, "ab"}}, {{1, EINTR}}, 2, "ab", 2, 0},
        {"a failed wait ends the call", 20, 2, {{1, "a"}}, {{2, EBADF}}, -1, "a", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COMConnection link;
        link.setExternalParameter(serialRow(1));
        ASSERT_TRUE(link.connecting());
        // Installed after connecting(), so that the numbering starts with the first wait of
        // receive().
        HookedLines lines(pty, c.writes, c.failures);
        // Zeroed and longer than what a case delivers, so the text built from it ends where the
        // received bytes end.
        unsigned char buffer[16] = {};
        EXPECT_EQ(link.receive(c.timeout, buffer, c.length), c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), c.buffer);
        EXPECT_EQ(lines.timeouts.size(), static_cast<size_t>(c.waits));
        EXPECT_EQ(lines.quiet, c.quiet);
        // Every wait gets the full time and not what is left of it, so a silent line holds the
        // caller for about twice the timeout.
        for (int asked : lines.timeouts) EXPECT_EQ(asked, std::max(c.timeout, 1));
    }
}

TEST_F(SerialLine, ReceiveFailsWhenTheLineHangsUp) {
    COMConnection link;
    link.setExternalParameter(serialRow(1));
    ASSERT_TRUE(link.connecting());
    // A hang-up is an error and not silence: the answer is -1, where a quiet line would give -2.
    pty.closeMaster();
    unsigned char byte = 0;
    EXPECT_EQ(link.receive(1000, &byte, 1), -1);
}

TEST_F(SerialLine, BytesReadAheadServeTheNextCallsWithoutWaiting) {
    COMConnection link;
    link.setExternalParameter(serialRow(1));
    ASSERT_TRUE(link.connecting());
    // All six bytes come at wait 1. The first call hands out ab and keeps cdef, which the second
    // call returns without a further wait.
    HookedLines lines(pty, {{1, "abcdef"}}, {});
    unsigned char buffer[8] = {};
    ASSERT_EQ(link.receive(20, buffer, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "ab");
    ASSERT_EQ(link.receive(20, buffer, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "cdef");
    EXPECT_EQ(lines.timeouts.size(), 1u) << "the second call is served from what the first read took";
    // Input waiting is reported without a wait, and nothing is consumed.
    HookedLines more(pty, {{1, "gh"}}, {});
    // Takes g and leaves h read ahead, so the line itself is empty when waitForConnect() is asked;
    // looking at the descriptor alone would miss h.
    ASSERT_EQ(link.receive(20, buffer, 1), 1);
    EXPECT_EQ(link.waitForConnect(), 1);
    ASSERT_EQ(link.receive(20, buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'h');
}

TEST_F(SerialLine, InputReadAheadIsDiscardedWhereverTheLineIsFlushedOrReopened) {
    struct Case {
        const char* what;
        std::function<void(COMConnection&)> discard;
    } cases[] = {
        {"line set up again", [](COMConnection& link) { link.configure(); }},
        {"rate changed", [](COMConnection& link) { link.configure(9600); }},
        {"reconnected", [](COMConnection& link) { link.disconnect(), link.connecting(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COMConnection link;
        link.setExternalParameter(serialRow(1));
        ASSERT_TRUE(link.connecting());
        {
            HookedLines lines(pty, {{1, "stale"}}, {});
            unsigned char first = 0;
            // One byte is taken, which leaves tale read ahead inside the link.
            ASSERT_EQ(link.receive(20, &first, 1), 1);
        }
        c.discard(link);
        unsigned char buffer[8] = {};
        // Two quiet waits and an empty buffer show that tale is gone. Bytes left over from an
        // earlier exchange would otherwise be taken for the reply to the next request.
        EXPECT_EQ(link.receive(20, buffer, 4), -2);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "");
    }
}

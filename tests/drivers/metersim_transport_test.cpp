#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "comconnection.h"
#include "helpers/sl_session.h"
#include "loopback.h"
#include "meterengine.h"
#include "meters.h"
#include "meterserver.h"
#include "netconnection.h"
#include "temp_root.h"

namespace {

using metersim::MeterEngine;
using metersim::MeterServer;
using protocol::Bytes;
using testing_support::associate;
using testing_support::get;
using testing_support::LinkDriver;

const std::string kMeterSim = KESTROVA_BINARY_DIR "/bin/meter-sim";
const std::string kMeterPassword = "12345678";

Ports tcpRow(int port) {
    Ports row;
    std::strncpy(row.ipadres, "127.0.0.1", sizeof row.ipadres - 1);
    row.ipport = port;
    return row;
}

// A serial port row for the board's first port, which the test root links
// to the meter's pseudo-terminal.
Ports serialRow() {
    Ports row;
    row.rsport = 1;
    row.rsspeed = 9600;
    return row;
}

Bytes counterArray(unsigned n) {
    std::vector<Bytes> items;
    for (unsigned i = 1; i <= n; ++i) items.push_back(metersim::encode::u32(i));
    return metersim::encode::array(items);
}

metersim::MeterDescription meterWithRegister(const Bytes& data) {
    metersim::MeterDescription meter = metersim::plainMeter();
    meter.set(3, "1.1.1.8.0.255", 2, data);
    return meter;
}

TEST(MeterOverTcp, SessionWithSegmentsAndALostSegmentOverLoopback) {
    Bytes data = counterArray(60);
    MeterEngine engine(meterWithRegister(data));
    auto server = MeterServer::tcp(engine);
    connection::NETConnection line;
    line.setExternalParameter(tcpRow(server->port()));
    ASSERT_TRUE(line.connecting());
    LinkDriver driver(&line);
    ASSERT_TRUE(associate(driver, kMeterPassword));
    EXPECT_EQ(data, get(driver, 3, "1.1.1.8.0.255", 2));

    engine.injectFault(metersim::Fault::Silence, engine.framesSent() + 1);
    EXPECT_EQ(data, get(driver, 3, "1.1.1.8.0.255", 2));
    EXPECT_EQ(1, driver.log.count("Read timeout. Repeat."));
    line.disconnect();

    // The next client is served once the first has left.
    connection::NETConnection again;
    again.setExternalParameter(tcpRow(server->port()));
    ASSERT_TRUE(again.connecting());
    LinkDriver second(&again);
    EXPECT_TRUE(associate(second, kMeterPassword));
}

TEST(MeterOverPty, SessionOverThePseudoTerminal) {
    Bytes data = counterArray(60);
    MeterEngine engine(meterWithRegister(data));
    auto server = MeterServer::pty(engine);
    ASSERT_EQ(0u, server->device().rfind("/dev/pts/", 0));
    testing_support::TempRoot root;
    server->linkAs("/dev/ttyM0");
    connection::COMConnection line;
    line.setExternalParameter(serialRow());
    ASSERT_TRUE(line.connecting());
    LinkDriver driver(&line);
    ASSERT_TRUE(associate(driver, kMeterPassword));
    EXPECT_EQ(data, get(driver, 3, "1.1.1.8.0.255", 2));

    engine.injectFault(metersim::Fault::CorruptFcs, engine.framesSent());
    EXPECT_TRUE(get(driver, 3, "1.1.1.8.0.255", 2).empty());
    EXPECT_TRUE(driver.log.has("Error reading data: CRC error!", tools::MSG_ERROR));
}

// meter-sim started as a program, its one line of standard output read.
class MeterProcess {
public:
    explicit MeterProcess(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv{const_cast<char*>(kMeterSim.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kMeterSim.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (testing_support::readable(out[0]) && ::read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
        ::close(out[0]);
    }
    ~MeterProcess() { stop(); }
    const std::string& line() const { return line_; }
    // SIGTERM, then the exit status (-1 when it did not exit normally).
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int pid_ = -1;
    std::string line_;
};

TEST(MeterProgram, ServesOnAFreeTcpPortUntilTerminated) {
    MeterProcess meter({"--meter", "plain", "--tcp", "0", "--fault", "silence@2"});
    ASSERT_EQ(0u, meter.line().rfind("tcp 127.0.0.1:", 0)) << meter.line();
    int port = std::stoi(meter.line().substr(14));
    connection::NETConnection line;
    line.setExternalParameter(tcpRow(port));
    ASSERT_TRUE(line.connecting());
    LinkDriver driver(&line);
    // Frame 2 is the meter's RR after the association answer: the client asks again.
    ASSERT_TRUE(associate(driver, kMeterPassword));
    EXPECT_EQ(1, driver.log.count("Read timeout. Repeat."));
    EXPECT_EQ(metersim::encode::octets({'1', '0', '0', '0', '0', '0', '0', '1'}), get(driver, 1, "0.0.96.1.0.255", 2));
    EXPECT_EQ(0, meter.stop());
}

TEST(MeterProgram, ServesAPseudoTerminalUnderAStableName) {
    testing_support::TempRoot root;
    std::string link = root.path() + "/dev/ttyM0";
    MeterProcess meter({"--pty", "--link", "/dev/ttyM0", "--address", "5"});
    ASSERT_EQ(0u, meter.line().rfind("pty /dev/pts/", 0)) << meter.line();
    connection::COMConnection line;
    line.setExternalParameter(serialRow());
    ASSERT_TRUE(line.connecting());
    LinkDriver driver(&line);
    driver.link.setAddress({0x11, 5, 0x03});
    EXPECT_TRUE(associate(driver, kMeterPassword));
    EXPECT_EQ(0, meter.stop());
    EXPECT_NE(0, ::access(link.c_str(), F_OK));
}

TEST(MeterProgram, RefusesBadArguments) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--tcp", "0", "--pty"},
                                          std::vector<std::string>{"--tcp", "x"},
                                          std::vector<std::string>{"--pty", "--fault", "melt@1"},
                                          std::vector<std::string>{"--pty", "--meter", "nonesuch"}}) {
        MeterProcess meter(args);
        EXPECT_EQ(2, meter.wait()) << args[0] << " " << args[1];
    }
}

}  // namespace

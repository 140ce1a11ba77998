#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clock/clock.h"
#include "modemconnection.h"
#include "peer_paced_clock.h"
#include "scriptedlines.h"
#include "scriptedmodem.h"
#include "child_process.h"
#include "temp_root.h"
#include "waiting.h"

using connection::ModemConnection;
using testing_support::PeerPacedClock;
using testing_support::ScriptedLines;
using testing_support::ScriptedModem;
using testing_support::TempRoot;
using Dial = ScriptedModem::Dial;
using Heard = ScriptedModem::Heard;

namespace {

using testing_support::openDescriptors;

// The connection's own pauses pass at once, each once the modem has taken
// what was sent before it; its waits for input pass at once once the modem
// is quiet and last as long as the modem needs before. The modem's guard
// time runs on the same clock and stays below the connection's second, as a
// real modem's stays below the real one.
constexpr int kGuardMs = 10;

Ports modemRow(const char* dial = "ATD5551234", int rsspeed = 9600) {
    Ports row;
    row.idtypeport = 3;
    row.ismodem = 1;
    row.rsspeed = rsspeed;
    std::strncpy(row.modemstr, dial, sizeof row.modemstr - 1);
    return row;
}

std::vector<std::string> understood(const ScriptedModem& modem) {
    std::vector<std::string> commands;
    for (const auto& heard : modem.heard()) {
        if (heard.understood) commands.push_back(heard.command);
    }
    return commands;
}

long count(const std::vector<long>& values, long value) { return std::count(values.begin(), values.end(), value); }

int heardTimes(const ScriptedModem& modem, const std::string& command) {
    auto heard = modem.heard();
    return static_cast<int>(
        std::count_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.command == command; }));
}

speed_t lineSpeed(const ScriptedModem& modem) {
    termios line = modem.settings();
    return cfgetospeed(&line);
}

// A modem already set up (echo off, verbose, any rate) behind /dev/ttyS1.
class Modem : public ::testing::Test {
protected:
    void SetUp() override {
        use(modem);
        clock.passSilencesWhen([this] { return inUse->quiet(); });
        clock.pauseAfter([this] { return inUse->caughtUp(); });
    }

    void use(ScriptedModem& which) {
        which.setEcho(false);
        which.linkAs("/dev/ttyS1");
        lines.followCarrierOf(&which);
        inUse = &which;
    }

    TempRoot root;
    PeerPacedClock clock;
    ScriptedLines lines;
    ScriptedModem modem{kGuardMs};
    ScriptedModem* inUse = &modem;
    ModemConnection link;
};

}  // namespace

TEST_F(Modem, DialsThroughOkThenConnectAndCarriesMeterData) {
    modem.queueDials({Dial::OkThenConnect});
    modem.setMeter([](const std::string& request) { return request == "/?!\r\n" ? "/ZMD5\\2ZMD3104\r\n" : ""; });
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.connecting());
    EXPECT_EQ(link.getConnectionStatus(), 1);
    EXPECT_EQ(link.getLastError(), "CONNECT 9600");
    EXPECT_EQ(understood(modem), (std::vector<std::string>{"AT", "ATZ", "ATE0V1", "ATD5551234"}));
    EXPECT_EQ(clock.sleeps().back(), 2000) << "the caller gets the line 2 s after CONNECT";

    unsigned char request[] = {'/', '?', '!', '\r', '\n'};
    ASSERT_EQ(link.send(0, request, 5), 5);
    unsigned char reply[16] = {};
    ASSERT_EQ(link.receive(1000, reply, 16), 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 16), "/ZMD5\\2ZMD3104\r\n");
    EXPECT_TRUE(link.connecting()) << "a standing call is kept";
    EXPECT_EQ(heardTimes(modem, "ATD5551234"), 1);
}

TEST_F(Modem, EchoingModemIsQuietenedStoredAndThenRateSearched) {
    modem.setEcho(true);
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.simpleConnecting());
    // Replies left over from the echo run ahead of the commands, so the last
    // one may still be on its way.
    ASSERT_TRUE(modem.waitHeard("AT&W", 2, 2000));
    EXPECT_EQ(understood(modem), (std::vector<std::string>{"AT", "ATE0V1", "AT&W", "AT", "AT+IPR=0", "AT&W"}));
    EXPECT_EQ(modem.heard()[3].rate, 300);
    EXPECT_FALSE(modem.echo());
    EXPECT_EQ(lineSpeed(modem), B300) << "the line stays at the rate that answered";
}

TEST_F(Modem, RateSearchEndsAtTheOneRateTheModemHears) {
    modem.setRate(19200);
    link.setExternalParameter(modemRow("ATD1", 9600));
    ASSERT_TRUE(link.simpleConnecting());
    std::vector<std::pair<int, std::string>> heard;
    for (const auto& h : modem.heard()) {
        heard.emplace_back(h.rate, (h.understood ? "+" : "-") + h.command);
    }
    EXPECT_EQ(heard, (std::vector<std::pair<int, std::string>>{
                         {9600, "-AT"},
                         {300, "-AT"},
                         {1200, "-AT"},
                         {2400, "-AT"},
                         {4800, "-AT"},
                         {9600, "-AT"},
                         {19200, "+AT"},
                         {19200, "+AT+IPR=0"},
                         {19200, "+AT&W"},
                     }));
    EXPECT_EQ(lineSpeed(modem), B19200);
}

TEST_F(Modem, ModemWithoutRateDetectionIsFixedAtTheRowRateAndFollowed) {
    modem.setRate(19200);
    modem.setAutobaud(false);
    link.setExternalParameter(modemRow("ATD1", 9600));
    ASSERT_TRUE(link.simpleConnecting());
    auto heard = modem.heard();
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[heard.size() - 3].command, "AT+IPR=0");
    EXPECT_EQ(heard[heard.size() - 2].command, "AT+IPR=9600");
    EXPECT_EQ(heard.back().command, "AT&W");
    EXPECT_EQ(heard.back().rate, 9600);
    EXPECT_TRUE(heard.back().understood);
    EXPECT_EQ(modem.rate(), 9600);
    EXPECT_EQ(lineSpeed(modem), B9600);

    // Line and modem agree, so the next command is heard.
    link.sendStr(0, "AT");
    EXPECT_EQ(link.receiveStr(1000), "OK");
    EXPECT_TRUE(link.connecting());
}

TEST_F(Modem, NumericModemCountsZeroAsOkAndOneAsConnect) {
    modem.setVerbose(false);
    modem.setReply("ATE0V1", {"0"});  // a modem that stays numeric
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.connecting());
    // One digit may be what is left of the echo of the dial string, which holds a 1.
    EXPECT_EQ(link.getLastError(), "*");
    EXPECT_EQ(link.getConnectionStatus(), 1);
}

TEST_F(Modem, BusyLineGivesUpAfterFourDialsTwentySecondsApart) {
    modem.queueDials({Dial::Busy, Dial::Busy, Dial::Busy, Dial::Busy});
    link.setExternalParameter(modemRow());
    EXPECT_FALSE(link.connecting());
    EXPECT_EQ(link.getLastError(), "Can't connect ... BUSY");
    EXPECT_EQ(link.getConnectionStatus(), 4);
    EXPECT_EQ(heardTimes(modem, "ATD5551234"), 4);
    EXPECT_EQ(count(clock.sleeps(), 20000), 3);
}

// Each calls for its own remedy (try later, check the far end, check the
// line), so the error names the modem's last answer.
TEST_F(Modem, FailedDialsNameTheModemsLastAnswer) {
    struct Case {
        std::vector<Dial> dials;
        const char* error;
    } cases[] = {
        {{Dial::NoCarrier, Dial::NoCarrier, Dial::NoCarrier, Dial::NoCarrier}, "Can't connect ... NO CARRIER"},
        {{Dial::NoDialtone, Dial::NoDialtone, Dial::NoDialtone, Dial::NoDialtone}, "Can't connect ... NO DIALTONE"},
        {{Dial::NoDialtone, Dial::Silence, Dial::NoCarrier, Dial::Busy}, "Can't connect ... BUSY"},
        {{Dial::Busy, Dial::Busy, Dial::Busy, Dial::Silence}, "Can't connect ... (not answer)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScriptedModem refusing(kGuardMs);
        use(refusing);
        for (Dial dial : c.dials) refusing.queueDials({dial});
        ModemConnection dialler;
        dialler.setExternalParameter(modemRow());
        EXPECT_FALSE(dialler.connecting());
        EXPECT_EQ(dialler.getLastError(), c.error);
        EXPECT_EQ(heardTimes(refusing, "ATD5551234"), 4);
    }
}

// A converter (or a modem that keeps its echo) sends the dial string back,
// whole, cut short, cut across lines, behind other bytes or as a piece of it
// among them: neither what the connection prints nor the error it leaves
// names the number. Any byte of the dial string may be what is left of its
// echo, so the modem's bytes that repeat one are hidden too, but for the
// result word a line begins with, which the modem composes after the echo.
TEST_F(Modem, EchoOfTheDialStringIsHiddenInThePrintedLinesAndTheError) {
    const std::string dial = "ATD84973160";
    struct Case {
        std::vector<std::string> reply;
        const char* error;
    } cases[] = {
        {{"ATD84973160"}, "Can't connect ... ***********"},
        {{"ATD84973160NO CARRIER"}, "Can't connect ... ***********NO C*RRIER"},
        {{"RING ATD84973160"}, "Can't connect ... RING ***********"},
        {{"4973160"}, "Can't connect ... *******"},
        {{"ATD849", "73160"}, "Can't connect ... *****"},
        {{"RING 316 RING"}, "Can't connect ... RING *** RING"},
        {{"BUSY! 9731"}, "Can't connect ... BUSY! ****"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScriptedModem echoing(kGuardMs);
        use(echoing);
        echoing.setReply(dial, c.reply);
        ModemConnection dialler;
        dialler.setExternalParameter(modemRow(dial.c_str()));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dialler.connecting());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(dialler.getLastError(), c.error);
        EXPECT_TRUE(echoing.waitHeard(dial, 4, 2000)) << "the modem was dialled four times";
        for (std::size_t at = 0; at + 4 <= dial.size(); ++at) {
            EXPECT_EQ(printed.find(dial.substr(at, 4)), std::string::npos) << printed;
        }
    }
}

TEST_F(Modem, UnansweredAndRefusedDialsAreTriedAgain) {
    modem.queueDials({Dial::NoCarrier, Dial::Silence, Dial::Busy, Dial::Connect});
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.connecting());
    EXPECT_EQ(link.getLastError(), "CONNECT 9600");
    EXPECT_EQ(heardTimes(modem, "ATD5551234"), 4);
    EXPECT_EQ(count(clock.sleeps(), 20000), 3);
}

TEST_F(Modem, RefusedResetOrEchoOffEndsWithTheReplyInTheError) {
    struct Case {
        const char* command;
        std::vector<std::string> reply;
        const char* error;
        int sent;
    } cases[] = {
        {"ATZ", {"ERROR"}, "ATZ - ERROR ERROR", 2},
        {"ATZ", {}, "ATZ - ERROR (not answer)", 1},
        {"ATZ", {"NO DIALTONE"}, "ATZ - ERROR NO DIALTONE", 1},
        {"ATE0V1", {"ERROR"}, "ATE0V1 - ERROR ERROR", 2},
        {"ATE0V1", {}, "ATE0V1 - ERROR ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScriptedModem refusing(kGuardMs);
        use(refusing);
        refusing.setReply(c.command, c.reply);
        ModemConnection dialler;
        dialler.setExternalParameter(modemRow());
        EXPECT_FALSE(dialler.connecting());
        EXPECT_EQ(dialler.getLastError(), c.error);
        EXPECT_EQ(heardTimes(refusing, c.command), c.sent);
        EXPECT_EQ(heardTimes(refusing, "ATD5551234"), 0);
    }
}

TEST_F(Modem, HangUpSendsEscapeHangUpAndProbeThenCloses) {
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.connecting());
    size_t mark = modem.received().size();
    EXPECT_TRUE(link.disconnect());
    ASSERT_TRUE(modem.waitHeard("AT", 2, 2000));
    EXPECT_EQ(modem.received().substr(mark), "+++ATH0\rAT\r");
    EXPECT_FALSE(modem.carrier());
    EXPECT_EQ(link.getConnectionStatus(), 4);
    EXPECT_EQ(link.getLastError(), "ModemConnection::disconnect()");
    unsigned char byte = 0;
    EXPECT_EQ(link.send(0, &byte, 1), -1);
}

TEST_F(Modem, DropHangsUpAndKeepsTheLineOpen) {
    modem.setReply("ATI", {"SCRIPTED"});
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.connecting());
    size_t mark = modem.received().size();
    link.drop();
    EXPECT_EQ(link.getConnectionStatus(), 4);
    ASSERT_TRUE(modem.waitHeard("ATH0", 1, 2000));
    EXPECT_FALSE(modem.carrier());
    EXPECT_EQ(modem.received().substr(mark), "+++ATH0\r");

    link.sendStr(0, "ATI");
    std::string reply = link.receiveStr(1000);
    if (reply == "OK") reply = link.receiveStr(1000);  // the hang-up's own reply, still unread
    EXPECT_EQ(reply, "SCRIPTED");
}

// After an escape the caller's command is on its way: the modem is not
// quiet until it has read it, however long its bytes sit in the kernel's
// buffers, so a wait for the command's answer is never passed as a silence.
TEST_F(Modem, AnEscapedModemIsQuietOnlyOnceItHasReadTheCommandThatFollows) {
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.connecting());
    unsigned char escape[] = {'+', '+', '+'};
    ASSERT_EQ(link.send(0, escape, 3), 3);
    tools::sleepSeconds(1);
    ASSERT_EQ(link.receiveStr(1000), "OK");
    EXPECT_FALSE(modem.quiet());

    link.sendStr(0, "ATH0");
    EXPECT_EQ(link.receiveStr(1000), "OK");
    EXPECT_TRUE(testing_support::eventually([this] { return modem.quiet(); }));
    EXPECT_FALSE(modem.carrier());
}

TEST_F(Modem, CarrierLossIsSeenWhereTheLineCanTellAndTheNextCallReopens) {
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.connecting());
    lines.followCarrierOf(nullptr);  // carrier detect fails, as on a pseudo-terminal
    modem.dropCarrier();
    EXPECT_EQ(link.getConnectionStatus(), 1) << "a line that cannot tell keeps its status";
    lines.followCarrierOf(&modem);
    EXPECT_EQ(link.getConnectionStatus(), 4);

    int descriptors = openDescriptors();
    ASSERT_TRUE(link.connecting());
    EXPECT_EQ(openDescriptors(), descriptors) << "the old descriptor is closed before the new opening";
    EXPECT_EQ(heardTimes(modem, "ATD5551234"), 2);
}

TEST_F(Modem, StandbySendsExactlyTheAnswerSetUp) {
    link.setExternalParameter(modemRow());
    EXPECT_TRUE(link.standby());
    ASSERT_TRUE(modem.waitHeard("ATS0=1", 1, 2000));
    EXPECT_EQ(modem.received(), "AT\rAT\rATS0=1\r");
    EXPECT_EQ(count(clock.sleeps(), 1000), 1) << "the answer command waits 1 s";
}

TEST_F(Modem, IncomingCallIsAnsweredAfterTheRing) {
    struct Case {
        bool verbose;
        // A numeric modem never says "OK" to the set-up, which then hangs up
        // and leaves the line closed, so the wait sets the modem up twice.
        int setUps;
    } cases[] = {{true, 1}, {false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verbose ? "verbose" : "numeric");
        ScriptedModem answering(kGuardMs);
        use(answering);
        answering.setVerbose(c.verbose);
        ModemConnection server;
        server.setExternalParameter(modemRow());
        // The ring comes once the connection, set up and with its input cleared, waits.
        lines.atNextEndlessWait([&answering] { answering.ring(); });
        auto answer = std::async(std::launch::async, [&server] { return server.waitForConnect(); });
        if (answer.wait_for(std::chrono::seconds(testing_support::kGuardSeconds)) != std::future_status::ready) {
            answering.sendRaw("\r\n");  // let the waiting call end before failing
            FAIL() << "the call was not taken";
        }
        EXPECT_EQ(answer.get(), 1);
        EXPECT_EQ(heardTimes(answering, "ATS0=1"), c.setUps);
        EXPECT_TRUE(answering.carrier());
        EXPECT_EQ(server.getConnectionStatus(), 1);
    }
}

TEST_F(Modem, WaitingForACallWithoutADeviceFails) {
    Ports row = modemRow();
    row.ismodem = 0;
    row.rsport = 3;  // /dev/ttyM2, not there
    link.setExternalParameter(row);
    EXPECT_EQ(link.waitForConnect(), -1);
    EXPECT_FALSE(link.connecting());
    EXPECT_EQ(link.getLastError(), "error connect to com port (Can't open /dev/ttyM2: No such file or directory)");
    size_t pauses = clock.sleeps().size();
    EXPECT_TRUE(link.disconnect());
    EXPECT_EQ(clock.sleeps().size(), pauses) << "no line, so no hang-up dialogue";
}

TEST_F(Modem, FileLeftAtTheDevicePathGetsNoCommand) {
    root.makeDir("/dev");
    const std::string file = root.path() + "/dev/ttyM1";
    testing_support::writeFile(file, "");
    Ports row = modemRow();
    row.ismodem = 0;
    row.rsport = 2;
    link.setExternalParameter(row);
    EXPECT_FALSE(link.connecting());
    EXPECT_EQ(link.getLastError(),
              "error connect to com port (/dev/ttyM1 is not a serial line: Inappropriate ioctl for device)");
    EXPECT_FALSE(link.simpleConnecting());
    EXPECT_EQ(testing_support::readFile(file), "");
}

TEST_F(Modem, DialStringMustBeOneLine) {
    for (const char* dial : {"ATD1\rATH", "ATD1\nAT&F", "\r"}) {
        ModemConnection dialler;
        dialler.setExternalParameter(modemRow(dial));
        EXPECT_FALSE(dialler.connecting());
        EXPECT_EQ(dialler.getLastError(), "ModemConnection dial string is not one line");
    }
    EXPECT_EQ(modem.received(), "") << "nothing reaches the modem";

    // The row's field ends at its first NUL; what lies behind it is never sent.
    Ports row = modemRow("ATD123");
    std::memcpy(row.modemstr + 7, "\rAT&F", 5);
    link.setExternalParameter(row);
    ASSERT_TRUE(link.connecting());
    EXPECT_EQ(understood(modem).back(), "ATD123");
    EXPECT_EQ(heardTimes(modem, "AT&F"), 0);
}

TEST_F(Modem, CommandPauseIsTheWriteTimeoutFrom200On) {
    struct Case {
        int writetm;
        long pause;
    } cases[] = {{0, 180}, {150, 180}, {199, 180}, {200, 200}, {250, 250}};
    for (const auto& c : cases) {
        ModemConnection prober;
        Ports row = modemRow();
        row.writetm = c.writetm;
        prober.setExternalParameter(row);
        size_t before = clock.sleeps().size();
        ASSERT_TRUE(prober.simpleConnecting());
        EXPECT_EQ(clock.sleeps().at(before), c.pause) << "writetm " << c.writetm;
    }
}

TEST_F(Modem, ReceiveStrSkipsEmptyLinesAndNulsAndDropsAHalfLine) {
    link.setExternalParameter(modemRow());
    ASSERT_TRUE(link.simpleConnecting());
    modem.sendRaw(std::string("\r\n\n\r\0+C\0SQ: 17,0\r\n", 19));
    EXPECT_EQ(link.receiveStr(1000), "+CSQ: 17,0");
    modem.sendRaw("CONN");
    EXPECT_EQ(link.receiveStr(1000), "");
    EXPECT_EQ(link.getLastError(), "ModemConnection TimeOUT");
    modem.sendRaw("ECT\r");
    EXPECT_EQ(link.receiveStr(1000), "ECT") << "the half line is gone";
}

TEST_F(Modem, DestructionClosesTheDeviceWithoutHangingUp) {
    int before = openDescriptors();
    size_t mark = 0;
    {
        ModemConnection call;
        call.setExternalParameter(modemRow());
        ASSERT_TRUE(call.connecting());
        mark = modem.received().size();
    }
    EXPECT_EQ(openDescriptors(), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(modem.received().size(), mark);
    EXPECT_TRUE(modem.carrier());
}

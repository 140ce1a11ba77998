// The direct channel between a TCP client and a pseudo-terminal standing in
// for the meter line, driven pass by pass under the test clock.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ConfigLoader.h"
#include "directport.h"
#include "lineecho.h"
#include "loopback.h"
#include "pseudoterminal.h"
#include "relay_fixture.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using Pass = DirectPort::Pass;
using Wait = DirectPort::Wait;
using testing_support::Fd;

const long kStart = 1700000000;

// What arrives on a socket or the meter's line where expected is due: its
// bytes, each waited for within the guard, and what more comes before
// quietMs pass in quiet.
std::string arriving(int fd, const std::string& expected, int quietMs = 300) {
    return testing_support::bytesArriving(fd, expected.size(), quietMs);
}

bool closedByPeer(int fd) {
    char byte;
    return testing_support::readable(fd) && recv(fd, &byte, 1, 0) == 0;
}

// The traffic dumps of a log, in order, from their prefix on.
std::vector<std::string> dumpLines(const std::string& log) {
    std::vector<std::string> dumps;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("[debug]:    ");
        if (at != std::string::npos) dumps.push_back(line.substr(at + 12, line.find_last_not_of('\r') + 1 - at - 12));
    }
    return dumps;
}

// The meter side's dumps from the first'th on, one after the other, as one text.
std::string fromTheMeterSince(const std::string& log, std::size_t first) {
    std::string text;
    const std::vector<std::string> dumps = dumpLines(log);
    for (std::size_t k = first; k < dumps.size(); ++k) {
        if (dumps[k].rfind(">> ", 0) == 0) text += dumps[k].substr(3);
    }
    return text;
}

// Bytes of the values from `lowest` on, `count` of them, stepping through them.
std::string pattern(size_t size, size_t first, size_t step, size_t lowest, size_t count) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(lowest + (first + i * step) % count);
    return bytes;
}

class DirectChannel : public ::testing::Test {
protected:
    DirectChannel() {
        meter.linkAs("/dev/ttyM0");
        fs::create_directories(conDir);
        fs::create_directories(root.file("log"));
        for (const char* plugin : {"link-net.so", "link-com.so"}) {
            fs::copy_file(relay_test::kConnectionPlugins + plugin, conDir + "/" + plugin);
        }
        writeConfig("");
        row.idports = 8;
        row.idtypeport = 5;
        row.rsport = 1;  // /dev/ttyM0
        row.rsspeed = 9600;
        std::strcpy(row.ipadres, "Ethernet");
        row.ipport = testing_support::freePort();
        row.readtm = 1000;
    }

    void writeConfig(const std::string& allowedPeers) {
        testing_support::writeFile(configPath, "pathtologdir:\t" + root.file("log") + "/\npathtocon:\t" + conDir +
                                                   "/\nloglevel:\tdebug\nallowed_peers:\t" + allowedPeers + "\n");
        config.loadConfig();
    }

    // A client from the address, taken in as a session of the channel.
    Wait call(Fd& client, const char* from = "127.0.0.1") {
        if (!channel.listen()) return Wait::Stop;
        client.reset(testing_support::dial(row.ipport, from));
        return channel.waitForCaller();
    }

    std::string logText() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(root.file("log"))) {
            if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
        }
        return text;
    }

    testing_support::TempRoot root;
    testing_support::PseudoTerminal meter;
    const std::string conDir = root.file("con");
    const std::string configPath = root.file("Relaymaster.conf");
    tools::ConfigLoader config{configPath};
    testing_support::FakeClock clock{kStart};
    Ports row;
    DirectPort channel;
};

TEST_F(DirectChannel, BurstCrossesInOneBufferAndTheRestWithTheNextPass) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    Fd client;
    ASSERT_EQ(Wait::Connected, call(client));
    const std::string burst = pattern(1500, 0, 7, 0, 127);

    ASSERT_EQ(1500, send(client.get(), burst.data(), burst.size(), 0));
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    EXPECT_EQ(burst.substr(0, 1024), arriving(meter.master(), burst.substr(0, 1024)));
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    EXPECT_EQ(burst.substr(1024), arriving(meter.master(), burst.substr(1024)));

    // The meter's burst is its own: none of its bytes is one of the caller's.
    const std::string answer = pattern(1500, 5, 11, 128, 127);
    meter.write(answer);
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    EXPECT_EQ(answer.substr(0, 1024), arriving(client.get(), answer.substr(0, 1024)));
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    EXPECT_EQ(answer.substr(1024), arriving(client.get(), answer.substr(1024)));

    const std::string log = logText();
    EXPECT_NE(log.find("[debug]:    << ** ** ** ** "), std::string::npos) << log;
    EXPECT_NE(log.find("[debug]:    >> 85 90 9B A6 "), std::string::npos) << log;
}

// A caller logs in to the meter through the channel (an IEC 62056-21
// password command, a DLMS association request): the debug dump shows how
// many bytes went to the meter, none of them, and the meter's answer whole.
TEST_F(DirectChannel, CallersBytesAreDumpedWithEveryByteHiddenTheMetersAnswerInFull) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    Fd client;
    ASSERT_EQ(Wait::Connected, call(client));
    const std::string secret = "73914265";
    const std::vector<std::string> logins = {std::string("\x01P1\x02(") + secret + ")\x03\x61",
                                             std::string("\x7E\xA0\x44\x03\x21\x10\xAC\x04") + secret};
    for (const std::string& login : logins) {
        ASSERT_EQ(static_cast<ssize_t>(login.size()), send(client.get(), login.data(), login.size(), 0));
        EXPECT_EQ(Pass::GoOn, channel.pumpPass());
        EXPECT_EQ(login, arriving(meter.master(), login));
    }
    meter.write("\x06");
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    EXPECT_EQ("\x06", arriving(client.get(), "\x06"));

    const std::string log = logText();
    const std::vector<std::string> dumps = dumpLines(log);
    std::vector<std::string> expected;
    for (const std::string& login : logins) {
        std::string hidden = "<< ";
        for (std::size_t k = 0; k < login.size(); ++k) hidden += "** ";
        expected.push_back(hidden);
    }
    expected.push_back(">> 06 ");
    EXPECT_EQ(expected, dumps) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// How the meter side's dump shows bytes: hidden, shown, or (the meter's own
// while an echo of the caller's may still come) hidden where they repeat a
// byte the caller sent.
enum class Dumped { Hidden, Shown, ShownWhereNoCallersByte };

// The dump of bytes as the channel writes them.
std::string dumped(const std::string& bytes, Dumped how, const std::string& callers) {
    std::string text;
    for (unsigned char byte : bytes) {
        char shown[4];
        std::snprintf(shown, sizeof shown, "%02X ", byte);
        const bool hidden = how == Dumped::Hidden ||
                            (how == Dumped::ShownWhereNoCallersByte && callers.find(static_cast<char>(byte)) != std::string::npos);
        text += hidden ? "** " : shown;
    }
    return text;
}

// A meter line that echoes (a two-wire RS-485 converter hears itself) sends
// the caller's bytes back before the meter answers: whole or in pieces, its
// first or last bytes lost while the line turns round, stray bytes in front.
// Any byte that repeats one of the caller's may be what is left of that
// echo, so the meter side's dump hides every such byte until the echo can
// come no more (its last bytes came back, or the caller sends again after
// the meter answered), and shows the meter's own bytes, whole once the echo
// is over; the caller gets every byte either way, and no byte of the
// password reaches the log.
TEST_F(DirectChannel, MeterSideBytesThatMayBeTheCallersEchoAreHiddenTheMetersAnswerShown) {
    const std::string secret = "73914265";
    const std::string aarq = std::string("\x7E\xA0\x44\x03\x21\x10\xAC\x04", 8) + secret + "\x7E";
    const std::string iec = std::string("\x01P1\x02(") + secret + ")\x03\x61";
    const std::string answer = "\x02(0042)\x03\x2A";
    // A DLMS meter's own frame: its flag and format are the caller's too.
    const std::string frameAnswer("\x7E\xA0\x1A\x21\x02\x23\x30\x5C\x91\xE6\xE7\x00\x61\x7E", 14);
    const std::size_t inSecret = aarq.find(secret);
    const Dumped echo = Dumped::Hidden, own = Dumped::Shown, ownWhileEchoMayCome = Dumped::ShownWhereNoCallersByte;
    struct Part {
        std::string bytes;
        Dumped how;
    };
    using Read = std::vector<Part>;  // what the meter side brings before one pass
    auto byteByByte = [](const std::string& bytes, Dumped how) {
        std::vector<Read> reads;
        for (char byte : bytes) reads.push_back({{std::string(1, byte), how}});
        return reads;
    };
    auto then = [](std::vector<Read> reads, const std::vector<Read>& more) {
        reads.insert(reads.end(), more.begin(), more.end());
        return reads;
    };
    struct Case {
        const char* what;
        std::vector<std::string> sent;  // by the caller, one pass each
        std::vector<Read> reads;
        // Sent by the caller after the first read, when not empty.
        std::string later{};
    } cases[] = {
        {"the whole echo, the answer in the next read", {aarq}, {{{aarq, echo}}, {{answer, own}}}},
        {"the echo in three pieces", {aarq},
         {{{aarq.substr(0, 5), echo}}, {{aarq.substr(5, 7), echo}}, {{aarq.substr(12), echo}}, {{answer, own}}}},
        {"the echo and the answer in one read", {aarq}, {{{aarq, echo}, {answer, own}}}},
        {"a partial echo and the answer in one read", {aarq},
         {{{aarq.substr(0, 10), echo}, {answer, ownWhileEchoMayCome}}}},
        {"a partial echo in pieces, the answer next", {aarq},
         {{{aarq.substr(0, 4), echo}}, {{aarq.substr(4, 8), echo}}, {{answer, ownWhileEchoMayCome}}}},
        {"an echo whose first two bytes the line lost", {aarq}, {{{aarq.substr(2), echo}, {answer, own}}}},
        {"a password command echoed in two pieces", {iec},
         {{{iec.substr(0, 7), echo}}, {{iec.substr(7), echo}, {"\x06", own}}}},
        {"the caller's bytes in two passes, echoed in one read", {aarq.substr(0, 9), aarq.substr(9)},
         {{{aarq, echo}, {answer, own}}}},
        {"a line that does not echo", {iec}, {{{"\x06", ownWhileEchoMayCome}}, {{answer, ownWhileEchoMayCome}}}},
        {"one stray byte in front of the echo", {aarq}, {{{"\x55", own}, {aarq, echo}, {answer, own}}}},
        {"one stray byte in front of a password command's echo", {iec},
         {{{"\xFF", own}, {iec, echo}}, {{"\x06", own}}}},
        {"an echo whose first twelve bytes the line lost", {aarq},
         {{{aarq.substr(12), echo}, {answer, ownWhileEchoMayCome}}}},
        {"an echo that begins inside the password, behind a stray byte", {aarq},
         {{{"\x00", own}, {aarq.substr(inSecret + 3), echo}}, {{answer, own}}}},
        {"an echo in the middle of the meter's bytes", {iec},
         {{{frameAnswer, ownWhileEchoMayCome}, {iec.substr(2), echo}, {answer, own}}}},
        {"an echo cut in reads of a byte", {aarq}, then(byteByByte(aarq, echo), {{{answer, own}}})},
        {"an echo that begins inside the password, cut after two bytes", {aarq},
         {{{aarq.substr(inSecret + 2, 2), echo}}, {{aarq.substr(inSecret + 4), echo}, {answer, own}}}},
        {"a meter that answers without echo", {aarq}, {{{frameAnswer, ownWhileEchoMayCome}}}},
        {"a meter that answers without echo, cut after its flag and format", {aarq},
         {{{frameAnswer.substr(0, 2), ownWhileEchoMayCome}}, {{frameAnswer.substr(2), ownWhileEchoMayCome}}}},
        {"a meter that answers without echo, a byte a read", {aarq}, byteByByte(frameAnswer, ownWhileEchoMayCome)},
        {"a stray byte before the caller's second part, then the echo of both", {aarq.substr(0, inSecret + 3)},
         {{{"\x55", own}}, {{aarq.substr(inSecret + 1), echo}, {answer, own}}}, aarq.substr(inSecret + 3)},
        {"the next request after an answer, echoed behind a stray byte", {iec},
         {{{iec, echo}, {frameAnswer, own}}, {{"\x55", own}, {aarq, echo}, {answer, own}}}, aarq},
        {"what is left of the echo, four bytes from its middle, then the meter's answer", {iec},
         {{{iec.substr(3, 4), echo}, {"\x06", ownWhileEchoMayCome}}}},
        {"six stray bytes, then an echo that begins inside the password, a read ending in it", {aarq},
         {{{"\x11\x22\x33\x44\x55\x66", ownWhileEchoMayCome}, {aarq.substr(inSecret + 1, 3), echo}},
          {{aarq.substr(inSecret + 4), echo}, {answer, own}}}},
    };
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t dumpsBefore = dumpLines(logText()).size();
        Fd client;
        ASSERT_EQ(Wait::Connected, call(client));
        std::string callers = c.later;
        for (const std::string& bytes : c.sent) {
            callers += bytes;
            ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(client.get(), bytes.data(), bytes.size(), 0));
            EXPECT_EQ(Pass::GoOn, channel.pumpPass());
            EXPECT_EQ(bytes, arriving(meter.master(), bytes, 100));
        }
        std::string expected;
        std::string brought;
        for (const Read& read : c.reads) {
            for (const Part& part : read) {
                meter.write(part.bytes);
                brought += part.bytes;
                expected += dumped(part.bytes, part.how, callers);
            }
            EXPECT_EQ(Pass::GoOn, channel.pumpPass());
            if (&read != &c.reads.front() || c.later.empty()) continue;
            ASSERT_EQ(static_cast<ssize_t>(c.later.size()), send(client.get(), c.later.data(), c.later.size(), 0));
            EXPECT_EQ(Pass::GoOn, channel.pumpPass());
            EXPECT_EQ(c.later, arriving(meter.master(), c.later, 100));
        }
        EXPECT_EQ(brought, arriving(client.get(), brought, 100));
        channel.endSession(Pass::Closed);
        EXPECT_EQ(expected, fromTheMeterSince(logText(), dumpsBefore));
    }
    const std::string log = logText();
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    for (std::size_t at = 0; at + 3 <= secret.size(); ++at) {
        EXPECT_EQ(log.find(dumped(secret.substr(at, 3), Dumped::Shown, "")), std::string::npos)
            << secret.substr(at, 3) << "\n" << log;
    }
}

// Bytes written as hexadecimal pairs, one blank apart.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    std::istringstream pairs(hex);
    for (std::string pair; pairs >> pair;) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    return bytes;
}

// A caller's log-on to an SL7000 over HDLC and the meter's answers, framed
// as the standard frames them (check sequences of RFC 1662): SNRM and UA,
// the association request with the password 73914265 and its answer, a
// request of the clock and its answer.
const std::string kPassword = "73914265";
const std::string kSnrm = fromHex("7E A0 1B 00 22 00 03 03 93 2D 28 81 80 0C 05 01 80 06 01 80 07 01 01 08 01 01 05 13 7E");
const std::string kUa = fromHex(
    "7E A0 23 03 00 22 00 03 73 A0 E4 81 80 14 05 02 00 80 06 02 00 80 07 04 00 00 00 01 08 04 00 00 00 01 CE 6A 7E");
const std::string kAarq = fromHex(
    "7E A0 47 00 22 00 03 03 10 EB 5D E6 E6 00 60 36 A1 09 06 07 60 85 74 05 08 01 01 8A 02 07 80 8B 07 60 85 74 "
    "05 08 02 01 AC 0A 80 08 37 33 39 31 34 32 36 35 BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 7E 1F 04 B0 D4 53 7E");
const std::string kAare = fromHex(
    "7E A0 3A 03 00 22 00 03 30 CF 60 E6 E7 00 61 29 A1 09 06 07 60 85 74 05 08 01 01 A2 03 02 01 00 A3 05 A1 03 "
    "02 01 00 BE 10 04 0E 08 00 06 5F 1F 04 00 00 50 1F 01 F4 00 07 19 0A 7E");
const std::string kGetClock =
    fromHex("7E A0 1C 00 22 00 03 03 32 B6 5B E6 E6 00 C0 01 C1 00 08 00 00 01 00 00 FF 02 00 60 1A 7E");
const std::string kClock = fromHex(
    "7E A0 21 03 00 22 00 03 52 90 E3 E6 E7 00 C4 01 C1 00 09 0C 07 E8 05 0F 03 0A 07 00 00 FF 4C 00 51 5F 7E");

// The longest a network session stays open with nothing passed, and so the
// longest the meter may take to answer a caller.
constexpr long long kSilenceMs = DirectPort::kMaxIdleSeconds * 1000;

// How long after the channel passed a caller's frame to the meter line its
// echo may still come back: behind an answer that came as late as it may.
long long echoBoundMs(const std::string& frame) {
    return kSilenceMs + tools::LineEcho::kEchoLateMs +
           static_cast<long long>(frame.size()) * tools::LineEcho::kSlowestByteMs;
}

// What the meter line brings, and how its dump shows it: for
// ShownWhereNoCallersByte, the caller's bytes whose values it hides.
struct Brought {
    std::string bytes;
    Dumped how;
    std::string callers{};
};

Brought echoOf(const std::string& bytes) { return {bytes, Dumped::Hidden}; }
Brought whole(const std::string& bytes) { return {bytes, Dumped::Shown}; }
Brought hidingRepeatsOf(const std::string& callers, const std::string& bytes) {
    return {bytes, Dumped::ShownWhereNoCallersByte, callers};
}

// What happens in a session: the caller sends bytes (a pass of the pump),
// the meter line brings bytes (a read of them, in parts, before one pass),
// or time passes.
struct SessionStep {
    std::string callerSends;
    std::vector<Brought> lineBrings;
    long waitMs = 0;
};

SessionStep callerSends(const std::string& bytes) { return {bytes, {}, 0}; }
SessionStep lineBrings(std::vector<Brought> parts) { return {"", std::move(parts), 0}; }
SessionStep timePasses(long long ms) { return {"", {}, static_cast<long>(ms)}; }

class DirectChannelSessions : public DirectChannel {
protected:
    // Plays one session: the meter side's dumps show what each step says,
    // the caller gets every byte, and no three bytes of the password in a
    // row reach the log.
    void play(const std::vector<SessionStep>& steps) {
        const std::size_t dumpsBefore = dumpLines(logText()).size();
        Fd client;
        ASSERT_EQ(Wait::Connected, call(client));
        std::string expected, brought;
        for (const SessionStep& step : steps) {
            if (step.waitMs > 0) clock.sleepMs(step.waitMs);
            if (!step.callerSends.empty()) {
                const std::string& bytes = step.callerSends;
                ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(client.get(), bytes.data(), bytes.size(), 0));
                EXPECT_EQ(Pass::GoOn, channel.pumpPass());
                EXPECT_EQ(bytes, arriving(meter.master(), bytes, 100));
            }
            if (step.lineBrings.empty()) continue;
            for (const Brought& part : step.lineBrings) {
                meter.write(part.bytes);
                brought += part.bytes;
                expected += dumped(part.bytes, part.how, part.callers);
            }
            EXPECT_EQ(Pass::GoOn, channel.pumpPass());
        }
        EXPECT_EQ(brought, arriving(client.get(), brought, 100));
        channel.endSession(Pass::Closed);
        EXPECT_EQ(expected, fromTheMeterSince(logText(), dumpsBefore));
        const std::string log = logText();
        for (std::size_t at = 0; at + 3 <= kPassword.size(); ++at) {
            EXPECT_EQ(log.find(dumped(kPassword.substr(at, 3), Dumped::Shown, "")), std::string::npos)
                << kPassword.substr(at, 3) << "\n" << log;
        }
    }
};

// A meter line whose echo is held back on its way (a converter, a network
// hop) or by a slow line brings the caller's association request back after
// the meter's answer, or after the caller's next frame too: with the answer
// at once or 6 s late, however late the echo within the longest the session
// stays open in silence, whole or cut inside the password, every byte of it
// is hidden.
TEST_F(DirectChannelSessions, AnEchoOfTheCallersFrameAfterTheMetersAnswerIsHiddenHoweverLateWithinItsBound) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    const std::size_t inPassword = kAarq.find(kPassword) + 3;
    for (long long answerLate : {0LL, 6000LL}) {
        // Within the bound whatever the channel's pauses before its writes to
        // the meter line, and before the session ends in silence.
        const long long lastLate = std::min(echoBoundMs(kAarq) - answerLate - 300, kSilenceMs - 1000);
        for (long long late : {50LL, 200LL, 1000LL, 2000LL, 6000LL, lastLate}) {
            for (const bool nextFrame : {false, true}) {
                for (const bool cut : {false, true}) {
                    SCOPED_TRACE("the answer " + std::to_string(answerLate) + " ms late, the echo " +
                                 std::to_string(late) + " ms after it" +
                                 (nextFrame ? ", the caller's next frame before it" : "") +
                                 (cut ? ", in two reads cut inside the password" : ""));
                    std::vector<SessionStep> steps{callerSends(kAarq), timePasses(answerLate),
                                                   lineBrings({hidingRepeatsOf(kAarq, kAare)})};
                    if (nextFrame) steps.push_back(callerSends(kGetClock));
                    if (cut) {
                        steps.push_back(timePasses(late - 30));
                        steps.push_back(lineBrings({echoOf(kAarq.substr(0, inPassword))}));
                        steps.push_back(timePasses(30));
                        steps.push_back(lineBrings({echoOf(kAarq.substr(inPassword))}));
                    } else {
                        steps.push_back(timePasses(late));
                        steps.push_back(lineBrings({echoOf(kAarq)}));
                    }
                    play(steps);
                }
            }
        }
    }
}

// A meter line that does not echo (a TCP or GSM link) is never taken for
// one: every answer of the meter has its bytes that repeat the caller's
// hidden until the echo of the caller's frames could come no more, however
// the first answers came, while the caller's own bytes stay hidden; past
// that bound, once a dump was made there (its bytes may have come before),
// the meter's bytes show whole.
TEST_F(DirectChannelSessions, AMeterLineThatDoesNotEchoHasTheMetersBytesRepeatingTheCallersHiddenUntilTheirBound) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    const std::string all = kSnrm + kAarq + kGetClock;
    // On the slowest line the clock request leaves behind the association request.
    const long long lastBound = echoBoundMs(kAarq + kGetClock);
    struct Case {
        const char* what;
        std::vector<SessionStep> steps;
    } cases[] = {
        {"the log-on at the pace of a slow line, the meter's own bytes keeping the session",
         {callerSends(kSnrm), lineBrings({hidingRepeatsOf(kSnrm, kUa)}), timePasses(3000), callerSends(kAarq),
          lineBrings({hidingRepeatsOf(kSnrm + kAarq, kAare)}), callerSends(kGetClock),
          lineBrings({hidingRepeatsOf(all, kClock)}), timePasses(kSilenceMs - 1000),
          lineBrings({hidingRepeatsOf(all, kClock)}), timePasses(lastBound - kSilenceMs + 1001),
          lineBrings({hidingRepeatsOf(all, kClock)}), lineBrings({whole(kClock)})}},
        {"the first answer in two reads",
         {callerSends(kSnrm), lineBrings({hidingRepeatsOf(kSnrm, kUa.substr(0, 5))}),
          lineBrings({hidingRepeatsOf(kSnrm, kUa.substr(5))}), timePasses(3000), callerSends(kAarq),
          lineBrings({hidingRepeatsOf(kSnrm + kAarq, kAare)})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play(c.steps);
    }
}

// A meter line that echoes some frames and not others: a frame that came
// back without one, or whose echo comes late and cut into reads, still has
// every byte of its echo hidden.
TEST_F(DirectChannelSessions, AMeterLineThatEchoesSometimesHasEveryEchoOfTheCallersBytesHidden) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    const std::size_t inPassword = kAarq.find(kPassword) + 5;
    play({callerSends(kSnrm), lineBrings({echoOf(kSnrm), whole(kUa)}), timePasses(echoBoundMs(kSnrm)),
          callerSends(kAarq), lineBrings({hidingRepeatsOf(kAarq, kAare)}), callerSends(kGetClock),
          lineBrings({hidingRepeatsOf(kAarq + kGetClock, kClock)}), timePasses(200),
          lineBrings({echoOf(kAarq.substr(0, inPassword))}),
          lineBrings({echoOf(kAarq.substr(inPassword)), echoOf(kGetClock), whole(kClock)})});
}

TEST_F(DirectChannel, NetworkSessionEndsAfterMoreThanTwentyIdleSecondsThenTheNextCallerIsServed) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    Fd client;
    ASSERT_EQ(Wait::Connected, call(client));
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());  // the idle time begins
    clock.set(kStart + 10);
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    clock.set(kStart + 20);
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    clock.set(kStart + 21);
    Pass ended = channel.pumpPass();
    EXPECT_EQ(Pass::TimedOut, ended);
    channel.endSession(ended);
    EXPECT_TRUE(closedByPeer(client.get()));
    EXPECT_NE(logText().find("[error]:    Таймаут связи. Соединение будет закрыто"), std::string::npos);
    EXPECT_EQ(testing_support::countOf(logText(), "[info]:    The direct channel's session ended after 21 s: nothing "
                                                  "passed either way for 21 s, past its bound of 20 s"),
              1u)
        << logText();

    // A byte clears the idle time; the next caller gets a session of its own.
    Fd next;
    ASSERT_EQ(Wait::Connected, call(next));
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    clock.set(kStart + 40);
    ASSERT_EQ(1, send(next.get(), "x", 1, 0));
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    EXPECT_EQ("x", arriving(meter.master(), "x"));
    clock.set(kStart + 60);
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    clock.set(kStart + 81);
    EXPECT_EQ(Pass::TimedOut, channel.pumpPass());
}

// A network caller that hangs up mid-session ends it at once, said as a
// closed connection, not after the idle time as a time-out; the next caller
// is served.
TEST_F(DirectChannel, ANetworkCallerThatHangsUpEndsTheSessionAtOnceAsClosed) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    Fd client;
    ASSERT_EQ(Wait::Connected, call(client));
    ASSERT_EQ(3, send(client.get(), "/?!", 3, 0));
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    EXPECT_EQ("/?!", arriving(meter.master(), "/?!"));
    client.reset();
    // No time passes on the clock: only the hang-up can end the session.
    Pass pass = Pass::GoOn;
    for (int passes = 0; passes < 1000 && pass == Pass::GoOn; ++passes) pass = channel.pumpPass();
    ASSERT_EQ(Pass::Closed, pass);
    channel.endSession(pass);
    const std::string log = logText();
    EXPECT_NE(log.find("[info]:    Соединение закрыто"), std::string::npos) << log;
    EXPECT_EQ(log.find("Таймаут связи"), std::string::npos) << log;

    Fd next;
    ASSERT_EQ(Wait::Connected, call(next));
    ASSERT_EQ(1, send(next.get(), "x", 1, 0));
    EXPECT_EQ(Pass::GoOn, channel.pumpPass());
    EXPECT_EQ("x", arriving(meter.master(), "x"));
}

TEST_F(DirectChannel, SessionEndsAfterMoreThan1800SecondsEvenWhileBytesFlow) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    Fd client;
    ASSERT_EQ(Wait::Connected, call(client));
    for (long at : {kStart + 15, kStart + 900, kStart + 1800}) {
        clock.set(at);
        ASSERT_EQ(1, send(client.get(), "y", 1, 0));
        EXPECT_EQ(Pass::GoOn, channel.pumpPass()) << at - kStart;
    }
    clock.set(kStart + 1801);
    ASSERT_EQ(1, send(client.get(), "z", 1, 0));
    const Pass ended = channel.pumpPass();
    EXPECT_EQ(Pass::TimedOut, ended);
    channel.endSession(ended);
    EXPECT_EQ(testing_support::countOf(logText(), "[info]:    The direct channel's session ended after 1801 s: its "
                                                  "bound of 1800 s was passed"),
              1u)
        << logText();
}

// Both bounds of a session are time that passed: the box's clock set an hour
// ahead or back during it ends it neither at once nor an hour late.
TEST_F(DirectChannel, SessionBoundsRunOnTheMonotonicClockWhateverTheClockIsSetTo) {
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    const auto passSeconds = [this](long seconds) { clock.set(clock.now() + seconds); };
    for (const long step : {3600L, -3600L}) {
        SCOPED_TRACE("clock set by " + std::to_string(step) + " s");
        Fd idleCaller;
        ASSERT_EQ(Wait::Connected, call(idleCaller));
        EXPECT_EQ(Pass::GoOn, channel.pumpPass());  // the idle time begins
        clock.stepWall(step);
        EXPECT_EQ(Pass::GoOn, channel.pumpPass());
        passSeconds(20);
        EXPECT_EQ(Pass::GoOn, channel.pumpPass());
        passSeconds(1);
        Pass ended = channel.pumpPass();
        EXPECT_EQ(Pass::TimedOut, ended);
        channel.endSession(ended);

        Fd busyCaller;
        ASSERT_EQ(Wait::Connected, call(busyCaller));
        for (long seconds = 0; seconds < 1800; seconds += 15) {
            if (seconds == 900) clock.stepWall(step);
            ASSERT_EQ(1, send(busyCaller.get(), "y", 1, 0));
            EXPECT_EQ(Pass::GoOn, channel.pumpPass()) << seconds;
            passSeconds(15);
        }
        passSeconds(1);
        ASSERT_EQ(1, send(busyCaller.get(), "z", 1, 0));
        ended = channel.pumpPass();
        EXPECT_EQ(Pass::TimedOut, ended);
        channel.endSession(ended);
    }
}

TEST_F(DirectChannel, RefusedPeerIsDisconnectedAndOnlyTheAdmittedOneIsLoggedAsConnected) {
    writeConfig("127.0.0.1");
    ASSERT_TRUE(channel.prepare(&row, &config, "RS"));
    const std::string connected = "[info]:    Успешное подключение";
    Fd stranger;
    EXPECT_EQ(Wait::Again, call(stranger, "127.0.0.2"));
    EXPECT_TRUE(closedByPeer(stranger.get()));
    EXPECT_NE(logText().find("Peer refused, not in allowed_peers: 127.0.0.2"), std::string::npos) << logText();
    EXPECT_EQ(logText().find(connected), std::string::npos) << logText();

    Fd listed;
    EXPECT_EQ(Wait::Connected, call(listed, "127.0.0.1"));
    const std::string log = logText();
    const auto accepted = log.find("Peer accepted: 127.0.0.1");
    ASSERT_NE(accepted, std::string::npos) << log;
    EXPECT_EQ(testing_support::countOf(log, connected), 1u) << log;
    EXPECT_GT(log.find(connected), accepted) << log;
}

TEST_F(DirectChannel, DeviceNameOutsideDevIsRefused) {
    row.ismodem = 0;
    for (const char* device : {"../etc/passwd", "tty/S1", "..", "/dev/ttyS1"}) {
        std::strcpy(row.ipadres, device);
        DirectPort other;
        EXPECT_FALSE(other.prepare(&row, &config, "RS")) << device;
        EXPECT_NE(logText().find(std::string("Недопустимое имя устройства: ") + device), std::string::npos) << device;
    }
}

TEST_F(DirectChannel, MissingMeterPluginEndsTheChannel) {
    ASSERT_TRUE(channel.prepare(&row, &config, "NoSuchType"));
    Fd client;
    EXPECT_EQ(Wait::Stop, call(client));
    EXPECT_TRUE(closedByPeer(client.get()));
    EXPECT_NE(logText().find("[error]:    Ошибка при получении порта вывода"), std::string::npos);
}

}  // namespace

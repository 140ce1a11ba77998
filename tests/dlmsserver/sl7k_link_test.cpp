// The emulated SL7000 on a noisy or slow line and at the ends of an
// association, read by a standard HDLC/DLMS client on loopback: noise before
// a frame, a client too slow to finish a frame, a release request, and what
// the log keeps of the secrets an association carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "emulation_server.h"
#include "floodedlines.h"
#include "sqlite_lock.h"

namespace {

using emulation_test::Bytes;
using emulation_test::EmulationServer;
using emulation_test::HdlcTestClient;
using emulation_test::kHeaderEnd;
using emulation_test::traced;
using emulation_test::hdlc::ServerFrame;

const Bytes kSerial{0, 0, 96, 1, 255, 255};
const Bytes kSerialAnswer{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x0A, 0x06, '1', '2', '3', '4', '5', '6'};

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Line noise a serial line may carry before a frame.
struct Noise {
    const char* what;
    Bytes bytes;
};

std::vector<Noise> noises() {
    Bytes stray(300);
    for (std::size_t i = 0; i < stray.size(); ++i) stray[i] = static_cast<unsigned char>(i * 37 % 251 + 1);
    for (unsigned char& b : stray) {
        if (b == 0x7E) b = 0x7D;
    }
    // A frame longer than any the meter takes: its format byte gives 812 bytes.
    Bytes oversized{0x7E, 0xA3, 0x2C};
    oversized.insert(oversized.end(), 300, 0x33);
    oversized.push_back(0x7E);
    // Flags followed by no frame format, a frame cut short by a flag.
    const Bytes flags{0x7E, 0x00, 0x7E, 0x7E, 0x12, 0x7E, 0xA0, 0x05, 0x7E, 0xA0, 0x0C, 0x01, 0x02, 0x7E};
    // Five bytes between the flags, below the seven of the shortest frame,
    // with a right FCS. Without room for both addresses and the control byte
    // its header check fails too, so the row shows that it is passed over,
    // not which check refuses it.
    Bytes tooShort{0x7E, 0xA0, 0x05, 0x01};
    const Bytes fcs = emulation_test::hdlc::checkSequence(tooShort.data() + 1, tooShort.size() - 1);
    tooShort.insert(tooShort.end(), fcs.begin(), fcs.end());
    tooShort.push_back(0x7E);
    return {{"300 stray bytes", stray},
            {"an oversized frame", oversized},
            {"stray flags", flags},
            {"a frame of five bytes ending on a flag", tooShort},
            {"a frame start whose length never arrives", {0x7E, 0xA0, 0x50}},
            {"two frame starts whose lengths never arrive", {0x7E, 0xA0, 0x50, 0x7E, 0xA8, 0xFF}}};
}

// After each kind of noise the next frame is found and served: the SNRM,
// the AARQ and a GET alike.
TEST_F(EmulationServer, NoiseBeforeAFrameIsPassedOverAndTheFrameIsServed) {
    auto meter = client();
    for (const Noise& noise : noises()) {
        meter->send(join(noise.bytes, meter->snrm()));
        ASSERT_FALSE(meter->readFrame().empty()) << noise.what << " before the SNRM\n" << logText();
        meter->send(join(noise.bytes, meter->aarq("ABCDEFGH")));
        ASSERT_FALSE(meter->readFrame().empty()) << noise.what << " before the AARQ";
        meter->sequence.acceptIFrame();
        meter->send(join(noise.bytes, meter->iframe(HdlcTestClient::getRequest(1, kSerial, 2))));
        Bytes answer = meter->readFrame();
        ASSERT_FALSE(answer.empty()) << noise.what << " before the GET";
        EXPECT_EQ(meter->fromServer(answer[8], kSerialAnswer), answer) << noise.what;
        meter->sequence.acceptIFrame();
        meter->send(meter->disc());
        ASSERT_FALSE(meter->readFrame().empty()) << noise.what;
    }
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("Пропущено байт вне кадра: 300")) << log;
    // Noise is passed over, never taken for a frame (the client's GET in
    // place of the RR after the AARE is the only frame out of place).
    EXPECT_EQ(testing_support::countOf(log, "подтверждения - некорректная структура пакета"),
              testing_support::countOf(log, "некорректная структура пакета"))
        << log;
}

// A copy of a frame damaged on the line: one bit of its HCS or of its FCS.
Bytes damaged(Bytes frame, bool inHeader) {
    frame[inHeader ? 9 : frame.size() - 2] ^= 0x01;
    return frame;
}

bool holds(const Bytes& bytes, const Bytes& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// The discards the lines of a log account for: each line of them (those of
// one fault, when given) one, and those it says were left out before it.
long discardsAccountedFor(const std::string& log, const std::string& fault = "") {
    const std::string leftOut = "; таких строк не записано в журнал: ";
    long discards = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(fault + "в принятом пакете, кадр отброшен") == std::string::npos) continue;
        const std::size_t count = line.find(leftOut);
        discards += 1 + (count == std::string::npos ? 0 : std::stol(line.substr(count + leftOut.size())));
    }
    return discards;
}

// A frame damaged on the line is discarded unanswered and counted in the
// log (a line for each fault as its burst begins, and one with the count
// of the others once the gap of the fold has passed); the right frame a
// client sends after it is served as usual.
TEST_F(EmulationServer, FramesWithAWrongHcsOrFcsAreDiscardedAndCounted) {
    auto meter = client();
    // An SNRM to meter 17 damaged, then one to meter 300: the UA comes from 300.
    const Bytes snrm17 = meter->snrm();
    meter->callMeter(300);
    meter->send(join(damaged(snrm17, false), meter->snrm()));
    Bytes ua = meter->readFrame();
    ASSERT_FALSE(ua.empty()) << logText();
    EXPECT_EQ(meter->serverAddress(), Bytes(ua.begin() + 4, ua.begin() + 8));

    // The right password damaged, then a wrong one sent right: refused.
    const Bytes rejected{0xA2, 0x03, 0x02, 0x01, 0x01};
    for (bool inHeader : {false, true}) {
        if (inHeader) {
            meter->send(meter->snrm());
            ASSERT_FALSE(meter->readFrame().empty());
        }
        const Bytes right = meter->frame(0x10, HdlcTestClient::aarqApdu("abc"));
        meter->send(join(damaged(right, inHeader), meter->frame(0x10, HdlcTestClient::aarqApdu("abX"))));
        Bytes aare = meter->readFrame();
        EXPECT_TRUE(holds(ServerFrame(aare).information(), rejected)) << "damaged in the header: " << inHeader;
        meter->send(meter->disc());
        ASSERT_FALSE(meter->readFrame().empty());
    }

    // A GET damaged, then another one with the same N(S): only that one is served.
    ASSERT_TRUE(meter->associate("abc"));
    const Bytes clockAnswer{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x09, 0x0C};
    for (bool inHeader : {false, true}) {
        const emulation_test::hdlc::Sequence before = meter->sequence;
        meter->send(damaged(meter->iframe(HdlcTestClient::getRequest(1, kSerial, 2)), inHeader));
        meter->sequence = before;
        const std::vector<Bytes> answer = meter->get(HdlcTestClient::getRequest(8, {0, 0, 1, 0, 0, 255}, 2));
        ASSERT_EQ(1u, answer.size());
        EXPECT_EQ(clockAnswer, Bytes(answer[0].begin(), answer[0].begin() + std::min<std::size_t>(9, answer[0].size())))
            << "damaged in the header: " << inHeader;
    }
    // An RR poll damaged, then a DISC: only the DISC is answered.
    meter->send(join(damaged(meter->rr(), false), meter->disc()));
    EXPECT_EQ(0x73, ServerFrame(meter->readFrame()).control());

    clock.sleepMs(tools::FloodedLines::kGap.count() * 1000);
    ASSERT_TRUE(testing_support::eventually([&] { return discardsAccountedFor(logText()) == 6; }, 20)) << logText();
    const std::string log = logText();
    EXPECT_EQ(2, discardsAccountedFor(log, "(HCS) ")) << log;
    EXPECT_EQ(4u, testing_support::countOf(log, "кадр отброшен")) << log;
}

// A client sends damaged frames without pause for half a minute (a GET the
// emulation answers after each second's worth tells that it has read them,
// before the test clock moves on): the log gets a line as the flood begins,
// one with the count of those left out in each gap of the fold, and one as
// it ends, however many came in a second, and its lines account for every
// frame; so does a second flood after the first has ended.
TEST_F(EmulationServer, AFloodOfDamagedFramesIsALineAGapThatCountsTheOthers) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    const Bytes get = HdlcTestClient::getRequest(1, kSerial, 2);
    const long gapSeconds = tools::FloodedLines::kGap.count();
    constexpr long kPerSecond = 200, kSeconds = 30;
    long sent = 0;
    for (int flood = 1; flood <= 2; ++flood) {
        const std::size_t linesBefore = testing_support::countOf(logText(), "кадр отброшен");
        for (long second = 0; second < kSeconds; ++second) {
            const emulation_test::hdlc::Sequence before = meter->sequence;
            const Bytes frame = damaged(meter->iframe(get), false);
            meter->sequence = before;
            Bytes frames;
            for (long k = 0; k < kPerSecond; ++k) frames = join(frames, frame);
            meter->send(frames);
            sent += kPerSecond;
            ASSERT_EQ(std::vector<Bytes>{kSerialAnswer}, meter->get(get)) << logText();
            clock.sleepMs(1000);
        }
        clock.sleepMs(gapSeconds * 1000);
        ASSERT_TRUE(testing_support::eventually([&] { return discardsAccountedFor(logText()) == sent; }, 20))
            << "flood " << flood << ": " << discardsAccountedFor(logText()) << " of " << sent << "\n" << logText();
        const std::size_t lines = testing_support::countOf(logText(), "кадр отброшен") - linesBefore;
        EXPECT_LE(lines, static_cast<std::size_t>(kSeconds / gapSeconds + 2)) << "flood " << flood << "\n" << logText();
        EXPECT_NE(std::string::npos, logText().find("(отброшено кадров: " + std::to_string(sent) + ")")) << logText();
    }
}

// Two frames sent with one flag between them, closing the first and opening
// the second, are both served.
TEST_F(EmulationServer, OneFlagBetweenTwoFramesServesBoth) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    meter->received.clear();
    Bytes poll = meter->rr();
    Bytes get = meter->iframe(HdlcTestClient::getRequest(1, kSerial, 2));
    meter->send(join(poll, Bytes(get.begin() + 1, get.end())));
    EXPECT_EQ(meter->fromServer(0x51), meter->readFrame());
    EXPECT_EQ(meter->fromServer(0x52, kSerialAnswer), meter->readFrame());
}

Bytes firstBytes(const Bytes& frame, std::size_t count) { return Bytes(frame.begin(), frame.begin() + count); }

// A candidate frame that cannot complete (a client that stopped half-way or
// sends a byte at a time, line noise, a false start inside a discarded frame
// that the line then feeds) is given up at its deadline and the hunt goes on
// from the next flag: the client stays, and is served when it repeats after
// any pause, in the handshake, the password test and the association alike.
TEST_F(EmulationServer, ACandidateThatCannotCompleteIsGivenUpAndTheClientServedWhenItRepeats) {
    enum Phase { Handshake, Password, Association };
    using Parts = std::function<std::vector<Bytes>(HdlcTestClient&)>;
    const Bytes get = HdlcTestClient::getRequest(1, kSerial, 2);
    const Bytes holds40 = HdlcTestClient::getRequest(1, {1, 0x7E, 0xA0, 0x40, 0, 255}, 2);
    const Bytes holdsFF = HdlcTestClient::getRequest(1, {1, 0x7E, 0xA8, 0xFF, 0, 255}, 2);
    const Bytes noise{0x7E, 0xA0, 0x50, 0x11, 0x22, 0x33, 0x44};
    // The client's next frame of the phase, its sequence numbers left as they were.
    auto next = [&](HdlcTestClient& c, Phase phase, const Bytes& info) {
        const emulation_test::hdlc::Sequence before = c.sequence;
        Bytes frame = phase == Handshake ? c.snrm() : phase == Password ? c.aarq("ABCDEFGH") : c.iframe(info);
        c.sequence = before;
        return frame;
    };
    struct Case {
        const char* what;
        Phase phase;
        Parts parts;  // each followed by the pause of the same place
        std::vector<long> pausesMs;
        std::size_t givenUp;
    } cases[] = {
        {"the first 10 bytes of a GET, then 5 s", Association,
         [&](HdlcTestClient& c) { return std::vector<Bytes>{firstBytes(next(c, Association, get), 10)}; }, {5000}, 1},
        {"the first 10 bytes of a GET, then 10 s", Association,
         [&](HdlcTestClient& c) { return std::vector<Bytes>{firstBytes(next(c, Association, get), 10)}; }, {10000}, 1},
        {"a damaged GET holding 7E A0 40 and a fill flag, then 6 s", Association,
         [&](HdlcTestClient& c) { return std::vector<Bytes>{join(damaged(next(c, Association, holds40), false), {0x7E})}; },
         {6000}, 1},
        {"a damaged GET holding 7E A0 40 and a noise byte, then 6 s", Association,
         [&](HdlcTestClient& c) { return std::vector<Bytes>{join(damaged(next(c, Association, holds40), false), {0x55})}; },
         {6000}, 1},
        {"line noise 7E A0 50 11 22 33 44, then 10 s", Association,
         [&](HdlcTestClient&) { return std::vector<Bytes>{noise}; }, {10000}, 1},
        {"a GET cut after its head, then 10 s", Association,
         [&](HdlcTestClient& c) { return std::vector<Bytes>{firstBytes(next(c, Association, get), kHeaderEnd)}; },
         {10000}, 1},
        {"two damaged GETs holding 7E A8 FF, then 10 s", Association,
         [&](HdlcTestClient& c) {
             const Bytes frame = damaged(next(c, Association, holdsFF), false);
             return std::vector<Bytes>{join(frame, frame)};
         },
         {10000}, 1},
        {"line noise twice, 5 s after each", Association,
         [&](HdlcTestClient&) { return std::vector<Bytes>{noise, noise}; }, {5000, 5000}, 2},
        {"the first 10 bytes of a GET, then past a whole wait for a request", Association,
         [&](HdlcTestClient& c) { return std::vector<Bytes>{firstBytes(next(c, Association, get), 10)}; }, {65000}, 1},
        {"an SNRM a byte a second", Handshake,
         [&](HdlcTestClient& c) {
             const Bytes snrm = next(c, Handshake, {});
             std::vector<Bytes> bytes;
             for (std::size_t k = 0; k + 1 < snrm.size(); ++k) bytes.push_back({snrm[k]});
             return bytes;
         },
         std::vector<long>(11, 1000), 1},
        {"the first 6 bytes of an SNRM, then 10 s", Handshake,
         [&](HdlcTestClient& c) { return std::vector<Bytes>{firstBytes(next(c, Handshake, {}), 6)}; }, {10000}, 1},
        {"the first 20 bytes of an AARQ, then 6 s", Password,
         [&](HdlcTestClient& c) { return std::vector<Bytes>{firstBytes(next(c, Password, {}), 20)}; }, {6000}, 1},
    };
    const std::string givenUpLine = "Кадр не получен целиком за 4000 мс от начала, поиск кадра продолжается со следующего флага";
    auto givenUp = [&] { return testing_support::countOf(logText(), givenUpLine); };
    // A client of its own for each row, so that one dropped leaves the other rows to run.
    auto serve = [&](const Case& c) {
        auto meter = client();
        if (c.phase != Handshake) {
            meter->send(meter->snrm());
            ASSERT_FALSE(meter->readFrame().empty());
        }
        if (c.phase == Association) {
            meter->send(meter->aarq("ABCDEFGH"));
            ASSERT_FALSE(meter->readFrame().empty());
            meter->sequence.acceptIFrame();
            meter->send(meter->rr());
            ASSERT_FALSE(meter->readFrame().empty());
        }
        const std::size_t answered = meter->received.size();
        const std::size_t givenUpBefore = givenUp();
        const std::vector<Bytes> parts = c.parts(*meter);
        ASSERT_EQ(parts.size(), c.pausesMs.size());
        for (std::size_t k = 0; k < parts.size(); ++k) {
            meter->send(parts[k]);
            ASSERT_FALSE(closedWhileTimePasses(*meter, c.pausesMs[k])) << "after part " << k << "\n" << logText();
        }
        ASSERT_TRUE(testing_support::eventually([&] { return givenUp() == givenUpBefore + c.givenUp; }))
            << logText();
        EXPECT_EQ(answered, meter->received.size()) << "nothing is answered meanwhile";
        if (c.phase == Handshake) {
            meter->send(meter->snrm());
            ASSERT_FALSE(meter->readFrame().empty()) << "the SNRM repeated\n" << logText();
        }
        if (c.phase != Association) {
            meter->send(meter->aarq("ABCDEFGH"));
            ASSERT_FALSE(meter->readFrame().empty()) << "the AARQ repeated\n" << logText();
            meter->sequence.acceptIFrame();
        }
        EXPECT_EQ(std::vector<Bytes>{kSerialAnswer}, meter->get(get)) << logText();
        meter->send(meter->disc());
        EXPECT_FALSE(meter->readFrame().empty());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c);
    }
    EXPECT_EQ(0u, testing_support::countOf(logText(), "соединение с клиентом закрывается")) << logText();
}

// A frame discarded for a wrong HCS or FCS leaves its closing flag behind,
// and a client may send a lone flag of its own; a client that then pauses
// longer than the frame deadline (repeating after its own time-out) is
// served, in the handshake and in an association alike.
TEST_F(EmulationServer, AClientThatRepeatsAfterAPauseBehindALoneFlagIsServed) {
    auto meter = client();
    std::size_t discards = 0;
    auto pauseAfter = [&](const Bytes& sent, bool discarded) {
        meter->send(sent);
        if (discarded) {
            ++discards;
            ASSERT_TRUE(testing_support::eventually(
                [&] { return testing_support::countOf(logText(), "кадр отброшен") == discards; }))
                << logText();
        }
        EXPECT_FALSE(closedWhileTimePasses(*meter, 6000)) << logText();
    };
    // The SNRM damaged in its FCS, the AARQ in its HCS.
    pauseAfter(damaged(meter->snrm(), false), true);
    meter->send(meter->snrm());
    ASSERT_FALSE(meter->readFrame().empty()) << "SNRM\n" << logText();
    emulation_test::hdlc::Sequence before = meter->sequence;
    pauseAfter(damaged(meter->aarq("ABCDEFGH"), true), true);
    meter->sequence = before;
    meter->send(meter->aarq("ABCDEFGH"));
    ASSERT_FALSE(meter->readFrame().empty()) << "AARQ\n" << logText();
    meter->sequence.acceptIFrame();
    meter->send(meter->rr());
    ASSERT_FALSE(meter->readFrame().empty());
    // In the association: a GET damaged either way, and a lone flag.
    for (int gap : {0, 1, 2}) {
        before = meter->sequence;
        const Bytes get = meter->iframe(HdlcTestClient::getRequest(1, kSerial, 2));
        pauseAfter(gap == 2 ? Bytes{0x7E} : damaged(get, gap == 1), gap != 2);
        meter->sequence = before;
        const std::vector<Bytes> answer = meter->get(HdlcTestClient::getRequest(1, kSerial, 2));
        ASSERT_EQ(1u, answer.size()) << "GET after gap " << gap << "\n" << logText();
        EXPECT_EQ(kSerialAnswer, answer[0]);
    }
    EXPECT_EQ(0u, testing_support::countOf(logText(), "Кадр не получен целиком")) << logText();
}

// A frame may hold 7E A0 0A or 7E A8 FF (there is no byte stuffing): when it
// is discarded, those bytes read like the start of a frame of 10 or 255
// bytes. A client that repeats after its own time-out, however long it
// paused, is served all the same: one discarded frame, two in a row, the
// bytes in the middle of a frame and as its last before the FCS. Each case
// begins a gap of the fold after the last, and of two frames in a row one
// is damaged in its FCS, the other in its HCS, so that each discard is a
// line at once: the emulation has read them before the test clock moves on.
TEST_F(EmulationServer, AClientThatRepeatsAfterAPauseIsServedWhateverBytesADiscardedFrameHeld) {
    // GETs whose attribute descriptors carry the bytes.
    const Bytes holdsA0 = HdlcTestClient::getRequest(1, {1, 0x7E, 0xA0, 0x0A, 0, 255}, 2);
    const Bytes holdsA8 = HdlcTestClient::getRequest(1, {1, 0x7E, 0xA8, 0xFF, 0, 255}, 2);
    // The OBIS code's last byte, the attribute and the access selection.
    Bytes lastBytes = HdlcTestClient::getRequest(1, {1, 0, 0, 0, 0, 0x7E}, 0xA0);
    lastBytes.back() = 0x0A;
    struct Case {
        const char* what;
        std::vector<Bytes> discarded;
        Bytes repeat;
    } cases[] = {
        {"7E A0 0A in the middle", {holdsA0}, holdsA0},
        {"7E A8 FF in the middle", {holdsA8}, holdsA8},
        {"7E A0 0A as the last bytes before the FCS", {lastBytes}, lastBytes},
        {"two discarded frames in a row", {holdsA0, holdsA8}, holdsA8},
    };
    for (const Case& c : cases) {
        for (long pauseMs : {4000L, 6000L, 60000L, 600000L}) {
            SCOPED_TRACE(std::string(c.what) + ", then a pause of " + std::to_string(pauseMs) + " ms");
            // A client of its own, so that one dropped leaves the other rows to run.
            auto meter = client();
            ASSERT_TRUE(meter->associate("ABCDEFGH"));
            clock.sleepMs(tools::FloodedLines::kGap.count() * 1000);
            const emulation_test::hdlc::Sequence before = meter->sequence;
            Bytes damagedFrames;
            for (const Bytes& request : c.discarded) {
                meter->sequence = before;
                damagedFrames = join(damagedFrames, damaged(meter->iframe(request), !damagedFrames.empty()));
            }
            const std::size_t lines = testing_support::countOf(logText(), "кадр отброшен");
            meter->send(damagedFrames);
            ASSERT_TRUE(testing_support::eventually(
                [&] { return testing_support::countOf(logText(), "кадр отброшен") == lines + c.discarded.size(); }))
                << logText();
            clock.sleepMs(pauseMs);
            meter->sequence = before;
            const std::vector<Bytes> repeat = meter->get(c.repeat);
            EXPECT_EQ(1u, repeat.size());
            if (repeat.size() != 1) continue;
            EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81}), Bytes(repeat[0].begin(), repeat[0].begin() + 6));
            EXPECT_EQ(std::vector<Bytes>{kSerialAnswer}, meter->get(HdlcTestClient::getRequest(1, kSerial, 2)));
            meter->send(meter->disc());
            EXPECT_FALSE(meter->readFrame().empty());
        }
    }
    EXPECT_EQ(0u, testing_support::countOf(logText(), "Кадр не получен целиком")) << logText();
}

// A release request is answered with a release response (reason normal);
// the client's DISC then ends the link as usual.
TEST_F(EmulationServer, AReleaseRequestIsAnsweredWithAReleaseResponse) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    meter->send(meter->iframe({0xE6, 0xE6, 0x00, 0x62, 0x03, 0x80, 0x01, 0x00}));
    Bytes answer = meter->readFrame();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(meter->fromServer(answer[8], {0xE6, 0xE7, 0x00, 0x63, 0x03, 0x80, 0x01, 0x00}), answer);
    meter->sequence.acceptIFrame();
    meter->send(meter->disc());
    Bytes ua = meter->readFrame();
    ASSERT_FALSE(ua.empty());
    EXPECT_EQ(0x73, ua[8]);
}

// Every form a secret could take in a log line: the text, and its bytes in
// hexadecimal, upper or lower case, with or without blanks.
std::vector<std::string> formsOf(const std::string& secret) {
    std::string spaced, spacedLower, bare, bareLower;
    for (unsigned char c : secret) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", c);
        spaced += std::string(spaced.empty() ? "" : " ") + hex;
        bare += hex;
        std::snprintf(hex, sizeof hex, "%02x", c);
        spacedLower += std::string(spacedLower.empty() ? "" : " ") + hex;
        bareLower += hex;
    }
    return {secret, spaced, spacedLower, bare, bareLower};
}

// A session with the right password, one with a near miss, one whose AARQ
// follows a stray byte and one cut short by the client going away: the log
// holds neither password nor the responding value of the AARE.
TEST_F(EmulationServer, NoPasswordNorTheAareValueReachesTheLogInAnyForm) {
    db.writeConfig("sl7k_aare_value:\tS3cr3tRV\n");
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    EXPECT_EQ(kSerialAnswer.size(), meter->get(HdlcTestClient::getRequest(1, kSerial, 2)).at(0).size());
    meter->send(meter->disc());
    ASSERT_FALSE(meter->readFrame().empty());

    meter->send(meter->snrm());
    ASSERT_FALSE(meter->readFrame().empty());
    meter->send(meter->aarq("ABCDEFGX"));
    ASSERT_FALSE(meter->readFrame().empty());
    meter->send(meter->disc());
    ASSERT_FALSE(meter->readFrame().empty());

    meter->send(meter->snrm());
    ASSERT_FALSE(meter->readFrame().empty());
    meter->send(join({0x00}, meter->aarq("ABCDEFGH")));
    Bytes aare = meter->readFrame();
    ASSERT_FALSE(aare.empty());
    EXPECT_NE(std::string(aare.begin(), aare.end()).find("S3cr3tRV"), std::string::npos);
    meter->sequence.acceptIFrame();
    meter->send(meter->disc());
    ASSERT_FALSE(meter->readFrame().empty());

    // An AARQ that stops inside its authentication value.
    meter->send(meter->snrm());
    ASSERT_FALSE(meter->readFrame().empty());
    Bytes cut = meter->aarq("ABCDEFGH");
    cut.resize(11 + 37);
    meter->send(cut);
    meter->close();
    ASSERT_TRUE(testing_support::eventually(
        [&] { return testing_support::countOf(logText(), "Ошибка при приеме пароля - пакет получен не полностью") == 1; },
        20))
        << logText();

    const std::string log = logText();
    for (const char* secret : {"ABCDEFGH", "ABCDEFGX", "S3cr3tRV", "ABCD", "3cr3"}) {
        for (const std::string& form : formsOf(secret)) {
            EXPECT_EQ(std::string::npos, log.find(form)) << secret << " as " << form << "\n" << log;
        }
    }
    // Each whole AARQ shows its header and nothing more.
    const Bytes aarq = meter->frame(0x10, HdlcTestClient::aarqApdu("ABCDEFGH"));
    EXPECT_EQ(3u, testing_support::countOf(log, "Принято от клиента: " + traced(aarq, kHeaderEnd))) << log;
    EXPECT_EQ(2u, testing_support::countOf(log, "AA 0A 80 08 ** ** ** ** ** ** ** ** BE")) << log;
}

// A line that echoes brings the emulation's own frames back among the
// client's: here what it brings back of the AARE is cut before its opening
// bytes, and the responding value holds a flag and a frame format, so a
// frame seems to open inside it; the client then hangs up and the trace
// shows what the line left of that frame. No byte of the value shows.
TEST_F(EmulationServer, NoByteOfTheAaresValueShowsWhereTheLineBringsItBackCutBeforeItsOpeningBytes) {
    const std::string value = std::string("~\xA0") + "0BDFGIK";
    db.writeConfig("sl7k_aare_value:\t" + value + "\n");
    auto meter = client();
    meter->send(meter->snrm());
    ASSERT_FALSE(meter->readFrame().empty());
    meter->send(meter->aarq("ABCDEFGH"));
    const Bytes aare = meter->readFrame();
    const Bytes valueBytes(value.begin(), value.end());
    const auto echoFrom = std::search(aare.begin(), aare.end(), valueBytes.begin(), valueBytes.end());
    ASSERT_NE(echoFrom, aare.end()) << logText();
    const Bytes echo(echoFrom, aare.end());
    meter->send(echo);
    meter->close();
    ASSERT_TRUE(testing_support::eventually(
        [&] { return testing_support::countOf(logText(), "Ошибка в принятии пакета - пакет получен не полностью") == 1; },
        20))
        << logText();
    const std::string log = logText();
    EXPECT_EQ(1u, testing_support::countOf(log, "Принято от клиента: " + traced(echo, 0) + "\r\n")) << log;
    for (const std::string& form : formsOf("BDFGIK")) EXPECT_EQ(std::string::npos, log.find(form)) << form << "\n" << log;
}

// A client frame's trace as traced(frame, from) gives it, but that a byte
// that repeats one of the AARE's responding value may show hidden: while
// the AARE's echo may still come, it may be what is left of it.
std::regex tracedMayHide(const Bytes& frame, std::size_t from, const std::string& value) {
    std::string pattern = "Принят запрос от клиента: ";
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::string shown = traced({frame[i]}, 1);
        if (i >= from) {
            pattern += "\\*\\* ";
        } else if (value.find(static_cast<char>(frame[i])) != std::string::npos) {
            pattern += "(" + shown + "|\\*\\* )";
        } else {
            pattern += shown;
        }
    }
    return std::regex(pattern);
}

// In an association the trace shows a client frame's information field only
// for a request read as one that carries no secret. A client re-associating
// after a lost AARE (with or without LLC bytes, in one frame or two, after an
// SNRM), and an RLRQ, SET or ACTION carrying the password, leave only their
// headers in the log; a GET still shows whole.
TEST_F(EmulationServer, InAnAssociationOnlyARequestReadAsCarryingNoSecretIsTracedPastItsHeader) {
    const std::string value = "QMZRKTWX";
    db.writeConfig("sl7k_aare_value:\t" + value + "\n");
    const std::string password = "ABCDEFGH";
    const Bytes aarq = HdlcTestClient::aarqApdu(password);
    const Bytes bare(aarq.begin() + 3, aarq.end());
    const std::size_t split = static_cast<std::size_t>(std::search(aarq.begin(), aarq.end(), password.begin(),
                                                                   password.end()) - aarq.begin()) - 2;
    Bytes carried{0x09, 0x08};
    carried.insert(carried.end(), password.begin(), password.end());
    // What a client sends: an I-frame's information field, segmented or
    // not, or (left empty) an SNRM, which the association leaves unanswered.
    struct Step {
        Bytes info;
        bool more = false;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"an AARQ", {{aarq}}},
        {"an AARQ without LLC bytes", {{bare}}},
        {"an AARQ in two segments", {{Bytes(aarq.begin(), aarq.begin() + split), true},
                                      {Bytes(aarq.begin() + split, aarq.end())}}},
        {"an SNRM, then an AARQ without LLC bytes", {{}, {bare}}},
        {"an RLRQ whose user-information carries the password",
         {{join({0xE6, 0xE6, 0x00, 0x62, 0x0F, 0x80, 0x01, 0x00, 0xBE, 0x0A, 0x04}, Bytes(carried.begin() + 1,
                                                                                               carried.end()))}}},
        {"a SET of the LLS secret",
         {{join({0xE6, 0xE6, 0x00, 0xC1, 0x01, 0x81, 0x00, 0x0F, 0, 0, 40, 0, 0, 255, 0x07, 0x00}, carried)}}},
        {"an ACTION carrying the password",
         {{join({0xE6, 0xE6, 0x00, 0xC3, 0x01, 0x81, 0x00, 0x0F, 0, 0, 40, 0, 0, 255, 0x02, 0x01}, carried)}}},
    };
    auto meter = client();
    for (const Case& c : cases) {
        ASSERT_TRUE(meter->associate(password)) << c.what;
        const std::size_t logged = logText().size();
        std::vector<Bytes> sent;
        for (const Step& step : c.steps) {
            sent.push_back(step.info.empty()
                               ? meter->frame(emulation_test::hdlc::kSnrm)
                               : emulation_test::hdlc::frame(meter->serverAddress(), meter->clientAddress(),
                                                             meter->sequence.iframe(), step.info, step.more));
            meter->send(sent.back());
            if (step.info.empty()) continue;
            EXPECT_FALSE(meter->readFrame().empty()) << c.what;
            meter->sequence.acceptIFrame();
        }
        meter->send(meter->disc());
        ASSERT_FALSE(meter->readFrame().empty()) << c.what;
        const std::string log = logText().substr(logged);
        for (const std::string& form : formsOf(password)) {
            EXPECT_EQ(std::string::npos, log.find(form)) << c.what << ": " << form << "\n" << log;
        }
        for (const Bytes& frame : sent) {
            EXPECT_TRUE(std::regex_search(log, tracedMayHide(frame, kHeaderEnd, value))) << c.what << "\n" << log;
        }
    }
    ASSERT_TRUE(meter->associate(password));
    const Bytes get = meter->iframe(HdlcTestClient::getRequest(1, kSerial, 2));
    meter->send(get);
    EXPECT_FALSE(meter->readFrame().empty());
    EXPECT_TRUE(std::regex_search(logText(), tracedMayHide(get, get.size(), value))) << logText();
}

// A meter at lower address 48 called with the upper address 0x39F3: the
// destination bytes read E6 E6 00 61, the opening of an AARE. The password
// of each AARQ to it, right or wrong, stays out of the log all the same,
// whichever client calls (the client address and the HCS follow it).
TEST_F(EmulationServer, APasswordIsMaskedWhenTheFrameHeaderLooksLikeAnAssociationApdu) {
    db.sql("INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, dt_start, dt_end)"
           " VALUES (903, 903, 3, 1, 480048, 48, 'PW48SECR', 0, '');");
    auto meter = client(48, 0x39F3);
    ASSERT_EQ((Bytes{0xE6, 0xE6, 0x00, 0x61}), meter->serverAddress());
    for (unsigned char client : {0x21, 0x33, 0x1D}) {
        // A client of its own gap: the traces of the frames a caller sends
        // before it associates are folded once they are many in a gap.
        clock.sleepMs(tools::FloodedLines::kGap.count() * 1000);
        meter->callAs(client);
        ASSERT_TRUE(meter->associate("PW48SECR")) << logText();
        meter->send(meter->disc());
        ASSERT_FALSE(meter->readFrame().empty());
        meter->send(meter->snrm());
        ASSERT_FALSE(meter->readFrame().empty());
        meter->send(meter->aarq("PW48SECX"));
        ASSERT_FALSE(meter->readFrame().empty());
        meter->send(meter->disc());
        ASSERT_FALSE(meter->readFrame().empty());
        // Both AARQs show their header, the look-alike address included, and nothing more.
        const Bytes aarq = meter->frame(0x10, HdlcTestClient::aarqApdu("PW48SECR"));
        EXPECT_EQ(2u, testing_support::countOf(logText(), "Принято от клиента: " + traced(aarq, kHeaderEnd)))
            << logText();
    }

    const std::string log = logText();
    for (const char* secret : {"PW48SECR", "PW48SECX", "PW48"}) {
        for (const std::string& form : formsOf(secret)) {
            EXPECT_EQ(std::string::npos, log.find(form)) << secret << " as " << form << "\n" << log;
        }
    }
}

// A data base that cannot be read while a client calls a meter is a failed
// read, logged with SQLite's reason, never "no such meter"; once it can be
// read again the same client is served.
TEST_F(EmulationServer, AHandshakeThatCannotReadTheDataBaseLogsSqlitesReasonAndTheNextIsServed) {
    auto meter = client();
    {
        testing_support::ShellLock lock(db.dbPath, "BEGIN EXCLUSIVE;");
        meter->send(meter->snrm());
        ASSERT_TRUE(testing_support::eventually(
            [&] { return logText().find("Ошибка в проведении хэндшейка - ошибка чтения базы данных: ") !=
                         std::string::npos; },
            20))
            << logText();
    }
    EXPECT_TRUE(meter->received.empty());
    EXPECT_TRUE(meter->associate("ABCDEFGH")) << logText();
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("database is locked")) << log;
    EXPECT_EQ(std::string::npos, log.find("запрашиваемый счетчик не обнаружен")) << log;
}

}  // namespace

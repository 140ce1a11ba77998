// The emulated SL7000 meter served over the "Ethernet" plug-in on loopback,
// read by a scripted HDLC/DLMS client, against a real SQLite file.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "clock_looks.h"
#include "emulation_server.h"
#include "floodedlines.h"
#include "statement_lock.h"

namespace {

using emulation_test::Bytes;
using emulation_test::EmulationServer;
using emulation_test::HdlcTestClient;
using emulation_test::kMeter17;

const Bytes kClock{0x00, 0x00, 0x01, 0x00, 0x00, 0xFF};
const Bytes kJournal{0x00, 0x00, 0x63, 0x62, 0x00, 0xFF};
const Bytes kHandshakeUa{0x81, 0x80, 0x12, 0x05, 0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x04,
                         0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x01};
const Bytes kAare{0xE6, 0xE7, 0x00, 0x61, 0x42, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,
                  0xA2, 0x03, 0x02, 0x01, 0x00, 0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, 0x00, 0x88, 0x02, 0x07, 0x80,
                  0x89, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAA, 0x0A, 0x80, 0x08, 'Q', 'M', 'Z', 'R',
                  'K', 'T', 'W', 'X', 0xBE, 0x10, 0x04, 0x0E, 0x08, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, 0x00, 0x08,
                  0x1D, 0x21, 0x34, 0x00, 0x07};
const Bytes kClosingUa{0x81, 0x80, 0x12, 0x05, 0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x04,
                       0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x07};
const Bytes kServedSerialAnswer{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x0A, 0x06, '1', '2', '3', '4', '5', '6'};
// AARE: LN context, rejected-permanent, ACSE service user authentication-failure.
const Bytes kRefusal{0xE6, 0xE7, 0x00, 0x61, 0x17, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08,
                     0x01, 0x01, 0xA2, 0x03, 0x02, 0x01, 0x01, 0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, 0x0D};

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(EmulationServer, ReadsTheClockInTheTenFrameExchangeAndTakesANewSnrmAfterTheClosingUa) {
    auto meter = client();
    meter->send(meter->snrm());
    EXPECT_EQ(meter->fromServer(0x73, kHandshakeUa), meter->readFrame());
    meter->send(meter->aarq("ABCDEFGH"));
    EXPECT_EQ(meter->fromServer(0x30, kAare), meter->readFrame());
    meter->sequence.acceptIFrame();
    meter->send(meter->rr());
    EXPECT_EQ(meter->fromServer(0x31), meter->readFrame());
    Bytes get = HdlcTestClient::getRequest(8, kClock, 2);
    EXPECT_EQ((Bytes{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00}),
              get);
    Bytes getFrame = meter->iframe(get);
    EXPECT_EQ(0x32, getFrame[8]);
    meter->send(getFrame);
    EXPECT_EQ(meter->fromServer(0x52, {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x09, 0x0C, 0x07, 0xE7, 0x06, 0x0E,
                                       0x03, 0x0A, 0x14, 0x1E, 0xFF, 0xFF, 0x4C, 0x00}),
              meter->readFrame());
    meter->send(meter->disc());
    Bytes closing = kHandshakeUa;
    closing.back() = 0x07;
    EXPECT_EQ(meter->fromServer(0x73, closing), meter->readFrame());

    meter->send(meter->snrm());
    EXPECT_EQ(meter->fromServer(0x73, kHandshakeUa), meter->readFrame());
}

// A refused password is answered with an AARE rejected-permanent,
// authentication-failure, and the client's DISC with a UA; a meter nobody
// serves stays silent, as on a shared line. Five failures close the line.
TEST_F(EmulationServer, AWrongPasswordGetsARejectingAareAndUnknownMetersNoAnswerAndFiveFailuresCloseTheConnection) {
    auto meter = client();
    for (int attempt = 0; attempt < 4; ++attempt) {
        meter->send(meter->snrm());
        ASSERT_FALSE(meter->readFrame().empty());
        meter->send(meter->aarq("ABCDEFGX"));
        EXPECT_EQ(meter->fromServer(0x30, kRefusal), meter->readFrame()) << attempt;
        meter->send(meter->disc());
        EXPECT_EQ(meter->fromServer(0x73, kClosingUa), meter->readFrame()) << attempt;
    }
    EXPECT_FALSE(meter->closedByServer(500));
    // The right password still opens the association after four refusals.
    EXPECT_TRUE(meter->associate("ABCDEFGH"));

    meter->close();
    auto unknown = client(99);
    for (int attempt = 0; attempt < 5; ++attempt) unknown->send(unknown->snrm());
    EXPECT_TRUE(unknown->closedByServer());
    EXPECT_TRUE(unknown->received.empty());
    EXPECT_EQ(5u, testing_support::countOf(logText(), "запрашиваемый счетчик не обнаружен"));
}

// A client that tries again at once, without a DISC, gets its SNRM answered.
TEST_F(EmulationServer, FailedPasswordsCountTowardTheLimitAcrossNewSnrms) {
    auto meter = client();
    for (int attempt = 0; attempt < 5; ++attempt) {
        meter->send(meter->snrm());
        ASSERT_EQ(meter->fromServer(0x73, kHandshakeUa), meter->readFrame()) << attempt;
        meter->send(meter->aarq("wrong"));
        ASSERT_EQ(meter->fromServer(0x30, kRefusal), meter->readFrame()) << attempt;
    }
    // The fifth refusal waits out the client's DISC, which does not come.
    EXPECT_TRUE(closedWhileTimePasses(*meter, 10000));
}

TEST_F(EmulationServer, AShortPasswordPaddedWithZerosMatchesAndNoPasswordReachesTheLog) {
    auto meter = client(300);
    EXPECT_TRUE(meter->associate(std::string("abc\0\0\0\0\0", 8)));
    meter->send(meter->disc());
    ASSERT_FALSE(meter->readFrame().empty());
    meter->callMeter(17);
    EXPECT_TRUE(meter->associate("ABCDEFGH"));
    std::string log = logText();
    EXPECT_EQ(std::string::npos, log.find("41 42 43 44 45 46 47 48")) << log;
    EXPECT_EQ(std::string::npos, log.find("61 62 63 00")) << log;
    // The AARQ shows its header and nothing more.
    const Bytes aarq = meter->frame(0x10, HdlcTestClient::aarqApdu("ABCDEFGH"));
    EXPECT_NE(std::string::npos,
              log.find("Принято от клиента: " + emulation_test::traced(aarq, emulation_test::kHeaderEnd)))
        << log;
}

TEST_F(EmulationServer, RequestsNoServiceServesGetADataAccessResultUnderTheirOwnInvokeId) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    struct Case {
        Bytes request;
        Bytes answer;
    } cases[] = {
        {HdlcTestClient::getRequest(3, {1, 0, 1, 8, 0, 255}, 2), {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x01, 0xFA}},
        {HdlcTestClient::getRequest(3, {1, 0, 1, 8, 0, 255}, 2, 0xC1), {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0xC1, 0x01, 0xFA}},
        // The clock with a wrong attribute: the service's code 3, not data.
        {HdlcTestClient::getRequest(8, kClock, 3, 0x82), {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x82, 0x01, 0x03}},
    };
    for (const Case& c : cases) EXPECT_EQ(std::vector<Bytes>{c.answer}, meter->get(c.request));
}

// The emulation only reads: every other service gets the response of its
// own kind with read-write-denied, or an exception-response where the
// standard has no such refusal, under the request's invoke id; GET serves on.
TEST_F(EmulationServer, ServicesTheMeterDoesNotServeAreRefusedWithTheirOwnResponseType) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
    } cases[] = {
        {"SET-Request-Normal of the clock",
         {0xE6, 0xE6, 0x00, 0xC1, 0x01, 0x83, 0x00, 0x08, 0, 0, 1, 0, 0, 255, 2, 0, 0x09, 0x0C, 0x07, 0xE7, 0x06, 0x0E,
          0x03, 0x0A, 0x14, 0x1E, 0x00, 0xFF, 0x4C, 0x00},
         {0xE6, 0xE7, 0x00, 0xC5, 0x01, 0x83, 0x03}},
        {"ACTION-Request-Normal (a script of the tariffication table)",
         {0xE6, 0xE6, 0x00, 0xC3, 0x01, 0x84, 0x00, 0x09, 0, 0, 10, 0, 100, 255, 0x01, 0x01, 0x12, 0x00, 0x01},
         {0xE6, 0xE7, 0x00, 0xC7, 0x01, 0x84, 0x03, 0x00}},
        {"GET-Request-Next with no data block being sent",
         {0xE6, 0xE6, 0x00, 0xC0, 0x02, 0x85, 0x00, 0x00, 0x00, 0x05},
         {0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x85, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x13}},
        {"GET-Request-With-List",
         {0xE6, 0xE6, 0x00, 0xC0, 0x03, 0x86, 0x01, 0x00, 0x01, 0, 0, 96, 1, 255, 255, 0x02, 0x00},
         {0xE6, 0xE7, 0x00, 0xD8, 0x01, 0x02}},
        {"SET-Request-With-List",
         {0xE6, 0xE6, 0x00, 0xC1, 0x04, 0x87, 0x01, 0x00, 0x08, 0, 0, 1, 0, 0, 255, 0x02, 0x00, 0x01, 0x11, 0x00},
         {0xE6, 0xE7, 0x00, 0xD8, 0x01, 0x02}},
        {"a short-name ReadRequest", {0xE6, 0xE6, 0x00, 0x05, 0x01, 0x02, 0x01, 0x00}, {0xE6, 0xE7, 0x00, 0xD8, 0x02, 0x02}},
        {"a ciphered glo-GET-Request", {0xE6, 0xE6, 0x00, 0xC8, 0x05, 0x30, 0x00, 0x00, 0x00, 0x01},
         {0xE6, 0xE7, 0x00, 0xD8, 0x02, 0x02}},
    };
    for (const Case& c : cases) EXPECT_EQ(std::vector<Bytes>{c.answer}, meter->get(c.request)) << c.what;
    EXPECT_EQ(std::vector<Bytes>{kServedSerialAnswer}, meter->get(HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2)));
    EXPECT_EQ(7u, testing_support::countOf(logText(), "Ошибка при приеме - служба не обслуживается: ")) << logText();
}

// Only logical-name referencing without ciphering is spoken: an AARQ that
// proposes another application context is refused, its password right or
// not, with the diagnostic a standard client looks for; the link is then
// released as after a wrong password.
TEST_F(EmulationServer, AnApplicationContextTheMeterDoesNotSpeakIsRefused) {
    const Bytes contextRefusal{0xE6, 0xE7, 0x00, 0x61, 0x17, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08,
                               0x01, 0x01, 0xA2, 0x03, 0x02, 0x01, 0x01, 0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, 0x02};
    auto meter = client();
    struct Case {
        const char* context;
        unsigned char id;
    } cases[] = {{"short names", 0x02}, {"logical names, ciphered", 0x03}, {"short names, ciphered", 0x04}};
    for (const Case& c : cases) {
        meter->send(meter->snrm());
        ASSERT_FALSE(meter->readFrame().empty());
        meter->send(meter->aarq("ABCDEFGH", c.id));
        EXPECT_EQ(meter->fromServer(0x30, contextRefusal), meter->readFrame()) << c.context;
        meter->send(meter->disc());
        EXPECT_EQ(meter->fromServer(0x73, kClosingUa), meter->readFrame()) << c.context;
    }
    EXPECT_EQ(3u, testing_support::countOf(logText(), "Ошибка при приеме пароля - контекст приложения не поддерживается"));
    EXPECT_TRUE(meter->associate("ABCDEFGH"));
}

TEST_F(EmulationServer, A147EntryJournalGoesOutAsBlocksOf146And1InSegmentsOf120) {
    db.addEvents(kMeter17, 1, 147, testing_support::localTime(2023, 6, 13, 12, 0, 0));
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    meter->received.clear();
    std::vector<Bytes> blocks = meter->get(HdlcTestClient::getRequest(7, kJournal, 2));
    ASSERT_EQ(2u, blocks.size());
    const unsigned entry = 25;
    const unsigned first = 146 * entry + 4;
    EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x00, 0, 0, 0, 1, 0x00, 0x82,
                     static_cast<unsigned char>(first >> 8), static_cast<unsigned char>(first & 0xFF), 0x01, 0x82,
                     0x00, 147}),
              Bytes(blocks[0].begin(), blocks[0].begin() + 19));
    EXPECT_EQ(19u + 146 * entry, blocks[0].size());
    EXPECT_EQ((Bytes{0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x01, 0, 0, 0, 2, 0x00, 0x82, 0x00, entry}),
              Bytes(blocks[1].begin(), blocks[1].begin() + 15));
    EXPECT_EQ(15u + entry, blocks[1].size());
    // The oldest entry carries number 147 * 2 - 146 and its full date.
    EXPECT_EQ((Bytes{0x02, 0x03, 0x02, 0x02, 0x11, 36, 0x11, 0, 0x12, 0x00, 148}),
              Bytes(blocks[1].begin() + 15, blocks[1].begin() + 26));

    // 3669 bytes: 30 segments of 120 marked "more", then 69; N(S) counts on.
    const std::size_t segments = 31;
    ASSERT_EQ(segments + 1, meter->received.size());
    for (std::size_t i = 0; i < segments; ++i) {
        const emulation_test::hdlc::ServerFrame view(meter->received[i]);
        const bool last = i == segments - 1;
        EXPECT_EQ(last ? 0xA0 : 0xA8, view.format()) << i;
        EXPECT_EQ(last ? 69u : 120u, view.information().size()) << i;
        EXPECT_EQ((i + 1) % 8, (view.control() >> 1) & 0x07u) << i;
        EXPECT_EQ(2u, view.control() >> 5) << i;
    }
    // After the GET-Request-Next the second block carries N(R) one higher.
    EXPECT_EQ(3, emulation_test::hdlc::ServerFrame(meter->received.back()).nr());
}

// Journal entries of common code 1 (SL7000 36) a minute apart, newest first:
// the oldest with its date, the others with the time of day.
Bytes journalEntries(long newest, int count) {
    Bytes entries;
    for (int i = 0; i < count; ++i) {
        const std::time_t t = newest - 60 * i;
        std::tm local{};
        localtime_r(&t, &local);
        const auto number = static_cast<unsigned char>(2 * count - i);
        entries.insert(entries.end(), {0x02, 0x03, 0x02, 0x02, 0x11, 36, 0x11, 0, 0x12, 0x00, number, 0x09, 0x0C});
        const auto hour = static_cast<unsigned char>(local.tm_hour);
        const auto minute = static_cast<unsigned char>(local.tm_min);
        const auto second = static_cast<unsigned char>(local.tm_sec);
        if (i == count - 1) {
            entries.insert(entries.end(), {0x07, 0xE7, static_cast<unsigned char>(local.tm_mon + 1),
                                           static_cast<unsigned char>(local.tm_mday),
                                           static_cast<unsigned char>(local.tm_wday == 0 ? 7 : local.tm_wday), hour,
                                           minute, second, 0xFF, 0xFF, 0x4C, 0x00});
        } else {
            entries.insert(entries.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, hour, minute, second, 0xFF, 0xFF, 0x4C, 0x00});
        }
    }
    return entries;
}

// The journal answer in one data block: its header, then the entries.
Bytes oneBlockJournal(long newest, int count) {
    const unsigned raw = 25u * count + 4;
    return joined({0xE6, 0xE7, 0x00, 0xC4, 0x02, 0x81, 0x01, 0, 0, 0, 1, 0x00, 0x82, static_cast<unsigned char>(raw >> 8),
                 static_cast<unsigned char>(raw & 0xFF), 0x01, 0x82, 0x00, static_cast<unsigned char>(count)},
                journalEntries(newest, count));
}

// Entries are 25 bytes and block headers 19 or 15, so no journal answer ends
// in a one-byte segment; 119 and 144 bytes stand on either side of the limit.
TEST_F(EmulationServer, AnAnswerOf119BytesGoesOutWholeAndOneOf144As120And24WithTheClientsRrBetween) {
    const long newest = testing_support::localTime(2023, 6, 13, 12, 0, 30);
    db.addEvents(emulation_test::kMeter300, 1, 4, newest);
    db.addEvents(kMeter17, 1, 5, newest);

    auto meter = client(300);
    ASSERT_TRUE(meter->associate(std::string("abc")));
    meter->received.clear();
    const Bytes small = oneBlockJournal(newest, 4);
    ASSERT_EQ(119u, small.size());
    EXPECT_EQ(std::vector<Bytes>{small}, meter->get(HdlcTestClient::getRequest(7, kJournal, 2)));
    ASSERT_EQ(1u, meter->received.size());
    EXPECT_EQ(meter->fromServer(0x52, small), meter->received[0]);
    meter->send(meter->disc());
    ASSERT_FALSE(meter->readFrame().empty());

    meter->callMeter(17);
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    const Bytes large = oneBlockJournal(newest, 5);
    ASSERT_EQ(144u, large.size());
    meter->send(meter->iframe(HdlcTestClient::getRequest(7, kJournal, 2)));
    EXPECT_EQ(meter->fromServer(0x52, Bytes(large.begin(), large.begin() + 120), true), meter->readFrame());
    // The rest waits for the client's RR.
    EXPECT_TRUE(meter->readFrame(300).empty());
    meter->sequence.acceptIFrame();
    meter->send(meter->rr());
    EXPECT_EQ(meter->fromServer(0x54, Bytes(large.begin() + 120, large.end())), meter->readFrame());
}

// The waits for a request and the pauses between them run on the server's
// clock, which the test moves a minute at a time once a wait has begun; a
// GET in the fourth wait sets the count back.
TEST_F(EmulationServer, ElevenEmptyWaitsForARequestInARowEndTheAssociationWithTheClosingUa) {
    auto waitsBegun = [&] { return testing_support::countOf(logText(), "Ожидаются запросы.."); };
    const char* const ended = "Время ожидания запросов истекло...";
    // Moves the clock on until the wait that has begun is over: a minute
    // more only once the server has looked at the clock since the last (and
    // gone on waiting), however long the machine took to let it look.
    auto passWait = [&](std::size_t wait, const std::function<bool()>& over) {
        ASSERT_TRUE(testing_support::eventually([&] { return waitsBegun() >= wait; })) << logText();
        for (int minutes = 0; !over(); ++minutes) {
            ASSERT_LT(minutes, 5) << logText();
            clock.set(clock.now() + 60);
            ASSERT_TRUE(testing_support::timeSeen(clock, clock.looks(), over)) << logText();
        }
    };
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    for (std::size_t wait = 1; wait <= 3; ++wait) passWait(wait, [&] { return waitsBegun() > wait; });
    ASSERT_TRUE(testing_support::eventually([&] { return waitsBegun() == 4; }));
    EXPECT_EQ(std::vector<Bytes>{kServedSerialAnswer}, meter->get(HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2)));
    for (std::size_t wait = 5; wait <= 15; ++wait) {
        passWait(wait, [&] { return waitsBegun() > wait || testing_support::countOf(logText(), ended) > 0; });
    }

    Bytes closing = kHandshakeUa;
    closing.back() = 0x07;
    EXPECT_EQ(meter->fromServer(0x73, closing), meter->readFrame());
    // The request set the count back: three pauses before it, ten after.
    EXPECT_EQ(13 * 1000, clock.totalSleptMs());
    EXPECT_EQ(15u, waitsBegun());
    EXPECT_EQ(1u, testing_support::countOf(logText(), ended));
    meter->send(meter->snrm());
    EXPECT_EQ(meter->fromServer(0x73, kHandshakeUa), meter->readFrame());
}

// A client that hangs up ends its session at once, whatever the server was
// waiting for: the log says it went away, no wait for a request is counted
// (the server's clock never pauses), and nothing says the session ended in
// order. The server is then back waiting for the next client.
TEST_F(EmulationServer, AClientThatHangsUpEndsItsSessionAtOnceSaidAsSuch) {
    db.addEvents(kMeter17, 1, 147, testing_support::localTime(2023, 6, 13, 12, 0, 0));
    const Bytes get = HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2);
    enum Phase { Connected, Handshaken, Associated };
    struct Case {
        const char* what;
        Phase phase;
        std::function<void(HdlcTestClient&)> before;  // what the client does before it hangs up
    } cases[] = {
        {"before its SNRM", Connected, [](HdlcTestClient&) {}},
        {"before its AARQ", Handshaken, [](HdlcTestClient&) {}},
        {"while the server waits for a request", Associated, [](HdlcTestClient&) {}},
        {"half-way through a GET", Associated,
         [&](HdlcTestClient& c) {
             const Bytes frame = c.iframe(get);
             c.send(Bytes(frame.begin(), frame.begin() + 10));
         }},
        {"while a segment of the answer awaits its RR", Associated,
         [](HdlcTestClient& c) {
             c.send(c.iframe(HdlcTestClient::getRequest(7, kJournal, 2)));
             EXPECT_FALSE(c.readFrame().empty());
         }},
        {"while the next data block awaits its request", Associated,
         [](HdlcTestClient& c) {
             c.send(c.iframe(HdlcTestClient::getRequest(7, kJournal, 2)));
             for (Bytes frame = c.readFrame(); !frame.empty() && emulation_test::hdlc::ServerFrame(frame).more();
                  frame = c.readFrame()) {
                 c.sequence.acceptIFrame();
                 c.send(c.rr());
             }
         }},
    };
    const std::string gone = "Клиент разорвал соединение...";
    auto waitingForClients = [&] { return testing_support::countOf(logText(), "Ожидание входящих соединений"); };
    auto handshakeWaits = [&] { return testing_support::countOf(logText(), "Ожидание хэндшейка от клиента"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A client of its own gap: the lines a few clients cause in one are
        // all written, but not those of six.
        clock.sleepMs(tools::FloodedLines::kGap.count() * 1000);
        const std::size_t handshakes = handshakeWaits();
        auto meter = client();
        ASSERT_TRUE(testing_support::eventually([&] { return handshakeWaits() > handshakes; })) << logText();
        if (c.phase == Handshaken) {
            meter->send(meter->snrm());
            ASSERT_FALSE(meter->readFrame().empty());
        }
        if (c.phase == Associated) {
            ASSERT_TRUE(meter->associate("ABCDEFGH"));
        }
        c.before(*meter);
        const std::size_t logged = logText().size();
        const std::size_t waiting = waitingForClients();
        const long slept = clock.totalSleptMs();
        meter->close();
        ASSERT_TRUE(testing_support::eventually([&] { return waitingForClients() > waiting; })) << logText();
        const std::string log = logText().substr(logged);
        EXPECT_EQ(1u, testing_support::countOf(log, gone)) << log;
        EXPECT_EQ(0u, testing_support::countOf(log, "Время ожидания запросов истекло")) << log;
        EXPECT_EQ(0u, testing_support::countOf(log, "Сессия передачи данных корректно завершена")) << log;
        EXPECT_EQ(0u, testing_support::countOf(log, "Ожидание хэндшейка от клиента")) << log;
        EXPECT_EQ(slept, clock.totalSleptMs());
    }
}

TEST_F(EmulationServer, FramesSentBackToBackAreEachServed) {
    auto meter = client();
    ASSERT_TRUE(meter->associate("ABCDEFGH"));
    meter->received.clear();
    Bytes poll = meter->rr();
    meter->send(joined(poll, meter->iframe(HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2))));
    EXPECT_EQ(meter->fromServer(0x51), meter->readFrame());
    Bytes answer = meter->readFrame();
    EXPECT_EQ(meter->fromServer(0x52, {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x0A, 0x06, '1', '2', '3', '4', '5',
                                       '6'}),
              answer);
}

// A read of the port's connection that fails at start is no missing
// connection plug-in: the emulation says why, reads again once the wait is
// over and serves.
TEST_F(EmulationServer, AConnectionNameThatCannotBeReadAtStartIsReadAgainNeverTakenForAMissingPlugIn) {
    // The lock outlasts the layer's twenty tries of 7 s and ends during the wait before the next read.
    testing_support::LockAtStatement lockedClock(tools::now(), db.dbPath,
                                                 "where idtypeport=(select idtypeport from t_ports", 20 * 7000 + 30000);
    auto meter = client();
    EXPECT_TRUE(lockedClock.taken());
    const std::string log = logText();
    EXPECT_EQ(testing_support::countOf(log, "Can't read the port's connection from the data base: Can`t exec SQL"),
              1u)
        << log;
    EXPECT_NE(log.find("database is locked. Initiate wait (7 sec). Next try in 60 seconds"), std::string::npos) << log;
    EXPECT_EQ(log.find("Не найдена библиотека соединения"), std::string::npos) << log;
    meter.reset();
    stopServer();
}

}  // namespace

// The A1800 driver on a scripted line and through its plug-in: init and its
// defaults, the logon's requests and the reply checks of each step, the clock
// read of table 52, and no secret in the log.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "a1800store.h"
#include "des.h"
#include "helpers/a1800_line.h"
#include "helpers/openssl_des.h"
#include "secretmask.h"

namespace {

using protocol::Bytes;
using testing_support::A1800Line;
using testing_support::localTime;

// The scripted meter hands out these eight bytes in its identification reply. The logon must send
// them back enciphered and keep them out of the log.
const std::array<unsigned char, 8> kTicket = {0x9A, 0x31, 0x5C, 0x07, 0xE2, 0x44, 0x18, 0xB6};

// The ticket starts at byte 8 and one closing byte follows, 17 bytes in all. With the eight bytes
// of packet framing the reply is 25 long, so the 24-byte case below lacks just the last one.
Bytes identReply(const std::array<unsigned char, 8>& ticket = kTicket) {
    Bytes data{0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x08};
    data.insert(data.end(), ticket.begin(), ticket.end());
    data.push_back(0x00);
    return data;
}

// Five data bytes, 13 with the framing. A leading 00 means accepted, and the refusal cases below
// put another code there.
const Bytes kNegotiateReply = {0x00, 0x00, 0x80, 0x05, 0x00};
const Bytes kAuthReply = {0x00, 0x09, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};

// A meter that answers every step of the logon, its configuration tables
// as the simulated meter encodes them.
void scriptLogon(A1800Line& m, unsigned char identity = 1) {
    // Each request is answered twice, first by the ACK for the packet and then by the reply
    // packet. The replies must stand in the order of the logon's steps.
    for (const Bytes& reply : {identReply(), kNegotiateReply, Bytes{0x00}, kAuthReply}) {
        m.ack();
        m.reply(reply, 0, identity);
    }
    metersim::A1800Data data = metersim::demoA1800(tools::now());
    // The driver asks for tables 0, 2 and 21 in this order, and each needs its own layout as the
    // answer.
    for (const Bytes& table : {metersim::c1219GeneralConfig(data), metersim::c1219Nameplate(),
                               metersim::c1219RegisterLimits(data)}) {
        m.ack();
        m.reply(A1800Line::tableResponse(table), 0, identity);
    }
}

// The data of each request packet the driver sent (ACKs left out).
std::vector<Bytes> requests(const A1800Line& m) {
    std::vector<Bytes> found;
    for (const Bytes& s : m.line.sent) {
        // Six bytes come before the data and two after it, so a packet with any data is longer
        // than eight bytes. The size check drops single-byte ACKs and keeps the iterators in
        // range.
        if (s.size() > 8) found.emplace_back(s.begin() + 6, s.end() - 2);
    }
    return found;
}

TEST(A1800Init, NumbersBelowOneTakeTheDefaults) {
    A1800Line m;
    EXPECT_EQ(180, m.driver.sendPause);
    EXPECT_EQ(4000, m.driver.readTimeout);
    EXPECT_EQ(700, m.driver.secondTimeout);
    EXPECT_EQ(60, m.driver.depth);
    EXPECT_EQ(30, m.driver.interval);
    EXPECT_EQ(10, m.driver.repeats);
    EXPECT_EQ(A1800Line::kFeeder, m.driver.feeder());
    EXPECT_EQ(&m.log, m.driver.logger);

    // A second init on the same object replaces the earlier settings, and numbers from one upwards
    // are taken as given.
    m.driver.init(&m.line, "", "1", 1, 50, 900, 300, 5, 15, 100, 2);
    EXPECT_EQ(50, m.driver.sendPause);
    EXPECT_EQ(900, m.driver.readTimeout);
    EXPECT_EQ(15, m.driver.interval);
    EXPECT_EQ(2, m.driver.repeats);
}

TEST(A1800Init, WithoutLoggerOrConnectionItMakesASilentLogger) {
    testing_support::TempDir logs;
    protocol::A1800 driver;
    driver.setLogFileName("");
    driver.init(nullptr, logs.path() + "/", "1", 1, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(nullptr, driver.logger);
    // The logger has to exist so that the driver can call it without a check. With an empty file
    // name the message must leave no file in the directory.
    driver.logger->SaveMessage("", "written?", tools::MSG_ERROR);
    EXPECT_TRUE(std::filesystem::is_empty(logs.path()));
}

TEST(A1800Logon, PasswordsBecomeEightCharacterKeys) {
    // Short passwords are filled up with the character '0', not with zero bytes, and long ones are
    // cut after eight characters. The empty password thus gives eight '0' characters.
    const std::pair<const char*, const char*> cases[] = {
        {"", "00000000"}, {"abc", "abc00000"}, {"12345678", "12345678"}, {"1234567890", "12345678"}};
    for (const auto& [password, key] : cases) {
        std::array<unsigned char, 8> got = protocol::PwdToArray(password);
        EXPECT_EQ(key, std::string(got.begin(), got.end())) << password;
    }
}

TEST(A1800Logon, SendsTheFourRequestsWithTheTicketEncipheredUnderThePassword) {
    // 261 is 0x105, and the low byte 05 is the identity expected in the packets both ways. The
    // scripted replies below therefore use 5.
    A1800Line m("261");
    m.driver.password = "secret";
    scriptLogon(m, 5);

    ASSERT_TRUE(m.driver.HandShakeRemoute(0)) << m.logText();
    EXPECT_TRUE(m.driver.loggedOn());

    // The expected cipher comes from OpenSSL, so an error in the driver's own DES cannot agree
    // with itself here.
    testing_support::OpenSslDes reference;
    ASSERT_TRUE(reference.ready());
    std::array<unsigned char, 8> key = protocol::PwdToArray("secret");
    std::array<unsigned char, 8> cipher = reference.run(key, kTicket, true);
    // 09 is the length of what follows: the 01 and the eight cipher bytes.
    Bytes auth{0x53, 0x09, 0x01};
    auth.insert(auth.end(), cipher.begin(), cipher.end());
    const Bytes logon{0x50, 0x00, 0x00, 'Q', 'V', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ((std::vector<Bytes>{{0x20}, {0x60, 0x00, 0x80, 0x05}, logon, auth, {0x30, 0, 0}, {0x30, 0, 2}, {0x30, 0, 21}}),
              requests(m));
    EXPECT_TRUE(m.log.has("Read config tables", tools::MSG_INFO));
    // Shows that the configuration tables were decoded and not merely requested.
    EXPECT_EQ(4, m.driver.registers().NBR_SUMMATIONS);
    // Single-byte ACKs have no identity byte and pass by default.
    for (const Bytes& s : m.line.sent) EXPECT_EQ(0x05, s.size() > 1 ? s[1] : 0x05);

    // Neither the ticket, nor its cipher, nor the password shows in the dumps.
    std::string log = m.logText();
    // Proves that the dumps are written at all. Without this line the checks for absent bytes
    // would also pass on an empty log.
    EXPECT_NE(std::string::npos, log.find(">> EE 05 00 00 00 01 20 "));
    EXPECT_EQ(std::string::npos, log.find(tools::hexDump("", kTicket.data(), 3)));
    EXPECT_EQ(std::string::npos, log.find(tools::hexDump("", cipher.data(), 3)));
    EXPECT_EQ(std::string::npos, log.find(tools::hexDump("", kAuthReply.data() + 3, 3)));
    EXPECT_EQ(std::string::npos, log.find("secret"));

    // A second logon on the same object sends nothing.
    std::size_t sent = m.line.sent.size();
    // It returns false although the session is up, so the result means that no new logon took
    // place and loggedOn tells the state.
    EXPECT_FALSE(m.driver.HandShakeRemoute(0));
    EXPECT_EQ(sent, m.line.sent.size());
}

TEST(A1800Logon, TheIdentificationIsSentThreeTimesOneSecondApart) {
    A1800Line m;
    // Two NAKs turn down the first two identifications and the third is acknowledged. The two
    // waits in between make up the 2000 ms checked below.
    m.sends({0x15, 0x15});
    scriptLogon(m);
    EXPECT_TRUE(m.driver.HandShakeRemoute(0)) << m.logText();
    EXPECT_GE(m.clock.totalSleptMs(), 2000);

    A1800Line silent;
    EXPECT_FALSE(silent.driver.HandShakeRemoute(0));
    EXPECT_EQ(3u, silent.line.sent.size());
    EXPECT_TRUE(silent.log.has("Handshake error 1", tools::MSG_ERROR));
}

TEST(A1800Logon, EachStepsFailureEndsTheLogonWithItsCode) {
    struct Case {
        const char* what;
        std::function<void(A1800Line&)> script;
        int code;
    };
    // Plays the first steps of a good logon and then the faulty one. With 4, all four requests
    // succeed and the failure falls on the configuration tables.
    auto upTo = [](int steps, std::function<void(A1800Line&)> last) {
        return [steps, last](A1800Line& m) {
            const std::vector<Bytes> replies{identReply(), kNegotiateReply, {0x00}, kAuthReply};
            for (int i = 0; i < steps; ++i) {
                m.ack();
                m.reply(replies[static_cast<std::size_t>(i)]);
            }
            last(m);
        };
    };
    // The packet is acknowledged but its content is bad. This is kept apart from a NAK because the
    // two have different codes, such as 5 and 6 for the logon.
    auto acked = [](Bytes reply) {
        return [reply](A1800Line& m) {
            m.ack();
            m.reply(reply);
        };
    };
    auto nak = [](A1800Line& m) { m.sends({0x15}); };
    Bytes shortIdent = identReply();
    shortIdent.pop_back();
    const Case cases[] = {
        {"identification reply of 24 bytes", upTo(0, acked(shortIdent)), 2},
        {"identification without reply", upTo(0, [](A1800Line& m) { m.ack(); }), 2},
        {"negotiation not acknowledged", upTo(1, nak), 3},
        {"negotiation of 12 bytes", upTo(1, acked({0x00, 0x00, 0x80, 0x05})), 31},
        {"negotiation refused", upTo(1, acked({0x0A, 0x00, 0x80, 0x05, 0x00})), 31},
        {"logon not acknowledged", upTo(2, nak), 5},
        {"logon refused", upTo(2, acked({0x0A})), 6},
        {"authentication not acknowledged", upTo(3, nak), 7},
        {"authentication refused", upTo(3, acked({0x0A, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0})), 8},
        {"authentication reply short", upTo(3, acked({0x00, 0x09, 0x01})), 8},
        // Without its configuration no table can be read: the logon fails.
        {"configuration table 0 refused", upTo(4, acked({0x05})), 0},
        {"configuration table 21 too short", upTo(4, [](A1800Line& m) {
             metersim::A1800Data data = metersim::demoA1800(tools::now());
             for (const Bytes& table : {metersim::c1219GeneralConfig(data), metersim::c1219Nameplate(), Bytes{6, 6, 35}}) {
                 m.ack();
                 m.reply(A1800Line::tableResponse(table));
             }
         }), 0},
    };
    for (const Case& c : cases) {
        // A new driver for each case, since the logon state stays with the object.
        A1800Line m;
        c.script(m);
        EXPECT_FALSE(m.driver.HandShakeRemoute(0)) << c.what;
        EXPECT_FALSE(m.driver.loggedOn()) << c.what;
        EXPECT_TRUE(m.log.has("Handshake error " + std::to_string(c.code), tools::MSG_ERROR))
            << c.what << "\n" << m.logText();
    }
}

TEST(A1800Clock, Table52IsReadAsLocalTimeWithDaylightSavingOfItsOwnDate) {
    struct Case {
        const char* zone;
        Bytes table;
    };
    // The bytes are plain binary: year from 2000, month, day, hour, minute, second. 13 05 1F 17 3B
    // 3A is 31 May 2019, 23:59:58.
    const Case cases[] = {
        {"MSK-3", {0x13, 0x05, 0x1F, 0x17, 0x3B, 0x3A}},
        // A summer date read while the clock stands in winter.
        {"EET-2EEST,M3.5.0/3,M10.5.0/4", {0x18, 0x07, 0x01, 0x0C, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        testing_support::PinnedTimeZone zone(c.zone);
        A1800Line m;
        // The host stands in winter, so a read that took the season from the current time would
        // put the July date an hour off.
        m.clock.set(localTime(2024, 1, 15, 12, 0, 0));
        m.ack();
        Bytes table = c.table;
        table.insert(table.end(), {0x00, 0x00, 0x00});
        m.reply(A1800Line::tableResponse(table));
        long expected = localTime(2000 + c.table[0], c.table[1], c.table[2], c.table[3], c.table[4], c.table[5]);
        EXPECT_EQ(expected, m.driver.getTime()) << c.zone;
        EXPECT_EQ(expected - tools::now(), m.driver.clockDifference()) << c.zone;
        // Converts the result back and compares the hour with the table's own byte, which does not
        // depend on how localTime settled the season.
        std::time_t t = expected;
        std::tm parts{};
        localtime_r(&t, &parts);
        EXPECT_EQ(c.table[3], parts.tm_hour) << c.zone;
        // 0x34 is 52, the number of the clock table.
        EXPECT_EQ(Bytes({0x30, 0x00, 0x34}), requests(m).at(0));
    }
    testing_support::PinnedTimeZone moscow("MSK-3");
    EXPECT_EQ(localTime(2019, 5, 31, 23, 59, 58), protocol::A1800::tableTime({0x13, 0x05, 0x1F, 0x17, 0x3B, 0x3A}, tools::now()));
}

TEST(A1800Clock, AFailedOrNonsensicalReadGivesZeroAndKeepsTheDifference) {
    // Month 0D is 13, and the five-byte table has no seconds. The case without a reply still gets
    // its ACK, so the wait for the data is what fails.
    const std::pair<const char*, Bytes> cases[] = {
        {"no reply", {}},
        {"month 13", A1800Line::tableResponse({0x13, 0x0D, 0x01, 0x00, 0x00, 0x00})},
        {"five bytes", A1800Line::tableResponse({0x13, 0x05, 0x1F, 0x17, 0x3B})},
    };
    for (const auto& [what, response] : cases) {
        A1800Line m;
        m.ack();
        if (!response.empty()) m.reply(response);
        EXPECT_EQ(0, m.driver.getTime()) << what;
        EXPECT_EQ(0, m.driver.clockDifference()) << what;
        EXPECT_TRUE(m.log.has("Ошибка чтения даты-времени", tools::MSG_ERROR)) << what;
    }
}

TEST(A1800Plugin, TheSharedObjectMakesTheDriverAndItsReadersAskAgainLater) {
    void* plugin = dlopen(KESTROVA_BINARY_DIR "/plugins/drivers/meter-a1800.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, plugin) << dlerror();
    // The symbols come back as untyped pointers, so these signatures must match what the plug-in
    // exports. Nothing checks them when the code is built.
    auto create = reinterpret_cast<protocol::Protocol* (*)()>(dlsym(plugin, "create"));
    auto destroy = reinterpret_cast<void (*)(protocol::Protocol*)>(dlsym(plugin, "destroy"));
    ASSERT_TRUE(create && destroy);
    protocol::Protocol* driver = create();
    EXPECT_EQ("A1800", driver->getName());
    EXPECT_EQ("1.0.8", driver->getVersion());
    // The fake clock takes over the sleeps, so CloseSession's second can be measured without
    // waiting for it.
    testing_support::FakeClock clock(1700000000);
    driver->setLogFileName("");
    driver->init(nullptr, "", "1", 1, 0, 0, 0, 0, 0, 0, 0);
    // With no connection the readers return a null pointer and not an empty result.
    EXPECT_EQ(nullptr, driver->getDGr(0));
    EXPECT_EQ(nullptr, driver->getDAutoread(0));
    EXPECT_EQ(nullptr, driver->getDMultim(0));
    EXPECT_EQ(nullptr, driver->getDJournal(0));
    long slept = clock.totalSleptMs();
    driver->CloseSession();
    EXPECT_EQ(1000, clock.totalSleptMs() - slept);
    // The object goes back through the plug-in's own destroy, and this must come before dlclose,
    // which may unmap the code its destructor runs.
    destroy(driver);
    destroy(nullptr);
    dlclose(plugin);
}

}  // namespace

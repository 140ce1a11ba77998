// The ZMD_IEC driver in the host's calling order against the simulated meter:
// sign-on, clock, the four readers, and every fault the meter can make.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers/link_driver.h"
#include "helpers/polled_meter.h"
#include "helpers/zmdiec_session.h"

namespace {

using metersim::IecFault;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using testing_support::ZmdIecSession;

// Each test gets its own fixture, so the pinned zone, the simulated meter and the fake clock start
// afresh and no test depends on the order in which they run.
class ZmdIecDriver : public ::testing::Test {
protected:
    // Must stay declared before now: members are initialised in declaration order, and localTime
    // has to run with the zone already pinned. Swapped, now would be 09:00 of whatever zone the
    // machine is in.
    PinnedTimeZone zone{"Europe/Moscow"};
    const long now = localTime(2013, 3, 5, 9, 0);
};

// Counts the messages that begin with prefix. rfind with position 0 can match only at the start,
// so a prefix that occurs later inside a frame is not counted.
std::size_t framesStarting(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                  [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

// The literal is in two pieces because a hex escape takes every hex digit that follows: "\x01B0"
// would be read as one escape instead of SOH, 'B', '0'. The last byte is the block check, the XOR
// of what follows SOH: 42 ^ 30 ^ 03 = 71. It is the seven-bit form, as the session's sent() shows
// it.
const std::string kZmdIecBreak = std::string("\x01" "B0\x03\x71");

// A zero argument means "not set": init puts the driver's default in its place. Other tests lean
// on these values, for instance the depth of 60 days behind the count of profile requests.
TEST_F(ZmdIecDriver, InitReplacesZerosByDefaults) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    s.driver.init(&s.line, s.logs.path() + "/", "1", 3, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(s.driver.sendPause, 180);
    EXPECT_EQ(s.driver.depth, 60);
    EXPECT_EQ(s.driver.interval, 30);
    EXPECT_EQ(s.driver.readTimeout, 4000);
    EXPECT_EQ(s.driver.secondTimeout, 700);
    EXPECT_EQ(s.driver.repeats, 10);
    EXPECT_EQ(s.driver.getName(), "ZMD_IEC");
    EXPECT_EQ(s.driver.getVersion(), "1.0.4");
}

// The failure values differ by call: the sign-on gives false, the clock gives 0 and the readers
// give null. The host can so tell a failed read from one that found nothing, which is an empty
// list.
TEST_F(ZmdIecDriver, WithoutAConnectionEveryReadFails) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    s.driver.init(nullptr, s.logs.path() + "/", "1", 3, 0, 0, 0, 0, 0, 0, 2);
    EXPECT_NE(s.log().find("[fatal error]:    Connection object is null."), std::string::npos);
    EXPECT_FALSE(s.driver.HandShakeRemoute(2));
    EXPECT_EQ(s.driver.getTime(), 0);
    EXPECT_EQ(std::unique_ptr<std::list<DGR>>(s.driver.getDGr(now - 3600)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DAutoread>>(s.driver.getDAutoread(0)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DJournal>>(s.driver.getDJournal(0)), nullptr);
}

TEST_F(ZmdIecDriver, PasswordForP1) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    struct Case {
        const char* password;
        const char* sent;
    };
    // An empty password falls back to the default. A shorter one is filled with zeros on the left
    // to eight characters, so "123" gains five zeros; one of eight or more goes out as it is and
    // is not cut.
    for (const Case& c : {Case{"", "73915482"}, Case{"123", "00000123"}, Case{"123456789", "123456789"},
                          Case{"12345678", "12345678"}}) {
        s.driver.password = c.password;
        EXPECT_EQ(s.driver.GetPW(), c.sent);
    }
}

// The default password is a setting of the plug-ins' file; the meter's own
// password wins over it, and neither shows in the log.
TEST_F(ZmdIecDriver, DefaultPasswordFromThePluginSettings) {
    // The settings file is written before the session is made, so it is in place whenever the
    // driver looks for it. The value follows a tab, which must not end up in the password.
    testing_support::TempRoot root;
    root.makeDir("/etc/Kestrova");
    testing_support::writeFile(root.file("etc/Kestrova/Plugins.conf"), "zmd_iec_password:\t24681357\n");
    metersim::IecMeterDescription meter = metersim::zmdIecMeter(now);
    // The meter accepts only the password from the file, so the clock can be set below only if
    // that one was really sent, not the built-in default.
    meter.password = "24681357";
    ZmdIecSession s(now, meter);
    EXPECT_EQ(s.driver.GetPW(), "24681357");
    // SetTime is called without a sign-on before it: it signs on by itself when there is no
    // session.
    s.driver.SetTime();
    EXPECT_NE(s.log().find("Новое время успешно установлено"), std::string::npos);
    EXPECT_NE(s.log().find("P1<STX>(***)"), std::string::npos);
    EXPECT_EQ(s.log().find("24681357"), std::string::npos);
    // A password set on the driver takes precedence over the file's at the next GetPW, and is
    // padded in the same way.
    s.driver.password = "5";
    EXPECT_EQ(s.driver.GetPW(), "00000005");
}

TEST_F(ZmdIecDriver, SignOnOnceUntilTheSessionCloses) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    // The second call succeeds without a word on the line, since the session is still open; the
    // single sign-on request checked next proves it.
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.sent(), std::vector<std::string>{"/?!\r\n"});
    // The break goes on the line as five bytes, parity made, and no answer is awaited.
    testing_support::ScriptedLine line;
    // The connection is swapped for a scripted line to see the raw bytes. Only the first byte
    // differs from kZmdIecBreak: 01 has an odd number of set bits, so even parity sets its top bit
    // and makes it 81, while 42, 30, 03 and 71 already have an even number.
    s.driver.connection = &line;
    s.driver.sendCloseSession();
    EXPECT_FALSE(s.driver.signedOn());
    EXPECT_EQ(line.sent, std::vector<protocol::Bytes>{protocol::Bytes({0x81, 0x42, 0x30, 0x03, 0x71})});
    // The whole second is the pause after the break; the sign-on before it added no sleep.
    EXPECT_EQ(s.clock.totalSleptMs(), 1000);
}

TEST_F(ZmdIecDriver, SignOnFailures) {
    metersim::IecMeterDescription shortId = metersim::zmdIecMeter(now);
    // An identification this short is not accepted as an answer, so each of the three allowed
    // attempts is spent on it. The log then shows what did arrive, its CR included.
    shortId.identification = "/LGZ5ZMD41044";  // 14 characters with the CR
    ZmdIecSession s(now, shortId);
    EXPECT_FALSE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(framesStarting(s.sent(), "/?"), 3u);
    EXPECT_NE(s.log().find("Error|, счетчик не отвечает /LGZ5ZMD41044\r"), std::string::npos);

    ZmdIecSession none(now, metersim::zmdIecMeter(now));
    // With no attempts allowed nothing is sent at all, and the error line ends with an empty
    // answer.
    EXPECT_FALSE(none.driver.HandShakeRemoute(0));
    EXPECT_TRUE(none.sent().empty());
    EXPECT_NE(none.log().find("Error|, счетчик не отвечает "), std::string::npos);
}

TEST_F(ZmdIecDriver, AnUnknownMeterIsReadAsZmdWithAWarning) {
    metersim::IecMeterDescription other = metersim::zmdIecMeter(now);
    other.identification = "/ABC5XYZ4104407.B24";
    other.address = "12345";
    ZmdIecSession s(now, other);
    // The address has to be set on both sides: the driver puts it between "/?" and "!", and the
    // meter is given the same one. With no address the request is plain "/?!".
    s.driver.address = "12345";
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.sent(), std::vector<std::string>{"/?12345!\r\n"});
    EXPECT_NE(s.log().find("Предупреждение. Неизвестный тип счетчика. Будет использован протокол ZMD."),
              std::string::npos);
}

TEST_F(ZmdIecDriver, ClockAndSummerTime) {
    metersim::IecMeterDescription meter = metersim::zmdIecMeter(now);
    meter.clockOffset = -95;
    meter.summerTime = true;
    ZmdIecSession s(now, meter);
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    // The time returned is the meter's own, 95 seconds behind the host's, not corrected by the
    // driver.
    EXPECT_EQ(s.driver.getTime(), now - 95);
    EXPECT_EQ(s.driver.season(), '1');
    EXPECT_EQ(s.sent().back(), kZmdIecBreak);
    s.engine.update([](metersim::IecMeterDescription& d) { d.summerTime = false; });
    // A new sign-on is needed here because getTime ended the session with a break. The season is
    // refreshed by the clock read, so getTime has to run again before it is checked.
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    s.driver.getTime();
    EXPECT_EQ(s.driver.season(), '0');
}

TEST_F(ZmdIecDriver, ClockRequestRefusedGivesNoTimeAndNoBreak) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    // Frames are counted from 0 over all the meter's replies, so the identification already
    // received in the sign-on above is frame 0 and the clock reply is frame 2.
    s.engine.injectFault(IecFault::Nak, 2);  // identification, P0, then the C003 reply
    EXPECT_EQ(s.driver.getTime(), 0);
    EXPECT_EQ(framesStarting(s.sent(), "\x01" "B0"), 0u);
    EXPECT_NE(s.log().find("Error|, Ошибка чтения даты"), std::string::npos);
}

TEST_F(ZmdIecDriver, SetTimeWritesTheConcentratorTime) {
    const long lastSecond = localTime(2013, 12, 31, 23, 59, 56);
    ZmdIecSession s(lastSecond, metersim::zmdIecMeter(lastSecond));
    // The meter starts 500 seconds ahead, so the offset of 2 checked below shows that its clock
    // was overwritten and not left alone.
    s.engine.update([](metersim::IecMeterDescription& d) { d.clockOffset = 500; });
    s.driver.SetTime();
    const std::vector<std::string> sent = s.sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[2], protocol::commandFrame("P1", "(73915482)"));
    // The time written is 23:59:58, two seconds after the host's 23:59:56, in the order year,
    // month, day, hour, minute, second. Starting at the end of the year shows that each field is
    // taken from the same moment.
    EXPECT_EQ(sent[3], protocol::commandFrame("W2", "C001(131231235958000)"));
    EXPECT_EQ(s.engine.clockOffset(), 2);
    EXPECT_NE(s.log().find("Новое время успешно установлено - 31_12_2013 23:59:58"), std::string::npos);
    EXPECT_TRUE(s.driver.signedOn());  // no break after setting the clock
    EXPECT_EQ(s.log().find("73915482"), std::string::npos);
}

TEST_F(ZmdIecDriver, SetTimeFailures) {
    metersim::IecMeterDescription meter = metersim::zmdIecMeter(now);
    meter.password = "11111111";
    ZmdIecSession refused(now, meter);
    refused.driver.SetTime();
    // A refused password stops the sequence: the write command is not sent.
    EXPECT_EQ(framesStarting(refused.sent(), "\x01" "W2"), 0u);
    const std::string log = refused.log();
    // The order matters to whoever reads the log: the cause comes first and the general failure
    // after it. A missing password message would give npos, the largest value, and fail the
    // comparison.
    EXPECT_LT(log.find("Ошибка. Пароль не принят!"), log.find("Ошибка при выполнении синхронизации времени"));
    EXPECT_EQ(log.find("73915482"), std::string::npos);

    // The write answered by a data message, or by the break, instead of ACK.
    metersim::IecMeterDescription locked = metersim::zmdIecMeter(now);
    locked.clockWritable = false;
    ZmdIecSession answered(now, locked);
    answered.driver.SetTime();
    // The write is sent once and not repeated after an answer other than ACK, and the meter's
    // clock stays as it was.
    EXPECT_EQ(framesStarting(answered.sent(), "\x01" "W2"), 1u);
    EXPECT_NE(answered.log().find("Ошибка при выполнении синхронизации времени"), std::string::npos);
    EXPECT_EQ(answered.log().find("Новое время"), std::string::npos);
    EXPECT_EQ(answered.engine.clockOffset(), 0);

    ZmdIecSession broken(now, metersim::zmdIecMeter(now));
    // Frame 3 is the answer to the write, after the identification, the prompt and the answer to
    // the password. A break from the meter ends the session, so the driver must no longer count
    // itself as signed on; otherwise its next request would go out without a sign-on.
    broken.engine.injectFault(IecFault::BreakAnswer, 3);
    broken.driver.SetTime();
    EXPECT_NE(broken.log().find("Ошибка при выполнении синхронизации времени"), std::string::npos);
    EXPECT_FALSE(broken.driver.signedOn());
}

// ---- load profile ---------------------------------------------------------------

TEST_F(ZmdIecDriver, ProfileDayByDayFromTheLastStoredTime) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    const long from = localTime(2013, 3, 4, 14, 20);
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(from));
    ASSERT_TRUE(rows);
    std::vector<std::string> requests;
    // Only the read commands matter here; the sign-on, mode and break messages are left out.
    for (const std::string& m : s.sent()) {
        if (m.rfind("\x01" "R5", 0) == 0) requests.push_back(m);
    }
    // Each request covers one date at most. The first runs from the stored time to midnight, the
    // second to the midnight after now, so the end of the range may lie in the future and the
    // meter returns what it has.
    EXPECT_EQ(requests, (std::vector<std::string>{protocol::commandFrame("R5", "P.01(01303041420;01303050000)"),
                                                  protocol::commandFrame("R5", "P.01(01303050000;01303060000)")}));
    // 14:30 yesterday to 08:30 today, four channels; the interval starting
    // 14:00 is the first one at or after 14:20 only from 14:30 on.
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(rows->front().DT, localTime(2013, 3, 4, 14, 30));
    EXPECT_EQ(rows->back().DT, localTime(2013, 3, 5, 8, 30));
    // 14:30 to 23:30 is 19 half hours and 00:00 to 08:30 is 18, each with a row for four channels:
    // 148 rows. The interval that begins at 09:00 is not over yet and is not returned.
    EXPECT_EQ(rows->size(), 4u * (19 + 18));
    for (const DGR& r : *rows) EXPECT_EQ(r.idFiders, ZmdIecSession::kFeeder);
    // Average power 0.1 + step/100 kW over 30 minutes.
    EXPECT_EQ(rows->front().Ind, 30);
    EXPECT_EQ(rows->front().Dr, 1);
}

TEST_F(ZmdIecDriver, ProfileFromAheadOfNowAsksOnce) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    // The start lies two hours ahead but on the same date, so there is still one window to ask
    // for. Its answer holds nothing, which gives an empty list and not null.
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(now + 7200));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(framesStarting(s.sent(), "\x01" "R5"), 1u);
}

TEST_F(ZmdIecDriver, ProfileDayWithoutDataIsSkipped) {
    metersim::IecMeterDescription meter = metersim::zmdIecMeter(now, 1);  // nothing before yesterday
    ZmdIecSession s(now, meter);
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(localTime(2013, 3, 2)));
    ASSERT_TRUE(rows);
    // One request for each of the dates 02.03 to 05.03. The first two have no data, and the read
    // goes on past them, unlike after a line failure.
    EXPECT_EQ(framesStarting(s.sent(), "\x01" "R5"), 4u);
    EXPECT_EQ(rows->front().DT, localTime(2013, 3, 4));
    EXPECT_NE(s.log().find("Нет данных за 02_03_2013 00:00:00"), std::string::npos);
}

TEST_F(ZmdIecDriver, ProfileFromLongAgoStartsAtTheDepth) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now, 1));
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(0));
    ASSERT_TRUE(rows);
    // A start at the epoch is limited to the depth: sixty days back and today make 61 requests.
    EXPECT_EQ(framesStarting(s.sent(), "\x01" "R5"), 61u);
}

// A day the line fails on ends the read: the days before it are kept, nothing
// after the gap is returned, and a failure on the first day is a failed read.
TEST_F(ZmdIecDriver, ProfileLineFailureEndsTheRead) {
    for (IecFault fault : {IecFault::Nak, IecFault::MissingBcc, IecFault::WrongBcc, IecFault::Silence,
                           IecFault::BreakAnswer}) {
        ZmdIecSession first(now, metersim::zmdIecMeter(now));
        // Frame 2 follows the identification and the prompt. One spoiled reply is enough to end
        // the read: a day's request is not repeated, although a spoiled identification is.
        first.engine.injectFault(fault, 2);  // the first day's reply
        std::unique_ptr<std::list<DGR>> none(first.driver.getDGr(localTime(2013, 3, 4)));
        EXPECT_FALSE(none) << static_cast<int>(fault);

        ZmdIecSession second(now, metersim::zmdIecMeter(now));
        // Each day is read in a session of its own, so the second day has its identification at
        // frame 3, its prompt at frame 4 and its data at frame 5.
        second.engine.injectFault(fault, 5);  // the second day's reply
        std::unique_ptr<std::list<DGR>> rows(second.driver.getDGr(localTime(2013, 3, 4)));
        ASSERT_TRUE(rows) << static_cast<int>(fault);
        // The first day whole: 48 half hours for four channels. The host can go on from the last
        // of them without leaving a gap.
        EXPECT_EQ(rows->size(), 4u * 48) << static_cast<int>(fault);
        EXPECT_LT(rows->back().DT, localTime(2013, 3, 5));
    }
}

// ---- billing, instantaneous values, events -----------------------------------

TEST_F(ZmdIecDriver, BillingReadingsOfTheReadout) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    std::unique_ptr<std::list<DAutoread>> rows(s.driver.getDAutoread(0));
    ASSERT_TRUE(rows);
    // Three periods of four registers, then the current four.
    ASSERT_EQ(rows->size(), 16u);
    // The oldest period comes first. Rows with tp 0 are the stored periods, dated at their
    // midnight; rows with tp 1 are the current readings, dated with the time of the read.
    EXPECT_EQ(rows->front().DT, localTime(2013, 3, 3));
    EXPECT_EQ(rows->front().tp, 0);
    EXPECT_FLOAT_EQ(rows->front().Zn1, 1470);
    EXPECT_EQ(rows->back().DT, now);
    EXPECT_EQ(rows->back().tp, 1);
    EXPECT_EQ(rows->back().Dr, 4);
    EXPECT_FLOAT_EQ(rows->back().Zn1, 6000);
    EXPECT_EQ(s.sent().back(), kZmdIecBreak);
    // One readout serves both the stored periods and the current readings. The literal is split so
    // that the digits are not swallowed by the hex escape.
    EXPECT_EQ(framesStarting(s.sent(), "\x06" "050"), 1u);
}

TEST_F(ZmdIecDriver, InstantaneousValuesOfTheReadout) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    std::unique_ptr<std::list<DMultim>> rows(s.driver.getDMultim(0));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().dt, now);
    EXPECT_EQ(rows->front().idFiders, ZmdIecSession::kFeeder);
    EXPECT_FLOAT_EQ(rows->front().VAA, 1.15f);  // kVA and kW
    // Compared with a tolerance and not as a float like its neighbours, so a small rounding
    // difference is accepted.
    EXPECT_NEAR(rows->front().WA, 0.575, 1e-6);
    EXPECT_FLOAT_EQ(rows->front().FREQ, 50);
    EXPECT_EQ(s.sent().back(), kZmdIecBreak);
}

TEST_F(ZmdIecDriver, EventsOfTheWindow) {
    ZmdIecSession s(now, metersim::zmdIecMeter(now));
    // The start is 09:05 two days ago, five minutes before the first event expected, so an event
    // at 09:10 must be inside the window.
    std::unique_ptr<std::list<DJournal>> events(s.driver.getDJournal(now - 2 * 86400 + 300));
    ASSERT_TRUE(events);
    std::vector<int> codes;
    for (const DJournal& e : *events) codes.push_back(e.IDSOB);
    EXPECT_EQ(codes, (std::vector<int>{2, 109, 116}));
    EXPECT_EQ(events->front().dt, now - 2 * 86400 + 600);
    // Asked up to a day ahead; no password in programming mode for reading.
    EXPECT_EQ(framesStarting(s.sent(), protocol::commandFrame("R5", "P.98(01303030905;01303060900)")), 1u);
    EXPECT_EQ(framesStarting(s.sent(), "\x01" "P1"), 0u);

    ZmdIecSession quiet(now, metersim::zmdIecMeter(now));
    // A start after the last event gives an empty list, not null, and the session is still closed
    // with a break.
    std::unique_ptr<std::list<DJournal>> none(quiet.driver.getDJournal(now + 60));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(quiet.sent().back(), kZmdIecBreak);
}

// Every fault of the meter at every message of a read ends in the complete
// result or in null, never in a partial or invented one. Messages: 0 the
// identification (a spoiled one costs an attempt), 1 the readout or the P0
// prompt, 2 the event log.
TEST_F(ZmdIecDriver, EveryFaultEndsInTheResultOrNull) {
    // The size of the read's result, -1 for null, with the fault at frame
    // (none for -1).
    auto sizeOf = [&](auto read, IecFault fault, int frame) -> long {
        ZmdIecSession s(now, metersim::zmdIecMeter(now));
        if (frame >= 0) s.engine.injectFault(fault, frame);
        auto rows = read(s.driver);
        return rows ? static_cast<long>(rows->size()) : -1;
    };
    auto billing = [](protocol::ZMD_IEC& d) { return std::unique_ptr<std::list<DAutoread>>(d.getDAutoread(0)); };
    auto multim = [](protocol::ZMD_IEC& d) { return std::unique_ptr<std::list<DMultim>>(d.getDMultim(0)); };
    auto journal = [&](protocol::ZMD_IEC& d) {
        return std::unique_ptr<std::list<DJournal>>(d.getDJournal(now - 3 * 86400));
    };
    // The fault named here has no effect, since frame -1 injects none; these are the undisturbed
    // sizes that the loop compares with.
    const long billingRows = sizeOf(billing, IecFault::Nak, -1);
    const long events = sizeOf(journal, IecFault::Nak, -1);
    ASSERT_EQ(billingRows, 16);
    ASSERT_EQ(events, 4);
    for (IecFault fault : {IecFault::Nak, IecFault::MissingBcc, IecFault::WrongBcc, IecFault::Silence,
                           IecFault::BreakAnswer}) {
        // Billing and the instantaneous values use frames 0 and 1 only, so a fault set for frame 2
        // is never met and the result is whole. The event log needs both the prompt and the data,
        // so it fails at 1 and at 2. A spoiled identification is made good by the next attempt in
        // all three.
        for (int frame = 0; frame < 3; ++frame) {
            const std::string where = std::to_string(static_cast<int>(fault)) + "@" + std::to_string(frame);
            EXPECT_EQ(sizeOf(billing, fault, frame), frame == 1 ? -1 : billingRows) << where;
            EXPECT_EQ(sizeOf(multim, fault, frame), frame == 1 ? -1 : 1) << where;
            EXPECT_EQ(sizeOf(journal, fault, frame), frame == 0 ? events : -1) << where;
        }
    }
}

// ---- through the installed plug-ins ---------------------------------------------

// The plug-ins share the test's foundation, so they run on its fake clock:
// each session's closing pause is a second of the fake clock.
class ZmdIecPlugin : public ::testing::TestWithParam<testing_support::Line> {
protected:
    // The zone comes first here too: both the clock and now are built from local times.
    PinnedTimeZone zone{"Europe/Moscow"};
    testing_support::FakeClock clock{localTime(2013, 3, 5, 9, 0)};
    const long now = localTime(2013, 3, 5, 9, 0);
};

TEST_P(ZmdIecPlugin, TheHostsCallingOrderReadsEveryTable) {
    testing_support::PolledMeter<metersim::IecMeterEngine> m(metersim::zmdIecMeter(now), GetParam(),
                                                             "meter-zmd-iec.so", "ZMD_IEC");
    ASSERT_TRUE(m.init("45678901", ZmdIecSession::kFeeder, "", ""));
    EXPECT_EQ(m.driver->getName(), "ZMD_IEC");
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    EXPECT_EQ(m.driver->getTime(), now);

    // After getTime the session is closed, and each reader below signs on by itself; the host does
    // not call HandShakeRemoute again.
    std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(now - 2 * 86400));
    ASSERT_TRUE(billing);
    EXPECT_EQ(billing->size(), 2u * 4 + 4);  // the resets at today's and yesterday's midnight, then now
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 86400));
    ASSERT_TRUE(profile);
    // 09:00 to 23:30 yesterday is 30 half hours and 00:00 to 08:30 today is 18, so 48 in all
    // although the read spans two dates.
    EXPECT_EQ(profile->size(), 4u * 48);
    std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
    ASSERT_TRUE(multim);
    EXPECT_FLOAT_EQ(multim->front().VAA, 1.15f);
    std::unique_ptr<std::list<DJournal>> events(m.driver->getDJournal(now - 3 * 86400));
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), 4u);
    m.driver->SetTime();
    EXPECT_EQ(m.engine.clockOffset(), 2);
    // SetTime leaves the session open, so the host's closing call comes after it.
    m.driver->CloseSession();

    // Six sessions closed: the clock, billing, two profile days, values, events.
    EXPECT_GE(clock.totalSleptMs(), 6000);
    // The upper bound leaves room for some short waits but not for a seventh pause of a second:
    // neither SetTime nor CloseSession may add one.
    EXPECT_LT(clock.totalSleptMs(), 7000);
    // Gathers every file below the log directory, so the check on the password holds for whichever
    // log it might have reached.
    const std::string log = [&] {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m.logs.path())) {
            if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
        }
        return text;
    }();
    // Finding the masked frame first shows that the password message was logged at all; without
    // that, the absence checked next would prove nothing.
    EXPECT_NE(log.find("P1<STX>(***)"), std::string::npos);
    EXPECT_EQ(log.find("73915482"), std::string::npos);
}

// The same order of calls runs over a TCP connection and over a pseudo-terminal, which stands for
// the serial line.
INSTANTIATE_TEST_SUITE_P(Lines, ZmdIecPlugin, ::testing::Values(testing_support::Line::Tcp, testing_support::Line::Pty),
                         [](const ::testing::TestParamInfo<testing_support::Line>& info) {
                             // The suffix becomes part of the test's name, where GoogleTest allows
                             // only letters, digits and underscores.
                             return info.param == testing_support::Line::Tcp ? "Tcp" : "SerialLine";
                         });

}  // namespace

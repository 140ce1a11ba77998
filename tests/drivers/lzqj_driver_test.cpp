// The LZQJ/ED2500 driver in the host's calling order against the simulated
// meters and over a scripted line: sign-on and dialects, the clock, the four
// readers, every fault the meter can make, and the installed plug-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers/iec_session.h"
#include "helpers/link_driver.h"
#include "helpers/polled_meter.h"
#include "lzqj.h"

namespace {

using metersim::IecFault;
using protocol::Lzqj;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using Session = testing_support::IecSession<Lzqj>;

// SOH B 0 ETX and the block check, 0x42 ^ 0x30 ^ 0x03 = 0x71. The literal is split after \x01
// because B and 0 are hex digits and would be drawn into the escape.
const std::string kLzqjBreak = std::string("\x01" "B0\x03\x71");
const std::string kAckByte(1, '\x06');
const std::string kNakByte(1, '\x15');
// The clock writes are expected to carry this text, and the log and output checks search for it.
const std::string kLzqjPassword = "73915482";

// Counts messages by how they begin. Searching backwards from position 0 can match only at the
// start, so the same bytes further inside a message do not count.
std::size_t countStarting(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                  [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

// A data message as the meter sends it: STX, text, ETX, BCC.
std::string dataMessage(const std::string& text) {
    // The ETX is appended before the block check is computed, because the check covers it.
    std::string message = "\x02" + text + "\x03";
    return message + static_cast<char>(protocol::BCC(message));
}

// The driver over a scripted line: the meter's answers laid out in advance.
struct Scripted {
    // The logger is set before init so that what init logs is recorded too. The members are
    // declared with the clock first, so the test time is in force before the driver is
    // constructed.
    explicit Scripted(long now) : clock(now) {
        driver.setLogFileName("driver.log");
        driver.setLogger(&log);
        driver.init(&line, "", "30456789", 5, 0, 0, 0, 0, 30, 0, 2);
    }
    // Queues one answer with its parity bits, as it would arrive on the line. The driver takes the
    // answers in the order queued, so they must be laid out before the call that reads them.
    void meterSends(const std::string& text) { line.meterSends(protocol::Convert7to8(text)); }
    // What the driver sent, parity stripped, one entry per send.
    std::vector<std::string> sent() const {
        std::vector<std::string> texts;
        // Each entry is taken by value because the parity is stripped in place; line.sent keeps
        // the raw bytes, which the sign-on test compares directly.
        for (protocol::Bytes bytes : line.sent) {
            protocol::ConvertChar8to7(bytes.data(), bytes.size());
            texts.emplace_back(bytes.begin(), bytes.end());
        }
        return texts;
    }
    testing_support::FakeClock clock;
    testing_support::ScriptedLine line;
    testing_support::RecordingLogger log;
    Lzqj driver;
};

class LzqjDriver : public ::testing::Test {
protected:
    // Must stay above now: members are initialised in the order of declaration, and localTime
    // needs the zone pinned.
    PinnedTimeZone zone{"Europe/Moscow"};
    const long now = localTime(2013, 3, 5, 9, 10);
};

TEST_F(LzqjDriver, InitReplacesZerosByDefaultsAndStartsAfresh) {
    // An ED2500 session comes first so that dialect and sign-on state differ from a fresh driver;
    // otherwise the checks after the second init would prove nothing.
    Session s(now, metersim::ed2500Meter(now));
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.driver.dialect(), protocol::lzqj::ED2500);
    // All the numbers passed as 0 must come back as the defaults checked below.
    s.driver.init(&s.line, s.logs.path() + "/", "1", 3, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(s.driver.sendPause, 180);
    EXPECT_EQ(s.driver.depth, 60);
    EXPECT_EQ(s.driver.interval, 30);
    EXPECT_EQ(s.driver.readTimeout, 4000);
    EXPECT_EQ(s.driver.secondTimeout, 700);
    EXPECT_EQ(s.driver.repeats, 10);
    EXPECT_EQ(s.driver.getName(), "LZQJ");
    EXPECT_EQ(s.driver.getVersion(), "1.0.6");
    EXPECT_FALSE(s.driver.signedOn());
    EXPECT_EQ(s.driver.dialect(), protocol::lzqj::LZQJ);
    EXPECT_EQ(s.driver.season(), '0');
    EXPECT_FALSE(s.driver.lastTenValues());
}

TEST_F(LzqjDriver, WithoutAConnectionEveryReadFails) {
    Session s(now, metersim::lzqjMeter(now));
    // A second init takes the working line away again, so the reads below run on a driver that has
    // no connection.
    s.driver.init(nullptr, s.logs.path() + "/", "1", 3, 0, 0, 0, 0, 0, 0, 2);
    EXPECT_NE(s.log().find("[fatal error]:    Connection object is null."), std::string::npos);
    EXPECT_FALSE(s.driver.HandShakeRemoute(2));
    EXPECT_EQ(s.driver.getTime(), 0);
    // Null is the answer for a failed read; an empty list would tell the host that the read was
    // completed and had found nothing.
    EXPECT_EQ(std::unique_ptr<std::list<DGR>>(s.driver.getDGr(now - 3600)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DAutoread>>(s.driver.getDAutoread(0)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DJournal>>(s.driver.getDJournal(0)), nullptr);
}

// The wake-up goes once per sign-on, before the request, as the line bytes
// 0x00 0xFF; a one-character address is sent as two.
TEST_F(LzqjDriver, SignOnWakesTheMeterOnceAndSendsTheAddress) {
    Scripted s(now);
    // Set directly after init, which was given an empty address, so the padding to 07 is the
    // sign-on's own work.
    s.driver.address = "7";
    s.meterSends("/ABC5XY\r\n");  // too short: costs an attempt
    s.meterSends("/HXE5LZQJ-XC-V3.1\r\n");
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    ASSERT_EQ(s.line.sent.size(), 3u);
    // Compared as raw bytes: 0xFF goes out as it is and not through the parity conversion, which
    // would treat it as a 7-bit character.
    EXPECT_EQ(s.line.sent[0], (protocol::Bytes{0x00, 0xFF}));
    EXPECT_EQ(s.line.sent[1], protocol::Convert7to8("/?07!\r\n"));
    EXPECT_EQ(s.line.sent[2], s.line.sent[1]);
    EXPECT_EQ(s.driver.address, "07");
    // Signed on: nothing at all goes out, not even the wake-up.
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.line.sent.size(), 3u);
    // Every attempt failing ends with the last identification in the log.
    Scripted silent(now);
    EXPECT_FALSE(silent.driver.HandShakeRemoute(2));
    // The expected wake-up reads 0x00 0x7F here because sent() strips bit 7. The zero byte is
    // built with a count, since a string literal would end at it. Two attempts give two requests
    // but only one wake-up.
    EXPECT_EQ(silent.sent(), (std::vector<std::string>{std::string(1, '\0') + "\x7F", "/?!\r\n", "/?!\r\n"}));
    EXPECT_TRUE(silent.log.has("Error|, счетчик не отвечает ", tools::MSG_ERROR));
}

TEST_F(LzqjDriver, TheIdentificationChoosesTheDialect) {
    struct Case {
        const char* identification;
        int dialect;
        const char* note;  // logged, "" for none
    };
    // The third identification contains ED without 2500 and must stay LZQJ. One that names neither
    // type also falls back to LZQJ, but with a warning in the log.
    for (const Case& c : {Case{"/HXE5LZQJ-XC-V3.1", protocol::lzqj::LZQJ, ""},
                          Case{"/HXE5ED2500-V1.2", protocol::lzqj::ED2500, "Счетчик ED2500"},
                          Case{"/HXE5LZQJ-ED-V3.1", protocol::lzqj::LZQJ, ""},
                          Case{"/ABC5XYZ4104407B24", protocol::lzqj::LZQJ,
                               "Предупреждение. Неизвестный тип счетчика. Будет использован протокол LZQJ."}}) {
        Scripted s(now);
        s.meterSends(std::string(c.identification) + "\r\n");
        ASSERT_TRUE(s.driver.HandShakeRemoute(1)) << c.identification;
        EXPECT_EQ(s.driver.dialect(), c.dialect) << c.identification;
        // An empty note means that the case makes no claim about the log.
        if (*c.note) {
            EXPECT_EQ(s.log.count(c.note), 1) << c.identification;
        }
    }
}

// After an ED2500 session the next sign-on of the same driver object waits
// two seconds; the wait is on the test clock.
TEST_F(LzqjDriver, AnEd2500GetsTwoSecondsBeforeTheNextSignOn) {
    Session s(now, metersim::ed2500Meter(now));
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.clock.totalSleptMs(), 0);
    s.driver.sendCloseSession();
    // The total grows step by step: closing costs 1000 ms, the sign-on after it 2000 more, the
    // next close another 1000, and closing once more nothing.
    EXPECT_EQ(s.clock.totalSleptMs(), 1000);
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.clock.totalSleptMs(), 3000);
    // Closing a closed session sends nothing and does not wait.
    s.driver.sendCloseSession();
    const std::size_t messages = s.sent().size();
    s.driver.sendCloseSession();
    EXPECT_EQ(s.sent().size(), messages);
    EXPECT_EQ(s.clock.totalSleptMs(), 4000);
}

TEST_F(LzqjDriver, ClockReadWithTheSummerTimeDigitBothWays) {
    Scripted s(now);
    s.meterSends("/HXE5LZQJ-XC-V3.1\r\n");
    // The replies follow the order of the requests: the P0 message that answers programming mode,
    // then the date, then the time.
    s.meterSends(dataMessage("P0(30456789)"));
    s.meterSends(dataMessage("0.9.2(1131231)"));
    s.meterSends(dataMessage("0.9.1(1235958)"));
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    // Date and time come in separate replies, each led by its season digit: 1 131231 and 1 235958
    // together give 31 December 2013, 23:59:58.
    EXPECT_EQ(s.driver.getTime(), localTime(2013, 12, 31, 23, 59, 58));
    EXPECT_EQ(s.driver.season(), '1');
    EXPECT_EQ(s.sent().back(), kLzqjBreak);
    // Entry 3 is the date request, after the wake-up, the sign-on request and the option select.
    EXPECT_EQ(s.sent()[3], protocol::commandFrame("R5", "0.9.2()"));
    // The break sent at the end of getTime closed the session, so the second round needs an
    // identification again.
    s.meterSends("/HXE5LZQJ-XC-V3.1\r\n");
    s.meterSends(dataMessage("P0(30456789)"));
    s.meterSends(dataMessage("0.9.2(0140101)"));
    s.meterSends(dataMessage("0.9.1(0000010)"));
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    EXPECT_EQ(s.driver.getTime(), localTime(2014, 1, 1, 0, 0, 10));
    EXPECT_EQ(s.driver.season(), '0') << "the flag follows the meter back";
}

TEST_F(LzqjDriver, ClockReadFailures) {
    // Each case stops the exchange one step later: no answer to the option select, a refused date,
    // a refused time, and at last complete replies whose day 99 is no date. Each step has its own
    // message, while the result is 0 in all of them.
    struct Case {
        std::vector<std::string> replies;  // after the identification
        const char* message;
    };
    for (const Case& c : {Case{{}, "Error|, Ошибка чтения даты/времени"},
                          Case{{dataMessage("P0(1)"), kNakByte}, "Error|, Ошибка чтения даты"},
                          Case{{dataMessage("P0(1)"), dataMessage("0.9.2(1131231)"), kNakByte},
                               "Error|, Ошибка чтения времени"},
                          Case{{dataMessage("P0(1)"), dataMessage("0.9.2(1131299)"), dataMessage("0.9.1(1235958)")},
                               "Не могу получить время со счетчика."}}) {
        Scripted s(now);
        s.meterSends("/HXE5LZQJ-XC-V3.1\r\n");
        for (const std::string& reply : c.replies) s.meterSends(reply);
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        EXPECT_EQ(s.driver.getTime(), 0) << c.message;
        EXPECT_TRUE(s.log.has(c.message, tools::MSG_ERROR)) << c.message;
    }
    // A refused time request sends no break.
    Scripted s(now);
    s.meterSends("/HXE5LZQJ-XC-V3.1\r\n");
    for (const std::string& reply : {dataMessage("P0(1)"), dataMessage("0.9.2(1131231)"), kNakByte}) s.meterSends(reply);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    s.driver.getTime();
    EXPECT_NE(s.sent().back(), kLzqjBreak);
    // The driver still counts itself as signed on, in line with the break it did not send.
    EXPECT_TRUE(s.driver.signedOn());
}

// The clock writes of both dialects, at 23:59:56 so the written time is
// 23:59:58; the password never reaches the log or standard output.
TEST_F(LzqjDriver, ClockWritesOfBothDialects) {
    // Two seconds before the last time of the year, so the written time stays on 31 December and
    // can be checked in full.
    const long lateNight = localTime(2013, 12, 31, 23, 59, 56);
    Session lzqj(lateNight, metersim::lzqjMeter(lateNight));
    // Only the clock write is captured, and the capture is ended before the checks so that their
    // own output is not swallowed.
    testing::internal::CaptureStdout();
    lzqj.driver.SetTime();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::vector<std::string> sent = lzqj.sent();
    // The LZQJ takes the password first in a P1 message and then again as a second bracket in each
    // of the two writes, date before time.
    EXPECT_EQ(countStarting(sent, protocol::commandFrame("P1", "(" + kLzqjPassword + ")")), 1u);
    EXPECT_EQ(countStarting(sent, protocol::commandFrame("W5", "0.9.2(0131231)(" + kLzqjPassword + ")")), 1u);
    EXPECT_EQ(countStarting(sent, protocol::commandFrame("W5", "0.9.1(0235958)(" + kLzqjPassword + ")")), 1u);
    // The simulated meter ends up two seconds ahead of the test clock, which is exactly the lead
    // that was written.
    EXPECT_EQ(lzqj.engine.clockOffset(), 2);
    EXPECT_NE(lzqj.log().find("Новое время успешно установлено - 31_12_2013 23:59:58"), std::string::npos);
    EXPECT_TRUE(lzqj.driver.signedOn()) << "the session stays open";
    // The command still appears in the output with its value, and only the password bracket is
    // replaced by stars.
    EXPECT_NE(printed.find("sendCommand()W5 0.9.1(0235958)(***)"), std::string::npos) << printed;
    for (const std::string& text : {printed, lzqj.log()}) EXPECT_EQ(text.find(kLzqjPassword), std::string::npos);

    Session ed(lateNight, metersim::ed2500Meter(lateNight));
    ed.driver.SetTime();
    // The ED2500 dialect sends no password. Date and time go in a single write, twelve digits
    // followed by four more.
    EXPECT_EQ(countStarting(ed.sent(), "\x01" "P1"), 0u);
    EXPECT_EQ(countStarting(ed.sent(), protocol::commandFrame("W2", "C003(1312312359580000)")), 1u);
    EXPECT_EQ(ed.engine.clockOffset(), 2);
    EXPECT_NE(ed.log().find("Новое время успешно установлено - 31_12_2013 23:59:58"), std::string::npos);
}

TEST_F(LzqjDriver, ClockWriteFailures) {
    metersim::IecMeterDescription other = metersim::lzqjMeter(now);
    // The meter now expects another password than the driver sends, so P1 is refused and no write
    // may follow it.
    other.password = "11112222";
    Session refused(now, other);
    refused.driver.SetTime();
    EXPECT_NE(refused.log().find("Ошибка. Пароль не принят!"), std::string::npos);
    EXPECT_NE(refused.log().find("Ошибка при выполнении синхронизации времени"), std::string::npos);
    EXPECT_EQ(countStarting(refused.sent(), "\x01" "W5"), 0u);

    metersim::IecMeterDescription locked = metersim::lzqjMeter(now);
    // The password is accepted here but the write is not. The date is written first, and its
    // failure must stop the time, or the meter would be left with a new time on an old date.
    locked.clockWritable = false;
    Session notWritten(now, locked);
    notWritten.driver.SetTime();
    EXPECT_EQ(countStarting(notWritten.sent(), "\x01" "W5"), 1u) << "the time is not written after the date failed";
    EXPECT_NE(notWritten.log().find("Ошибка при выполнении синхронизации времени"), std::string::npos);
    EXPECT_EQ(notWritten.engine.clockOffset(), 0);

    Session silent(now, metersim::ed2500Meter(now));
    // The identification, frame 0, still arrives; the silence starts with the answer after it.
    // Without a confirmed write the log must not report success.
    silent.engine.injectFault(IecFault::Silence, 1, 5);
    silent.driver.SetTime();
    EXPECT_EQ(silent.engine.clockOffset(), 0);
    EXPECT_EQ(silent.log().find("Новое время успешно установлено"), std::string::npos);
}

TEST_F(LzqjDriver, DefaultPasswordFromThePluginSettings) {
    testing_support::TempRoot root;
    root.makeDir("/etc/Kestrova");
    // The settings file is in place before the session creates its driver. The value is separated
    // from its key by a tab, which must not become part of the password.
    testing_support::writeFile(root.file("etc/Kestrova/Plugins.conf"), "lzqj_password:\t24681357\n");
    metersim::IecMeterDescription meter = metersim::lzqjMeter(now);
    meter.password = "24681357";
    Session s(now, meter);
    EXPECT_EQ(s.driver.GetPW(), "24681357");
    s.driver.SetTime();
    EXPECT_NE(s.log().find("Новое время успешно установлено"), std::string::npos);
    // The log shows that a password was sent by its mask alone; the next line checks that the one
    // from the file is not written out either.
    EXPECT_NE(s.log().find("P1<STX>(***)"), std::string::npos);
    EXPECT_EQ(s.log().find("24681357"), std::string::npos);
    // A password set on the driver goes before the one in the file. A shorter one is filled with
    // leading zeros to eight characters, so 5 becomes 00000005, while eight or more characters are
    // sent unchanged.
    for (const auto& [own, sent] : std::vector<std::pair<std::string, std::string>>{
             {"5", "00000005"}, {"123456789", "123456789"}, {"12345678", "12345678"}}) {
        s.driver.password = own;
        EXPECT_EQ(s.driver.GetPW(), sent);
    }
}

TEST_F(LzqjDriver, ProfileDayByDayEachInItsOwnSession) {
    Session s(now, metersim::lzqjMeter(now));
    const long today = localTime(2013, 3, 5);
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(today + 3600));
    ASSERT_TRUE(rows);
    EXPECT_EQ(countStarting(s.sent(), "\x01" "R5"), 1u);
    // The window runs from the stored time, 01:00, to the next midnight. Each end is a season
    // digit followed by year, month, day, hour and minute.
    EXPECT_EQ(countStarting(s.sent(), protocol::commandFrame("R5", "P.01(01303050100;01303060000)")), 1u);
    // 01:00 to 09:00: intervals from 01:00 on, the last ending at 09:00.
    EXPECT_EQ(rows->size(), 4u * 16);
    // The row is stamped with the start of its interval, and 01:00 is the third half hour of the
    // day: 60 / 30 + 1 = 3.
    EXPECT_EQ(rows->front().DT, today + 3600);
    EXPECT_EQ(rows->front().Ind, 3);
    // Counts half hours of the UTC day, because Unix time starts at a UTC midnight. In this zone,
    // then at UTC+4, 01:30 is 21:30 UTC, so the phase is 43 and the row must hold (0.200 + 0.43) /
    // 2 = 0.315.
    const double phase = static_cast<double>(((today + 5400) / 1800) % 48);  // the simulator's value ending 01:30
    EXPECT_FLOAT_EQ(rows->front().VAL, static_cast<float>((0.200 + phase / 100) / 2)) << "average power over half an hour";

    Session three(now, metersim::lzqjMeter(now));
    rows.reset(three.driver.getDGr(today - 3 * 86400));
    ASSERT_TRUE(rows);
    // Three days back to today makes four days, each with its own sign-on and its own break.
    EXPECT_EQ(countStarting(three.sent(), "/?"), 4u);
    EXPECT_EQ(countStarting(three.sent(), kLzqjBreak), 4u);
    // Four channels with 48 half hours for each of the three full days, and 18 for today from
    // midnight to 09:00.
    EXPECT_EQ(rows->size(), 4u * (3 * 48 + 18));
    EXPECT_FALSE(three.driver.signedOn());

    // Nothing new yet is a completed read.
    Session none(now, metersim::lzqjMeter(now));
    rows.reset(none.driver.getDGr(now + 60));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

// A day's window ends at the next date: after the 25 hours of an autumn
// change that is 28 October, where 24 hours on would be 23:00 of the 27th,
// a date-only end that would leave the 27th without data for good.
TEST_F(LzqjDriver, TheProfileWindowOfADayEndsAtTheNextDate) {
    // Takes the place of the fixture's zone for this test, because Moscow had no clock change in
    // 2013.
    PinnedTimeZone eet{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    const long at = localTime(2013, 10, 28, 9, 10);
    Session s(at, metersim::lzqjMeter(at));
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(localTime(2013, 10, 27)));
    ASSERT_TRUE(rows) << s.log();
    std::vector<std::string> windows;
    for (const std::string& m : s.sent()) {
        // Cuts the message after the closing bracket, so the ETX and the block check do not get
        // into the comparison.
        if (m.rfind("\x01" "R5", 0) == 0) windows.push_back(m.substr(0, m.find(')') + 1));
    }
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_NE(windows.front().find(";01310280000)"), std::string::npos) << windows.front();
    // The last interval of the long day is present only if the window reached the midnight of the
    // 28th.
    const long lastHalfHour = localTime(2013, 10, 27, 23, 30);
    EXPECT_TRUE(std::any_of(rows->begin(), rows->end(), [&](const DGR& r) { return r.DT == lastHalfHour; }));
}

// A day the line fails on ends the read with the days before it; a first day
// that fails gives null, so nothing is stored and it is asked again.
TEST_F(LzqjDriver, AProfileDayThatFailsEndsTheRead) {
    const long today = localTime(2013, 3, 5);
    // Messages of each day: identification, P0, profile.
    for (IecFault fault : {IecFault::Nak, IecFault::Silence, IecFault::WrongBcc, IecFault::BreakAnswer,
                           IecFault::MissingBcc}) {
        Session first(now, metersim::lzqjMeter(now));
        // Counted from 0, frame 2 is the profile reply of the first day, after the identification
        // and P0.
        first.engine.injectFault(fault, 2);
        EXPECT_EQ(std::unique_ptr<std::list<DGR>>(first.driver.getDGr(today - 86400)), nullptr);
        Session second(now, metersim::lzqjMeter(now));
        // The second day signs on afresh, so its messages are frames 3 to 5 and its profile is
        // frame 5.
        second.engine.injectFault(fault, 5);
        std::unique_ptr<std::list<DGR>> rows(second.driver.getDGr(today - 86400));
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), 4u * 48);
        // The last row kept begins at 23:30 yesterday: nothing of the failed day may be mixed in.
        EXPECT_EQ(rows->back().DT, today - 1800);
    }
}

// A day the meter holds nothing for is answered, not failed: the read goes on
// to the days after it and keeps them.
TEST_F(LzqjDriver, AProfileDayWithoutDataIsSkipped) {
    // The meter's history reaches back one day, so 2 and 3 March have nothing to send.
    Session s(now, metersim::lzqjMeter(now, 1));  // nothing before yesterday
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(localTime(2013, 3, 2)));
    ASSERT_TRUE(rows);
    // All four days are requested, the two empty ones included.
    EXPECT_EQ(countStarting(s.sent(), "\x01" "R5"), 4u);
    EXPECT_EQ(rows->front().DT, localTime(2013, 3, 4));
    EXPECT_EQ(rows->size(), 4u * (48 + 18));
    for (const char* day : {"02_03_2013", "03_03_2013"}) {
        EXPECT_NE(s.log().find("Нет данных за " + std::string(day) + " 00:00:00"), std::string::npos) << day;
    }
}

// The ED2500 in the host's order: billing from its own readout, the profile
// from the last ten values, then billing from that reply without traffic;
// no instantaneous values.
TEST_F(LzqjDriver, Ed2500InTheHostsOrder) {
    Session s(now, metersim::ed2500Meter(now));
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    std::unique_ptr<std::list<DAutoread>> billing(s.driver.getDAutoread(now - 86400));
    ASSERT_TRUE(billing);
    ASSERT_EQ(billing->size(), 1u);
    // ACK 0 5 and then the mode character, here 3: the billing values come from a readout and not
    // from a programming command.
    EXPECT_EQ(countStarting(s.sent(), "\x06" "053"), 1u);
    const float total = billing->front().Zn1;
    EXPECT_GT(total, 4000);
    // The second value equals the first: the row carries the one total in both fields.
    EXPECT_EQ(billing->front().Zn2, total);
    EXPECT_EQ(billing->front().tp, 1);

    std::unique_ptr<std::list<DGR>> profile(s.driver.getDGr(now - 86400));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->size(), 9u) << "ten readings, nine increases";
    EXPECT_FLOAT_EQ(profile->back().VAL, 0.25f);
    // The newest interval starts at 08:30 and ends at 09:00, the last full half hour before now.
    EXPECT_EQ(profile->back().DT, localTime(2013, 3, 5, 8, 30));
    EXPECT_EQ(countStarting(s.sent(), "\x01" "R5"), 0u);
    // This flag shows that the profile came from the last ten values; the billing read that
    // follows relies on that reply.
    EXPECT_TRUE(s.driver.lastTenValues());

    // The count taken here proves that the next two reads cause no traffic: billing answers from
    // the stored reply, and instantaneous values end in null without asking the meter.
    const std::size_t messages = s.sent().size();
    billing.reset(s.driver.getDAutoread(now - 86400));
    ASSERT_TRUE(billing);
    ASSERT_EQ(billing->size(), 1u);
    EXPECT_EQ(billing->front().Zn1, total);
    EXPECT_EQ(s.sent().size(), messages) << "the profile's reply serves";
    EXPECT_EQ(std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)), nullptr);
    EXPECT_EQ(s.sent().size(), messages);

    std::unique_ptr<std::list<DJournal>> events(s.driver.getDJournal(now - 3 * 86400));
    ASSERT_TRUE(events);
    std::vector<int> codes;
    for (const DJournal& e : *events) codes.push_back(e.IDSOB);
    EXPECT_EQ(codes, (std::vector<int>{1, 19, 22}));
    EXPECT_EQ(countStarting(s.sent(), protocol::commandFrame("R5", "P.220()")), 1u);
}

TEST_F(LzqjDriver, LzqjBillingValuesAndEvents) {
    Session s(now, metersim::lzqjMeter(now));
    const long today = localTime(2013, 3, 5);
    std::unique_ptr<std::list<DAutoread>> billing(s.driver.getDAutoread(now - 2 * 86400));
    ASSERT_TRUE(billing);
    // Each of the three moments gives eight rows. Asking from two days back takes in both resets.
    EXPECT_EQ(billing->size(), 3u * 8) << "yesterday's and today's resets, then now";
    EXPECT_EQ(billing->front().DT, today - 86400);
    EXPECT_FLOAT_EQ(billing->front().Zn1, 1500 - 20);
    // The readout has twelve tariff and channel combinations, and the first channel's four are
    // left out, so the last number is 8.
    EXPECT_EQ(billing->back().Dr, 12 - 4) << "channels 2 to 5 only";
    EXPECT_EQ(countStarting(s.sent(), "\x06" "050"), 1u);
    EXPECT_EQ(s.sent().back(), kLzqjBreak);

    // Taken just before the call, because the row is stamped with the time of the read.
    const long asked = s.clock.now();
    std::unique_ptr<std::list<DMultim>> multim(s.driver.getDMultim(0));
    ASSERT_TRUE(multim);
    EXPECT_FLOAT_EQ(multim->front().WA, 1.15f);
    EXPECT_FLOAT_EQ(multim->front().PFANGA, 60);
    EXPECT_EQ(multim->front().dt, asked);
    EXPECT_EQ(countStarting(s.sent(), "\x06" "057"), 1u);

    std::unique_ptr<std::list<DJournal>> events(s.driver.getDJournal(now - 3 * 86400));
    ASSERT_TRUE(events);
    std::vector<int> codes;
    for (const DJournal& e : *events) codes.push_back(e.IDSOB);
    // The codes are compared in the order of the rows, so a missing, extra or misplaced event
    // fails the check.
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 19, 20, 122}));
    EXPECT_EQ(events->back().dt, now - 3600);
    // Programming mode and the log's preparation before the request.
    const protocol::Bytes prepare = {0x01, 'E', '2', 0x02, 'F', '1', '0', '1', '(', ')', 0x03, 0x01};
    // The bytes end in the block check: all of them from E up to and including the ETX, combined
    // by XOR, give 0x01.
    EXPECT_EQ(countStarting(s.sent(), std::string(prepare.begin(), prepare.end())), 1u);
    // The window starts at the time asked from, 2 March 09:10, and ends one day after now, on 6
    // March 09:10, so events up to the present lie inside it.
    EXPECT_EQ(countStarting(s.sent(), protocol::commandFrame("R5", "P.98(01303020910;01303060910)")), 1u);
}

// A "057" readout without one instantaneous value is no reading: no row of zeros.
TEST_F(LzqjDriver, AnInstantaneousReadoutWithoutValuesGivesNoRow) {
    metersim::IecMeterDescription meter = metersim::lzqjMeter(now);
    // Replaces the readout of mode 7 by a single line with the serial number. The reply is well
    // formed and passes the block check, so only its content can decide.
    meter.modeReadouts['7'] = {"0.0.0(30456789)"};
    Session s(now, meter);
    EXPECT_FALSE(std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)));
    EXPECT_NE(s.log().find("d_multim. The readout holds no instantaneous value"), std::string::npos) << s.log();
}

// Every fault of the meter at every message of a read ends in the complete
// result or in null, never in a partial or invented one.
TEST_F(LzqjDriver, EveryFaultEndsInTheResultOrNull) {
    struct Read {
        const char* name;
        std::function<long(Lzqj&)> run;  // size, -1 for null
    };
    // Takes ownership of the rows and turns them into a number. Null becomes -1 so that it stays
    // apart from an empty list, which is 0.
    auto size = [](auto* rows) {
        std::unique_ptr<std::remove_pointer_t<decltype(rows)>> owned(rows);
        return owned ? static_cast<long>(owned->size()) : -1L;
    };
    const std::vector<Read> reads = {
        {"billing", [&](Lzqj& d) { return size(d.getDAutoread(now - 86400)); }},
        {"profile", [&](Lzqj& d) { return size(d.getDGr(now - 3600)); }},
        {"values", [&](Lzqj& d) { return size(d.getDMultim(0)); }},
        {"events", [&](Lzqj& d) { return size(d.getDJournal(now - 3 * 86400)); }},
    };
    for (bool ed : {false, true}) {
        auto meter = [&] { return ed ? metersim::ed2500Meter(now) : metersim::lzqjMeter(now); };
        for (const Read& read : reads) {
            // A session without faults gives the size that counts as complete for this meter and
            // this read.
            Session clean(now, meter());
            const long full = read.run(clean.driver);
            for (IecFault fault : {IecFault::Nak, IecFault::MissingBcc, IecFault::WrongBcc, IecFault::Silence,
                                   IecFault::BreakAnswer}) {
                // Some reads may finish before the chosen frame is reached. The fault then never
                // strikes and the full result is the right one, which is why the check accepts
                // both outcomes.
                for (int frame = 0; frame < 5; ++frame) {
                    // Each combination gets a new meter and a new driver, so no sign-on, stored
                    // reply or leftover fault carries over into the next.
                    Session s(now, meter());
                    s.engine.injectFault(fault, frame);
                    const long got = read.run(s.driver);
                    EXPECT_TRUE(got == full || got == -1)
                        << (ed ? "ED2500 " : "LZQJ ") << read.name << " fault " << static_cast<int>(fault) << "@"
                        << frame << ": " << got << " of " << full;
                }
            }
        }
    }
}

// ---- through the installed plug-in --------------------------------------------------

class LzqjPlugin : public ::testing::TestWithParam<testing_support::Line> {
protected:
    // The order of these three members matters: the clock and now are both computed with
    // localTime, which needs the zone pinned first.
    PinnedTimeZone zone{"Europe/Moscow"};
    testing_support::FakeClock clock{localTime(2013, 3, 5, 9, 10)};
    const long now = localTime(2013, 3, 5, 9, 10);
};

// Both meters through one loaded plug-in, ED2500 first: the LZQJ after it
// gets its own dialect, no ED2500 wait and its own values.
TEST_P(LzqjPlugin, TwoDialectsOneAfterTheOtherEachGetTheirOwn) {
    using Polled = testing_support::PolledMeter<metersim::IecMeterEngine>;
    // Stays alive to the end of the test, so the LZQJ below runs while the ED2500's driver still
    // exists. State shared between the two would show in the dialect, the waits or the values.
    Polled ed(metersim::ed2500Meter(now), GetParam(), "meter-lzqj.so", "LZQJ");
    ASSERT_TRUE(ed.init("25001234", 1, "8", ""));
    ASSERT_TRUE(ed.driver->HandShakeRemoute(3));
    EXPECT_EQ(ed.driver->getTime(), now);
    std::unique_ptr<std::list<DAutoread>> edBilling(ed.driver->getDAutoread(now - 86400));
    std::unique_ptr<std::list<DGR>> edProfile(ed.driver->getDGr(now - 86400));
    std::unique_ptr<std::list<DMultim>> edMultim(ed.driver->getDMultim(0));
    std::unique_ptr<std::list<DJournal>> edEvents(ed.driver->getDJournal(now - 3 * 86400));
    // The instantaneous values are left out here because an ED2500 gives null for them, which is
    // checked on its own below.
    ASSERT_TRUE(edBilling && edProfile && edEvents);
    EXPECT_EQ(edBilling->size(), 1u);
    EXPECT_EQ(edProfile->size(), 9u);
    EXPECT_EQ(edMultim, nullptr);
    EXPECT_EQ(edEvents->size(), 3u);
    ed.driver->SetTime();
    EXPECT_EQ(ed.engine.clockOffset(), 2);

    Polled lzqj(metersim::lzqjMeter(now), GetParam(), "meter-lzqj.so", "LZQJ");
    ASSERT_TRUE(lzqj.init("30456789", 2, "7", ""));
    const long sleptBefore = clock.totalSleptMs();
    ASSERT_TRUE(lzqj.driver->HandShakeRemoute(3));
    // Sign-on may take some waiting of its own, so the limit is the two seconds that an ED2500
    // session would add.
    EXPECT_LT(clock.totalSleptMs(), sleptBefore + 2000) << "no ED2500 wait for another meter";
    // Compared with the clock as it stands and not with now, because waits in the ED2500 part may
    // have moved the test clock on.
    EXPECT_EQ(lzqj.driver->getTime(), clock.now());
    std::unique_ptr<std::list<DAutoread>> billing(lzqj.driver->getDAutoread(now - 86400));
    std::unique_ptr<std::list<DGR>> profile(lzqj.driver->getDGr(localTime(2013, 3, 5)));
    std::unique_ptr<std::list<DMultim>> multim(lzqj.driver->getDMultim(0));
    std::unique_ptr<std::list<DJournal>> events(lzqj.driver->getDJournal(now - 3 * 86400));
    ASSERT_TRUE(billing && profile && multim && events);
    // Asked from one day back, the read takes in only today's reset and the present values, eight
    // rows for each.
    EXPECT_EQ(billing->size(), 2u * 8);
    EXPECT_EQ(billing->front().Dr, 1);
    EXPECT_EQ(profile->size(), 4u * 18);
    EXPECT_EQ(multim->size(), 1u);
    EXPECT_EQ(events->size(), 5u);
    lzqj.driver->SetTime();
    EXPECT_EQ(lzqj.engine.clockOffset(), 2);
    lzqj.driver->CloseSession();
    for (Polled* m : {&ed, &lzqj}) {
        std::string log;
        // Goes through the whole log directory of each meter, so the password is looked for in
        // each file the plug-in wrote, whatever its name or depth.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m->logs.path())) {
            if (entry.is_regular_file()) log += testing_support::readFile(entry.path().string());
        }
        EXPECT_EQ(log.find(kLzqjPassword), std::string::npos);
    }
}

// Each test of the fixture runs once over TCP and once over a pseudo-terminal, which stands in for
// the serial line.
INSTANTIATE_TEST_SUITE_P(Lines, LzqjPlugin, ::testing::Values(testing_support::Line::Tcp, testing_support::Line::Pty),
                         [](const ::testing::TestParamInfo<testing_support::Line>& info) {
                             // Gives each run a readable suffix in place of an index. GoogleTest
                             // accepts only letters, digits and underscores in these names, and
                             // they must be unique.
                             return info.param == testing_support::Line::Tcp ? "Tcp" : "SerialLine";
                         });

}  // namespace

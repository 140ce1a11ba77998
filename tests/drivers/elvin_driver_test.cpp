// The Elvin driver in the host's calling order against the simulated MP14T
// and MT16U: sign-on, clock, the four readers, the break, and every fault
// the meter can make; in process and as the host loads the plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "helpers/elvin_session.h"
#include "helpers/midnight_passes.h"
#include "helpers/polled_meter.h"
#include "utils.h"
#include "waiting.h"

namespace {

using metersim::ElvinFault;
using protocol::ElvinKind;
using testing_support::ElvinSession;
using testing_support::localTime;
using testing_support::PinnedTimeZone;

using testing_support::kDay;

class ElvinDriver : public ::testing::Test {
protected:
    PinnedTimeZone zone{"Europe/Moscow"};
    const long now = localTime(2013, 3, 5, 9, 0, 0);

    // The message the meter sends after a sign-on (identification, prompt) is spoiled.
    static void spoilAfterSignOn(ElvinSession& s, ElvinFault fault, int later = 0) {
        s.engine.injectFault(fault, s.engine.framesSent() + 2 + later);
    }
};

std::size_t messagesStarting(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                  [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

std::size_t countHolding(const std::vector<std::string>& messages, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                  [&](const std::string& m) { return m.find(text) != std::string::npos; }));
}

TEST_F(ElvinDriver, InitReplacesZerosByDefaults) {
    ElvinSession s(now, metersim::mp14tMeter(now));
    s.driver.init(&s.line, s.logs.path() + "/", "1", 3, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(s.driver.sendPause, 180);
    EXPECT_EQ(s.driver.depth, 60);
    EXPECT_EQ(s.driver.interval, 30);
    EXPECT_EQ(s.driver.readTimeout, 4000);
    EXPECT_EQ(s.driver.secondTimeout, 700);
    EXPECT_EQ(s.driver.repeats, 10);
    EXPECT_EQ(s.driver.feeder(), 3);
    EXPECT_EQ(s.driver.kind(), ElvinKind::None);
    EXPECT_EQ(s.driver.getName(), "Elvin");
    EXPECT_EQ(s.driver.getVersion(), "1.0.6");
}

TEST_F(ElvinDriver, WithoutAConnectionEveryReadFails) {
    ElvinSession s(now, metersim::mp14tMeter(now));
    s.driver.init(nullptr, s.logs.path() + "/", "1", 3, 0, 0, 0, 0, 0, 0, 2);
    EXPECT_TRUE(s.log.has("Connection object is null.", tools::MSG_FATAL));
    EXPECT_FALSE(s.driver.HandShakeRemoute(2));
    EXPECT_EQ(s.driver.getTime(), 0);
    EXPECT_EQ(std::unique_ptr<std::list<DGR>>(s.driver.getDGr(now - 3600)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DAutoread>>(s.driver.getDAutoread(0)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)), nullptr);
    EXPECT_EQ(std::unique_ptr<std::list<DJournal>>(s.driver.getDJournal(0)), nullptr);
}

TEST_F(ElvinDriver, SignOnPadsTheAddressAndHappensOnceUntilTheSessionEnds) {
    metersim::ElvinMeterDescription meter = metersim::mp14tMeter(now);
    meter.address = "05";
    ElvinSession s(now, meter);
    s.driver.address = "5";
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.driver.address, "05");
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.sent(), (std::vector<std::string>{"/?05!\r\n", "\x06" "051\r\n"}));
    EXPECT_TRUE(s.log.has("Meter version is /ELV5MP14T-1.06 No0042\r", tools::MSG_INFO));
}

TEST_F(ElvinDriver, IdentificationTellsTheModel) {
    struct Case {
        const char* identification;
        ElvinKind kind;
    };
    for (const Case& c : {Case{"/ELV5MP14T-1.06 No0042", ElvinKind::MP14T}, Case{"/ELV5MT16U-1.06 No0117", ElvinKind::MT16U},
                          Case{"/ELV5MT16U-MP14T No01", ElvinKind::MP14T}, Case{"MP14T-ELV5-1.06 No0042", ElvinKind::None},
                          Case{"/ELV5XY99-1.06 No00001", ElvinKind::None}}) {
        metersim::ElvinMeterDescription meter = metersim::mp14tMeter(now);
        meter.identification = c.identification;
        ElvinSession s(now, meter);
        EXPECT_TRUE(s.driver.HandShakeRemoute(3)) << c.identification;
        EXPECT_EQ(s.driver.kind(), c.kind) << c.identification;
    }
    // A later identification that names no model keeps the model known.
    ElvinSession s(now, metersim::mt16uMeter(now));
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    s.driver.CloseSession();
    s.engine.update([](metersim::ElvinMeterDescription& d) { d.identification = "/ELV5XY99-1.06 No00001"; });
    EXPECT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(s.driver.kind(), ElvinKind::MT16U);
    EXPECT_EQ(s.log.count("Meter version is /ELV5MT16U-1.06 No0117\r"), 1);
    EXPECT_EQ(s.log.starting("Meter version is").size(), 1u);
}

TEST_F(ElvinDriver, SignOnFailures) {
    metersim::ElvinMeterDescription shortId = metersim::mp14tMeter(now);
    shortId.identification = "/ELV5MP14T-1.06 No";  // 19 characters with the CR
    ElvinSession s(now, shortId);
    EXPECT_FALSE(s.driver.HandShakeRemoute(3));
    EXPECT_EQ(messagesStarting(s.sent(), "/?"), 1u);
    EXPECT_TRUE(s.log.has("Error|, Не поддерживаемая версия /ELV5MP14T-1.06 No\r", tools::MSG_ERROR));

    ElvinSession silent(now, metersim::mp14tMeter(now));
    silent.spoilNext(ElvinFault::Silence, 3);
    EXPECT_FALSE(silent.driver.HandShakeRemoute(3));
    EXPECT_EQ(messagesStarting(silent.sent(), "/?"), 3u);
    EXPECT_TRUE(silent.log.has("Error|, счетчик не отвечает ", tools::MSG_ERROR));

    ElvinSession none(now, metersim::mp14tMeter(now));
    EXPECT_FALSE(none.driver.HandShakeRemoute(0));
    EXPECT_TRUE(none.sent().empty());

    // The prompt must be 12 or 16 bytes long.
    for (ElvinFault fault : {ElvinFault::ShortReply, ElvinFault::Silence, ElvinFault::Nak, ElvinFault::MissingBcc}) {
        ElvinSession prompt(now, metersim::mp14tMeter(now));
        prompt.engine.injectFault(fault, 1);
        EXPECT_FALSE(prompt.driver.HandShakeRemoute(3));
        EXPECT_FALSE(prompt.driver.signedOn());
    }
}

TEST_F(ElvinDriver, ClockIsReadInTheSessionOfTheSignOn) {
    metersim::ElvinMeterDescription meter = metersim::mp14tMeter(now);
    meter.clockOffset = -120;
    ElvinSession s(now, meter);
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.driver.getTime(), now - 120);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Meter time is 05_03_2013 08:58:00"), std::string::npos);
    EXPECT_FALSE(s.driver.signedOn());

    for (ElvinFault fault : {ElvinFault::Nak, ElvinFault::ShortReply, ElvinFault::LineDrop, ElvinFault::WrongBcc}) {
        ElvinSession f(now, metersim::mp14tMeter(now));
        ASSERT_TRUE(f.driver.HandShakeRemoute(3));
        f.spoilNext(fault);
        EXPECT_EQ(f.driver.getTime(), 0);
        EXPECT_TRUE(f.log.has("Error|, Ошибка чтения даты/времени", tools::MSG_ERROR));
        EXPECT_FALSE(f.driver.signedOn());
    }
}

// The new time is the present time plus 2 s, written after the password,
// and the logged new time is that value; the password shows nowhere.
TEST_F(ElvinDriver, SetTimeWritesThePresentTimeAfterThePassword) {
    metersim::ElvinMeterDescription meter = metersim::mt16uMeter(now);
    meter.clockOffset = -300;
    ElvinSession s(now, meter);
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    testing::internal::CaptureStdout();
    s.driver.SetTime();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.engine.clockOffset(), 2);
    EXPECT_TRUE(s.log.has("Новое время - " + tools::Converter::getDateTimeShortStr(now + 2), tools::MSG_INFO));
    EXPECT_EQ(countHolding(s.sent(), "P1\x02(5173)"), 1u);
    EXPECT_EQ(countHolding(s.sent(), "W2\x02" "D000(" + protocol::DateTimeToHexStr(now + 2) + ")"), 1u);
    EXPECT_FALSE(s.driver.signedOn());
    const std::string logged = s.allLines();
    EXPECT_NE(logged.find(">>01 50 31 02 28 ** ** ** ** 29 03 "), std::string::npos) << logged;
    EXPECT_NE(printed.find("sendCommand()P1 (***)"), std::string::npos) << printed;
    for (const std::string& text : {logged, printed}) {
        for (const char* form : {"5173", "35 31 37 33"}) EXPECT_EQ(text.find(form), std::string::npos) << form;
    }
}

TEST_F(ElvinDriver, SetTimeStopsWhenThePasswordOrTheWriteIsRefused) {
    metersim::ElvinMeterDescription meter = metersim::mp14tMeter(now);
    meter.password = "1111";
    meter.clockOffset = -300;
    ElvinSession s(now, meter);
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    s.driver.SetTime();
    EXPECT_EQ(s.engine.clockOffset(), -300);
    EXPECT_TRUE(s.log.has("Ошибка - пароль не принят.", tools::MSG_ERROR));
    EXPECT_TRUE(s.log.has("Ошибка при выполнении синхронизации времени", tools::MSG_ERROR));
    EXPECT_EQ(messagesStarting(s.sent(), "\x01W2"), 0u);

    ElvinSession w(now, metersim::mp14tMeter(now));
    ASSERT_TRUE(w.driver.HandShakeRemoute(3));
    w.engine.injectFault(ElvinFault::BreakAnswer, w.engine.framesSent() + 1);
    w.driver.SetTime();
    EXPECT_TRUE(w.log.has("Ошибка при выполнении синхронизации времени", tools::MSG_ERROR));
    EXPECT_EQ(w.log.starting("Новое время").size(), 0u);
}

TEST_F(ElvinDriver, PasswordForP1) {
    ElvinSession s(now, metersim::mp14tMeter(now));
    struct Case {
        const char* password;
        const char* sent;
    };
    for (const Case& c : {Case{"", "5173"}, Case{"12", "0012"}, Case{"1234", "1234"}, Case{"123456", "123456"}}) {
        s.driver.password = c.password;
        EXPECT_EQ(s.driver.getPW(), c.sent);
    }
}

// The default password is a setting of the plug-ins' file.
TEST_F(ElvinDriver, DefaultPasswordFromThePluginSettings) {
    testing_support::TempRoot root;
    root.makeDir("/etc/Kestrova");
    testing_support::writeFile(root.file("etc/Kestrova/Plugins.conf"), "elvin_password:\t2468\n");
    metersim::ElvinMeterDescription meter = metersim::mp14tMeter(now);
    meter.password = "2468";
    ElvinSession s(now, meter);
    EXPECT_EQ(s.driver.getPW(), "2468");
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    EXPECT_TRUE(s.driver.SendPW());
    EXPECT_EQ(s.allLines().find("2468"), std::string::npos);
}

TEST_F(ElvinDriver, CloseSessionSendsTheBreakAndWaitsASecondOnTheClock) {
    ElvinSession s(now, metersim::mp14tMeter(now));
    testing_support::ScriptedLine line;
    s.driver.connection = &line;
    s.driver.CloseSession();
    EXPECT_TRUE(line.sent.empty());
    s.driver.connection = &s.line;
    ASSERT_TRUE(s.driver.HandShakeRemoute(3));
    s.driver.connection = &line;
    const long slept = s.clock.totalSleptMs();
    s.driver.CloseSession();
    EXPECT_EQ(s.clock.totalSleptMs() - slept, 1000);
    EXPECT_FALSE(s.driver.signedOn());
    EXPECT_EQ(line.sent, std::vector<protocol::Bytes>{protocol::Bytes({0x01, 0x42, 0x30, 0x03, 0x75})});
}

// The rows a profile read should give from from on: every ended interval of
// the meter, its pulses (bit 15 cleared) times the model's factor.
std::list<DGR> expectedProfile(const metersim::ElvinMeterDescription& meter, long from, long now, double factor) {
    std::list<DGR> rows;
    for (const metersim::ElvinInterval& interval : meter.profile) {
        if (interval.start < from || interval.start + 1800 > now) continue;
        for (std::size_t c = 0; c < interval.values.size(); ++c) {
            DGR row;
            row.idFiders = ElvinSession::kFeeder;
            row.DT = static_cast<int32_t>(interval.start);
            const long dayStart = tools::Converter::EmptyTime(interval.start);
            row.Ind = static_cast<int>((interval.start - dayStart) / 1800 + 1);
            row.Dr = static_cast<int>(c + 1);
            row.VAL = static_cast<float>((interval.values[c] & 0x7FFF) * factor * 2 / 1000);
            row.rcode = 100;
            rows.push_back(row);
        }
    }
    return rows;
}

void expectProfileRows(const std::list<DGR>& got, const std::list<DGR>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    auto e = expected.begin();
    for (const DGR& row : got) {
        EXPECT_EQ(row.idFiders, e->idFiders);
        EXPECT_EQ(row.DT, e->DT);
        EXPECT_EQ(row.Ind, e->Ind);
        EXPECT_EQ(row.Dr, e->Dr);
        EXPECT_FLOAT_EQ(row.VAL, e->VAL);
        EXPECT_EQ(row.rcode, 100);
        ++e;
    }
}

TEST_F(ElvinDriver, ProfileOfBothModelsDayByDay) {
    struct Case {
        metersim::ElvinMeterDescription meter;
        double factor;
    };
    for (const Case& c : {Case{metersim::mp14tMeter(now), 0.025}, Case{metersim::mt16uMeter(now), 0.0125}}) {
        ElvinSession s(now, c.meter);
        const long from = localTime(2013, 3, 3, 14, 0);
        std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(from));
        ASSERT_NE(rows, nullptr);
        expectProfileRows(*rows, expectedProfile(c.meter, from, now, c.factor));
        EXPECT_EQ(messagesStarting(s.sent(), "\x01R2\x02" "0200("), 3u);
        EXPECT_EQ(countHolding(s.sent(), "0200(" + protocol::DateTimeToHexStr(localTime(2013, 3, 4)) + "3000)"), 1u);
        EXPECT_FALSE(s.driver.signedOn());
    }
}

TEST_F(ElvinDriver, ProfileFromTheLastIntervalOfADayStartsAtTheNextMidnight) {
    ElvinSession s(now, metersim::mp14tMeter(now));
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(localTime(2013, 3, 4, 23, 30)));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(messagesStarting(s.sent(), "\x01R2\x02" "0200("), 1u);
    EXPECT_EQ(countHolding(s.sent(), "0200(" + protocol::DateTimeToHexStr(localTime(2013, 3, 5)) + "3000)"), 1u);
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(rows->front().DT, localTime(2013, 3, 5));
    EXPECT_EQ(rows->front().Ind, 1);
}

// With nothing stored the read goes back no further than the depth.
TEST_F(ElvinDriver, ProfileWithNothingStoredStartsAtTheDepth) {
    ElvinSession s(now, metersim::mp14tMeter(now));
    s.driver.depth = 2;
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(0));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(messagesStarting(s.sent(), "\x01R2\x02" "0200("), 3u);
    EXPECT_EQ(countHolding(s.sent(), "0200(" + protocol::DateTimeToHexStr(localTime(2013, 3, 3)) + "3000)"), 1u);
}

TEST_F(ElvinDriver, AProfileDayThatFailsEndsTheReadWithTheDaysBeforeIt) {
    const long from = localTime(2013, 3, 3, 0, 0);
    {
        ElvinSession s(now, metersim::mp14tMeter(now));
        spoilAfterSignOn(s, ElvinFault::WrongBcc, 1);  // the second day
        std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(from));
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->size(), 48u);
        EXPECT_EQ(rows->back().DT, localTime(2013, 3, 3, 23, 30));
        EXPECT_TRUE(s.log.has("Error|, Ошибка чтения коммерческих данных", tools::MSG_ERROR));
        EXPECT_FALSE(s.driver.signedOn());
        // A damaged reply: the read is cut short there, no day held back.
        EXPECT_EQ(localTime(2013, 3, 4), s.driver.refusedDay.cutShort);
        EXPECT_EQ(0, s.driver.refusedDay.heldBack.day);
    }
    {
        ElvinSession s(now, metersim::mp14tMeter(now));
        spoilAfterSignOn(s, ElvinFault::Nak);
        EXPECT_EQ(std::unique_ptr<std::list<DGR>>(s.driver.getDGr(from)), nullptr);
        EXPECT_EQ(from, s.driver.refusedDay.heldBack.day);
    }
    // An answer that holds no day the driver can read is the meter's refusal.
    for (int minutes : {0, 90}) {
        metersim::ElvinMeterDescription meter = metersim::mp14tMeter(now);
        meter.profileInterval = minutes;
        ElvinSession s(now, meter);
        EXPECT_EQ(std::unique_ptr<std::list<DGR>>(s.driver.getDGr(from)), nullptr) << minutes;
        EXPECT_EQ(from, s.driver.refusedDay.heldBack.day);
    }
    // A day the meter holds nothing for is read, and the walk goes on.
    metersim::ElvinMeterDescription gap = metersim::mp14tMeter(now);
    gap.profile.erase(std::remove_if(gap.profile.begin(), gap.profile.end(),
                                     [&](const metersim::ElvinInterval& i) { return i.start < localTime(2013, 3, 4); }),
                      gap.profile.end());
    ElvinSession s(now, gap);
    std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(from));
    ASSERT_NE(rows, nullptr);
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(rows->front().DT, localTime(2013, 3, 4));
}

// America/Santiago turns its clock back from 24:00 to 23:00 on 06.04.2024,
// so that date's last hour comes twice with the same wall-clock stamps.
// Polled every ten minutes from 22:00 through both hours to 01:30 on 07.04,
// each pass from the last interval stored, the MT16U's profile lands as the
// meter holds it: every interval stored has ended by the pass's clock and
// carries the meter's value for its moment, and by the end each half hour
// from 20:30 on is stored once, the two 23:00 and 23:30 among them.
TEST(ElvinRepeatedHour, PassesThroughTheRepeatedHourStoreEachHalfHourOnceAndNoneAhead) {
    const PinnedTimeZone zone{"America/Santiago"};
    const long firstPass = localTime(2024, 4, 6, 22, 0);
    const long lastPass = testing_support::utcTime(2024, 4, 7, 5, 30);  // 01:30
    long from = localTime(2024, 4, 6, 20, 0);
    std::set<long> stored;  // the starts of the Dr 1 rows
    for (long at = firstPass; at <= lastPass; at += 600) {
        SCOPED_TRACE("pass at " + std::to_string(at) + " (" + tools::Converter::getDateTimeShortStr(at) + ")");
        ElvinSession s(at, metersim::mt16uMeter(at, 4));
        std::unique_ptr<std::list<DGR>> rows(s.driver.getDGr(from));
        ASSERT_NE(rows, nullptr);
        for (const DGR& r : *rows) {
            EXPECT_LE(r.DT + 1800, at) << tools::Converter::getDateTimeShortStr(r.DT);
            const auto pulses = static_cast<unsigned>(400 + (r.DT / 1800) % 48 * 10 + 7 * (r.Dr - 1));
            EXPECT_FLOAT_EQ(static_cast<float>(pulses * 0.0125 * 2 / 1000), r.VAL) << r.DT;
            if (r.Dr == 1) stored.insert(r.DT);
            from = std::max(from, static_cast<long>(r.DT));
        }
    }
    // 20:00 to 01:00, the hour from 23:00 twice: thirteen half hours.
    std::set<long> expected;
    for (long t = localTime(2024, 4, 6, 20, 0); t + 1800 <= lastPass; t += 1800) expected.insert(t);
    EXPECT_EQ(13u, expected.size());
    EXPECT_EQ(expected, stored);
}

double hundredths(std::uint32_t value) { return value / 100.0; }

TEST_F(ElvinDriver, BillingIsTheCurrentReadingThenEachDayBeginNewestFirst) {
    for (const metersim::ElvinMeterDescription& meter : {metersim::mp14tMeter(now), metersim::mt16uMeter(now)}) {
        ElvinSession s(now, meter);
        std::unique_ptr<std::list<DAutoread>> rows(s.driver.getDAutoread(now - 2 * kDay - 3600));
        ASSERT_NE(rows, nullptr);
        const std::size_t channels = meter.current.size();
        ASSERT_EQ(rows->size(), channels * 4);  // current, then days 0, 1 and 2
        auto row = rows->begin();
        std::vector<std::array<double, 4>> running;
        for (std::size_t c = 0; c < channels; ++c, ++row) {
            const metersim::ElvinTariffs& t = meter.current[c];
            running.push_back({hundredths(t[0]) + hundredths(t[1]) + hundredths(t[2]), hundredths(t[0]),
                               hundredths(t[1]), hundredths(t[2])});
            EXPECT_EQ(row->tp, 1);
            EXPECT_EQ(row->DT, now);
            EXPECT_EQ(row->Dr, static_cast<int>(c + 1));
            EXPECT_FLOAT_EQ(row->Zn1, static_cast<float>(running[c][0]));
            EXPECT_FLOAT_EQ(row->Zn2, static_cast<float>(running[c][1]));
            EXPECT_FLOAT_EQ(row->Zn4, static_cast<float>(running[c][3]));
        }
        for (int j = 0; j < 3; ++j) {
            for (std::size_t c = 0; c < channels; ++c, ++row) {
                const metersim::ElvinTariffs& used = meter.days[static_cast<std::size_t>(j)][c];
                for (int z = 0; z < 3; ++z) running[c][static_cast<std::size_t>(z) + 1] -= hundredths(used[z]);
                running[c][0] -= hundredths(used[0]) + hundredths(used[1]) + hundredths(used[2]);
                EXPECT_EQ(row->tp, 0);
                EXPECT_EQ(row->DT, localTime(2013, 3, 5 - j));
                EXPECT_EQ(row->Dr, static_cast<int>(c + 1));
                EXPECT_FLOAT_EQ(row->Zn1, static_cast<float>(running[c][0]));
                EXPECT_FLOAT_EQ(row->Zn3, static_cast<float>(running[c][2]));
                EXPECT_EQ(row->idFiders, ElvinSession::kFeeder);
            }
        }
        EXPECT_EQ(countHolding(s.sent(), "0040(0002)"), 1u);
        EXPECT_FALSE(s.driver.signedOn());
    }
}

TEST_F(ElvinDriver, BillingAsksAtMostAHundredDaysBack) {
    struct Case {
        long from;
        std::size_t days;
    };
    // Days are dates: from earlier today only today's record is asked for,
    // from yesterday evening yesterday's too.
    for (const Case& c : {Case{now - 200 * kDay, 101}, Case{now + kDay, 1}, Case{now - 8 * 3600, 1},
                          Case{now - kDay / 2, 2}}) {
        ElvinSession s(now, metersim::mt16uMeter(now));
        std::unique_ptr<std::list<DAutoread>> rows(s.driver.getDAutoread(c.from));
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(countHolding(s.sent(), "\x02" "0040("), c.days);
        EXPECT_EQ(rows->size(), 4 * (c.days + 1));
    }
}

// A day that used more than the running reading holds gives 0 for that
// tariff, and every older day of it stays 0.
TEST_F(ElvinDriver, BillingNeverGoesBelowZero) {
    metersim::ElvinMeterDescription meter = metersim::mp14tMeter(now);
    meter.current = {{100, 5000, 5000}};
    meter.days[0] = {{300, 10, 10}};
    ElvinSession s(now, meter);
    std::unique_ptr<std::list<DAutoread>> rows(s.driver.getDAutoread(now - kDay));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->size(), 3u);
    auto row = std::next(rows->begin());
    EXPECT_FLOAT_EQ(row->Zn2, 0.0f);
    EXPECT_FLOAT_EQ(row->Zn3, 49.9f);
    EXPECT_FLOAT_EQ(row->Zn1, 97.8f);
    ++row;
    EXPECT_FLOAT_EQ(row->Zn2, 0.0f);
}

// A day the meter refuses (a NAK, or an answer that holds no day) holds every
// day-begin reading back, newer ones too: stored, they would end the next
// pass's walk before it for good. The current readings are still returned,
// and the read names the day. Once the host gave the day up, the newer days
// are returned; the older ones, counted through the day given up, are left
// out. A fault of the line, or a current reading refused, fails the read.
TEST_F(ElvinDriver, ARefusedBillingDayHoldsTheDayBeginsBackUntilGivenUp) {
    const long today = localTime(2013, 3, 5), yesterday = localTime(2013, 3, 4);
    struct Case {
        const char* name;
        ElvinFault fault;
        int later;           // the command spoiled, counted from the first after sign-on
        long giveUp;         // the day the host gave up
        int rows;            // -1: the read failed
        long heldBack;
        std::vector<long> dayBegins;
    };
    const Case cases[] = {
        {"the current readings refused", ElvinFault::Nak, 0, 0, -1, 0, {}},
        {"the current readings short", ElvinFault::ShortReply, 0, 0, -1, 0, {}},
        {"yesterday refused", ElvinFault::Nak, 2, 0, 4, yesterday, {}},
        {"today's answer holds no day", ElvinFault::ShortReply, 1, 0, 4, today, {}},
        {"yesterday refused by the break message", ElvinFault::BreakAnswer, 2, 0, 4, yesterday, {}},
        {"yesterday given up and refused again", ElvinFault::Nak, 2, yesterday, 8, 0, {today}},
        {"another day given up", ElvinFault::Nak, 2, today, 4, yesterday, {}},
        {"the line dropped at yesterday", ElvinFault::LineDrop, 2, 0, -1, 0, {}},
        {"silence at today", ElvinFault::Silence, 1, yesterday, -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElvinSession s(now, metersim::mt16uMeter(now));
        spoilAfterSignOn(s, c.fault, c.later);
        if (c.giveUp != 0) s.driver.refusedDay.givenUp.insert({c.giveUp});
        std::unique_ptr<std::list<DAutoread>> rows(s.driver.getDAutoread(now - 3 * kDay));
        EXPECT_EQ(c.rows, rows ? static_cast<int>(rows->size()) : -1);
        EXPECT_EQ(c.heldBack, s.driver.refusedDay.heldBack.day);
        EXPECT_EQ(c.giveUp != 0 && c.rows == 8, s.driver.refusedDay.passedOver.count({c.giveUp}) == 1);
        if (rows) {
            EXPECT_EQ(c.dayBegins, testing_support::periodBeginDates(*rows, 1));
        }
        EXPECT_FALSE(s.driver.signedOn());
    }
}

TEST_F(ElvinDriver, InstantaneousValuesOfTheMeter) {
    ElvinSession s(now, metersim::mt16uMeter(now));
    std::unique_ptr<std::list<DMultim>> rows(s.driver.getDMultim(0));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->size(), 1u);
    const DMultim& m = rows->front();
    EXPECT_EQ(m.idFiders, ElvinSession::kFeeder);
    EXPECT_EQ(m.dt, now);
    EXPECT_EQ(m.ELM, 0);
    EXPECT_FLOAT_EQ(m.UA, 230.5f);
    EXPECT_FLOAT_EQ(m.IA, 5.25f);
    EXPECT_FLOAT_EQ(m.UC, 229.5f);
    EXPECT_FLOAT_EQ(m.FREQ, 50.0f);
    EXPECT_NEAR(m.PFANGA, 60.0, 1e-4);
    EXPECT_NEAR(m.PFANGB, 0.0, 1e-4);
    EXPECT_NEAR(m.PFANGC, 120.0, 1e-4);
    EXPECT_EQ(m.PHANGB, 0.0f);
    EXPECT_EQ(messagesStarting(s.sent(), "\x01" "E2\x02" "E108()"), 1u);
    EXPECT_FALSE(s.driver.signedOn());
}

TEST_F(ElvinDriver, EventsStrictlyAfterFrom) {
    ElvinSession s(now, metersim::mt16uMeter(now));
    // The meter's events lie 1 h, 1 day and 2 days back; its dates 1 and 3 days back.
    std::unique_ptr<std::list<DJournal>> events(s.driver.getDJournal(now - 2 * kDay));
    ASSERT_NE(events, nullptr);
    std::vector<std::pair<long, int>> got;
    for (const DJournal& e : *events) {
        EXPECT_EQ(e.idFiders, ElvinSession::kFeeder);
        got.emplace_back(e.dt, e.IDSOB);
    }
    EXPECT_EQ(got, (std::vector<std::pair<long, int>>{{now - 3600, 19}, {now - kDay, 11}, {localTime(2013, 3, 4), 255}}));
    EXPECT_FALSE(s.driver.signedOn());

    // A date log of the wrong length adds nothing; the events stay.
    ElvinSession shortDates(now, metersim::mt16uMeter(now));
    spoilAfterSignOn(shortDates, ElvinFault::ShortReply, 1);
    events.reset(shortDates.driver.getDJournal(now - 2 * kDay));
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->size(), 2u);
}

TEST_F(ElvinDriver, EveryFaultOfAReaderEndsInNullWithTheSessionClosed) {
    const std::vector<ElvinFault> faults = {ElvinFault::Nak,      ElvinFault::BreakAnswer, ElvinFault::LineDrop,
                                            ElvinFault::WrongBcc, ElvinFault::MissingBcc,  ElvinFault::Silence,
                                            ElvinFault::ShortReply};
    for (ElvinFault fault : faults) {
        for (int reader = 0; reader < 4; ++reader) {
            ElvinSession s(now, metersim::mt16uMeter(now));
            spoilAfterSignOn(s, fault);
            bool isNull = false;
            switch (reader) {
            case 0: isNull = std::unique_ptr<std::list<DGR>>(s.driver.getDGr(now - 3600)) == nullptr; break;
            case 1: isNull = std::unique_ptr<std::list<DAutoread>>(s.driver.getDAutoread(now - kDay)) == nullptr; break;
            case 2: isNull = std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)) == nullptr; break;
            case 3: isNull = std::unique_ptr<std::list<DJournal>>(s.driver.getDJournal(0)) == nullptr; break;
            }
            EXPECT_TRUE(isNull) << static_cast<int>(fault) << " reader " << reader;
            EXPECT_FALSE(s.driver.signedOn());
        }
        // A fault in the sign-on fails the reader before any request.
        ElvinSession s(now, metersim::mt16uMeter(now));
        s.spoilNext(fault, 6);
        EXPECT_EQ(std::unique_ptr<std::list<DMultim>>(s.driver.getDMultim(0)), nullptr) << static_cast<int>(fault);
    }
}

// Each driver object keeps its own session and model: one meter's sign-on
// is never another's.
TEST_F(ElvinDriver, TwoDriversKeepTheirOwnState) {
    ElvinSession first(now, metersim::mp14tMeter(now));
    ASSERT_TRUE(first.driver.HandShakeRemoute(3));
    metersim::ElvinMeterEngine other(metersim::mt16uMeter(now));
    metersim::EngineConnection line(other);
    protocol::Elvin second;
    second.setLogFileName("");
    second.init(&line, first.logs.path() + "/", "2", 2, 0, 0, 0, 0, 30, 0, 3);
    EXPECT_FALSE(second.signedOn());
    EXPECT_EQ(second.kind(), ElvinKind::None);
    std::unique_ptr<std::list<DMultim>> rows(second.getDMultim(0));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(second.kind(), ElvinKind::MT16U);
    EXPECT_EQ(first.driver.kind(), ElvinKind::MP14T);
    EXPECT_TRUE(first.driver.signedOn());
}

// The plug-in as the host loads it, over loopback TCP and a pseudo-terminal,
// on the test's clock: the host's calling order reads every table, sets the
// clock, and the break's second passes on the fake clock.
TEST_F(ElvinDriver, PlugInInTheHostsCallingOrder) {
    for (testing_support::Line kind : {testing_support::Line::Tcp, testing_support::Line::Pty}) {
        testing_support::FakeClock clock(now);
        metersim::ElvinMeterDescription meter = metersim::mt16uMeter(now);
        meter.address = "42";
        meter.clockOffset = -40;
        testing_support::PolledMeter<metersim::ElvinMeterEngine> m(meter, kind, "meter-elvin.so", "Elvin");
        ASSERT_TRUE(m.init("12345", 5, "42", ""));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        EXPECT_EQ(m.driver->getTime(), now - 40);
        std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(now - kDay));
        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 3 * 3600));
        std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
        std::unique_ptr<std::list<DJournal>> journal(m.driver->getDJournal(now - 3 * kDay));
        m.driver->SetTime();
        m.driver->CloseSession();
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        const long slept = clock.totalSleptMs();
        m.driver->CloseSession();
        const std::string printed = testing::internal::GetCapturedStdout();
        // The serial line adds its send pause of 1 ms.
        EXPECT_GE(clock.totalSleptMs() - slept, 1000);
        EXPECT_LE(clock.totalSleptMs() - slept, 1000 + m.port.writetm);
        ASSERT_NE(billing, nullptr);
        EXPECT_EQ(billing->size(), 12u);
        ASSERT_NE(profile, nullptr);
        // The meter's clock, 40 s behind, has not ended the interval before now.
        EXPECT_EQ(profile->size(), 4u * 5);
        ASSERT_NE(multim, nullptr);
        ASSERT_NE(journal, nullptr);
        EXPECT_EQ(journal->size(), 4u);
        EXPECT_EQ(m.engine.clockOffset(), 2);
        // No answer follows the break: wait until the meter's thread has it.
        const std::vector<unsigned char> breakMessage{0x01, 'B', '0', 0x03, 0x75};
        EXPECT_TRUE(testing_support::eventually([&] { return m.engine.received().back() == breakMessage; }));
        EXPECT_EQ(printed.find("5173"), std::string::npos);
    }
}

}  // namespace

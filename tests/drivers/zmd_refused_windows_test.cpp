// The ZMD driver against a simulated ZMD that refuses windows of its load
// profile, billing archive and event log with a data-access-result, as a
// standard server refuses a read (READ response 0C 01 01 <result>): a refused
// window is held back, so that the host asks for its date again, and once the
// host has given that date up it is passed over. It is never read as a window
// without data, which is a successful answer with an empty array. A window
// covers one date, so passing over a window passes over its own date only, on
// ordinary days and at both clock changes. A reply the line cuts short is
// neither: the read is cut short on that date, never given up.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "clock/calendardays.h"
#include "clock/dayoftries.h"
#include "helpers/midnight_passes.h"
#include "helpers/zmd_session.h"

namespace {

using metersim::Bytes;
using testing_support::localTime;
using testing_support::owned;
using testing_support::PinnedTimeZone;
using testing_support::ZmdSession;

constexpr unsigned char kTemporaryFailure = 2;
constexpr unsigned char kReadWriteDenied = 3;
constexpr unsigned char kObjectUndefined = 4;
constexpr unsigned char kObjectUnavailable = 11;
constexpr unsigned char kOtherReason = 250;
constexpr unsigned char kResults[] = {kTemporaryFailure, kReadWriteDenied, kObjectUndefined, kObjectUnavailable,
                                      kOtherReason};

const char* const kMoscow = "Europe/Moscow";

// The error line of a refused window: what names it up to its date, day.
std::string refusedLine(const std::string& what, long day, unsigned char result) {
    return what + " " + tools::dayText(day) + " refused by meter with data-access-result " +
           protocol::dataAccessResultText(result) + ": the day is held back, or passed over once given up";
}

// The starts of the rows of register dr (a profile's Dr, from 1).
std::vector<long> startsOf(const std::list<DGR>& rows, int dr = 1) {
    std::vector<long> starts;
    for (const DGR& r : rows) {
        if (r.Dr == dr) starts.push_back(r.DT);
    }
    return starts;
}

// The half-hour starts of the dates from first up to, not including, end.
std::vector<long> halfHoursBetween(long first, long end) { return testing_support::halfHoursFrom(first, end - 1800); }

struct RefusedProfileCase {
    const char* name;
    std::set<long> refused;  // dates whose windows the meter refuses
    long heldBack;           // the date held back: the first refused
};

// The last stored interval began at 09.03 23:30; the meter is read on
// 12.03 at 10:40, window by window: 10.03, 11.03 and 12.03 up to now. The
// first refused window ends the read: the whole windows before it are
// returned (null when there are none) and its date is held back, whatever
// the data-access-result; nothing after it is asked for.
TEST(ZmdRefusedWindows, ARefusedProfileWindowIsHeldBackNotReadAsEmpty) {
    const PinnedTimeZone zone{kMoscow};
    const long now = localTime(2024, 3, 12, 10, 40, 20);
    const long from = localTime(2024, 3, 9, 23, 30);
    const long d10 = localTime(2024, 3, 10), d11 = localTime(2024, 3, 11), d12 = localTime(2024, 3, 12);
    const RefusedProfileCase cases[] = {
        {"the first window", {d10}, d10},
        {"a window in the middle", {d11}, d11},
        {"the window up to now", {d12}, d12},
        {"every window", {d10, d11, d12}, d10},
        {"a window and the one after it", {d11, d12}, d11},
    };
    for (const RefusedProfileCase& c : cases) {
        for (unsigned char result : kResults) {
            SCOPED_TRACE(std::string(c.name) + ", " + protocol::dataAccessResultText(result));
            metersim::ZmdData meter = *metersim::zmdData("zmd-default", now);
            meter.refusedProfileDays = c.refused;
            meter.refusal = result;
            ZmdSession s(meter, now, kMoscow);
            ASSERT_TRUE(s.driver.HandShakeRemoute(1));
            std::unique_ptr<std::list<DGR>> rows = owned(s.driver.getDGr(from));
            EXPECT_EQ(c.heldBack, s.driver.refusedDay.heldBack.day);
            EXPECT_TRUE(s.driver.refusedDay.passedOver.empty());
            EXPECT_EQ(0, s.driver.refusedDay.cutShort);
            if (c.heldBack == d10) {
                EXPECT_FALSE(rows);
            } else {
                ASSERT_TRUE(rows);
                EXPECT_EQ(halfHoursBetween(d10, c.heldBack), startsOf(*rows));
                EXPECT_EQ(4 * startsOf(*rows).size(), rows->size());
            }
            EXPECT_TRUE(s.log.has(refusedLine("d_gr. The profile window of", c.heldBack, result), tools::MSG_ERROR));
            // Nothing after the refused window was asked for.
            const std::size_t windows = static_cast<std::size_t>(tools::localDaysBetween(d10, c.heldBack)) + 1;
            EXPECT_EQ(windows, s.log.starting("Begin requesting profile data from: ").size());
        }
    }
}

// A capture period the meter refuses leaves no profile to read: a failed
// read, not one that completed with nothing new.
TEST(ZmdRefusedWindows, ARefusedCapturePeriodIsAFailedRead) {
    const PinnedTimeZone zone{kMoscow};
    const long now = localTime(2024, 3, 12, 10, 40, 20);
    ZmdSession s("zmd-default", now);
    s.engine.update([](metersim::MeterDescription& d) {
        d.readRefusals[0x6288] = [](const Bytes&) -> std::optional<unsigned char> { return kTemporaryFailure; };
    });
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    EXPECT_FALSE(owned(s.driver.getDGr(now - 86400)));
    EXPECT_TRUE(s.log.has("d_gr. Error reading capture period!", tools::MSG_ERROR));
    EXPECT_EQ(0u, s.log.starting("Begin requesting profile data from: ").size());
}

// A window the meter answers with an empty array holds no intervals: it is
// read, and the windows after it are asked for.
TEST(ZmdRefusedWindows, AWindowAnsweredEmptyIsReadAndTheReadGoesOn) {
    const PinnedTimeZone zone{kMoscow};
    const long now = localTime(2024, 3, 12, 10, 40, 20);
    for (const Bytes& empty : {metersim::encode::array({}), metersim::encode::nullData()}) {
        ZmdSession s("zmd-default", now);
        s.engine.update([&](metersim::MeterDescription& d) {
            metersim::ReadHandler original = d.shortNames[0x6278];
            auto calls = std::make_shared<int>(0);
            d.shortNames[0x6278] = [original, calls, empty](const Bytes& p) -> std::optional<Bytes> {
                return ++*calls == 2 ? empty : original(p);
            };
        });
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        std::unique_ptr<std::list<DGR>> rows = owned(s.driver.getDGr(localTime(2024, 3, 9, 23, 30)));
        ASSERT_TRUE(rows);
        std::vector<long> expected = halfHoursBetween(localTime(2024, 3, 10), localTime(2024, 3, 11));
        const std::vector<long> today = testing_support::halfHoursFrom(localTime(2024, 3, 12), now - 1800 - 20 - 600);
        expected.insert(expected.end(), today.begin(), today.end());
        EXPECT_EQ(expected, startsOf(*rows));
        EXPECT_EQ(0, s.driver.refusedDay.heldBack.day);
        EXPECT_EQ(0u, s.log.starting("d_gr. The profile window of").size());
    }
}

struct GivenUpCase {
    const char* name;
    int year, month, day;  // the date given up
    int beginHour;         // the read begins at this hour of it
};

// The host has given a date up and the meter refuses its window again: the
// driver passes over that date alone. The next date is read whole, its 46,
// 48 or 50 half hours, and so is the date after it up to now, whether the
// date given up or the next one is a day of a clock change and whether the
// read begins at its midnight or in its middle. The one refusal logged names
// the date given up.
TEST(ZmdRefusedWindows, AWindowGivenUpPassesOverItsOwnDateOnly) {
    const char* const berlin = "Europe/Berlin";
    const PinnedTimeZone zone{berlin};
    const GivenUpCase cases[] = {
        {"an ordinary day", 2024, 3, 12, 0},
        {"an ordinary day from noon", 2024, 3, 12, 12},
        {"the day before the spring change", 2024, 3, 30, 0},
        {"the day before the spring change from noon", 2024, 3, 30, 12},
        {"the spring change", 2024, 3, 31, 0},
        {"the spring change from noon", 2024, 3, 31, 12},
        {"the day before the autumn change", 2024, 10, 26, 0},
        {"the day before the autumn change from noon", 2024, 10, 26, 12},
        {"the autumn change", 2024, 10, 27, 0},
        {"the autumn change from noon", 2024, 10, 27, 12},
    };
    for (const GivenUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long day = localTime(c.year, c.month, c.day);
        const long next = tools::localMidnightAfter(day, 1);
        const long after = tools::localMidnightAfter(day, 2);
        const long now = after + 10 * 3600 + 40 * 60;
        metersim::ZmdData meter = *metersim::zmdData("zmd-default", now);
        // A meter set to a zone with summer time states the offset in force.
        meter.clockZone.statesLocalOffset = true;
        meter.refusedProfileDays = {day};
        ZmdSession s(meter, now, berlin);
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        ASSERT_EQ(now, s.driver.getTime());
        s.driver.refusedDay.givenUp.insert({day, 0});
        const long begin = localTime(c.year, c.month, c.day, c.beginHour);
        std::unique_ptr<std::list<DGR>> rows = owned(s.driver.getDGr(begin - 1800));
        ASSERT_TRUE(rows);
        EXPECT_FALSE(s.driver.refusedDay.passedOver.empty());
        EXPECT_EQ(0, s.driver.refusedDay.heldBack.day);
        std::vector<long> expected = halfHoursBetween(next, after);
        EXPECT_EQ(static_cast<std::size_t>((after - next) / 1800), expected.size());
        const std::vector<long> today = testing_support::halfHoursFrom(after, now - 1800 - 600);
        expected.insert(expected.end(), today.begin(), today.end());
        EXPECT_EQ(expected, startsOf(*rows));
        for (const DGR& r : *rows) {
            EXPECT_FLOAT_EQ(static_cast<float>(metersim::zmdProfileValue(r.Dr - 1, r.DT + 1800) / 10000.0 / 2), r.VAL)
                << tools::Converter::getDateTimeShortStr(r.DT);
        }
        EXPECT_EQ(std::vector<std::string>{refusedLine("d_gr. The profile window of", day, kObjectUndefined)},
                  s.log.starting("d_gr. The profile window of"));
    }
}

struct RefusedEventsCase {
    const char* name;
    std::set<long> refused;
    long giveUp;
    bool read;  // null when nothing was read before the window held back
    long heldBack;
    std::vector<long> events;  // the times returned
};

// Events of 09.03 to 11.03, one at 11.03 00:00:00; read from 09.03 12:00 on
// 12.03, window by window. A refused window holds its date back, the events
// before it returned; a date given up is passed over alone, and the event at
// the midnight after it is read with its own date. Nothing refused, each
// event comes once.
TEST(ZmdRefusedWindows, ARefusedEventWindowIsHeldBackAndGivenUpAlone) {
    const PinnedTimeZone zone{kMoscow};
    const long now = localTime(2024, 3, 12, 10, 40, 20);
    const long d9 = localTime(2024, 3, 9), d10 = localTime(2024, 3, 10), d11 = localTime(2024, 3, 11);
    const long e9 = localTime(2024, 3, 9, 15, 0), e10 = localTime(2024, 3, 10, 9, 0),
               late10 = localTime(2024, 3, 10, 23, 59, 30), midnight = d11, e11 = localTime(2024, 3, 11, 12, 0);
    const RefusedEventsCase cases[] = {
        {"nothing refused", {}, 0, true, 0, {e9, e10, late10, midnight, e11}},
        {"the first window", {d9}, 0, false, d9, {}},
        {"a window in the middle", {d10}, 0, true, d10, {e9}},
        {"a window given up", {d10}, d10, true, 0, {e9, midnight, e11}},
        {"a window given up and the next refused", {d10, d11}, d10, true, d11, {e9}},
    };
    for (const RefusedEventsCase& c : cases) {
        SCOPED_TRACE(c.name);
        metersim::ZmdData meter = *metersim::zmdData("zmd-p04", now);
        meter.journal = {{e9, 23}, {e10, 24}, {late10, 10}, {midnight, 23}, {e11, 24}};
        meter.refusedEventDays = c.refused;
        meter.refusal = kReadWriteDenied;
        ZmdSession s(meter, now, kMoscow);
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        if (c.giveUp != 0) s.driver.refusedDay.givenUp.insert({c.giveUp, 0});
        std::unique_ptr<std::list<DJournal>> events = owned(s.driver.getDJournal(localTime(2024, 3, 9, 12, 0)));
        EXPECT_EQ(c.heldBack, s.driver.refusedDay.heldBack.day);
        EXPECT_EQ(c.giveUp != 0, !s.driver.refusedDay.passedOver.empty());
        ASSERT_EQ(c.read, events != nullptr);
        if (!events) continue;
        std::vector<long> times;
        for (const DJournal& e : *events) times.push_back(e.dt);
        EXPECT_EQ(c.events, times);
        for (long refused : c.refused) {
            if (refused == c.giveUp || refused == c.heldBack) {
                EXPECT_TRUE(s.log.has(refusedLine("d_jurnal. The event window of", refused, kReadWriteDenied),
                                      tools::MSG_ERROR));
            }
        }
    }
}

struct RefusedArchiveCase {
    const char* name;
    std::set<long> refused;  // dates whose day-begin readings the meter cannot serve
    long giveUp;
    long heldBack;
    std::vector<long> dayBegins;  // the day-begin readings returned
};

// The last stored day-begin reading is 09.03's; the archive is read on 12.03
// from 09.03 on. A refused archive read names no date: the dates are read
// again one by one, the readings answered are returned and the date whose
// reading the meter refuses is held back, the current readings still
// returned; once the host gave that date up, the archive is asked for from
// the date after it.
TEST(ZmdRefusedWindows, ARefusedBillingArchiveHoldsBackTheDateRefused) {
    const PinnedTimeZone zone{kMoscow};
    const long now = localTime(2024, 3, 12, 10, 40, 20);
    const long d9 = localTime(2024, 3, 9), d10 = localTime(2024, 3, 10), d11 = localTime(2024, 3, 11),
               d12 = localTime(2024, 3, 12);
    const RefusedArchiveCase cases[] = {
        {"nothing refused", {}, 0, 0, {d9, d10, d11, d12}},
        {"the stored day's reading refused", {d9}, 0, 0, {d10, d11, d12}},
        {"refused", {d10}, 0, d10, {}},
        {"refused after a day answered", {d11}, 0, d11, {d10}},
        {"refused and given up", {d10}, d10, 0, {d11, d12}},
        {"given up, the next day refused too", {d10, d11}, d10, d11, {}},
        {"given up, a later day refused", {d10, d12}, d10, d12, {d11}},
    };
    for (const RefusedArchiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        metersim::ZmdData meter = *metersim::zmdData("zmd-p06", now);
        meter.refusedArchiveDays = c.refused;
        ZmdSession s(meter, now, kMoscow);
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        if (c.giveUp != 0) s.driver.refusedDay.givenUp.insert({c.giveUp, 0});
        std::unique_ptr<std::list<DAutoread>> rows = owned(s.driver.getDAutoread(d9));
        ASSERT_TRUE(rows);
        EXPECT_EQ(c.heldBack, s.driver.refusedDay.heldBack.day);
        EXPECT_EQ(c.giveUp != 0, !s.driver.refusedDay.passedOver.empty());
        std::size_t current = 0;
        for (const DAutoread& r : *rows) current += r.tp == 1 ? 1 : 0;
        EXPECT_EQ(4u, current);
        EXPECT_EQ(c.dayBegins, testing_support::periodBeginDates(*rows, 1));
    }
}

// A buffer read of the three tables, from a time that makes it one short
// window (so that every length of its reply can be tried).
struct WindowRead {
    const char* name;
    std::uint16_t buffer;
    long from;
    long date;  // the date of the window: the one the read is cut short on
    std::set<long> metersim::ZmdData::*refused;
    // Runs the getter; true when it returned a list.
    bool (*read)(ZmdSession& s, long from);
};

template <class Record>
bool returned(std::list<Record>* list) {
    return owned(list) != nullptr;
}

// A session whose every read of the buffer is answered as damage spoils it.
std::unique_ptr<ZmdSession> spoiledSession(const metersim::ZmdData& meter, long now, const WindowRead& w,
                                           metersim::ReadDamage damage) {
    auto s = std::make_unique<ZmdSession>(meter, now, kMoscow);
    s->engine.update([&](metersim::MeterDescription& d) { d.damagedReads[w.buffer] = std::move(damage); });
    EXPECT_TRUE(s->driver.HandShakeRemoute(1));
    return s;
}

// The data bytes of the buffer's reply to the read, as the meter answers it whole.
std::size_t wholeDataBytes(const metersim::ZmdData& meter, long now, const WindowRead& w) {
    auto bytes = std::make_shared<std::size_t>(0);
    const metersim::ReadHandler handler = metersim::zmdMeter(meter).shortNames.at(w.buffer);
    std::unique_ptr<ZmdSession> s =
        spoiledSession(meter, now, w, [handler, bytes](const Bytes& p) -> std::optional<metersim::ReplyDamage> {
            *bytes = handler(p).value_or(Bytes{}).size();
            return std::nullopt;
        });
    EXPECT_TRUE(w.read(*s, w.from));
    return *bytes;
}

// A READ response cut short on the way, a refusal (0C 01 01 <result>) or a
// window's data (0C 01 00 <Data>), at every length short of the whole: no
// length is read as a refusal nor as a window without data. The read is cut
// short on the window's date, nothing held back, nothing passed over.
TEST(ZmdRefusedWindows, AReplyCutShortIsALineFailureAtEveryLength) {
    const PinnedTimeZone zone{kMoscow};
    const long now = localTime(2024, 3, 12, 10, 40, 20);
    const long d11 = localTime(2024, 3, 11), d12 = localTime(2024, 3, 12);
    const WindowRead reads[] = {
        {"profile", 0x6278, localTime(2024, 3, 12, 9, 0), d12, &metersim::ZmdData::refusedProfileDays,
         [](ZmdSession& s, long from) { return returned(s.driver.getDGr(from)); }},
        {"billing archive", 0x6408, d11, d12, &metersim::ZmdData::refusedArchiveDays,
         [](ZmdSession& s, long from) {
             std::unique_ptr<std::list<DAutoread>> rows = owned(s.driver.getDAutoread(from));
             // The current readings stand whatever the archive gives.
             EXPECT_TRUE(rows && !rows->empty());
             return rows && std::any_of(rows->begin(), rows->end(), [](const DAutoread& r) { return r.tp == 0; });
         }},
        {"event log", 0x60E8, localTime(2024, 3, 12, 10, 0), d12, &metersim::ZmdData::refusedEventDays,
         [](ZmdSession& s, long from) { return returned(s.driver.getDJournal(from)); }},
    };
    for (const WindowRead& w : reads) {
        for (bool refused : {true, false}) {
            metersim::ZmdData meter = *metersim::zmdData("zmd-default", now);
            // The archive is asked for from the date of from.
            if (refused) (meter.*w.refused).insert(w.buffer == 0x6408 ? d11 : w.date);
            const std::size_t whole = 3 + (refused ? 1 : wholeDataBytes(meter, now, w));
            ASSERT_GT(whole, refused ? 3u : 5u) << w.name;
            for (std::size_t length = 1; length < whole; ++length) {
                SCOPED_TRACE(std::string(w.name) + (refused ? ", refusal" : ", data") + " cut to " +
                             std::to_string(length) + " of " + std::to_string(whole) + " bytes");
                std::unique_ptr<ZmdSession> s =
                    spoiledSession(meter, now, w, [length](const Bytes&) -> std::optional<metersim::ReplyDamage> {
                        return metersim::ReplyDamage{std::nullopt, length};
                    });
                EXPECT_FALSE(w.read(*s, w.from));
                EXPECT_EQ(w.date, s->driver.refusedDay.cutShort);
                EXPECT_EQ(0, s->driver.refusedDay.heldBack.day);
                EXPECT_TRUE(s->driver.refusedDay.passedOver.empty());
            }
        }
    }
}

}  // namespace

// The NIK driver through its plug-in, polled in the host's calling order
// against a simulated NIK meter over loopback TCP: every getter returns the
// meter's data, a read that fails on the line returns null or the whole days
// read before it, and the password shows in no log or output.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <filesystem>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "connectionsmanager.h"
#include "helpers/midnight_passes.h"
#include "helpers/refused_associations.h"
#include "helpers/refused_registers.h"
#include "logger.h"
#include "meterengine.h"
#include "meterserver.h"
#include "nikmeter.h"
#include "protocolsmanager.h"
#include "temp_root.h"

namespace {

using metersim::Fault;
using metersim::NikData;
using metersim::Bytes;
using testing_support::localTime;
using testing_support::TempDir;

using testing_support::kDay;
constexpr int kNikFeeder = 7;

class PolledNik {
public:
    // An empty password leaves the driver's default in place.
    PolledNik(const NikData& data, const std::string& password)
        : engine(metersim::nikMeter(data)),
          server(metersim::MeterServer::tcp(engine)),
          connections(installed("connections", "link-net.so")),
          drivers(installed("drivers", "meter-nik.so")) {
        Ports port;
        std::strncpy(port.ipadres, "127.0.0.1", sizeof port.ipadres - 1);
        port.ipport = server->port();
        port.readtm = 300;
        port.writetm = 1;
        link = connections.getConnectionByName("Ethernet");
        driver = drivers.getProtocolByName("NIK");
        if (!link || !driver) return;
        link->setExternalParameter(port);
        link->connecting();
        logger.setLogLevel(tools::LEVEL_DEBUG);
        driver->setLogFileName("poll.log");
        driver->setLogger(&logger);
        driver->init(link, logs.path() + "/", data.serial, kNikFeeder, port.writetm, port.readtm, 0, 0, 30, 0, 3);
        if (!password.empty()) driver->password = password;
    }
    ~PolledNik() {
        if (driver) drivers.closeProtocol(driver);
        if (link) {
            link->disconnect();
            connections.closeConnection(link);
        }
    }
    // Every log line written so far.
    std::string logText() const {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path())) {
            if (entry.is_regular_file()) all += testing_support::readFile(entry.path().string());
        }
        return all;
    }
    // The next count replies of the meter are not sent, from the reply to
    // the read after skip more reads on (one reply frame per read).
    void silenceRead(int skip, int count = 1) { engine.injectFault(Fault::Silence, engine.framesSent() + skip, count); }

    testing_support::TempRoot root;
    TempDir plugins;
    TempDir logs;
    metersim::MeterEngine engine;
    std::unique_ptr<metersim::MeterServer> server;
    ConnectionManager connections;
    ProtocolsManager drivers;
    tools::Logger logger{logs.path() + "/", "poll.log"};
    connection::Connection* link = nullptr;
    protocol::Protocol* driver = nullptr;

private:
    std::string installed(const std::string& kind, const std::string& file) {
        std::string dir = plugins.file(kind);
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::string(KESTROVA_BINARY_DIR "/plugins/") + kind + "/" + file,
                                   dir + "/" + file);
        return dir;
    }
};

class NikDriver : public ::testing::Test {
protected:
    // A reply wait (300 ms) passes once the meter is quiet, and lasts while
    // it is at work, however loaded the machine.
    NikDriver() { clock.passSilencesWhen(metersim::MeterServer::allQuiet); }

    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
    long today = localTime(2024, 3, 10);
    NikData data = metersim::demoNik(now);
};

float profileValue(int day, int c, int i) { return static_cast<float>((1000 * c + (i - 1) + day * 100) / 1000.0); }

TEST_F(NikDriver, EveryGetterReturnsTheMetersData) {
    PolledNik m(data, "");  // the meter keeps the default password
    ASSERT_NE(nullptr, m.driver);
    EXPECT_EQ("NIK", m.driver->getName());
    EXPECT_EQ("1.0.1", m.driver->getVersion());
    m.engine.setClockOffset(-40);
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    EXPECT_EQ(now - 40, m.driver->getTime());

    // From yesterday 12:00: yesterday's second half and today's half hours ended by 10:20.
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(today - kDay + 12 * 3600));
    ASSERT_TRUE(profile);
    ASSERT_EQ(24u * 4 + 20u * 4, profile->size());
    auto p = profile->begin();
    for (int day : {1, 0}) {
        for (int c = 1; c <= 4; ++c) {
            for (int i = day == 1 ? 25 : 1; i <= (day == 1 ? 48 : 20); ++i, ++p) {
                EXPECT_EQ(today - day * kDay + (i - 1) * 1800, p->DT);
                EXPECT_EQ(i, p->Ind);
                EXPECT_EQ(c, p->Dr);
                EXPECT_EQ(kNikFeeder, p->idFiders);
                EXPECT_FLOAT_EQ(profileValue(day, c, i), p->VAL);
                EXPECT_EQ(100, p->rcode);
            }
        }
    }

    std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(today - 3 * kDay));
    ASSERT_TRUE(billing);
    ASSERT_EQ(3u * 4 + 4, billing->size());
    auto b = billing->begin();
    for (int d = 3; d >= 0; --d) {
        for (int c = 1; c <= 4; ++c, ++b) {
            EXPECT_EQ(c, b->Dr);
            EXPECT_EQ(d == 0 ? 1 : 0, b->tp);
            // The current readings are stamped by the meter's clock.
            EXPECT_EQ(d == 0 ? now - 40 : today - d * kDay, b->DT);
            float zones[] = {b->Zn1, b->Zn2, b->Zn3, b->Zn4};
            for (int t = 0; t < 4; ++t) {
                float expected = d == 0 ? 1000.0f * c + t + 0.5f
                                        : static_cast<float>((100000.0 * c - d * 100 + t) / 100.0);
                EXPECT_FLOAT_EQ(expected, zones[t]) << "day " << d << " Dr " << c << " tariff " << t;
            }
        }
    }

    std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
    ASSERT_TRUE(multim);
    ASSERT_EQ(1u, multim->size());
    const DMultim& r = multim->front();
    EXPECT_FLOAT_EQ(1.15f, r.WA);
    EXPECT_FLOAT_EQ(5.5f, r.IB);
    EXPECT_FLOAT_EQ(232.0f, r.UC);
    EXPECT_FLOAT_EQ(1.15f, r.VAA);  // 5 A at 230 V
    EXPECT_NEAR(60.0f, r.PFANGA, 1e-4);
    EXPECT_NEAR(0.0f, r.PFANGB, 1e-4);
    EXPECT_NEAR(90.0f, r.PFANGC, 1e-4);
    EXPECT_FLOAT_EQ(120.0f, r.PHANGB);  // the number as the meter sends it
    EXPECT_FLOAT_EQ(240.0f, r.PHANGC);

    std::unique_ptr<std::list<DJournal>> journal(m.driver->getDJournal(now - kDay));
    ASSERT_TRUE(journal);
    std::vector<std::pair<int, long>> events;
    for (const DJournal& j : *journal) events.emplace_back(j.IDSOB, j.dt);
    EXPECT_EQ((std::vector<std::pair<int, long>>{
                  {100, now - 600}, {255, now - 900}, {109, now - 1200}, {110, now - 1200}, {111, now - 1200}}),
              events);
    // From 0: only the last half hour.
    std::unique_ptr<std::list<DJournal>> recent(m.driver->getDJournal(0));
    ASSERT_TRUE(recent);
    EXPECT_EQ(5u, recent->size());

    // Sunday 10:20:30: a standard meter takes the write, seconds included.
    clock.set(now + 30);
    m.driver->SetTime();
    EXPECT_EQ(0, m.engine.clockOffset());
    m.driver->CloseSession();
}

TEST_F(NikDriver, CompletedReadsWithNothingNewAreEmptyLists) {
    PolledNik m(data, "");
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 600));
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->empty());
    m.engine.update([](metersim::MeterDescription& d) {
        for (auto& [attribute, handler] : d.objects) {
            if (attribute.obis[0] == 0) handler = [](const metersim::GetRequest&) -> std::optional<Bytes> { return metersim::encode::octets(Bytes(98, 0)); };
        }
    });
    std::unique_ptr<std::list<DJournal>> journal(m.driver->getDJournal(now - kDay));
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->empty());
}

TEST_F(NikDriver, AReadThatFailsOnTheLineKeepsOnlyWholeDays) {
    long from = today - kDay + 12 * 3600;
    struct Case {
        const char* name;
        int silentRead;  // reads of the profile before the one left unanswered
        std::size_t rows;  // 0: null
    };
    const Case cases[] = {
        {"first read of the first day", 0, 0},
        {"last channel of the first day", 3, 0},
        {"first read of today", 4, 24 * 4},
        {"last channel of today", 7, 24 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolledNik m(data, "");
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        m.silenceRead(c.silentRead);
        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(from));
        // Cut short on the day the line failed on: never held back, so never given up.
        EXPECT_EQ(c.rows == 0 ? today - kDay : today, m.driver->refusedDay.cutShort);
        EXPECT_FALSE(m.driver->refusedDay.heldBack);
        if (c.rows == 0) {
            EXPECT_FALSE(profile);
            continue;
        }
        ASSERT_TRUE(profile);
        EXPECT_EQ(c.rows, profile->size());
        for (const DGR& r : *profile) EXPECT_LT(r.DT, today);
    }
}

// A day register's reply the line spoils, every time: damaged, lost, or cut
// short (its Data cut to one byte, two, or all but its last). The read is
// cut short on that day, never held back (so never given up) and never read
// with the register left out: the whole days before it are returned.
TEST_F(NikDriver, ADayRegisterSpoiledOnTheLineCutsTheReadShortOnItsDay) {
    using metersim::ReplyDamage;
    // C4 01 invoke 00, then the Data: 09 63 and 99 bytes of a profile day,
    // 09 07 and 7 bytes of a billing day.
    const std::size_t profileReply = 4 + 101, billingReply = 4 + 9;
    struct Case {
        const char* name;
        const char* logicalName;
        ReplyDamage damage;
    };
    const std::vector<Case> cases = {
        {"profile, damaged", "1.0.2.29.0.1", {Fault::CorruptFcs, std::nullopt}},
        {"profile, lost", "1.0.2.29.0.1", {Fault::Silence, std::nullopt}},
        {"profile, its tag alone", "1.0.2.29.0.1", {std::nullopt, 5}},
        {"profile, its tag and length", "1.0.2.29.0.1", {std::nullopt, 6}},
        {"profile, one byte short", "1.0.2.29.0.1", {std::nullopt, profileReply - 1}},
        {"billing, damaged", "1.0.2.10.1.1", {Fault::CorruptFcs, std::nullopt}},
        {"billing, lost", "1.0.2.10.1.1", {Fault::Silence, std::nullopt}},
        {"billing, its tag alone", "1.0.2.10.1.1", {std::nullopt, 5}},
        {"billing, its tag and length", "1.0.2.10.1.1", {std::nullopt, 6}},
        {"billing, one byte short", "1.0.2.10.1.1", {std::nullopt, billingReply - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolledNik m(data, "");
        m.engine.update([&](metersim::MeterDescription& d) {
            d.damagedGets[metersim::CosemAttribute::of(3, c.logicalName, 2)] = c.damage;
        });
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        const bool profile = std::string(c.logicalName).find(".29.") != std::string::npos;
        std::size_t rows = 0;
        if (profile) {
            std::unique_ptr<std::list<DGR>> read(m.driver->getDGr(today - kDay + 12 * 3600));
            ASSERT_TRUE(read);
            rows = read->size();
            for (const DGR& r : *read) EXPECT_LT(r.DT, today);
        } else {
            std::unique_ptr<std::list<DAutoread>> read(m.driver->getDAutoread(today - 3 * kDay));
            ASSERT_TRUE(read);
            rows = read->size();
            for (const DAutoread& r : *read) EXPECT_LT(r.DT, today - kDay);
        }
        // Yesterday's afternoon; the day-begin readings of the two days before yesterday.
        EXPECT_EQ(profile ? 24u * 4 : 2u * 4, rows);
        EXPECT_EQ(profile ? today : today - kDay, m.driver->refusedDay.cutShort);
        EXPECT_FALSE(m.driver->refusedDay.heldBack);
        EXPECT_TRUE(m.driver->refusedDay.passedOver.empty());
    }
}

TEST_F(NikDriver, FailedExchangesReturnNullNeverZeros) {
    struct Case {
        const char* name;
        int silentRead;
        std::function<bool(protocol::Protocol&, long)> readFails;
    };
    const Case cases[] = {
        {"multim, first register", 0, [](protocol::Protocol& d, long) { return !std::unique_ptr<std::list<DMultim>>(d.getDMultim(0)); }},
        {"multim, phase angle", 13, [](protocol::Protocol& d, long) { return !std::unique_ptr<std::list<DMultim>>(d.getDMultim(0)); }},
        {"journal, extended log", 9, [](protocol::Protocol& d, long n) { return !std::unique_ptr<std::list<DJournal>>(d.getDJournal(n - kDay)); }},
        {"billing, only current", 2, [](protocol::Protocol& d, long n) { return !std::unique_ptr<std::list<DAutoread>>(d.getDAutoread(n)); }},
        {"clock", 0, [](protocol::Protocol& d, long) { return d.getTime() == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolledNik m(data, "");
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        m.silenceRead(c.silentRead);
        EXPECT_TRUE(c.readFails(*m.driver, now));
    }
}

TEST_F(NikDriver, MalformedRegistersAreFailedReadsNotReadsPastTheValue) {
    struct Case {
        const char* name;
        const char* logicalName;
        Bytes value;
    };
    const Case cases[] = {
        {"short profile day", "1.0.1.29.0.1", metersim::encode::octets(Bytes(40, 0x18))},
        {"profile day as text", "1.0.1.29.0.1", metersim::encode::visible("12")},
        {"short event log", "0.0.140.0.1.0", metersim::encode::octets(Bytes(20, 0x18))},
        {"angle as octets", "1.0.33.7.0.1", metersim::encode::octets(Bytes(2, 0))},
        {"current reading as a number", "1.0.1.8.0.255", metersim::encode::u32(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolledNik m(data, "");
        m.engine.update([&](metersim::MeterDescription& d) { d.set(3, c.logicalName, 2, c.value); });
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 3600));
        std::unique_ptr<std::list<DJournal>> journal(m.driver->getDJournal(now - kDay));
        std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
        std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(now));
        int failed = !profile + !journal + !multim + !billing;
        EXPECT_EQ(1, failed);
    }
}

// The billing days are whole, but the current readings after them failed:
// a read cut short on today, not a completed one that would move lastconn
// and clear what the meter owes.
TEST_F(NikDriver, BillingDaysReadBeforeTheCurrentReadingsFailAreACutShortRead) {
    const struct {
        const char* name;
        std::function<void(PolledNik&)> fail;
    } cases[] = {
        {"a damaged current reading",
         [](PolledNik& m) {
             m.engine.update([](metersim::MeterDescription& d) {
                 d.set(3, "1.0.2.8.1.255", 2, metersim::encode::u32(5));
             });
         }},
        // Three days of four channels of four tariffs, then the first current reading.
        {"no answer to the current readings", [](PolledNik& m) { m.silenceRead(3 * 4 * 4, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolledNik m(data, "");
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        c.fail(m);
        std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(today - 3 * kDay));
        ASSERT_TRUE(billing);
        for (const DAutoread& r : *billing) EXPECT_EQ(0, r.tp);
        EXPECT_EQ(3u * 4, billing->size());
        EXPECT_EQ(today, m.driver->refusedDay.cutShort);
        EXPECT_FALSE(m.driver->refusedDay.heldBack);
    }
}

TEST_F(NikDriver, ADayTheMeterHasNoDataForIsSkipped) {
    data.profile.resize(1);  // the meter holds only today
    PolledNik m(data, "");
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(today - kDay + 12 * 3600));
    ASSERT_TRUE(profile);
    EXPECT_EQ(20u * 4, profile->size());
}

TEST_F(NikDriver, AHalfHourStillRunningIsStoredOnlyOnceItHasEnded) {
    clock.set(today + 2 * 3600 + 23 * 60);  // 02:23, inside the 02:00 half hour
    PolledNik m(data, "");
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    std::unique_ptr<std::list<DGR>> early(m.driver->getDGr(today));
    ASSERT_TRUE(early);
    EXPECT_EQ(4u * 4, early->size());
    for (const DGR& r : *early) EXPECT_LT(r.DT, today + 2 * 3600);

    clock.set(today + 2 * 3600 + 31 * 60);
    std::unique_ptr<std::list<DGR>> later(m.driver->getDGr(today + 3600 + 1800));
    ASSERT_TRUE(later);
    std::vector<std::pair<long, int>> slots;
    for (const DGR& r : *later) slots.emplace_back(r.DT, r.Ind);
    std::vector<std::pair<long, int>> expected;
    for (int c = 1; c <= 4; ++c) {
        for (int i : {4, 5}) expected.emplace_back(today + (i - 1) * 1800, i);
    }
    EXPECT_EQ(expected, slots);
}

// Which registers a getter reads, by their logical name.
bool profileRegister(const metersim::CosemAttribute& a) { return a.obis[0] == 1 && a.obis[3] == 29; }
bool billingDayRegister(const metersim::CosemAttribute& a) { return a.obis[0] == 1 && a.obis[3] == 10; }
bool currentRegister(const metersim::CosemAttribute& a) { return a.obis[0] == 1 && a.obis[3] == 8; }
bool eventLog(const metersim::CosemAttribute& a) { return a.obis[0] == 0 && (a.obis[2] == 140 || a.obis[2] == 96); }

// A profile, billing or journal read whose every register the meter refused
// is no data (null: the host keeps lastconn and asks for the window again),
// whatever the data-access-result; each refused register is logged with its
// result. A read where one register answered stands.
TEST_F(NikDriver, AReadWhoseEveryRegisterWasRefusedIsNoData) {
    using Filter = std::function<bool(const metersim::CosemAttribute&)>;
    struct Case {
        const char* name;
        Filter refused;
        std::function<std::size_t(protocol::Protocol&)> rows;  // SIZE_MAX: null
        const char* firstRefused;
        const char* everyRegister;  // the getter's line when all were refused
    };
    auto count = [](auto* list) {
        std::unique_ptr<std::remove_pointer_t<decltype(list)>> owned(list);
        return owned ? owned->size() : SIZE_MAX;
    };
    const long from = today - kDay + 12 * 3600;
    const Case cases[] = {
        {"profile", profileRegister, [&](protocol::Protocol& d) { return count(d.getDGr(from)); }, "1.0.1.29.0.2",
         "Get profile data. The meter refused every register"},
        {"profile of today only", profileRegister, [&](protocol::Protocol& d) { return count(d.getDGr(now - 3600)); },
         "1.0.1.29.0.1", "Get profile data. The meter refused every register"},
        {"profile but today's A-", [](const metersim::CosemAttribute& a) { return profileRegister(a) && !(a.obis[2] == 2 && a.obis[5] == 1); },
         [&](protocol::Protocol& d) { return count(d.getDGr(from)); }, "1.0.1.29.0.2", nullptr},
        {"billing days and current", [](const metersim::CosemAttribute& a) { return billingDayRegister(a) || currentRegister(a); },
         [&](protocol::Protocol& d) { return count(d.getDAutoread(today - 3 * kDay)); }, "1.0.1.10.0.3",
         "Get billing data. The meter refused every register"},
        {"current only, all refused", currentRegister, [&](protocol::Protocol& d) { return count(d.getDAutoread(now)); },
         "1.0.1.8.0.255", "Get billing data. The meter refused every register"},
        {"billing days, current answered", billingDayRegister,
         [&](protocol::Protocol& d) { return count(d.getDAutoread(today - 3 * kDay)); }, "1.0.1.10.0.3", nullptr},
        {"journal", eventLog, [&](protocol::Protocol& d) { return count(d.getDJournal(now - kDay)); }, "0.0.140.0.7.0",
         "Event journal. The meter refused every register"},
        {"journal but the extended log", [](const metersim::CosemAttribute& a) { return eventLog(a) && !(a.obis[2] == 140 && a.obis[4] == 1 && a.obis[5] == 0); },
         [&](protocol::Protocol& d) { return count(d.getDJournal(now - kDay)); }, "0.0.140.0.7.0", nullptr},
    };
    // Each case with one of the refusals in turn, so that each kind meets
    // several getters. Where one register answers, the others are ones the
    // meter does not have: a refusal for a passing reason ends a read
    // (ADayRefusedForAPassingReasonEndsTheReadBeforeIt).
    const std::vector<testing_support::RegisterRefusal> refusals = testing_support::registerRefusals();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const testing_support::RegisterRefusal& refusal = c.everyRegister ? refusals[i % refusals.size()] : refusals[0];
        SCOPED_TRACE(std::string(refusal.what) + ", " + c.name);
        PolledNik m(data, "");
        m.engine.update([&](metersim::MeterDescription& d) { refusal.refuse(d, c.refused); });
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        std::size_t rows = c.rows(*m.driver);
        const std::string log = m.logText();
        EXPECT_NE(std::string::npos,
                  log.find(std::string("Register ") + c.firstRefused + " refused: data-access-result " +
                           refusal.result))
            << log;
        if (c.everyRegister) {
            EXPECT_EQ(SIZE_MAX, rows);
            // A refusal for a passing reason ends the read at its first register.
            const std::string endedAt = std::string("refused with data-access-result ") + refusal.result + ":";
            EXPECT_TRUE(log.find(c.everyRegister) != std::string::npos || log.find(endedAt) != std::string::npos)
                << log;
        } else {
            EXPECT_NE(SIZE_MAX, rows);
            EXPECT_NE(0u, rows);
            EXPECT_EQ(std::string::npos, log.find("The meter refused every register")) << log;
        }
    }
}

// A day whose registers the meter refuses for a passing reason (temporary-
// failure, read-write-denied) is kept whole or not at all, and the read ends
// before it: the days before it are returned, none after it, so that the
// next pass, starting after the newest stored slot, asks for it again; the
// read names the day it held back, by the meter's date. A day the host gave
// up is passed over when refused again, and the newer days are read. A day
// the meter does not have (object-undefined) is skipped. An event log refused
// for a passing reason fails the journal read, as its events would fall
// behind the newest stored one: the read names the day of the newest stored
// event and the log, and once the host gave that log up it is passed over;
// another log refused is held back in its turn.
TEST_F(NikDriver, ADayRefusedForAPassingReasonEndsTheReadBeforeIt) {
    constexpr unsigned char kTemporaryFailure = 2;
    constexpr unsigned char kReadWriteDenied = 3;
    constexpr unsigned char kObjectUndefined = 4;
    using Attribute = metersim::CosemAttribute;
    auto profileDay = [](int d, int channel = 0) {
        return [=](const Attribute& a) { return profileRegister(a) && a.obis[5] == d && (!channel || a.obis[2] == channel); };
    };
    auto billingDay = [](int d) { return [=](const Attribute& a) { return billingDayRegister(a) && a.obis[5] == d; }; };
    const long yesterday = today - kDay;
    const long dayBefore = today - 2 * kDay;
    // The profile's slots read, by day start; the billing rows by their time.
    auto profileDays = [&](std::list<DGR>* read) {
        std::unique_ptr<std::list<DGR>> owned(read);
        std::map<long, std::size_t> days;
        if (!owned) return std::map<long, std::size_t>{{-1, 0}};
        for (const DGR& r : *owned) ++days[today - (today - r.DT + kDay - 1) / kDay * kDay];
        return days;
    };
    // Current readings under 0.
    auto billingDays = [](std::list<DAutoread>* read) {
        std::unique_ptr<std::list<DAutoread>> owned(read);
        std::map<long, std::size_t> days;
        if (!owned) return std::map<long, std::size_t>{{-1, 0}};
        for (const DAutoread& r : *owned) ++days[r.tp == 1 ? 0 : r.DT];
        return days;
    };
    // The events read, under 0.
    auto journalRead = [&](protocol::Protocol& d) {
        std::unique_ptr<std::list<DJournal>> j(d.getDJournal(now - 3 * kDay));
        return j ? std::map<long, std::size_t>{{0, j->size()}} : std::map<long, std::size_t>{{-1, 0}};
    };
    const std::map<long, std::size_t> failed{{-1, 0}};
    struct Case {
        const char* name;
        std::function<bool(const Attribute&)> refused;
        unsigned char result;
        std::function<std::map<long, std::size_t>(protocol::Protocol&)> read;
        std::map<long, std::size_t> expected;
        long heldBack;     // the day the read names as held back; 0 none
        long giveUp = 0;   // the day the host gave up
        int part = 0;      // the journal: the log held back or given up, counted from 1
        int alsoGivenUp = 0;  // the journal: another log given up under the same day
    };
    const Case cases[] = {
        {"profile: yesterday refused, today answered", profileDay(2), kTemporaryFailure,
         [&](protocol::Protocol& d) { return profileDays(d.getDGr(yesterday + 12 * 3600)); }, failed, yesterday},
        {"profile: yesterday's R+ refused, today answered", profileDay(2, 3), kReadWriteDenied,
         [&](protocol::Protocol& d) { return profileDays(d.getDGr(yesterday + 12 * 3600)); }, failed, yesterday},
        {"profile: the middle one of three days refused", profileDay(2), kReadWriteDenied,
         [&](protocol::Protocol& d) { return profileDays(d.getDGr(dayBefore)); }, {{dayBefore, 48 * 4}}, yesterday},
        {"profile: today refused", profileDay(1), kTemporaryFailure,
         [&](protocol::Protocol& d) { return profileDays(d.getDGr(dayBefore)); },
         {{dayBefore, 48 * 4}, {yesterday, 48 * 4}}, today},
        {"profile: a day the meter does not have", profileDay(2), kObjectUndefined,
         [&](protocol::Protocol& d) { return profileDays(d.getDGr(dayBefore)); }, {{dayBefore, 48 * 4}, {today, 20 * 4}}, 0},
        {"profile: yesterday given up and refused again", profileDay(2), kTemporaryFailure,
         [&](protocol::Protocol& d) { return profileDays(d.getDGr(yesterday + 12 * 3600)); }, {{today, 20 * 4}}, 0,
         yesterday},
        {"profile: yesterday's R+ given up and refused again", profileDay(2, 3), kReadWriteDenied,
         [&](protocol::Protocol& d) { return profileDays(d.getDGr(dayBefore)); }, {{dayBefore, 48 * 4}, {today, 20 * 4}},
         0, yesterday},
        {"profile: another day given up", profileDay(2), kTemporaryFailure,
         [&](protocol::Protocol& d) { return profileDays(d.getDGr(dayBefore)); }, {{dayBefore, 48 * 4}}, yesterday,
         dayBefore},
        {"billing: the middle one of three days refused", billingDay(2), kTemporaryFailure,
         [&](protocol::Protocol& d) { return billingDays(d.getDAutoread(today - 3 * kDay)); },
         {{today - 3 * kDay, 4}, {0, 4}}, dayBefore},
        {"billing: a day the meter does not have", billingDay(2), kObjectUndefined,
         [&](protocol::Protocol& d) { return billingDays(d.getDAutoread(today - 3 * kDay)); },
         {{today - 3 * kDay, 4}, {yesterday, 4}, {0, 4}}, 0},
        {"billing: the middle day given up and refused again", billingDay(2), kTemporaryFailure,
         [&](protocol::Protocol& d) { return billingDays(d.getDAutoread(today - 3 * kDay)); },
         {{today - 3 * kDay, 4}, {yesterday, 4}, {0, 4}}, 0, dayBefore},
        {"journal: one log refused", [](const Attribute& a) { return eventLog(a) && a.obis[4] == 7; }, kReadWriteDenied,
         journalRead, failed, today - 3 * kDay, 0, 1},
        {"journal: the log given up and refused again",
         [](const Attribute& a) { return eventLog(a) && a.obis[4] == 7; }, kReadWriteDenied, journalRead, {{0, 4}}, 0,
         today - 3 * kDay, 1},
        {"journal: another log given up, this one refused",
         [](const Attribute& a) { return eventLog(a) && a.obis[4] == 7; }, kReadWriteDenied, journalRead, failed,
         today - 3 * kDay, today - 3 * kDay, 1, 2},
        {"journal: one log given up, a second refused too",
         [](const Attribute& a) { return eventLog(a) && (a.obis[4] == 7 || a.obis[4] == 13); }, kReadWriteDenied,
         journalRead, failed, today - 3 * kDay, today - 3 * kDay, 2, 1},
        {"journal: both logs given up and refused again",
         [](const Attribute& a) { return eventLog(a) && (a.obis[4] == 7 || a.obis[4] == 13); }, kReadWriteDenied,
         journalRead, {{0, 4}}, 0, today - 3 * kDay, 1, 2},
        {"journal: a log the meter does not have", [](const Attribute& a) { return eventLog(a) && a.obis[4] == 7; },
         kObjectUndefined,
         journalRead,
         {{0, 4}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolledNik m(data, "");
        m.engine.update([&](metersim::MeterDescription& d) { testing_support::refuseWith(d, c.refused, c.result); });
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        if (c.giveUp != 0) m.driver->refusedDay.givenUp.insert({c.giveUp, c.heldBack == 0 ? c.part : c.alsoGivenUp});
        if (c.alsoGivenUp != 0) m.driver->refusedDay.givenUp.insert({c.giveUp, c.alsoGivenUp});
        EXPECT_EQ(c.expected, c.read(*m.driver)) << m.logText();
        EXPECT_EQ(c.heldBack, m.driver->refusedDay.heldBack.day);
        EXPECT_EQ(c.heldBack == 0 ? 0 : c.part, m.driver->refusedDay.heldBack.part);
        EXPECT_EQ(c.giveUp != 0 && c.heldBack == 0, m.driver->refusedDay.passedOver.count({c.giveUp, c.part}) == 1);
    }

    // Yesterday refused, then answered on the next pass: nothing of it lost.
    PolledNik m(data, "");
    m.engine.update(
        [&](metersim::MeterDescription& d) { testing_support::refuseWith(d, profileDay(2), kTemporaryFailure); });
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    EXPECT_EQ(failed, profileDays(m.driver->getDGr(yesterday + 12 * 3600)));
    EXPECT_EQ(yesterday, m.driver->refusedDay.heldBack.day);
    m.engine.update([](metersim::MeterDescription& d) { d.refusals.clear(); });
    EXPECT_EQ((std::map<long, std::size_t>{{yesterday, 24 * 4}, {today, 20 * 4}}),
              profileDays(m.driver->getDGr(yesterday + 12 * 3600)));
    EXPECT_EQ(0, m.driver->refusedDay.heldBack.day);
}

// A half hour has ended once it has ended by the meter's clock as well, as
// read in the visit: at 10:00:21 a meter four minutes slow still counts
// 09:30-10:00, and a value read then would be kept for good.
TEST_F(NikDriver, AHalfHourTheMetersClockStillCountsIsNotRead) {
    struct Case {
        const char* name;
        long at;          // the concentrator's time of the visit
        long offset;      // the meter's clock against it
        bool clockRead;   // getTime was called in the visit
        long from;
        std::vector<long> slots;  // the half hours stored, from midnight of at's day
    };
    const long day = today;
    const long yesterday = today - kDay;
    auto hours = [](double h) { return static_cast<long>(h * 3600); };
    const Case cases[] = {
        {"four minutes slow at 10:00:21", day + hours(10) + 21, -240, true, day + hours(9), {hours(9)}},
        {"twenty seconds slow at 10:00:21", day + hours(10) + 21, -20, true, day + hours(9), {hours(9), hours(9.5)}},
        {"four minutes fast at 10:00:21", day + hours(10) + 21, 240, true, day + hours(9), {hours(9), hours(9.5)}},
        {"four minutes slow at 10:04:30", day + hours(10) + 270, -240, true, day + hours(9), {hours(9), hours(9.5)}},
        {"forty minutes slow at 10:00:21", day + hours(10) + 21, -2400, true, day + hours(9), {}},
        {"four minutes slow at 00:00:21", day + 21, -240, true, yesterday + hours(23), {hours(23) - kDay}},
        {"clock not read in the visit", day + hours(10) + 21, -240, false, day + hours(9), {hours(9), hours(9.5)}},
        // The meter numbers its days by its own date, already tomorrow: the
        // day before the concentrator's is its day 3.
        {"four minutes fast at 23:58", day + hours(24) - 120, 240, true, yesterday + hours(12),
         testing_support::halfHoursFrom(hours(12) - kDay, hours(23))},
        {"two hours fast at 23:58", day + hours(24) - 120, 7200, true, yesterday + hours(12),
         testing_support::halfHoursFrom(hours(12) - kDay, hours(23))},
        {"in step at 23:58", day + hours(24) - 120, 0, true, yesterday + hours(12),
         testing_support::halfHoursFrom(hours(12) - kDay, hours(23))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(c.at);
        // The meter's days as its own clock shows them.
        PolledNik m(metersim::demoNik(c.at + c.offset), "");
        m.engine.setClockOffset(c.offset);
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        if (c.clockRead) {
            EXPECT_EQ(c.at + c.offset, m.driver->getTime());
        }
        std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(c.from));
        ASSERT_TRUE(profile);
        std::vector<long> slots;
        for (const DGR& r : *profile) {
            if (r.Dr == 1) slots.push_back(r.DT - day);
        }
        EXPECT_EQ(c.slots, slots);
        EXPECT_EQ(c.slots.size() * 4, profile->size());
    }
}

TEST_F(NikDriver, RefusedInstantaneousRegistersAreNoValues) {
    // Every register refused: no row, and the failure is logged.
    {
        PolledNik m(data, "");
        m.engine.update([](metersim::MeterDescription& d) {
            for (auto it = d.objects.begin(); it != d.objects.end();) {
                it = it->first.obis[0] == 1 && it->first.obis[3] == 7 ? d.objects.erase(it) : std::next(it);
            }
        });
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        EXPECT_FALSE(std::unique_ptr<std::list<DMultim>>(m.driver->getDMultim(0)));
        EXPECT_NE(std::string::npos, m.logText().find("The meter refused every register"));
        EXPECT_EQ(std::string::npos, m.logText().find("d_Multim. Inserting"));
    }
    // A refused power factor gives no angle of 90 degrees (the arc cosine of a factor never read).
    data.instantaneous.erase("1.0.73.7.0.0");
    PolledNik m(data, "");
    ASSERT_TRUE(m.driver->HandShakeRemoute(3));
    std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
    ASSERT_TRUE(multim);
    EXPECT_NEAR(60.0f, multim->front().PFANGA, 1e-4);
    EXPECT_FLOAT_EQ(0.0f, multim->front().PFANGC);
    EXPECT_FLOAT_EQ(6.0f, multim->front().IC);
}

TEST_F(NikDriver, AssociationNeedsThePasswordAndALongAare) {
    {
        PolledNik m(data, "0000000000000000");
        EXPECT_FALSE(m.driver->HandShakeRemoute(2));
        EXPECT_NE(std::string::npos, m.logText().find("Association refused by meter: result 1 (rejected-permanent), "
                                                      "diagnostic 13 (authentication-failure)"));
    }
    {
        // The meter answers with a bare 46-byte AARE.
        PolledNik m(data, "");
        m.engine.update([](metersim::MeterDescription& d) { d.aareMembers.clear(); });
        EXPECT_FALSE(m.driver->HandShakeRemoute(2));
    }
    {
        // A three-character password goes out zero-padded.
        data.password = "abc";
        PolledNik m(data, "abc");
        EXPECT_TRUE(m.driver->HandShakeRemoute(2));
    }
}

// A refused association fails the handshake at once with the meter's reason:
// the password is not tried again, and no getter asks the meter anything
// within the visit.
TEST_F(NikDriver, RefusedAssociationFailsTheHandshakeWithItsReason) {
    for (const testing_support::RefusedAssociation& c : testing_support::refusedAssociations()) {
        SCOPED_TRACE(c.what);
        PolledNik m(data, c.wrongPassword ? "0000000000000000" : "");  // "": the meter's default password
        m.engine.update(c.meter);
        EXPECT_FALSE(m.driver->HandShakeRemoute(3));
        EXPECT_EQ(nullptr, std::unique_ptr<std::list<DGR>>(m.driver->getDGr(today)));
        EXPECT_EQ(nullptr, std::unique_ptr<std::list<DAutoread>>(m.driver->getDAutoread(today)));
        EXPECT_EQ(nullptr, std::unique_ptr<std::list<DMultim>>(m.driver->getDMultim(0)));
        EXPECT_EQ(nullptr, std::unique_ptr<std::list<DJournal>>(m.driver->getDJournal(today)));
        EXPECT_EQ(0, m.driver->getTime());
        m.driver->SetTime();
        EXPECT_FALSE(m.driver->HandShakeRemoute(3));
        // The meter's answer to the disconnect comes after every frame sent before it.
        m.driver->CloseSession();
        std::vector<unsigned char> controls;
        for (const Bytes& frame : m.engine.received()) controls.push_back(frame.size() > 8 ? frame[8] : 0);
        // SNRM, one association request, the RR of its answer, DISC.
        EXPECT_EQ((std::vector<unsigned char>{0x93, 0x10, 0x31, 0x53}), controls);
        std::string log = m.logText();
        EXPECT_NE(std::string::npos, log.find(c.reason)) << log;
        EXPECT_EQ(std::string::npos, log.find("Error connection to meter!")) << log;
    }
}

TEST_F(NikDriver, TheDefaultPasswordIsAPluginSetting) {
    data.password = "1122334455667788";
    PolledNik m(data, "");
    ASSERT_FALSE(m.driver->HandShakeRemoute(1));
    testing_support::writeFile(m.root.makeDir("/etc/Kestrova") + "/Plugins.conf",
                               "NIK_DEFAULT_PASSWORD:\t1122334455667788\n");
    m.driver->password.clear();
    m.driver->init(m.link, m.logs.path() + "/", data.serial, kNikFeeder, 1, 300, 0, 0, 30, 0, 3);
    EXPECT_TRUE(m.driver->HandShakeRemoute(1));
}

TEST_F(NikDriver, ThePasswordIsInNoLogDumpOrOutput) {
    const std::string password = "S3cr3tPassw0rd!!";
    data.password = password;
    std::string hexSpaced;
    std::string hexPlain;
    for (unsigned char ch : password) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", ch);
        hexSpaced += std::string(digits) + " ";
        hexPlain += digits;
    }
    hexSpaced.pop_back();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string logs;
    {
        PolledNik m(data, password);
        ASSERT_TRUE(m.driver->HandShakeRemoute(3));
        m.engine.setClockOffset(30);
        m.driver->SetTime();
        m.driver->CloseSession();
        logs = m.logText();
    }
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, logs.find("Sending password: "));
    EXPECT_NE(std::string::npos, logs.find("<< "));
    for (const std::string& text : {logs, out}) {
        EXPECT_EQ(std::string::npos, text.find(password));
        EXPECT_EQ(std::string::npos, text.find(hexSpaced));
        EXPECT_EQ(std::string::npos, text.find(hexPlain));
        EXPECT_EQ(std::string::npos, text.find(hexSpaced.substr(0, 11)));  // not even a part of it
    }
}

}  // namespace

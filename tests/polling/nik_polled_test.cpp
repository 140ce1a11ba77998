// The polling worker's cycle in this process, on a fake clock, with the real
// TCP connection and NIK driver plug-ins polling a simulated NIK meter over
// loopback TCP: a half hour the meter's clock still counts waits for a later
// pass, a meter's days are counted by its own date, a read the meter refused
// register by register stores nothing and keeps its window for the next pass,
// and a day the meter refuses every time fails each pass until, a day of
// passes after its first refusal, it is given up and the newer days are read.
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "helpers/refused_registers.h"
#include "meterengine.h"
#include "meterserver.h"
#include "nikmeter.h"
#include "calendardays.h"
#include "utils.h"
#include "worker_fixture.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;

// Profile, billing, instantaneous values, journal.
enum Table { kProfile = 0, kBilling = 1, kMultim = 2, kJournal = 3 };

class NikOnLoopback {
public:
    // clockOffset: the meter's clock against the concentrator's.
    NikOnLoopback(const metersim::NikData& data, long clockOffset)
        : engine(metersim::nikMeter(data)), server(metersim::MeterServer::tcp(engine)) {
        engine.setClockOffset(clockOffset);
        port.pollOverTcp("meter-nik.so", "NIK", std::to_string(server->port()));
        port.sql("update t_Ports set WriteTm = 1;");
        Meter meter;
        meter.serial = std::stoi(data.serial);
        port.addMeter(meter);
    }

    // Only these tables are read, each deep days deep, the others switched off.
    void readOnly(std::initializer_list<Table> tables, int deep = 1, long lastconn = 0) {
        for (int table : {kProfile, kBilling, kMultim, kJournal}) {
            bool wanted = std::find(tables.begin(), tables.end(), table) != tables.end();
            port.addExt(1, Ext{table, wanted ? 1 : 0, deep, 0, wanted ? lastconn : 0});
        }
    }

    WorkerPort port;
    metersim::MeterEngine engine;
    std::unique_ptr<metersim::MeterServer> server;
};

// At 10:00:21 the meter, four minutes slow, still counts 09:30-10:00. The
// first pass leaves that half hour alone; the next one, once the meter's clock
// has passed 10:00 too, stores the value the meter closed it with. Stored
// early, the partial value would have stayed for good.
TEST(NikPolled, AHalfHourTheMetersClockStillCountsIsStoredOnceItHasEnded) {
    PinnedTimeZone zone{"MSK-3"};
    const long now = localTime(2024, 3, 10, 10, 0, 21);
    const long slot = localTime(2024, 3, 10, 9, 30);
    metersim::NikData data = metersim::demoNik(now - 240);
    NikOnLoopback m(data, -240);
    m.readOnly({kProfile});
    const std::string rowsOfTheSlot =
        "select Dr, round(VAL, 3) from d_GR where DT = " + std::to_string(slot) + " order by Dr;";
    std::string afterFirstPass;
    m.port.runPasses(now, 2, [&](int) {
        afterFirstPass = m.port.sql(rowsOfTheSlot);
        // The meter closes the half hour with more than it had counted at 10:00:21.
        for (auto& channel : data.profile[0].values) channel[19] = static_cast<std::uint16_t>(*channel[19] + 500);
        m.engine.update([&](metersim::MeterDescription& d) { d.objects = metersim::nikMeter(data).objects; });
    });
    const std::string log = m.port.logText();
    EXPECT_EQ("", afterFirstPass) << log;
    EXPECT_EQ("1|1.519\n2|2.519\n3|3.519\n4|4.519", m.port.sql(rowsOfTheSlot)) << log;
    EXPECT_EQ("4", m.port.sql("select count(*) from d_GR where DT = " + std::to_string(slot - 1800) + ";"));
}

// A meter that refuses every register of the profile, billing and journal
// reads gave no data: nothing is stored, each table keeps its lastconn so its
// window is asked again, and the log names the refused registers with their
// result. The instantaneous values it answered land.
TEST(NikPolled, ReadsWhoseEveryRegisterWasRefusedStoreNothingAndKeepLastconn) {
    PinnedTimeZone zone{"MSK-3"};
    const long now = localTime(2024, 3, 10, 10, 20, 0);
    NikOnLoopback m(metersim::demoNik(now), 0);
    const testing_support::RegisterRefusal denied = testing_support::registerRefusals()[1];
    m.engine.update([&](metersim::MeterDescription& d) {
        denied.refuse(d, [](const metersim::CosemAttribute& a) {
            bool energy = a.obis[0] == 1 && (a.obis[3] == 29 || a.obis[3] == 10 || a.obis[3] == 8);
            bool events = a.obis[0] == 0 && (a.obis[2] == 140 || a.obis[2] == 96);
            return energy || events;
        });
    });
    m.readOnly({kProfile, kBilling, kMultim, kJournal});
    m.port.runPasses(now);
    const std::string log = m.port.logText();
    for (const char* name : {"Graph", "Autoread", "Journal"}) {
        EXPECT_TRUE(m.port.logged(std::string("Reading ") + name + " of meter serial 12345678 failed: the meter gave no data"))
            << name << "\n" << log;
        EXPECT_FALSE(m.port.logged(std::string("Add data to ") + name + " (count=0)")) << name;
    }
    // A refusal for a passing reason ends each read at its first register:
    // the oldest profile and billing day, the first current reading and event log.
    for (const char* reg : {"1.0.1.29.0.2 ", "1.0.1.10.0.", "1.0.1.8.0.255 ", "0.0.140.0.7.0 "}) {
        EXPECT_TRUE(m.port.logged(std::string("Register ") + reg)) << reg << "\n" << log;
    }
    EXPECT_TRUE(m.port.logged(std::string(" refused: data-access-result ") + denied.result)) << log;
    for (const char* table : {"d_GR", "d_AUTOREAD", "d_Jurnal"}) {
        EXPECT_EQ("0", m.port.sql(std::string("select count(*) from ") + table + ";")) << table;
    }
    for (int table : {kProfile, kBilling, kJournal}) EXPECT_EQ(0, m.port.lastconn(1, table)) << table;
    EXPECT_EQ("1", m.port.sql("select count(*) from d_multim;"));
    EXPECT_GE(m.port.lastconn(1, kMultim), now);
}

// A meter whose clock is ahead is already in its next day just before the
// concentrator's midnight, and numbers its day registers by that date: the
// day before the concentrator's is its day 3. With the last stored slot the
// day before at 12:00, the pass at 23:58 stores that day's second half and
// every half hour of today that has ended by the concentrator's clock; none of
// the meter's new day. A meter in step or slow reads the same.
TEST(NikPolled, ProfileDaysAreCountedByTheMetersOwnDate) {
    PinnedTimeZone zone{"MSK-3"};
    const long today = localTime(2024, 3, 10);
    const long yesterday = localTime(2024, 3, 9);
    const long tomorrow = localTime(2024, 3, 11);
    struct Case {
        const char* name;
        long at;      // the concentrator's clock
        long offset;  // the meter's clock against it
    };
    const Case cases[] = {
        {"four minutes fast at 23:58", tomorrow - 120, 240},
        {"two hours fast at 23:58", tomorrow - 120, 7200},
        {"in step at 23:58", tomorrow - 120, 0},
        {"four minutes slow at 00:00:30", tomorrow + 30, -240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NikOnLoopback m(metersim::demoNik(c.at + c.offset), c.offset);
        // Read whatever the meter's clock says, and never set it.
        m.port.sql("update t_Schet set MinSync = 15, MaxSync = 7500;");
        m.port.addExt(1, Ext{kProfile, 1, 0});
        for (int table : {kBilling, kMultim, kJournal}) m.port.addExt(1, Ext{table, 0});
        m.port.sql("insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) values (1, " +
                   std::to_string(yesterday + 12 * 3600) + ", 25, 1, 100, 0, 1);");
        m.port.runPasses(c.at);
        auto slots = [&](long from, long to) {
            return m.port.sql("select count(*) from d_GR where Dr = 1 and DT >= " + std::to_string(from) +
                              " and DT < " + std::to_string(to) + ";");
        };
        const std::string log = m.port.logText();
        EXPECT_EQ("24", slots(yesterday + 12 * 3600, today)) << log;
        EXPECT_EQ("47", slots(today, tomorrow)) << log;
        EXPECT_EQ("0", slots(tomorrow, tomorrow + 86400));
        EXPECT_EQ(m.port.sql("select count(*) from d_GR where Dr = 4;"), slots(yesterday, tomorrow));
    }
}

// A NIK meter that refuses one day of the profile or of the billing days with
// temporary-failure, polled every four hours from 10:20 on, the day refused
// the day before yesterday at 23:30 (profile) or 00:00 (billing) being the
// last stored. Its registers follow its clock: its days roll over at its
// midnight, and the register holding the refused day moves with them.
class RefusingNik {
public:
    // deep: the days the table is read back and the data base keeps.
    RefusingNik(Table table, int deep) : table(table), m(metersim::demoNik(start), 0) {
        m.port.sql("update t_Ports set Period = 240;");
        // A day of passes: the log of every fake minute is searched, so no frame dumps.
        m.port.writeConfig({{"loglevel", "normal"}});
        m.readOnly({table}, deep, lastconn);
        m.port.sql("insert into t_SysParam (ParamName, Val) values ('DATABASE_DEEP', '" + std::to_string(deep) + "');");
        std::string rows;
        for (int dr = 1; dr <= 4; ++dr) {
            rows += profile() ? "insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) values (1, " +
                                    std::to_string(refused - 1800) + ", 48, 1, 100, 0, " + std::to_string(dr) + ");"
                              : "insert into d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) values (1, " +
                                    std::to_string(dayBefore) + ", " + std::to_string(dr) + ", 1, 0, 0, 0, 0);";
        }
        m.port.sql(rows);
        m.port.onEverySleep = [this](long) {
            lastSleep = tools::now();
            if (tools::Converter::EmptyTime(lastSleep) != builtFor) build(lastSleep);
        };
        m.port.onPassEnd = [this](int) {
            const std::string log = m.port.logText();
            passes.push_back({log.substr(logged), m.port.lastconn(1, this->table), lastSleep});
            logged = log.size();
            if (refusingPasses != 0 && static_cast<int>(passes.size()) == refusingPasses) {
                refusing = false;
                build(lastSleep);
            }
        };
    }

    bool profile() const { return table == kProfile; }

    // Runs the worker from at until count passes have ended, counting those
    // of earlier runs (the log keeps them).
    void run(long at, int count) {
        build(at);
        m.port.runPasses(at, count);
    }

    // The rows stored of the day that begins at the local midnight day.
    std::string rowsOn(long day) const {
        return m.port.sql(profile() ? "select count(*) from d_GR where DT >= " + std::to_string(day) + " and DT < " +
                                          std::to_string(tools::localMidnightAfter(day, 1)) + ";"
                                    : "select count(*) from d_AUTOREAD where tp = 0 and DT = " + std::to_string(day) +
                                          ";");
    }

    PinnedTimeZone zone{"MSK-3"};
    const long start = localTime(2024, 3, 10, 10, 20);
    const long dayBefore = localTime(2024, 3, 8);
    const long refused = localTime(2024, 3, 9);
    const long today = localTime(2024, 3, 10);
    const long tomorrow = localTime(2024, 3, 11);
    const long lastconn = start - 7200;
    const Table table;
    // The passes the meter refuses the day at; 0: every pass.
    int refusingPasses = 0;

    // What each pass logged, the lastconn it left and when it ended.
    struct Pass {
        std::string log;
        long lastconn;
        long end;
    };
    std::vector<Pass> passes;
    NikOnLoopback m;

private:
    void build(long at) {
        static constexpr unsigned char kTemporaryFailure = 2;
        builtFor = tools::Converter::EmptyTime(at);
        const long back = tools::localDaysBetween(refused, at);
        const int registerDay = static_cast<int>(profile() ? back + 1 : back);
        const unsigned char kind = profile() ? 29 : 10;
        m.engine.update([&](metersim::MeterDescription& d) {
            d.objects = metersim::nikMeter(metersim::demoNik(at)).objects;
            d.refusals.clear();
            if (!refusing) return;
            testing_support::refuseWith(
                d,
                [&](const metersim::CosemAttribute& a) {
                    return a.obis[0] == 1 && a.obis[3] == kind && a.obis[5] == registerDay;
                },
                kTemporaryFailure);
        });
    }

    long builtFor = 0;
    bool refusing = true;
    long lastSleep = 0;
    std::size_t logged = 0;
};

struct RefusedDayCase {
    const char* name;
    Table table;
    int deep;
    int refusingPasses;  // 0: the meter refuses the day every time
    int stopAfter;       // passes after which the worker is down until downUntil; 0: it runs on
    long downUntil;      // seconds after the start
};

void PrintTo(const RefusedDayCase& c, std::ostream* out) { *out << c.name; }

class NikRefusedDay : public ::testing::TestWithParam<RefusedDayCase> {};

// While the day is held back each pass stores the whole days before it, but
// the table's read failed: the log says so, naming the day, and lastconn
// stays. A day of passes after the first refusal the day is given up with an
// error line naming it and the meter, and the newer days are stored; the
// passes after that are plain ones. The depth of the table and of the data
// base (0 or 3 days) change none of this, and neither does a restart of the
// worker: the first refusal is kept beside the data base. A refusal that
// clears stores the day, and nothing is given up.
TEST_P(NikRefusedDay, FailsEachPassUntilGivenUpAfterADayOfPasses) {
    const RefusedDayCase& c = GetParam();
    RefusingNik r(c.table, c.deep);
    r.refusingPasses = c.refusingPasses;
    if (c.stopAfter == 0) {
        r.run(r.start, 9);  // 10:20, 14:00, 18:00, ... the day after at 18:00
    } else {
        r.run(r.start, c.stopAfter);
        r.run(r.start + c.downUntil, c.stopAfter + 3);
    }
    ASSERT_EQ(localTime(2024, 3, 11, 18, 0) / 3600, r.passes.back().end / 3600);

    const std::string name = r.profile() ? "Graph" : "Autoread";
    const std::string failed =
        "Reading " + name + " of meter serial 12345678 failed: the meter gave no data for 09.03.2024";
    const std::string givenUp = "The " + name +
                                " day 09.03.2024 of meter serial 12345678 is given up: the meter refused it for a "
                                "day of passes";
    const long firstRefusal = r.passes.front().end;
    bool gaveUp = false;
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        const RefusingNik::Pass& pass = r.passes[k];
        SCOPED_TRACE("pass " + std::to_string(k + 1) + " ending " + tools::Converter::getDateTimeShortStr(pass.end));
        const bool stillRefused = c.refusingPasses == 0 || static_cast<int>(k) < c.refusingPasses;
        const bool heldBack = stillRefused && pass.end < firstRefusal + 86400;
        const bool givingUp = stillRefused && !heldBack && !gaveUp;
        gaveUp = gaveUp || givingUp;
        EXPECT_EQ(heldBack, pass.log.find(failed) != std::string::npos) << pass.log;
        EXPECT_EQ(givingUp, pass.log.find(givenUp) != std::string::npos) << pass.log;
        EXPECT_EQ(!heldBack, pass.log.find("All data has been added") != std::string::npos) << pass.log;
        EXPECT_EQ(heldBack || givingUp,
                  pass.log.find("Requesting procedure has been finished with errors") != std::string::npos);
        if (heldBack) {
            EXPECT_EQ(r.lastconn, pass.lastconn);
        } else {
            EXPECT_GE(pass.lastconn, pass.end - 60);
        }
    }
    EXPECT_EQ(c.refusingPasses == 0, gaveUp);

    EXPECT_EQ(c.refusingPasses == 0 ? "0" : r.profile() ? "192" : "4", r.rowsOn(r.refused));
    EXPECT_EQ(r.profile() ? "192" : "4", r.rowsOn(r.today));
    EXPECT_EQ(r.profile() ? "144" : "0", r.rowsOn(r.tomorrow));  // up to 17:30 by the last pass
    // Nothing is owed any more: the worker's file holds its header line alone.
    EXPECT_EQ(1u, testing_support::countOf(
                      testing_support::readFile(r.m.port.dir.file("Pollworker_id07.refuseddays")), "\n"));
}

// The worker is down from the second pass, 14:00, to 10:40 the day after.
constexpr long kDownUntilTheNextDay = 24 * 3600 + 20 * 60;

INSTANTIATE_TEST_SUITE_P(NikPolled, NikRefusedDay,
                         ::testing::Values(RefusedDayCase{"ProfileDeep0", kProfile, 0, 0, 0, 0},
                                           RefusedDayCase{"ProfileDeep3", kProfile, 3, 0, 0, 0},
                                           RefusedDayCase{"BillingDeep0", kBilling, 0, 0, 0, 0},
                                           RefusedDayCase{"BillingDeep3", kBilling, 3, 0, 0, 0},
                                           RefusedDayCase{"ProfileWorkerRestarted", kProfile, 0, 0, 2,
                                                          kDownUntilTheNextDay},
                                           RefusedDayCase{"BillingWorkerRestarted", kBilling, 0, 0, 2,
                                                          kDownUntilTheNextDay},
                                           RefusedDayCase{"ProfileRefusalClearsAfterTwoPasses", kProfile, 0, 2, 0, 0},
                                           RefusedDayCase{"BillingRefusalClearsAfterTwoPasses", kBilling, 0, 2, 0, 0}),
                         [](const ::testing::TestParamInfo<RefusedDayCase>& info) { return info.param.name; });

}  // namespace

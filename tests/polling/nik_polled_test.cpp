// The polling worker's cycle in this process, on a fake clock, with the real
// TCP connection and NIK driver plug-ins polling a simulated NIK meter over
// loopback TCP: a half hour the meter's clock still counts waits for a later
// pass, a meter's days are counted by its own date, a read the meter refused
// register by register stores nothing and keeps its window for the next pass.
// A day it refuses every time is in refused_day_polled_test.
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "helpers/refused_registers.h"
#include "meterengine.h"
#include "meterserver.h"
#include "nikmeter.h"
#include "utils.h"
#include "worker_fixture.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;
using worker_test::Table;
using worker_test::kProfile;
using worker_test::kBilling;
using worker_test::kMultim;
using worker_test::kJournal;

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
    // the oldest profile and billing day, the first current reading and event
    // log. Nothing stored, the profile is read from the moment before the
    // depth's midnight, on the day before it (register 3).
    for (const char* reg : {"1.0.1.29.0.3 ", "1.0.1.10.0.", "1.0.1.8.0.255 ", "0.0.140.0.7.0 "}) {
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

}  // namespace

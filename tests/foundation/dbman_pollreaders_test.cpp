/*
 * Checks what the data base readers return by storing rows through shell(), which works on another
 * connection, and reading them back through dbman on the fixture's own connection db. A read can
 * end in a value, in nothing found, or in a state such as Failed or Locked, and the tests keep
 * these apart, so that an error is not taken for an empty answer. The readers also log, so several
 * tests compare the log text as well as the result. Where a result depends on waiting, on the
 * current time or on the time zone, a substitute clock or a pinned zone has to be in place before
 * the read.
 */
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbman.h"
#include "dbman_fixture.h"
#include "sqlite_lock.h"
#include "temp_root.h"

using testing_support::DBManTest;
using testing_support::FakeClock;
using testing_support::PinnedTimeZone;
using testing_support::ShellLock;
using testing_support::LockLastingClock;
using testing_support::countOf;
using testing_support::localTime;
using testing_support::readOwned;
using testing_support::readValue;

namespace {

// The log lines compared below contain the process id, so the expected text has to be built at run
// time.
const std::string kPollReadersPid = std::to_string(getpid());

// A null pointer becomes an empty vector, so a missing list shows up as a failed comparison and
// not as a crash. It also makes null and empty look alike, so use this only where some ids are
// expected.
std::vector<int> ids(const std::list<int>* ports) {
    return ports ? std::vector<int>(ports->begin(), ports->end()) : std::vector<int>{};
}

}  // namespace

// --- meters -----------------------------------------------------------------

class Meters : public DBManTest {
protected:
    // Port 1 has feeders 10 and 11, port 3 has feeder 13 and port 2 has none. Meters 1 and 2 sit
    // on feeder 10, 3 and 4 on 11, and 5 on 13. Meters 4 and 5 have a removal time, one written as
    // a number and the other as text, so both forms must count as removed. Meter 3 refers to
    // interval class 9, which has no row.
    Meters() {
        // The settings of meter 1 go in as tables 5, 0, 3, 1, 2, so a list that comes back sorted
        // was sorted by the reader and not by insertion. Meter 2 has a settings row but
        // useextparam 0, while meter 3 has useextparam 1 but no row: two different ways to end up
        // without settings.
        shell("insert into sp_GRCom (idGRCOM, NameGRCOM, Value) values (1, '30', 30), (2, '60', 60);"
              "insert into t_PortDescr (idPorts, idFiders) values (1, 10), (1, 11), (3, 13);"
              "insert into t_Schet (idSchet, idFiders, idGRCOM, Serial, CallNum, Passw, SysPassw, NeedSync, "
              "MinSync, MaxSync, dt_start, dt_end, NP, useextparam) values "
              "(1, 10, 1, 1001, 501, '12345678901234567890', 'sys-1', 1, 5, 300, 1600000000, '', '01', 1),"
              "(2, 10, 2, 1002, 502, 'p2', 's2', 0, 0, 0, 1600000100, '', '02', 0),"
              "(3, 11, 9, 1003, 503, '1234567890123456789012345', 's3', 0, 0, 0, 0, '', 'ABCD', 1),"
              "(4, 11, 1, 1004, 504, 'p4', 's4', 0, 0, 0, 0, 1650000000, '04', 0),"
              "(5, 13, 1, 1005, 505, 'p5', 's5', 0, 0, 0, 0, '1650000000', '05', 0);"
              "insert into t_schetextparam (idSchet, idTable, active, deep, period, lastconn) values "
              "(1, 5, 1, 0, 0, 0), (1, 0, 1, 10, 30, 1700000000), (1, 3, 0, 5, 60, 0), (1, 1, 1, 2, 0, 0),"
              "(1, 2, 1, 1, 15, 1700000100), (2, 0, 1, 10, 30, 0);");
    }
};

TEST_F(Meters, OfAPortAreThoseInServiceWithTheirIntervalAndPollingSettings) {
    auto meters = readOwned(dbman.getSchet(db, 1));
    ASSERT_NE(meters, nullptr);
    std::vector<Schet> byId(meters->begin(), meters->end());
    // Sorting here leaves the order of the meters out of the test. The order of each meter's
    // extParams is not touched and is checked as it was delivered.
    std::sort(byId.begin(), byId.end(), [](const Schet& a, const Schet& b) { return a.idSchet < b.idSchet; });
    ASSERT_EQ(byId.size(), 3u);  // meter 4 has been removed

    const Schet& first = byId[0];
    EXPECT_EQ(first.idSchet, 1);
    EXPECT_EQ(first.idFiders, 10);
    EXPECT_EQ(first.idGRCom, 1);
    EXPECT_EQ(first.interval, 30);
    EXPECT_EQ(first.serial, 1001);
    EXPECT_EQ(first.callnum, 501);
    // Twenty characters are exactly what the field keeps, so this password must come through
    // whole. Meter 3 covers the longer case.
    EXPECT_STREQ(first.passw, "12345678901234567890");
    EXPECT_STREQ(first.syspassw, "sys-1");
    EXPECT_EQ(first.needsync, 1);
    EXPECT_EQ(first.minsync, 5);
    EXPECT_EQ(first.maxsync, 300);
    EXPECT_EQ(first.dt_start, 1600000000);
    // An empty text in dt_end reads as 0, which stands for a meter still in service.
    EXPECT_EQ(first.dt_end, 0);
    EXPECT_STREQ(first.np, "01");
    std::vector<int> tables;
    for (const SchetExtParam& ext : first.extParams) tables.push_back(ext.idTable);
    // Table 3 is in the list although its row has active 0: the reader passes inactive settings
    // on, and its caller has to look at the flag.
    EXPECT_EQ(tables, (std::vector<int>{0, 1, 2, 3, 5}));
    const SchetExtParam& profile = first.extParams.front();
    EXPECT_EQ(profile.active, 1);
    EXPECT_EQ(profile.deep, 10);
    EXPECT_EQ(profile.period, 30);
    EXPECT_EQ(profile.lastconn, 1700000000);

    // The second meter shares the feeder; its settings rows do not apply.
    EXPECT_EQ(byId[1].idFiders, 10);
    // Meter 2 has a settings row for table 0, but its useextparam is 0, so the list stays empty.
    // The interval comes from class 2 and not from the period 30 of that row.
    EXPECT_EQ(byId[1].interval, 60);
    EXPECT_TRUE(byId[1].extParams.empty());
    // Unknown interval class, over-long texts cut to their fields, no settings rows.
    EXPECT_EQ(byId[2].interval, 0);
    EXPECT_STREQ(byId[2].passw, "12345678901234567890");
    // Stored are 25 digits and "ABCD"; 20 digits and two letters remain. The map from
    // getSchetIdsByNP keeps the whole "ABCD" as its key, so the np of a meter read here cannot
    // always be used to look that meter up there.
    EXPECT_STREQ(byId[2].np, "AB");
    EXPECT_TRUE(byId[2].extParams.empty());
}

TEST_F(Meters, OfAPortWithoutMetersInServiceAreAnEmptyList) {
    // Port 2 has no feeder at all, while port 3 has one whose only meter is removed. Both must
    // give a list that exists and is empty, since a null would mean something else to a caller.
    for (int port : {2, 3}) {
        auto meters = readOwned(dbman.getSchet(db, port));
        ASSERT_NE(meters, nullptr);
        EXPECT_TRUE(meters->empty());
    }
}

TEST_F(Meters, OfAPortAreAFailedReadWhenTheirSettingsCannotBeRead) {
    // Meters returned with empty extParams would look just like meters that have no settings, so
    // the loss of this one table has to fail the whole read.
    shell("drop table t_schetextparam;");
    EXPECT_EQ(dbman.getSchet(db, 1).how(), tools::RowsRead::Failed);
    EXPECT_EQ(dbman.getSchet(nullptr, 1).how(), tools::RowsRead::Failed);
}

TEST_F(Meters, AreFoundOneByOneWhateverTheirRemovalTime) {
    auto byId = readOwned(dbman.getSchetById(db, 4));
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->idFiders, 11);
    EXPECT_EQ(byId->serial, 1004);
    EXPECT_EQ(byId->dt_end, 1650000000);
    // The row of meter 4 holds class 1 and number '04', yet the lookup by id leaves idGRCom,
    // interval and np at zero or empty. The lookup by call number further down does fill in the
    // class and the interval.
    EXPECT_EQ(byId->idGRCom, 0);
    EXPECT_EQ(byId->interval, 0);
    EXPECT_STREQ(byId->np, "");

    auto byNP = readOwned(dbman.getSchetIdsByNP(db));
    ASSERT_NE(byNP, nullptr);
    // Meter 4 is removed and is still in the map, unlike in the list of a port.
    EXPECT_EQ(byNP->at("02"), 2);
    EXPECT_EQ(byNP->at("04"), 4);

    // The text is matched against CallNum, which is 505 for meter 5; its Serial is 1005.
    auto byCallNum = readOwned(dbman.getSchetByNMeter(db, "505"));
    ASSERT_NE(byCallNum, nullptr);
    EXPECT_EQ(byCallNum->idSchet, 5);
    EXPECT_EQ(byCallNum->dt_end, 1650000000);
    EXPECT_EQ(byCallNum->idGRCom, 1);
    EXPECT_EQ(byCallNum->interval, 30);

    // An id without a row is a successful read that found nothing and gives null. A missing
    // connection is a failed read.
    EXPECT_EQ(readOwned(dbman.getSchetById(db, 99)), nullptr);
    EXPECT_EQ(byNP->count("01' or '1'='1"), 0u);
    EXPECT_EQ(readOwned(dbman.getSchetByNMeter(db, "999")), nullptr);
    EXPECT_EQ(dbman.getSchetById(nullptr, 1).how(), tools::RowsRead::Failed);
}

// Each number names the first meter that has it by idSchet, as a search of
// the table by number meets them; a number stored as a blob or none at all
// names nothing, one written as an integer is stored as its text.
TEST_F(Meters, NumbersNameTheFirstMeterThatHasEach) {
    // '02' already belongs to meter 2, so meter 7 must not take it over. '06' is given to meter 6
    // first and then to meter 0, and the lower id has to win whatever the order of insertion.
    shell("insert into t_Schet (idSchet, idFiders, NP) values "
          "(7, 10, '02'), (6, 10, '06'), (0, 10, '06'), (8, 10, NULL), (9, 10, x'3039'), (10, 10, 10);");
    auto byNP = readOwned(dbman.getSchetIdsByNP(db));
    ASSERT_NE(byNP, nullptr);
    const std::map<std::string, int> expected{{"01", 1}, {"02", 2}, {"ABCD", 3}, {"04", 4},
                                              {"05", 5}, {"06", 0}, {"10", 10}};
    // Comparing the whole map also proves that meters 8 and 9 add no key, not even an empty one.
    EXPECT_EQ(*byNP, expected);

    shell("drop table t_Schet;");
    EXPECT_EQ(dbman.getSchetIdsByNP(db).how(), tools::RowsRead::Failed);
    EXPECT_EQ(dbman.getSchetIdsByNP(nullptr).how(), tools::RowsRead::Failed);
}

// What a reader that keeps what it read asks before it trusts it: the
// version moves with every commit of another connection, and only then.
TEST_F(DBManTest, DataVersionMovesWhenAnotherConnectionCommits) {
    const std::optional<int> first = readValue(dbman.dataVersion(db));
    ASSERT_TRUE(first);
    // Reading the version must not move it, or a reader would throw away what it keeps at each
    // check.
    EXPECT_EQ(readValue(dbman.dataVersion(db)), first);
    shell("insert into t_SysParam (ParamName, Val) values ('LOGS_DEEP', '7');");
    const std::optional<int> second = readValue(dbman.dataVersion(db));
    ASSERT_TRUE(second);
    // Only a difference counts. Code that uses the version should compare for equality and not
    // expect a larger number.
    EXPECT_NE(second, first);
    // The connection's own commits it knows of already.
    EXPECT_EQ(dbman.ExecQry("update t_SysParam set Val = '8' where ParamName = 'LOGS_DEEP';", db), 0);
    // A commit through db itself leaves the version as it was, so whoever keeps rows read through
    // this connection must drop them after its own writes; the version will not tell.
    EXPECT_EQ(readValue(dbman.dataVersion(db)), second);
    EXPECT_EQ(dbman.dataVersion(nullptr).how(), tools::RowsRead::Failed);
}

// --- ports ------------------------------------------------------------------

TEST_F(DBManTest, ReadsAPortWithEveryField) {
    const std::string host(150, 'h');
    shell("insert into t_Ports (idPorts, idTypePort, RSPort, RSSpeed, IPAdres, IPPort, isModem, ModemStr, Period, "
          "active, idSector, TimeOffset, RepeatCnt, ReadTm, WriteTm, PortMode, StartMode) values "
          "(7, 3, 2, 9600, '" + host + "', 2404, 1, 'AT&F', 30, 1, 1, 45, 3, 1500, 500, 0, 1),"
          "(8, 1, 0, 0, '', 0, 0, '', 0, 0, 0, 0, 0, 0, 0, 4, 0);");
    auto port = readOwned(dbman.getPorts(db, 7));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->idports, 7);
    EXPECT_EQ(port->idtypeport, 3);
    EXPECT_EQ(port->rsport, 2);
    EXPECT_EQ(port->rsspeed, 9600);
    // The stored address has 150 characters and 103 of them remain, which leaves the other fields
    // of the row unaffected.
    EXPECT_EQ(std::string(port->ipadres), host.substr(0, 103));
    EXPECT_EQ(port->ipport, 2404);
    EXPECT_EQ(port->ismodem, 1);
    EXPECT_STREQ(port->modemstr, "AT&F");
    EXPECT_EQ(port->period, 30);
    EXPECT_TRUE(port->active);
    EXPECT_EQ(port->idsector, 1);
    EXPECT_EQ(port->timeoffset, 45);
    EXPECT_EQ(port->repeatcnt, 3);
    EXPECT_EQ(port->readtm, 1500);
    EXPECT_EQ(port->writetm, 500);
    EXPECT_EQ(port->portmode, 0);
    EXPECT_EQ(port->startmode, 1);

    // Port 8 is inactive and is read all the same: a lookup by id does not filter on active, as
    // the two port lists do.
    auto idle = readOwned(dbman.getPorts(db, 8));
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(idle->active);
    EXPECT_EQ(idle->portmode, 4);
    EXPECT_EQ(readOwned(dbman.getPorts(db, 9)), nullptr);
    EXPECT_EQ(dbman.getPorts(nullptr, 7).how(), tools::RowsRead::Failed);
}

// Texts longer than their field are cut between characters, never inside
// one, and the cut is logged; of a password nothing shows, of a UPPD
// login@password only the login.
// The port string holds a secret on a UPPD port only (login@password); on a
// mail port it is the subject, on a GPRS port the peer name: shown whole.
// Each cut line also reaches the program's own log when it asks for them.
TEST_F(DBManTest, TextsLongerThanTheirFieldAreCutBetweenCharactersAndLoggedWithoutSecrets) {
    // The letter takes two bytes in UTF-8, so byte 103 falls inside the 52nd one and only 51
    // letters, 102 bytes, can stay. With a single "x" in front, 1 + 102 bytes end exactly between
    // two letters and 103 are kept. Both boundaries appear in the cases.
    std::string cyrillic;
    for (int i = 0; i < 60; ++i) cyrillic += "Ж";  // 120 bytes for a field of 103
    // Behind "oper@" 98 of these letters fit into 103 bytes, behind "vpn@" 99. A run of one letter
    // also makes a leaked piece of the password easy to find in the log.
    const std::string password(120, 'p');
    // A text on a uppd port without an "@" has no login to show, so the first case expects nothing
    // but the asterisks.
    const int uppd = 5, mail = 7, gprs = 2;
    // Each entry of lines must turn up exactly once in the log, either as a full line or as a part
    // of one. An empty list means that nothing is cut and nothing may be logged.
    const struct {
        int portMode;
        std::string ipadres, modemstr;
        std::string keptAddress, keptString;
        std::vector<std::string> lines;
    } cases[] = {
        {uppd, "127.0.0.1", cyrillic, "127.0.0.1", cyrillic.substr(0, 102),
         {"[warning]: DBMan.    The text of the port string does not fit its field and is cut to 102 bytes: \"***\""}},
        {uppd, "127.0.0.1", "oper@" + password, "127.0.0.1", "oper@" + password.substr(0, 98),
         {"[warning]: DBMan.    The text of the port string does not fit its field and is cut to 103 bytes: "
          "\"oper@***\""}},
        {mail, "", cyrillic, "", cyrillic.substr(0, 102),
         {"[warning]: DBMan.    The text of the port string does not fit its field and is cut to 102 bytes: \"" +
          cyrillic.substr(0, 102) + "\""}},
        {gprs, "", "vpn@" + password, "", "vpn@" + password.substr(0, 99),
         {"is cut to 103 bytes: \"vpn@" + password.substr(0, 99) + "\""}},
        {uppd, "x" + cyrillic, "AT", "x" + cyrillic.substr(0, 102), "AT",
         {"[warning]: DBMan.    The text of the port address does not fit its field and is cut to 103 bytes: \"x" +
          cyrillic.substr(0, 102) + "\""}},
        // One byte past the field with a character ending exactly at it.
        {uppd, std::string(103, 'a'), "AT", std::string(103, 'a'), "AT", {}},
        {uppd, std::string(102, 'a') + "Ж", "AT", std::string(102, 'a'), "AT",
         {"is cut to 102 bytes: \"" + std::string(102, 'a')}},
    };
    std::string heard;
    // The callback holds heard by reference, so heard has to outlive the reads below. The newline
    // added to each report is what lets them be counted later.
    dbman.alsoReportCutsTo([&heard](const std::string& line) { heard += line + "\n"; });
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(id);
        shell("insert into t_Ports (idPorts, idTypePort, IPAdres, ModemStr, PortMode) values (" + std::to_string(id) +
              ", 1, '" + c.ipadres + "', '" + c.modemstr + "', " + std::to_string(c.portMode) + ");");
        // The log keeps growing from case to case. Remembering its text before the read lets the
        // checks look only at what this read added.
        const std::string before = logText();
        heard.clear();
        auto port = readOwned(dbman.getPorts(db, id++));
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(std::string(port->ipadres), c.keptAddress);
        EXPECT_EQ(std::string(port->modemstr), c.keptString);
        const std::string logged = logText().substr(before.size());
        for (const std::string& line : c.lines) {
            EXPECT_EQ(countOf(logged, line), 1u) << logged;
            // The log puts a level and a source in front of the message, and the callback is not
            // required to pass them on. The comparison therefore starts at "The text of"; an entry
            // that begins later, such as "is cut to 103 bytes", is compared whole.
            const std::string text = line.substr(line.find("The text of") == std::string::npos ? 0 : line.find("The text of"));
            EXPECT_EQ(countOf(heard, text), 1u) << heard;
        }
        // The count rules out reports beyond the expected ones, which the search for single lines
        // would not notice.
        EXPECT_EQ(countOf(heard, "\n"), c.lines.size()) << heard;
        if (c.lines.empty()) {
            EXPECT_EQ(logged, "");
        }
        // Four letters in a row are enough to prove that part of the password was written. The
        // check is limited to this mode because the GPRS case is expected to show its text whole.
        if (c.portMode == uppd) {
            EXPECT_EQ(logged.find("pppp"), std::string::npos) << logged;
        }
    }
}

TEST_F(DBManTest, ListsThePortsOfTheSupervisors) {
    // The poll list takes active ports of mode 0, here 1 and 6; the relay list takes active ones
    // of modes 4 and 10, here 3 and 5. Port 4 with mode 11 is active and belongs to neither, and
    // ports 2 and 7 are inactive.
    shell("insert into t_Ports (idPorts, PortMode, active) values "
          "(1, 0, 1), (2, 0, 0), (3, 4, 1), (4, 11, 1), (5, 10, 1), (6, 0, 1), (7, 1, 0);");
    auto poll = readOwned(dbman.getIDPortsListForPoll(db));
    auto relay = readOwned(dbman.getIDPortsListForRelay(db));
    EXPECT_EQ(ids(poll.get()), (std::vector<int>{1, 6}));
    EXPECT_EQ(ids(relay.get()), (std::vector<int>{3, 5}));
    const std::string log = logText();
    EXPECT_NE(log.find("[info]: DBMan.    sql for relayer:\r\n"), std::string::npos);
    // The relay reader logs its query word for word, with CR LF at the end of the line. Comparing
    // with the constant keeps this check valid when the query changes.
    EXPECT_NE(log.find(std::string("[info]: DBMan.    ") + tools::selectIDPortsForRelay2 + "\r\n"), std::string::npos);

    shell("update t_Ports set active = 0;");
    // These go through readValue and not through ids(), which would turn a missing list into an
    // empty one and hide the difference.
    EXPECT_TRUE(readValue(dbman.getIDPortsListForPoll(db)).empty());
    EXPECT_TRUE(readValue(dbman.getIDPortsListForRelay(db)).empty());
}

// The view raises the error while rows are being computed: in SQLite abs() of the smallest 64-bit
// integer has no result and fails with "integer overflow". The statement still compiles, so the
// failure reaches the reader from a step and not from the preparation.
TEST_F(DBManTest, GivesNoListWhenAStepFailsPartWay) {
    // The second row of the port table makes the query fail after the first row was read.
    shell("drop table t_Ports; create table port_rows (idPorts integer, PortMode integer, active integer);"
          "insert into port_rows values (1, 0, 1), (2, 0, 1), (3, 4, 1), (4, 4, 1);"
          "create view t_Ports as select idPorts, active, case when idPorts in (2, 4) "
          "then abs(-9223372036854775808) else PortMode end as PortMode from port_rows;");
    // Port 1 is a good row for this list, but a list holding only port 1 would look complete to
    // the caller, so the whole read has to be Failed.
    EXPECT_EQ(dbman.getIDPortsListForPoll(db).how(), tools::RowsRead::Failed);
    EXPECT_EQ(dbman.getIDPortsListForRelay(db).how(), tools::RowsRead::Failed);
    EXPECT_NE(logText().find("SQL exec error (pid=" + kPollReadersPid + "): rc=1: integer overflow"), std::string::npos);
}

TEST_F(DBManTest, RetriesAFirstStepThatFindsTheFileLocked) {
    shell("insert into t_Ports (idPorts, PortMode, active) values (3, 4, 1);");
    // Without this read the lock could already be met while the statement is compiled, since
    // SQLite needs the schema for that, and the first step would not be what is tested.
    ASSERT_EQ(readValue(dbman.getInt(db, "select count(*) from t_Ports;")), 1);  // the schema is read now
    {
        FakeClock clock(1700000000);
        ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
        EXPECT_EQ(dbman.getIDPortsListForRelay(db).how(), tools::RowsRead::Locked);
        // The lock outlasts twenty tries of 7000 ms each, 140000 ms in all. The substitute clock
        // only counts them, so the test does not really wait. The block then ends, which lets go
        // of this lock before the next one is taken.
        EXPECT_EQ(clock.totalSleptMs(), 20 * (1000 + 6000));
    }
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    // The lock lasts 7100 ms: the first try uses up its 7000 ms and fails, and the second one
    // finds the file free after another 100 ms.
    LockLastingClock clock(1700000000, lock, 7000 + 100);  // past one try
    auto relay = readOwned(dbman.getIDPortsListForRelay(db));
    EXPECT_EQ(ids(relay.get()), (std::vector<int>{3}));
    EXPECT_GE(clock.totalSleptMs(), 7000 + 100);
    // At most 250 ms may pass after the lock is gone. A second try that slept its full 7000 ms
    // before looking again would end near 14000 and fail here.
    EXPECT_LE(clock.totalSleptMs(), 7000 + 100 + 250);
    const std::string log = logText();
    // Twenty failed tries come from the read that gave up and one from the read that succeeded on
    // its second try.
    EXPECT_EQ(countOf(log, "[error]: DBMan.    Can`t exec SQL (pid=" + kPollReadersPid + "): rc=5: "), 20u + 1u);
    EXPECT_EQ(countOf(log, "[debug]: DBMan.    SelectQry wait result is ok :) pid=" + kPollReadersPid + "\r\n"), 1u);
}

// --- generic readers --------------------------------------------------------

struct ValueCase {
    const char* sql;
    tools::SqlValues values;
    // In the last case this is 0 although the first value is 1000: that query gives two columns
    // and several rows, and getMaxDate does not take its answer from such a result, while the
    // other two readers use the first value.
    long maxDate;
    const char* text;
    // Here -1 means that there was no row, and 0 that the row held NULL. A max() over no rows
    // still gives one row with NULL, so feeder 11 expects 0 and not -1.
    int integer;
};

TEST_F(DBManTest, ReadsTheFirstValueOfAQuery) {
    shell("insert into t_SysParam (ParamName, Val) values ('LOGS_DEEP', '30'), ('EMPTY', NULL);"
          "insert into d_GR (idFiders, DT, Dr) values (10, 1000, 1), (10, 3000, 1), (10, 2000, 2);");
    const ValueCase cases[] = {
        {"select Val from t_SysParam where ParamName = ?;", {"LOGS_DEEP"}, 30, "30", 30},
        {"select Val from t_SysParam where ParamName = ?;", {"EMPTY"}, 0, "", 0},
        {"select Val from t_SysParam where ParamName = ?;", {"MISSING"}, 0, "", -1},
        {"select max(DT) from d_GR where idFiders = ?;", {10}, 3000, "3000", 3000},
        {"select max(DT) from d_GR where idFiders = ?;", {11}, 0, "", 0},
        {"select DT, Dr from d_GR where idFiders = ? order by DT;", {10}, 0, "1000", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(readValue(dbman.getMaxDate(db, c.sql, c.values)), c.maxDate);
        EXPECT_EQ(readValue(dbman.getString(db, c.sql, c.values)), c.text);
        EXPECT_EQ(readValue(dbman.getInt(db, c.sql, c.values)), c.integer);
    }
    // The largest long works as no bound at all, so these calls see the whole table.
    EXPECT_EQ(readValue(dbman.getMaxDateDGr(10, std::numeric_limits<long>::max(), db)), 3000);
    EXPECT_EQ(readValue(dbman.getMinDateDGr(10, std::numeric_limits<long>::max(), db)), 1000);
    EXPECT_EQ(readValue(dbman.getMaxDateDGr(11, std::numeric_limits<long>::max(), db)), 0);
    EXPECT_EQ(readValue(dbman.getMinDateDGr(11, std::numeric_limits<long>::max(), db)), 0);
    // Up to a bound: the row at it is in, one past it is not.
    EXPECT_EQ(readValue(dbman.getMaxDateDGr(10, 2999, db)), 2000);
    EXPECT_EQ(readValue(dbman.getMaxDateDGr(10, 2000, db)), 2000);
    // The earliest row is at 1000, so nothing lies within the bound, and the answer is the same 0
    // as for a feeder without rows.
    EXPECT_EQ(readValue(dbman.getMinDateDGr(10, 999, db)), 0);
    EXPECT_EQ(readValue(dbman.getSysParamByName("LOGS_DEEP", db)), "30");
    EXPECT_EQ(readValue(dbman.getSysParamByName("MISSING", db)), "");
    // The cast gives both list elements the same type, which the loop needs to deduce its list.
    // The null connection gets a valid query, so its failure can only come from the connection.
    for (sqlite3* connection : {db, static_cast<sqlite3*>(nullptr)}) {
        SCOPED_TRACE(connection ? "a query in error" : "no connection");
        const char* const sql = connection ? "select DT from nowhere;" : "select 1;";
        EXPECT_EQ(dbman.getMaxDate(connection, sql, {}).how(), tools::RowsRead::Failed);
        EXPECT_EQ(dbman.getString(connection, sql, {}).how(), tools::RowsRead::Failed);
        EXPECT_EQ(dbman.getInt(connection, sql, {}).how(), tools::RowsRead::Failed);
    }
    EXPECT_EQ(dbman.getSysParamByName("LOGS_DEEP", nullptr).how(), tools::RowsRead::Failed);
}

// --- where reading a meter starts ------------------------------------------

struct StartCase {
    const char* zone;
    long now;
    long dtStart;
    // A null pointer and an empty text are different cases: the first leaves the parameter out,
    // the second stores it without a value, which is reported as unusable.
    const char* depth;  // DEFAULT_REQUEST_DEEP; null: no row
    long expected;
};

// The start is the later of two local midnights: that of the installation day and that of today
// less the depth in days. On 15 March, a meter installed two days ago starts on 13 March, while
// one installed 100 days ago starts at the 60-day limit, 15 January. A depth of 0 means today's
// midnight.
TEST_F(DBManTest, StartsReadingAMeterWithoutDataFromItsInstallationOrTheDefaultDepth) {
    const char* stored = "select max(DT) from d_GR where idFiders = ?;";
    // In this zone summer time begins on the last Sunday of March, 31 March in 2024, one day
    // before the time used below.
    const char* eet = "EET-2EEST,M3.5.0/3,M10.5.0/4";
    std::vector<StartCase> cases;
    {
        // localTime depends on the zone in force, so the zone has to be pinned before the times of
        // a case are worked out.
        PinnedTimeZone zone("MSK-3");
        const long now = localTime(2024, 3, 15, 13, 45, 10);
        cases.push_back({"MSK-3", now, now - 2 * 86400, nullptr, localTime(2024, 3, 13)});
        cases.push_back({"MSK-3", now, now - 100 * 86400, nullptr, localTime(2024, 1, 15)});
        cases.push_back({"MSK-3", now, now - 2 * 86400, "0", localTime(2024, 3, 15)});
        cases.push_back({"MSK-3", now, 0, "10", localTime(2024, 3, 5)});
        // Not a number of days: the default, not one day or none.
        cases.push_back({"MSK-3", now, now - 100 * 86400, "sixty", localTime(2024, 1, 15)});
        cases.push_back({"MSK-3", now, now - 100 * 86400, "-5", localTime(2024, 1, 15)});
        cases.push_back({"MSK-3", now, now - 100 * 86400, "", localTime(2024, 1, 15)});
    }
    {
        PinnedTimeZone zone(eet);
        // Sixty dates back from just after midnight in summer time is 1 February,
        // though sixty times 86400 s back is the evening before in winter time.
        const long now = localTime(2024, 4, 1, 0, 30, 0);
        // 00:30 in summer time is 23:30 of the day before in winter time, so 60 times 86400 s back
        // gives 31 January 23:30 and the wrong midnight. Counting calendar days, 31 in March and
        // 29 in February, gives 1 February.
        cases.push_back({eet, now, now - 100 * 86400, nullptr, localTime(2024, 2, 1)});
    }
    shell("insert into t_Schet (idSchet, idFiders, dt_start, dt_end) values (1, 10, 0, '');");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.dtStart) + " " + (c.depth ? c.depth : "-"));
        // The zones pinned while the cases were built are no longer in force here, so each case
        // pins its own again before it reads.
        PinnedTimeZone zone(c.zone);
        FakeClock clock(c.now);
        // Clearing the parameters keeps the depth of one case from reaching the next, which may
        // rely on there being none.
        shell("delete from t_SysParam; update t_Schet set dt_start = " + std::to_string(c.dtStart) + ";");
        if (c.depth)
            shell(std::string("insert into t_SysParam (ParamName, Val) values ('DEFAULT_REQUEST_DEEP', '") +
                  c.depth + "');");
        EXPECT_EQ(readValue(dbman.getMaxDate(db, stored, {10}, 1, tools::now())), c.expected);
    }
    const std::string log = logText();
    EXPECT_EQ(countOf(log, "[warning]: DBMan.    DEFAULT_REQUEST_DEEP \"sixty\" is not a number of days; 60 are used"),
              1u)
        << log;
    // The three are "sixty", "-5" and the empty text. A missing parameter also means 60 days but
    // is no mistake, so it is not reported, and neither is "0".
    EXPECT_EQ(countOf(log, "is not a number of days; 60 are used"), 3u) << log;
}

TEST_F(DBManTest, StartsReadingAMeterFromItsLatestStoredTime) {
    PinnedTimeZone zone("MSK-3");
    FakeClock clock(localTime(2024, 3, 15, 13, 45, 10));
    shell("insert into t_Schet (idSchet, idFiders, dt_start, dt_end) values (1, 10, 0, '');"
          "insert into d_GR (idFiders, DT, Dr) values (10, 1710400000, 1);");
    // A stored time is returned exactly as it is, not moved to midnight, and it takes precedence
    // over the 60-day start, which would be 15 January here.
    EXPECT_EQ(readValue(dbman.getMaxDate(db, "select max(DT) from d_GR where idFiders = ?;", {10}, 1, tools::now())), 1710400000);
    // Without the parameter or the meter table the start cannot be told: none is guessed.
    shell("delete from d_GR;");
    // The drops add up: t_SysParam is missing in the first pass and both tables in the second.
    // With d_GR empty, the start has to be worked out from these tables.
    for (const char* table : {"t_SysParam", "t_Schet"}) {
        SCOPED_TRACE(table);
        shell(std::string("drop table ") + table + ";");
        EXPECT_EQ(dbman.getMaxDate(db, "select max(DT) from d_GR where idFiders = ?;", {10}, 1, tools::now()).how(),
                  tools::RowsRead::Failed);
    }
}

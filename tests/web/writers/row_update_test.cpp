// Saving the edit forms and the meter replacement: the shipped saving pages
// of a running Webpanel asked over loopback HTTP, each change read back from
// the fixture data base with the sqlite3 shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "dbman_fixture.h"
#include "fixture_db.h"
#include "fixture_support.h"
#include "sqlite_cli.h"
#include "temp_root.h"
#include "web_rig.h"
#include "writer_rig.h"

using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

// The trailing space belongs to the reply. When a later step of the save fails, its message
// follows straight after it, as the empty ratio test expects. Replies are compared whole, so the
// spelling has to match the page's text.
const char kSaved[] = "Редактирование выполненно успешно! ";
const char kNotSaved[] = "Ошибка при редактировании!";
// The edit form of meter 2 as a browser would send it. idSchetOLD picks the row and idSchet is the
// number to store, so a renumbering changes only the second. Koef and idPorts end up in t_Fiders
// and t_PortDescr, not in t_Schet. Empty password fields keep the stored passwords, and an empty
// dt_end clears the end date.
const char kMeterForm[] =
    "idSchet=2&idSchetOLD=2&idFiders=2&idTypeSchet=3&idGRCOM=1&Serial=100002&Passw=&SysPassw=&NeedSync=1&"
    "MinSync=5&MaxSync=300&NP=02&useextparam=1&DayCount=365&CallNum=2&dt_start=01.01.2023&dt_end=&Koef=1&"
    "idPorts=1&ok=ok";

using EditSaves = web_testing::LoopbackWriters;

// Gives form with the value of one field replaced. The name must start the form or follow an "&",
// so "Passw" does not also match the end of "SysPassw". A field that is not there is not added:
// the form comes back unchanged. The value goes in as it stands, so it must already be
// URL-encoded, and a "$" in it would be read as a regex reference.
std::string with(std::string form, const std::string& name, const std::string& value) {
    const std::regex field("(^|&)" + name + "=[^&]*");
    return std::regex_replace(form, field, "$1" + name + "=" + value);
}

// Whether logs hold secret as text or as a dump of its bytes.
bool holds(const std::string& logs, const std::string& secret) {
    if (logs.find(secret) != std::string::npos) return true;
    for (const std::string& hex : web_testing::hexForms(secret))
        if (logs.find(hex) != std::string::npos) return true;
    return false;
}

// The local midnight of a day as text, in the form the sqlite3 shell prints a stored date, so that
// the two compare as strings.
std::string localDay(int year, int month, int day) {
    return std::to_string(fixture::localMidnight({year, month, day}));
}

// One save reaches four tables: the meter's row, its poll settings, its feeder's port and its
// feeder's ratio. Each is read back separately.
TEST_F(EditSaves, MeterSaveRenumbersItWithItsPollSettingsMovesItsFeederAndSetsTheRatio) {
    start();
    // The time comes from the same data base shell and is taken before the save, so a modify_date
    // stamped by the save cannot be lower.
    const long before = std::stol(sql("SELECT strftime('%s','now');"));
    std::string form = with(with(with(kMeterForm, "idSchet", "20"), "idPorts", "2"), "Koef", "2.5");
    EXPECT_EQ(save("update_Schet.html", form), kSaved);
    // Asking for both numbers and getting one row shows that meter 2 was renumbered, not copied.
    // The two passwords are the stored ones, as the form sent them empty.
    EXPECT_EQ(sql("SELECT idSchet, idFiders, Serial, Passw, SysPassw FROM t_Schet WHERE idSchet IN (2, 20);"),
              "20|2|100002|00000000|11111111");
    EXPECT_GE(std::stol(sql("SELECT modify_date FROM t_Schet WHERE idSchet = 20;")), before);
    EXPECT_EQ(sql("SELECT group_concat(idTable) FROM t_schetextparam WHERE idSchet = 20;"), "0,1,2,3,5");
    EXPECT_EQ(sql("SELECT count(*) FROM t_schetextparam WHERE idSchet = 2;"), "0");
    EXPECT_EQ(sql("SELECT idPorts FROM t_PortDescr WHERE idFiders = 2;"), "2");
    // Koef is written to ki_h alone; the other three factors stay at 1.
    EXPECT_EQ(sql("SELECT ki_h, ki_l, ku_h, ku_l FROM t_Fiders WHERE idFiders = 2;"), "2.5|1|1|1");
    // Saved again under the same number, the poll settings stay where they are.
    form = with(with(form, "idSchetOLD", "20"), "Koef", "3");
    // idSchetOLD had to follow to 20, because no row has number 2 after the first save. Old and
    // new number are now equal, and the five poll settings must neither vanish nor double.
    EXPECT_EQ(save("update_Schet.html", form), kSaved);
    EXPECT_EQ(sql("SELECT count(*) FROM t_schetextparam WHERE idSchet = 20;"), "5");
    EXPECT_EQ(sql("SELECT ki_h FROM t_Fiders WHERE idFiders = 2;"), "3");
}

// The cases run in order on one data base and build on each other: the third expects feeder 1 to
// be off its port already, the fourth expects feeder 5 on port 1 from the second.
TEST_F(EditSaves, ThePortListMovesTheFeederInAndOutOfTheConcentrator) {
    start();
    struct Case {
        const char* meter;
        const char* feeder;
        const char* port;
        const char* portDescr;  // the feeder's ports after the save
        const char* sostav;     // its concentrators
    } cases[] = {
        {"1", "1", "none", "", ""},   // a feeder with a port taken off
        {"6", "5", "1", "1", "1"},    // a feeder without one put on
        {"1", "1", "none", "", ""},   // without one and "none": nothing
        {"6", "5", "2", "2", "1"},    // moved between ports
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.meter) + " to " + c.port);
        std::string form = with(with(with(kMeterForm, "idSchetOLD", c.meter), "idSchet", c.meter), "idPorts", c.port);
        // The feeder and serial number must fit the meter of the case: meter 6 goes with feeder 5
        // and serial 100006.
        form = with(with(form, "idFiders", c.feeder), "Serial", "10000" + std::string(c.meter));
        EXPECT_EQ(save("update_Schet.html", form), kSaved);
        // group_concat over no rows is NULL, which is read back as an empty string, hence "" for a
        // feeder without a port.
        EXPECT_EQ(sql(std::string("SELECT group_concat(idPorts) FROM t_PortDescr WHERE idFiders = ") + c.feeder),
                  c.portDescr);
        // Moving feeder 5 from port 1 to port 2 must leave "1" here and not "1,1": the
        // concentrator row is neither lost nor added a second time.
        EXPECT_EQ(sql(std::string("SELECT group_concat(idUSPD) FROM t_SostavUSPD WHERE idFiders = ") + c.feeder),
                  c.sostav);
    }
}

// The feeder's move and the meter's update have to succeed or fail together. The tables are dumped
// before and compared whole after each refused save.
TEST_F(EditSaves, APortMoveWhoseMeterUpdateIsRefusedLeavesNothingChanged) {
    start();
    const std::string before = sql("SELECT * FROM t_Schet WHERE idSchet IN (1, 2); SELECT * FROM t_PortDescr; "
                                   "SELECT * FROM t_SostavUSPD; SELECT * FROM t_schetextparam WHERE idSchet = 2;");
    // Number 1 is taken: the data base refuses the row after the feeder was moved.
    for (const char* port : {"2", "none"}) {
        // Port "2" tries the undoing of a move, "none" the undoing of a removal from both the port
        // and the concentrator.
        EXPECT_EQ(save("update_Schet.html", with(with(kMeterForm, "idSchet", "1"), "idPorts", port)), kNotSaved);
        EXPECT_EQ(sql("SELECT * FROM t_Schet WHERE idSchet IN (1, 2); SELECT * FROM t_PortDescr; "
                      "SELECT * FROM t_SostavUSPD; SELECT * FROM t_schetextparam WHERE idSchet = 2;"),
                  before);
    }
    // Renumbered, the meter takes its poll settings along or nothing changes.
    sql("CREATE TRIGGER kept BEFORE UPDATE ON t_schetextparam BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    // Number 20 is free, so the meter's own update passes and the failure comes from the trigger
    // on the poll settings. The feeder's removal and the new number must then both be undone, and
    // the reply names the table that failed.
    EXPECT_EQ(save("update_Schet.html", with(with(kMeterForm, "idSchet", "20"), "idPorts", "none")),
              std::string(kNotSaved) + "Ошибка при изменении t_schetextparam!");
    EXPECT_EQ(sql("SELECT * FROM t_Schet WHERE idSchet IN (1, 2); SELECT * FROM t_PortDescr; "
                  "SELECT * FROM t_SostavUSPD; SELECT * FROM t_schetextparam WHERE idSchet = 2;"),
              before);
    const std::string log = web_testing::programLog(web);
    // The first message stems from the taken number, the second from the trigger, so the log tells
    // which of the two updates failed.
    EXPECT_NE(log.find("Update t_Schet attempt fault. With SQL: UPDATE t_Schet SET "), std::string::npos);
    EXPECT_NE(log.find("Update t_schetextparam attempt fault. With SQL: UPDATE t_schetextparam SET idSchet = '20' "
                       "WHERE idSchet = '2'"),
              std::string::npos)
        << log;
}

// A failed ratio, unlike a failed port move or poll setting, does not undo the meter's save. The
// reply is therefore the success text with the fault appended: Serial is already 777 while ki_h is
// still 1.
TEST_F(EditSaves, AnEmptyRatioSavesTheMeterAndSaysTheRatioFailed) {
    start();
    EXPECT_EQ(save("update_Schet.html", with(with(kMeterForm, "Koef", ""), "Serial", "777")),
              std::string(kSaved) + "Ошибка при изменении коэффициента в t_fiders!");
    EXPECT_EQ(sql("SELECT Serial FROM t_Schet WHERE idSchet = 2;"), "777");
    EXPECT_EQ(sql("SELECT ki_h FROM t_Fiders WHERE idFiders = 2;"), "1");
    EXPECT_NE(web_testing::programLog(web).find("Update t_fiders attempt fault. With SQL: UPDATE t_Fiders SET ki_h = ''"),
              std::string::npos);
}

TEST_F(EditSaves, DatesAreStoredAsLocalMidnightAndANonDateRefusesTheSave) {
    start();
    // Gives the meter an end date first, so that a refused date can be told from one that was
    // wrongly stored as empty.
    EXPECT_EQ(save("update_Schet.html", with(kMeterForm, "dt_end", "31.12.2013")), kSaved);
    EXPECT_EQ(sql("SELECT dt_end FROM t_Schet WHERE idSchet = 2;"), localDay(2013, 12, 31));
    // A typo must not put the removed meter back in service.
    for (const char* typo : {"31.13.2013", "31.02.2013", "3l.12.2013", "31.12.13", "tomorrow"}) {
        SCOPED_TRACE(typo);
        EXPECT_EQ(save("update_Schet.html", with(kMeterForm, "dt_end", typo)),
                  std::string(kNotSaved) + " Неверное значение поля dt_end: ожидается дата ДД.ММ.ГГГГ.");
        EXPECT_EQ(sql("SELECT dt_end FROM t_Schet WHERE idSchet = 2;"), localDay(2013, 12, 31));
    }
    // An empty dt_end is valid, unlike a typo, and clears the stored date. quote() tells the empty
    // string, shown as '', from NULL.
    EXPECT_EQ(save("update_Schet.html", kMeterForm), kSaved);
    EXPECT_EQ(sql("SELECT quote(dt_end) FROM t_Schet WHERE idSchet = 2;"), "''");
    EXPECT_NE(web_testing::programLog(web).find("Update t_Schet attempt fault. Неверное значение поля dt_end"),
              std::string::npos);
}

TEST_F(EditSaves, OnlyTheTablesOwnKeyAndColumnsAreTaken) {
    start();
    const std::string before = sql("SELECT * FROM t_Schet ORDER BY idSchet;");
    const std::string notAField = " не может быть задано этой формой.";
    // Each pair is a form and the text expected after the general refusal. An empty second part
    // means the reply gives no reason.
    const std::pair<std::string, std::string> refused[] = {
        {std::regex_replace(std::string(kMeterForm), std::regex("idSchetOLD=2&"), ""), ""},  // no key
        {std::regex_replace(std::string(kMeterForm), std::regex("idSchetOLD=2&"), "idFidersOLD=2&"), ""},
        {"NoSuchColumn=1&" + std::string(kMeterForm), " Поле NoSuchColumn" + notAField},
        {"modify_date=1&" + std::string(kMeterForm), " Поле modify_date" + notAField},
        {"Serial,Passw=5&" + std::string(kMeterForm), " Поле Serial,Passw" + notAField},
        {"idSchetOLD=2&idFiders=2&Koef=1&ok=ok", ""},  // nothing to set
    };
    for (const auto& [form, named] : refused) {
        SCOPED_TRACE(form);
        // Serial is set to 999 wherever the form has that field, so a save that slipped through
        // would show in the comparison below. The last form has no Serial, and with() leaves it as
        // it is.
        EXPECT_EQ(save("update_Schet.html", with(form, "Serial", "999")), kNotSaved + named);
    }
    EXPECT_EQ(sql("SELECT * FROM t_Schet ORDER BY idSchet;"), before);
    // Names are columns whatever their case; a value is a value whatever it holds.
    EXPECT_EQ(save("update_Schet.html", std::regex_replace(std::string(kMeterForm), std::regex("NP=02"),
                                                           "np=O'Brien;+--")),
              kSaved);
    EXPECT_EQ(sql("SELECT NP FROM t_Schet WHERE idSchet = 2;"), "O'Brien; --");
}

// A password may go to the data base but not to the logs, neither as text nor as a dump of its
// bytes. The successful saves themselves must still be logged.
TEST_F(EditSaves, EmptyPasswordsKeepTheStoredOnesAndTypedOnesReachNoLog) {
    start();
    EXPECT_EQ(save("update_Schet.html", with(kMeterForm, "Passw", "Typed5ecret")), kSaved);
    EXPECT_EQ(sql("SELECT Passw, SysPassw FROM t_Schet WHERE idSchet = 2;"), "Typed5ecret|11111111");
    EXPECT_EQ(save("update_Ports.html", "idPortsOLD=1&idPorts=1&ModemStr=dial%40Modem5ecret&ok=ok"), kSaved);
    EXPECT_EQ(sql("SELECT ModemStr FROM t_Ports WHERE idPorts = 1;"), "dial@Modem5ecret");
    const std::string logs = allLogs();
    EXPECT_NE(logs.find("Update t_Schet performed successfully. With SQL: UPDATE t_Schet SET "), std::string::npos);
    // The logged statement shows "?" for ModemStr, so the value never becomes part of the SQL
    // text.
    EXPECT_NE(logs.find("Update t_Ports performed successfully. With SQL: UPDATE t_Ports SET ModemStr = ?, "),
              std::string::npos)
        << logs;
    // The stored passwords are searched for as well as the typed ones, since a save that keeps
    // them could still write them out.
    for (const std::string secret : {"Typed5ecret", "Modem5ecret", "00000000", "11111111", "s3cr3t"}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(holds(logs, secret));
    }
}

// ModemStr holds the login as name@password here. Three saves follow: empty, masked with
// asterisks, and typed. The typed one comes last because it overwrites the login the first two are
// compared with.
TEST_F(EditSaves, AUppdPortsEmptyOrMaskedPasswordSentBackKeepsTheStoredLogin) {
    start();
    // The form's password field comes back empty unless something was typed.
    const std::string form = "idPortsOLD=3&idPorts=3&NamePorts=UPPD2&PortMode=5&ModemStr=&ok=ok";
    EXPECT_EQ(save("update_Ports.html", form), kSaved);
    // The name and the login are read together: the rest of the row is saved although the empty
    // field is passed over.
    EXPECT_EQ(sql("SELECT NamePorts, ModemStr FROM t_Ports WHERE idPorts = 3;"), std::string("UPPD2|") + fixture::kUppdLogin);
    EXPECT_EQ(save("update_Ports.html", with(form, "ModemStr", "oper%40***")), kSaved);
    EXPECT_EQ(sql("SELECT ModemStr FROM t_Ports WHERE idPorts = 3;"), fixture::kUppdLogin);
    EXPECT_EQ(save("update_Ports.html", with(form, "ModemStr", "oper%40n3w")), kSaved);
    EXPECT_EQ(sql("SELECT ModemStr FROM t_Ports WHERE idPorts = 3;"), "oper@n3w");
}

TEST_F(EditSaves, PortsAreStampedTasksAreNotAndAConcentratorTakesItsRowsAlong) {
    start();
    // The encoded value decodes to 15.03.2013 10:20:30 and is stored as the seconds of that local
    // time.
    EXPECT_EQ(save("update_Ports.html", "idPortsOLD=2&idPorts=2&Period=60&LastConn=15.03.2013+10%3A20%3A30&ok=ok"),
              kSaved);
    EXPECT_EQ(sql("SELECT Period, LastConn FROM t_Ports WHERE idPorts = 2;"),
              "60|" + std::to_string(fixture::localTime({2013, 3, 15}, 10, 20, 30)));
    EXPECT_NE(sql("SELECT modify_date FROM t_Ports WHERE idPorts = 2;"), "0");
    // The test writes this page itself. The tag between the ## marks is replaced by the save's
    // message, so the reply comes wrapped in the paragraph.
    web.put("update_PortsTask.html", "<p>##exec_update t_PortsTask##</p>");
    // Hour 25 does not exist, so the time is refused before the valid request that follows changes
    // the task.
    EXPECT_EQ(get("update_PortsTask.html?idTaskOLD=1&isdefault=0&EndTime=25%3A00%3A00&").body,
              std::string("<p>") + kNotSaved + " Неверное значение поля EndTime: ожидается время ЧЧ:ММ:СС.</p>");
    EXPECT_EQ(get("update_PortsTask.html?idTaskOLD=1&isdefault=0&").body, std::string("<p>") + kSaved + "</p>");
    EXPECT_EQ(sql("SELECT isdefault FROM t_PortsTask;"), "0");

    EXPECT_EQ(save("update_SystemUSPD.html", "idUSPDOLD=1&idUSPD=2&NameUSPD=North&ok=ok"), kSaved);
    EXPECT_EQ(sql("SELECT idUSPD, NameUSPD FROM t_SystemUSPD;"), "2|North");
    // UNION drops duplicates, so a lone "2" shows that both the feeder links and the ports left
    // concentrator 1 for its new number.
    EXPECT_EQ(sql("SELECT DISTINCT idUSPD FROM t_SostavUSPD UNION SELECT DISTINCT idUSPD FROM t_Ports;"), "2");
}

// Each request holds one value outside its field's range, such as port 99999 above 65535. The
// reply must name that field and what it expects, and no port row may change.
TEST_F(EditSaves, APortValueOutsideItsColumnsKindIsRefusedNamingTheField) {
    start();
    const std::string before = sql("SELECT * FROM t_Ports ORDER BY idPorts;");
    const struct {
        const char* query;
        const char* fault;
    } cases[] = {
        {"idPortsOLD=2&IPAdres=999.1.1.1&ok=ok", "IPAdres: ожидается IP-адрес вида 192.168.0.1."},
        {"idPortsOLD=2&IPPort=99999&ok=ok", "IPPort: ожидается целое число от 1 до 65535."},
        {"idPortsOLD=2&ReadTm=-5&ok=ok", "ReadTm: ожидается целое число от 0 до 3600000."},
        {"idPortsOLD=2&idPorts=abc&ok=ok", "idPorts: ожидается целое число от 0 до 2147483647."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(save("update_Ports.html", c.query), std::string(kNotSaved) + " Неверное значение поля " + c.fault);
        EXPECT_EQ(sql("SELECT * FROM t_Ports ORDER BY idPorts;"), before) << c.query;
    }
    // A setting the form shows as "NULL", never set, goes back unset, as no value.
    EXPECT_EQ(save("update_Ports.html", "idPortsOLD=2&WriteDelay=NULL&IPPort=&ok=ok"), kSaved);
    // quote() shows a real NULL as NULL, while the word stored as text would appear in quotes.
    EXPECT_EQ(sql("SELECT quote(WriteDelay), quote(IPPort) FROM t_Ports WHERE idPorts = 2;"), "NULL|NULL");
}

TEST_F(EditSaves, ARenumberedPortKeepsItsFeedersAndTasks) {
    start();
    const std::string feeders = sql("SELECT group_concat(idFiders) FROM t_PortDescr WHERE idPorts = 1;");
    // Without feeders on port 1 the comparisons below would hold for empty results and prove
    // nothing, so the test stops here.
    ASSERT_NE(feeders, "");
    // Port 2 exists: nothing changes.
    EXPECT_EQ(save("update_Ports.html", "idPortsOLD=1&idPorts=2&ok=ok"), kNotSaved);
    EXPECT_EQ(sql("SELECT group_concat(idFiders) FROM t_PortDescr WHERE idPorts = 1;"), feeders);
    EXPECT_EQ(save("update_Ports.html", "idPortsOLD=1&idPorts=9&ok=ok"), kSaved);
    EXPECT_EQ(sql("SELECT group_concat(idFiders) FROM t_PortDescr WHERE idPorts = 9;"), feeders);
    EXPECT_EQ(sql("SELECT count(*) FROM t_PortDescr WHERE idPorts = 1;"), "0");
    // The task refers to its port through idPort, not idPorts, so it is a separate link that has
    // to follow the renumbering.
    EXPECT_EQ(sql("SELECT idPort FROM t_PortsTask WHERE idTask = 1;"), "9");
    // The key in another spelling is still the key: the links go along.
    EXPECT_EQ(save("update_Ports.html", "idPortsOLD=9&IDPORTS=7&ok=ok"), kSaved);
    EXPECT_EQ(sql("SELECT group_concat(idFiders) FROM t_PortDescr WHERE idPorts = 7;"), feeders);
    EXPECT_EQ(sql("SELECT idPort FROM t_PortsTask WHERE idTask = 1;"), "7");
}

// The number at the end of a field name is the idTable of the row it belongs to: active1 and deep1
// go to row 1.
TEST_F(EditSaves, PollSettingsAreSavedRowByRowKeepingThePeriod) {
    start();
    EXPECT_EQ(save("update_SchetExtparam.html",
                   "active0=0&deep0=10&active1=1&deep1=11&active2=0&deep2=12&active3=1&deep3=13&active5=0&"
                   "idSchet=2&ok=ok"),
              "Редактирование выполнено");
    // Row 1 reads 1:1:11:30, that is table, active, deep and period. The form sends no period, so
    // the stored 30 stays, and table 5 has no deep field and shows 0. The inner query sorts the
    // rows so that they are joined in idTable order.
    EXPECT_EQ(sql("SELECT group_concat(idTable || ':' || active || ':' || deep || ':' || period, ' ') FROM "
                  "(SELECT * FROM t_schetextparam WHERE idSchet = 2 ORDER BY idTable);"),
              "0:0:10:30 1:1:11:30 2:0:12:30 3:1:13:30 5:0:0:0");
    EXPECT_NE(web_testing::programLog(web).find("Update t_schetextparam. idSchet: 2"), std::string::npos);
}

// The requests resemble those other tests save with success, so the refusal comes from the user's
// rights. The tables are compared as well, as a refusal in the reply alone would not show that
// nothing was written.
TEST_F(EditSaves, AReaderIsRefusedEverySave) {
    start("guest");
    const std::string before = sql("SELECT * FROM t_Schet; SELECT * FROM t_Ports; SELECT * FROM t_SystemUSPD; "
                                   "SELECT * FROM t_schetextparam; SELECT * FROM t_PortDescr;");
    EXPECT_EQ(save("update_Schet.html", with(kMeterForm, "idPorts", "2")), "У вас нет прав!");
    EXPECT_EQ(save("update_Ports.html", "idPortsOLD=1&idPorts=1&NamePorts=x&ok=ok"), "У вас нет прав!");
    EXPECT_EQ(save("update_SystemUSPD.html", "idUSPDOLD=1&idUSPD=2&ok=ok"), "У вас нет прав!");
    EXPECT_EQ(save("update_SchetExtparam.html", "active0=0&idSchet=2&ok=ok"), "У вас нет прав!");
    // The replacement page words its refusal differently from the edit pages.
    EXPECT_EQ(save("change_Schet.html", "idSchetOLD=2&idSchet=12&dt_start=15.03.2013&ok=ok"), "Нет прав!");
    EXPECT_EQ(sql("SELECT * FROM t_Schet; SELECT * FROM t_Ports; SELECT * FROM t_SystemUSPD; "
                  "SELECT * FROM t_schetextparam; SELECT * FROM t_PortDescr;"),
              before);
    EXPECT_NE(web_testing::programLog(web).find("Update t_schetextparam attempt fault. Not enought rights"),
              std::string::npos);
}

// Adds a meter that shares its feeder with no other, so a replacement can be checked for leaving
// the feeder's rows alone. Call addMeterSeven() after start() and before taking any dump to
// compare with.
struct Replacements : EditSaves {
    // Meter 7 on a feeder of its own, polled on port 1, with a ratio and poll settings.
    void addMeterSeven() {
        // The meter starts on 1 January 2012 and has an empty end date, which means it is in
        // service. The refused replacements below test their dates against that start.
        sql("INSERT INTO t_Fiders VALUES (7, 40, 1, 1, 1, 1, 'Фидер 7'); INSERT INTO t_PortDescr VALUES (1, 7); "
            "INSERT INTO t_SostavUSPD VALUES (1, 7); INSERT INTO t_schetextparam VALUES (7, 0, 1, 30, 30, 0); "
            "INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, Serial, Passw, dt_start, dt_end) VALUES "
            "(7, 7, 1, 700007, '00000000', " + localDay(2012, 1, 1) + ", '');");
    }
    // t_schetextparam is read without a condition, so settings copied to the new meter or taken
    // from another one would show too.
    std::string feederSeven() {
        return sql("SELECT * FROM t_Fiders WHERE idFiders = 7; SELECT * FROM t_PortDescr WHERE idFiders = 7; "
                   "SELECT * FROM t_SostavUSPD WHERE idFiders = 7; SELECT * FROM t_schetextparam;");
    }
};

// A replacement inserts a row for the new meter and closes the old one on the day before, here 14
// March for a start on 15 March.
TEST_F(Replacements, Meter7ReplacedBy12From15March2013EndsOn14March) {
    start();
    addMeterSeven();
    const std::string feeder = feederSeven();
    const long before = std::stol(sql("SELECT strftime('%s','now');"));
    EXPECT_EQ(save("change_Schet.html",
                   "idSchetOLD=7&idSchet=12&dt_start=15.03.2013&idTypeSchet=3&idGRCOM=1&Serial=120012&"
                   "Passw=N3wPass&SysPassw=&NP=12&ok=ok"),
              "Замена выполненна успешно!");
    // The form names no feeder: meter 12 gets feeder 7 from the meter it replaces. Its empty
    // dt_end puts it in service.
    EXPECT_EQ(sql("SELECT idSchet, idFiders, idTypeSchet, Serial, Passw, dt_start, quote(dt_end) FROM t_Schet "
                  "WHERE idSchet = 12;"),
              "12|7|3|120012|N3wPass|" + localDay(2013, 3, 15) + "|''");
    EXPECT_EQ(sql("SELECT dt_end FROM t_Schet WHERE idSchet = 7;"), localDay(2013, 3, 14));
    EXPECT_GE(std::stol(sql("SELECT modify_date FROM t_Schet WHERE idSchet = 12;")), before);
    // Ratio, port, concentrator and poll settings are as before. The settings stay under number 7,
    // with none added for 12.
    EXPECT_EQ(feederSeven(), feeder);
    const std::string logs = allLogs();
    EXPECT_NE(logs.find("Add meter when change performed successfully. With SQL: INSERT INTO t_Schet (NP, Passw, "),
              std::string::npos)
        << logs;
    // The missing space before dt_end is part of the logged text.
    EXPECT_NE(logs.find("Change end date when change meter performed successfully. idSchet: 7dt_end: 14.03.2013"),
              std::string::npos);
    EXPECT_FALSE(holds(logs, "N3wPass"));
}

// The old meter's end was the new start's midnight less 86400 s: after a
// 23-hour day that is 23:00 two dates back.
TEST_F(Replacements, TheOldMeterEndsOnTheDateBeforeTheNewStartAlsoAfterAClockChange) {
    // The rule sets the clock forward on the last Sunday of March and back on the last Sunday of
    // October. It is pinned before start() so that the program and localDay() count in the same
    // zone.
    testing_support::PinnedTimeZone eastern("EET-2EEST,M3.5.0/3,M10.5.0/4");
    start();
    addMeterSeven();
    EXPECT_EQ(save("change_Schet.html", "idSchetOLD=7&idSchet=12&dt_start=31.03.2025&idTypeSchet=3&Serial=120012&ok=ok"),
              "Замена выполненна успешно!");
    // Covers the 25-hour day: 86400 s before the midnight of 27 October is 01:00 on the 26th, not
    // its midnight. It replaces meter 12, which the first replacement put in service, so the order
    // of the two matters.
    EXPECT_EQ(save("change_Schet.html", "idSchetOLD=12&idSchet=13&dt_start=27.10.2025&idTypeSchet=3&Serial=130013&ok=ok"),
              "Замена выполненна успешно!");
    // The two rows come back on separate lines, meter 7 first.
    EXPECT_EQ(sql("SELECT dt_end FROM t_Schet WHERE idSchet IN (7, 12) ORDER BY idSchet;"),
              localDay(2025, 3, 30) + "\n" + localDay(2025, 10, 26));
    const std::string logs = allLogs();
    EXPECT_NE(logs.find("idSchet: 7dt_end: 30.03.2025"), std::string::npos) << logs;
    EXPECT_NE(logs.find("idSchet: 12dt_end: 26.10.2025"), std::string::npos) << logs;
}

// A replacement is refused whole: neither a new row nor an end date on the old one may remain.
TEST_F(Replacements, ARefusedReplacementLeavesTheOldMeterInService) {
    start();
    addMeterSeven();
    const std::string before = sql("SELECT * FROM t_Schet ORDER BY idSchet;");
    const char* refused[] = {
        "idSchetOLD=7&idSchet=1&dt_start=15.03.2013&ok=ok",                // number taken
        "idSchetOLD=7&idSchet=12&dt_start=&ok=ok",                         // no start
        "idSchetOLD=7&idSchet=12&dt_start=15.3.2013&ok=ok",                // not a date
        "idSchetOLD=7&idSchet=12&dt_start=15.03.2013&dt_end=soon&ok=ok",   // nor is this
        "idSchetOLD=7&idSchet=12&dt_start=15.03.2013&Koef=2&ok=ok",        // not a meter column
        "idSchetOLD=70&idSchet=12&dt_start=15.03.2013&ok=ok",              // no such meter
        "idSchetOLD=3&idSchet=12&dt_start=15.03.2013&ok=ok",               // replaced already by 4
        "idSchetOLD=7&idSchet=12&dt_start=15.03.2013&idFiders=1&ok=ok",    // meter 1's feeder
        "idSchetOLD=7&idSchet=12&dt_start=01.01.2012&ok=ok",               // its own installation day
        "idSchetOLD=7&idSchet=12&dt_start=31.12.2011&ok=ok",               // before it
    };
    for (const char* form : refused) {
        SCOPED_TRACE(form);
        // rfind with position 0 tests only the start of the reply, since some refusals add a
        // reason after it. The exact wording of two of them is checked below.
        EXPECT_EQ(save("change_Schet.html", form).rfind("Ошибка при замене!", 0), 0u);
        EXPECT_EQ(sql("SELECT * FROM t_Schet ORDER BY idSchet;"), before);
    }
    EXPECT_EQ(save("change_Schet.html", "idSchetOLD=7&idSchet=12&dt_start=01.01.2012&ok=ok"),
              "Ошибка при замене! Дата замены должна быть позже даты установки старого счетчика (01.01.2012).");
    EXPECT_EQ(save("change_Schet.html", "idSchetOLD=7&idSchet=12&dt_start=soon&ok=ok"),
              "Ошибка при замене! Неверное значение поля dt_start: ожидается дата ДД.ММ.ГГГГ.");
    // The new row goes again when the old one cannot be closed.
    sql("CREATE TRIGGER kept BEFORE UPDATE OF dt_end ON t_Schet BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    EXPECT_EQ(save("change_Schet.html", "idSchetOLD=7&idSchet=12&dt_start=15.03.2013&ok=ok"), "Ошибка при замене!");
    EXPECT_EQ(sql("SELECT * FROM t_Schet ORDER BY idSchet;"), before);
    const std::string log = web_testing::programLog(web);
    // A failed insert, as with the taken number 1, and a failed closing of the old meter are
    // logged under different messages, so the log shows which step stopped.
    EXPECT_NE(log.find("Add meter when change attempt fault. With SQL: INSERT INTO t_Schet "), std::string::npos);
    EXPECT_NE(log.find("Change end date when change meter attempt fault. With SQL: UPDATE t_Schet SET dt_end = "),
              std::string::npos);
}

}  // namespace

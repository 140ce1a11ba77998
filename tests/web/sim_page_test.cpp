// The SIM balance and messages of a port's GSM modem: tools::GSMCmd over the
// installed "Modem" plug-in and the "show_balans" token, against a scripted
// modem on a pseudo-terminal linked as /dev/ttyS1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbman_fixture.h"
#include "gsmcmd.h"
#include "scaledclock.h"
#include "scriptedlines.h"
#include "scriptedmodem.h"
#include "server.h"
#include "sqlite_cli.h"
#include "temp_root.h"
#include "web_rig.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScriptedModem;

const std::string kModemPlugin = KESTROVA_BINARY_DIR "/plugins/connections/link-modem.so";
// What the modem must hear for a balance while it reports the operator that SimModem sets. Tests
// give the reply to this command anew to change the answer.
const char kBalanceRequest[] = "AT+CUSD=1,*111#,15";

// The number, type, modem flag and speed are those of the row that SimPage inserts, so both ways
// to the modem use a like port.
Ports modemPort() {
    Ports row;
    row.idports = 4;
    row.idtypeport = 3;
    row.ismodem = 1;
    row.rsspeed = 9600;
    return row;
}

ScriptedModem::Sms received(const std::string& sender, const std::string& text) {
    return {"REC READ", sender, text};
}

// An operator that answers the balance request, and a modem with its echo off.
struct SimModem : ::testing::Test {
    SimModem() {
        root.makeDir("/dev");
        testing_support::writeFile(root.path() + "/dev/gsled", "");
        // A copy of the plug-in in the test's own root, so that a test can remove it without
        // touching the one that was built.
        fs::create_directories(root.file("con"));
        fs::copy_file(kModemPlugin, root.file("con/link-modem.so"));
        // With its echo on, the modem would send the command back ahead of the reply, and
        // getOperator finds no operator then.
        modem.setEcho(false);
        modem.linkAs("/dev/ttyS1");
        lines.followCarrierOf(&modem);
        modem.setReply("AT+COPS?", {"+COPS: 0,2,25503", "OK"});
        // The answer follows the OK instead of preceding it. Its <b> is there for the page tests,
        // which look for it escaped.
        modem.setReply(kBalanceRequest, {"OK", "+CUSD: 0,\"Balance 12.50 UAH <b>\",15"});
    }

    std::vector<int> remaining() const { return modem.smsIndices(); }
    // Compares only the beginning, so "AT+CMGD=" finds a deletion of whatever index.
    bool heard(const std::string& command) const {
        for (const auto& h : modem.heard())
            if (h.command.rfind(command, 0) == 0) return true;
        return false;
    }

    testing_support::TempRoot root;
    testing_support::ScaledClock clock{40};
    testing_support::ScriptedLines lines{10, 400};
    ScriptedModem modem{10};
};

TEST_F(SimModem, BalanceIsTheTextBetweenTheQuotesOfTheUssdAnswer) {
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    // The ",15" behind the closing quote is left out, and the markup is still unescaped at this
    // level.
    EXPECT_EQ(gsm.getBalans(), "Balance 12.50 UAH <b>");

    // "+CUSD: 0" has 8 characters, below the limit named in the message.
    modem.setReply(kBalanceRequest, {"OK", "+CUSD: 0"});
    EXPECT_EQ(gsm.getBalans(), "") << "an answer of 9 characters or fewer carries no balance";
    modem.setReply(kBalanceRequest, {"ERROR"});
    EXPECT_EQ(gsm.getBalans(), "");
}

TEST_F(SimModem, OperatorIsFoundByBareCodeOrByName) {
    // A bare 25503 or a name gives the operator's number, and 0 means none was found. The same
    // code in quotes gives 0, and so do a reply that ends in ERROR and no reply at all.
    struct {
        std::vector<std::string> reply;
        int op;
    } cases[] = {
        {{"+COPS: 0,2,25503", "OK"}, 2},
        {{"+COPS: 0,2,25501", "OK"}, 1},
        {{"+COPS: 0,0,\"UA-KYIVSTAR\"", "OK"}, 2},
        {{"+COPS: 0,0,\"CC 255 NC 06\"", "OK"}, 3},
        {{"+COPS: 0,0,\"UA UMC\"", "OK"}, 1},
        {{"+COPS: 0,2,\"25503\"", "OK"}, 0},
        {{"+COPS: 0,2,25503", "ERROR"}, 0},
        {{}, 0},
        {{"AT+COPS?", "+COPS: 0,2,25503"}, 0},  // a modem still echoing; last, as it leaves a line unread
    };
    // One object serves all the cases, so a line left unread by one would be met by the next.
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    for (const auto& c : cases) {
        modem.setReply("AT+COPS?", c.reply);
        EXPECT_EQ(gsm.getOperator(), c.op) << ::testing::PrintToString(c.reply);
    }
}

TEST_F(SimModem, SevenStoredMessagesAreAllListedThenTheFirstSixDeleted) {
    // The modem numbers the messages from 1, so the loop's counter is also the index each is
    // stored under.
    for (int i = 1; i <= 7; ++i) modem.storeSms(received("+38050000000" + std::to_string(i), "text " + std::to_string(i)));
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    // Reading also deletes: the list holds all seven, while the modem keeps only index 7
    // afterwards.
    const std::list<tools::CmdSMS> list = gsm.readSmSList();
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list.front().sender, "+380500000001");
    EXPECT_EQ(list.front().text, "text 1") << "the final OK is no part of the message";
    EXPECT_EQ(list.back().index, 7);
    EXPECT_EQ(remaining(), std::vector<int>{7});
}

TEST_F(SimModem, SixStoredOrOneUnreadableKeepsEveryMessage) {
    // Six is the largest number that is read without deleting any.
    for (int i = 1; i <= 6; ++i) modem.storeSms(received("1", "t"));
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    EXPECT_EQ(gsm.readSmSList().size(), 6u);
    EXPECT_EQ(remaining().size(), 6u);

    // The seventh would set off the deleting, but message 3 cannot be read: six of seven are
    // listed and all seven stay.
    modem.storeSms(received("1", "t"));
    modem.setReply("AT+CMGR=3", {"ERROR"});
    EXPECT_EQ(gsm.readSmSList().size(), 6u);
    EXPECT_EQ(remaining().size(), 7u) << "nothing is deleted when a read failed";
    // Covers both readings, since the modem remembers the commands of the whole test.
    EXPECT_FALSE(heard("AT+CMGD="));
}

TEST_F(SimModem, StoredOutgoingMessageIsLeftOutAndStatusesAreKept) {
    // An unread message comes out with status 1 and a read one with 0. The sent one takes up index
    // 2 without being listed, so the last entry has the modem's index 3 though it is second in the
    // list.
    modem.storeSms({"REC UNREAD", "111", "new"});
    modem.storeSms({"STO SENT", "222", "mine"});
    modem.storeSms({"REC READ", "333", "old"});
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    const std::list<tools::CmdSMS> list = gsm.readSmSList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().status, 1);
    EXPECT_EQ(list.back().status, 0);
    EXPECT_EQ(list.back().index, 3);
}

TEST_F(SimModem, ReplyLinesParseByTheirCommandName) {
    // The text begins behind the colon for +CMGW and +CMTI, with the space kept, and behind the
    // space for +CSQ and +CPMS. A line without a command name, such as OK, gives GSM_NONE and no
    // text.
    struct {
        const char* line;
        tools::GSMCommands kind;
        const char* text;
    } cases[] = {
        {"OK", tools::GSM_NONE, ""},
        {"+CSQ: 17,99", tools::GSM_OTHER, "17,99"},
        {"+CMGW: 5", tools::GSM_CMGW, " 5"},
        {"+CMTI: \"SM\",3", tools::GSM_CMTI, " \"SM\",3"},
        {"+CPMS: 7,30,7,30,7,30", tools::GSM_CPMS, "7,30,7,30,7,30"},
    };
    for (const auto& c : cases) {
        const tools::GSMCommand parsed = tools::GSMCmd::parseCommand(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << c.line;
        EXPECT_EQ(parsed.text, c.text) << c.line;
    }
}

TEST_F(SimModem, ModemIsFreedThroughItsCatalogueAndTheDeviceClosed) {
    // Counted before the block: its end destroys gsm, and only then must the number be back to
    // this one.
    const int before = testing_support::openDescriptors();
    {
        tools::GSMCmd gsm;
        ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
        EXPECT_GT(testing_support::openDescriptors(), before);
    }
    EXPECT_EQ(testing_support::openDescriptors(), before);

    // A directory without the plug-in makes configure return false.
    tools::GSMCmd missing;
    EXPECT_FALSE(missing.configure(root.file("nothing"), modemPort()));
}

// The token in a page generator of this process, on a data base with the
// modem port 4.
struct SimPage : SimModem {
    // SimModem's constructor has run by now, so the modem is linked and the plug-in is in place
    // before the paths are set.
    SimPage() {
        testing_support::makeSchemaDb(db);
        testing_support::sqliteQuery(db,
                                     "insert into t_Ports (idPorts, idTypePort, RSPort, RSSpeed, isModem, active,"
                                     " Period, PortMode, StartMode) values (4, 3, 1, 9600, 1, 1, 15, 0, 0);");
        root.makeDir("/var/sd/log");
        // The paths are static members of Server and outlive the test, so each SimPage sets them
        // anew for its own root.
        Server::pathtodb = db;
        Server::pathtos3so = testing_support::sqliteLibraryPath();
        Server::pathtoLogdir = root.file("log");
        Server::pathtocon = root.file("con");
    }

    std::string token(const RequestParams& params, bool writer = true) {
        return web_testing::tokenInProcess("show_balans", params, writer);
    }

    const std::string db = root.file("test.db");
};

TEST_F(SimPage, BalanceAndMessagesAreShownEscaped) {
    EXPECT_EQ(token({{"idPorts", "4"}, {"bal", "1"}}),
              "<textarea cols=\"25\" rows=\"9\" readonly>Balance 12.50 UAH &lt;b&gt;</textarea>");
    modem.storeSms(received("+380", "<b>hi</b>"));
    // A single message is below the number that sets off deleting, so this only shows it.
    EXPECT_EQ(token({{"idPorts", "4"}, {"sms", "1"}}),
              "<table width=30% border=0 bgcolor=\"#E6E6FA\"><tr><td>+380<br>&lt;b&gt;hi&lt;/b&gt;"
              "<br>----------------------------------<br><td><tr></table>");
}

TEST_F(SimPage, ModemIsTouchedOnlyWhenAskedAndAllowed) {
    // Seven messages are enough for a reading to delete some, so an unwanted one would show in
    // what remains.
    for (int i = 1; i <= 7; ++i) modem.storeSms(received("1", "t"));
    EXPECT_EQ(token({}), "");
    EXPECT_EQ(token({{"idPorts", ""}, {"bal", "1"}}), "");
    EXPECT_EQ(token({{"idPorts", "9"}, {"bal", "1"}}), "Невозможно получить порт!");
    // A number with a letter behind it is answered like the unknown port 9, not read as port 4.
    EXPECT_EQ(token({{"idPorts", "4x"}, {"bal", "1"}}), "Невозможно получить порт!");
    // Messages need a writer, as reading them may delete them; the balance further down is given
    // to a reader too.
    EXPECT_EQ(token({{"idPorts", "4"}, {"sms", "1"}}, false), "Нет прав!");
    EXPECT_EQ(token({{"idPorts", "4"}}), "");
    // None of the six requests above sent the modem a single command, neither the refused ones nor
    // those that asked for nothing.
    EXPECT_TRUE(modem.heard().empty());

    // rfind from position 0 compares only the beginning: the answer is the balance's text area,
    // not the table of messages.
    EXPECT_EQ(token({{"idPorts", "4"}, {"bal", "1"}, {"sms", "1"}}).rfind("<textarea", 0), 0u);
    EXPECT_EQ(remaining().size(), 7u) << "the balance wins and nothing is deleted";
    EXPECT_EQ(token({{"idPorts", "4"}, {"bal", "1"}}, false).rfind("<textarea", 0), 0u)
        << "the balance needs no writer rights";
}

TEST_F(SimPage, MissingModemPluginIsABadConfiguration) {
    // Removes the fixture's copy only. Port 4 is still in the data base, so the answer differs
    // from that for an unknown port.
    fs::remove(root.file("con/link-modem.so"));
    EXPECT_EQ(token({{"idPorts", "4"}, {"bal", "1"}}), "Неверная конфигурация!");
}

}  // namespace

// The SIM balance and messages of a port's GSM modem: tools::GSMCmd over the
// installed "Modem" plug-in and the "show_balans" token, against a scripted
// modem on a pseudo-terminal linked as /dev/ttyS1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "dbman_fixture.h"
#include "http/server.h"
#include "log_order.h"
#include "modem/gsmcmd.h"
#include "peer_paced_clock.h"
#include "scriptedlines.h"
#include "scriptedmodem.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "browser_script.h"
#include "web_rig.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScriptedModem;

// The macro and the literal are joined at compile time into one path. Each fixture copies the
// plug-in under the same file name into its own "con" directory, so a test can remove its copy
// without touching the built one.
const std::string kModemPlugin = KESTROVA_BINARY_DIR "/plugins/connections/link-modem.so";
// Scripted replies are keyed by the command text, so this must match what GSMCmd sends to the last
// character. The value cases below use it for codes 25503 and 25506, while 25501 sends *101#
// instead.
const char kBalanceRequest[] = "AT+CUSD=1,*111#,15";

// The id, type, speed and modem flag match the t_Ports row that SimPage inserts, so the direct
// tests and the token tests describe the same port 4.
Ports modemPort() {
    Ports row;
    row.idports = 4;
    row.idtypeport = 3;
    row.ismodem = 1;
    row.rsspeed = 9600;
    return row;
}

// "REC READ" marks the message as already seen: readSmSList reports it with status 0, and
// waitFotIncomeSMS passes over it.
ScriptedModem::Sms received(const std::string& sender, const std::string& text) {
    return {"REC READ", sender, text};
}

// An operator that answers the balance request, and a modem with its echo off.
struct SimModem : ::testing::Test {
    SimModem() {
        root.makeDir("/dev");
        testing_support::writeFile(root.path() + "/dev/gsled", "");
        fs::create_directories(root.file("con"));
        fs::copy_file(kModemPlugin, root.file("con/link-modem.so"));
        // With echo on, the command would come back as the first line of the reply. The last case
        // of the operator test shows that getOperator then gives 0.
        modem.setEcho(false);
        modem.linkAs("/dev/ttyS1");
        lines.followCarrierOf(&modem);
        // Both lambdas capture this and ask the modem at the moment they are called, so the clock
        // follows the modem's current state and not a copy taken here.
        clock.passSilencesWhen([this] { return modem.quiet(); });
        clock.pauseAfter([this] { return modem.caughtUp(); });
        // These are the defaults a test starts from: code 25503 makes getOperator return 2, and
        // the markup in the balance text lets the page test see escaping. A later setReply for the
        // same command replaces them.
        modem.setReply("AT+COPS?", {"+COPS: 0,2,25503", "OK"});
        modem.setReply(kBalanceRequest, {"OK", "+CUSD: 0,\"Balance 12.50 UAH <b>\",15"});
    }

    std::vector<int> remaining() const { return modem.smsIndices(); }
    // Matches by prefix, since rfind with position 0 can only match at the start. "AT+CMGD="
    // therefore stands for a deletion of any index, and "AT+CMSS=1" would also accept
    // "AT+CMSS=10".
    bool heard(const std::string& command) const {
        for (const auto& h : modem.heard())
            if (h.command.rfind(command, 0) == 0) return true;
        return false;
    }

    // Members are built in this order and destroyed in reverse, so the temporary tree exists
    // before the clock, lines and modem and outlives them.
    testing_support::TempRoot root;
    testing_support::PeerPacedClock clock;
    testing_support::ScriptedLines lines;
    ScriptedModem modem{10};
};

TEST_F(SimModem, BalanceIsTheTextBetweenTheQuotesOfTheUssdAnswer) {
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    EXPECT_EQ(gsm.getBalans(), "Balance 12.50 UAH <b>");

    // "+CUSD: 0" has 8 characters and no quoted part, so the result is an empty string even though
    // the modem answered OK.
    modem.setReply(kBalanceRequest, {"OK", "+CUSD: 0"});
    EXPECT_EQ(gsm.getBalans(), "") << "an answer of 9 characters or fewer carries no balance";
    modem.setReply(kBalanceRequest, {"ERROR"});
    EXPECT_EQ(gsm.getBalans(), "");
}

TEST_F(SimModem, OperatorIsFoundByBareCodeOrByName) {
    // Expected numbers: 1 for 25501 or "UA UMC", 2 for 25503 or "UA-KYIVSTAR", 3 for "CC 255 NC
    // 06", and 0 when no operator is recognised. A code in quotes gives 0, and so does a good line
    // that ends in ERROR instead of OK.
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
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    // One GSMCmd serves all the cases, so a reply line left unread by one case would be taken as
    // the start of the next answer.
    for (const auto& c : cases) {
        modem.setReply("AT+COPS?", c.reply);
        EXPECT_EQ(gsm.getOperator(), c.op) << ::testing::PrintToString(c.reply);
    }
}

TEST_F(SimModem, SevenStoredMessagesAreAllListedThenTheFirstSixDeleted) {
    // The sender and the text both end in the storage index, so a listed entry can be traced back
    // to its slot.
    for (int i = 1; i <= 7; ++i) modem.storeSms(received("+38050000000" + std::to_string(i), "text " + std::to_string(i)));
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    const std::list<tools::CmdSMS> list = gsm.readSmSList();
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list.front().sender, "+380500000001");
    EXPECT_EQ(list.front().text, "text 1") << "the final OK is no part of the message";
    EXPECT_EQ(list.back().index, 7);
    // Seven is one more than the six that are kept untouched, so slots 1 to 6 are deleted after
    // the listing and only 7 stays.
    EXPECT_EQ(remaining(), std::vector<int>{7});
}

TEST_F(SimModem, SixStoredOrOneUnreadableKeepsEveryMessage) {
    for (int i = 1; i <= 6; ++i) modem.storeSms(received("1", "t"));
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    EXPECT_EQ(gsm.readSmSList().size(), 6u);
    EXPECT_EQ(remaining().size(), 6u);

    // The seventh message brings the count to the number that caused deletion in the test above,
    // so here only the failed read of slot 3 can hold it back.
    modem.storeSms(received("1", "t"));
    modem.setReply("AT+CMGR=3", {"ERROR"});
    // Seven stored less the unreadable slot 3 leaves six in the list; one failed read does not end
    // the listing.
    EXPECT_EQ(gsm.readSmSList().size(), 6u);
    EXPECT_EQ(remaining().size(), 7u) << "nothing is deleted when a read failed";
    // The modem's record covers both listings, so this shows that neither of them sent a delete
    // command.
    EXPECT_FALSE(heard("AT+CMGD="));
}

TEST_F(SimModem, StoredOutgoingMessageIsLeftOutAndStatusesAreKept) {
    modem.storeSms({"REC UNREAD", "111", "new"});
    modem.storeSms({"STO SENT", "222", "mine"});
    modem.storeSms({"REC READ", "333", "old"});
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    const std::list<tools::CmdSMS> list = gsm.readSmSList();
    ASSERT_EQ(list.size(), 2u);
    // Status 1 stands for "REC UNREAD" and 0 for "REC READ".
    EXPECT_EQ(list.front().status, 1);
    EXPECT_EQ(list.back().status, 0);
    // The index is the slot on the SIM, not the position in the list: the outgoing message in slot
    // 2 is skipped, yet the second entry still reports 3.
    EXPECT_EQ(list.back().index, 3);
}

// The text is what follows the colon, but the leading space is handled by kind: "+CSQ" and "+CPMS"
// lose it, while "+CMGW" and "+CMTI" keep it. A plain "OK" has no command name and gives GSM_NONE
// with empty text.
TEST_F(SimModem, ReplyLinesParseByTheirCommandName) {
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
    // The count is taken before configure, and the inner block ends the life of gsm before the
    // second count, so equal numbers mean that its destructor gave back every descriptor.
    const int before = testing_support::openDescriptors();
    {
        tools::GSMCmd gsm;
        ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
        EXPECT_GT(testing_support::openDescriptors(), before);
    }
    EXPECT_EQ(testing_support::openDescriptors(), before);

    // The directory "nothing" was not created, so there is no plug-in to load and configure
    // reports it by returning false.
    tools::GSMCmd missing;
    EXPECT_FALSE(missing.configure(root.file("nothing"), modemPort()));
}

TEST_F(SimModem, BalanceValueIsCutFromTheAnswerByOperator) {
    // A value of -1 means that no balance could be cut out. The wording matters for each operator:
    // with 25501, "25.40grn, bonus 3.00grn" gives 25.4 but "7grn" gives -1, and with 25503,
    // "Balans:12.34grn, do 01.01" gives 12.34 but "Balans:7" gives -1.
    struct {
        const char* code;
        const char* request;
        const char* answer;
        float value;
    } cases[] = {
        {"25501", "AT+CUSD=1,*101#,15", "+CUSD: 0,\"25.40grn, bonus 3.00grn\",15", 25.4f},
        {"25501", "AT+CUSD=1,*101#,15", "+CUSD: 0,\"7grn\",15", -1.0f},
        {"25503", kBalanceRequest, "+CUSD: 0,\"Balans:12.34grn, do 01.01\",15", 12.34f},
        {"25503", kBalanceRequest, "+CUSD: 0,\"Balans:7\",15", -1.0f},
        {"25506", kBalanceRequest, "+CUSD: 0,\"Rakhunok 45.67 hr, dijsnyj\",15", 45.67f},
        {"25506", kBalanceRequest, "+CUSD: 0,\"1.5, hr only\",15", -1.0f},
        {"25503", kBalanceRequest, "", -1.0f},  // the operator never answers
    };
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    for (const auto& c : cases) {
        // The operator has to be set for each case, because it decides both which request is sent
        // and how the answer is cut.
        modem.setReply("AT+COPS?", {std::string("+COPS: 0,2,") + c.code, "OK"});
        // An empty answer becomes an empty reply list, so the modem stays silent and does not even
        // send OK.
        modem.setReply(c.request, *c.answer ? std::vector<std::string>{"OK", c.answer} : std::vector<std::string>{});
        EXPECT_FLOAT_EQ(gsm.getBalansValue(), c.value) << c.answer;
    }
    // The last case left the operator at 25503, whose request is kBalanceRequest, so this ERROR is
    // the reply that the next call meets.
    modem.setReply(kBalanceRequest, {"ERROR"});
    EXPECT_FLOAT_EQ(gsm.getBalansValue(), -1.0f);

    // Without configure there is no modem to talk to; both calls must still return their failure
    // values.
    tools::GSMCmd unconfigured;
    EXPECT_FLOAT_EQ(unconfigured.getBalansValue(), -1.0f);
    EXPECT_FALSE(unconfigured.sendSMS("+380501234567", "x"));
}

TEST_F(SimModem, AMessageIsStoredSentFromTheSimAndThenDeleted) {
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    // The listing runs first on purpose: it leaves an OK waiting in the line, and the send that
    // follows must not take it for a reply of its own.
    EXPECT_TRUE(gsm.readSmSList().empty()) << "its final OK stays unread";
    EXPECT_TRUE(gsm.sendSMS("+380501234567", "Показания 12.5 kWh"));

    const std::vector<ScriptedModem::Sms> sent = modem.sentSms();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sender, "+380501234567");
    EXPECT_EQ(sent[0].text, "Показания 12.5 kWh") << "no line end is added to the message";
    // The storage was empty, so the message is written to slot 1, and both the send and the delete
    // must name that slot.
    EXPECT_TRUE(heard("AT+CMSS=1"));
    EXPECT_TRUE(heard("AT+CMGD=1"));
    EXPECT_TRUE(remaining().empty());
    // A line left over from the send would be read as the start of this answer and would give 0,
    // so a result of 2 shows that the replies are still in step.
    EXPECT_EQ(gsm.getOperator(), 2) << "every reply of the send was read";
}

TEST_F(SimModem, AnUnsolicitedLineBeforeThePromptDoesNotLeaveTheModemTakingText) {
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    // The announcement arrives where the text prompt is expected, so sendSMS has to read past it.
    // Its index 3 must not be mistaken for the slot of the stored message, which is 1 as the
    // delete below shows.
    modem.setLineBeforePrompt("+CMTI: \"SM\",3");
    EXPECT_TRUE(gsm.sendSMS("+380501234567", "12.5 kWh"));
    const std::vector<ScriptedModem::Sms> sent = modem.sentSms();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "12.5 kWh");
    EXPECT_TRUE(heard("AT+CMGD=1"));
}

TEST_F(SimModem, SendingFailsOnAnErrorASilentModemOrAStorageIndexAboveFifty) {
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));

    // The scripted reply belongs to the whole command including the number, so each way of failing
    // gets its own number and does not disturb the others.
    modem.setReply("AT+CMGW=\"111\"", {"+CMS ERROR: 322"});
    EXPECT_FALSE(gsm.sendSMS("111", "full"));
    modem.setReply("AT+CMGW=\"222\"", {});
    EXPECT_FALSE(gsm.sendSMS("222", "silent"));
    // The escape character ends text entry without storing anything. The modem takes in its input
    // independently of this thread, so the check is repeated until the character shows up.
    EXPECT_TRUE(testing_support::eventually([&] { return modem.received().find('\x1B') != std::string::npos; }, 10))
        << "a text entry the modem may have begun is cancelled";
    EXPECT_EQ(modem.received().find("silent"), std::string::npos) << "no text without the prompt";
    EXPECT_TRUE(remaining().empty());
    // This must come before the next send, which does reach AT+CMSS and would make the check fail.
    EXPECT_FALSE(heard("AT+CMSS="));

    // The storage is empty at this point, as checked above, so the next message gets slot 1 and
    // meets this error.
    modem.setReply("AT+CMSS=1", {"+CMS ERROR: 331"});
    EXPECT_FALSE(gsm.sendSMS("333", "no network"));
    EXPECT_TRUE(remaining().empty()) << "the stored copy is deleted after a failed send";
    EXPECT_TRUE(modem.sentSms().empty());

    // A quote would close the number early in the command, and a carriage return would end the
    // command and let "ATD5" follow as another. An empty number, a lone plus and a semicolon are
    // refused as well.
    for (const char* number : {"", "+", "12\"3", "123\rATD5", "12;3"}) EXPECT_FALSE(gsm.sendSMS(number, "x")) << number;
    // 0x1A is the character that ends the message text, so what follows it would reach the modem
    // as a command. The literal is split because "A" is a hex digit and would otherwise be read as
    // part of the escape.
    EXPECT_FALSE(gsm.sendSMS("444", "cut\x1A" "ATD5"));
    // The prefix with 12 covers three of the refused numbers at once. Refusal has to happen before
    // anything is written to the modem.
    EXPECT_FALSE(heard("AT+CMGW=\"\"") || heard("AT+CMGW=\"12") || heard("AT+CMGW=\"444"));

    // Earlier sends left the storage empty, so these fill slots 1 to 50 and the next message lands
    // in 51.
    for (int i = 1; i <= 50; ++i) modem.storeSms(received("1", "t"));
    EXPECT_FALSE(gsm.sendSMS("555", "fifty-first"));
    EXPECT_FALSE(heard("AT+CMSS=51"));
    // The message was written before its slot was known, so the copy stays in slot 51, unsent.
    EXPECT_EQ(modem.smsAt(51).text, "fifty-first");
    EXPECT_EQ(modem.smsAt(51).status, "STO UNSENT");
}

TEST_F(SimModem, WaitingForAMessageTakesAnUnreadOneOrTheNextAnnounced) {
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    // Slot 1 is already read and slot 2 is not, so the first wait has to pass over 1 and return 2
    // without a new message arriving.
    modem.storeSms(received("100", "old"));
    modem.storeSms({"REC UNREAD", "200", "waiting"});
    tools::CmdSMS first = gsm.waitFotIncomeSMS();
    EXPECT_EQ(first.index, 2);
    EXPECT_EQ(first.text, "waiting");

    // Reading the message changed its status, which is why the second wait does not return slot 2
    // again.
    EXPECT_EQ(modem.smsAt(2).status, "REC READ");
    // The delivery is held back until slot 2 has been read a second time, that is, until the
    // second wait has looked through the old messages. The new one can then only be found through
    // its announcement.
    std::thread network([&] {
        modem.waitHeard("AT+CMGR=2", 2, 20000);
        modem.deliverSms("+380671112233", "<new>");
    });
    tools::CmdSMS next = gsm.waitFotIncomeSMS();
    // The thread uses gsm's modem by reference, so it has to end before the locals and the fixture
    // go.
    network.join();
    EXPECT_EQ(next.index, 3);
    EXPECT_EQ(next.sender, "+380671112233");
    EXPECT_EQ(next.text, "<new>");
    EXPECT_EQ(next.status, 1);
}

TEST_F(SimModem, WaitingOnASilentModemEndsWhenStopped) {
    tools::GSMCmd gsm;
    ASSERT_TRUE(gsm.configure(root.file("con"), modemPort()));
    modem.setReply("AT+CPMS=\"SM\"", {});
    // The stop flag is set only after the storage command was heard, so the call is already
    // waiting for an answer that will not come. An index of -1 means that no message was obtained.
    std::thread user([&] {
        modem.waitHeard("AT+CPMS=\"SM\"", 1, 20000);
        gsm.stop = true;
    });
    EXPECT_EQ(gsm.waitFotIncomeSMS().index, -1);
    user.join();

    modem.setReply("AT+CPMS=\"SM\"", {"ERROR"});
    modem.setReply("AT+CMGR=1", {"+CMS ERROR: 321"});
    std::thread network([&] {
        // The first wait already sent this command once, so the announcement waits for the second
        // one.
        modem.waitHeard("AT+CPMS=\"SM\"", 2, 20000);
        // The raw line announces slot 1 without storing anything there, and the read of slot 1 is
        // scripted to fail.
        modem.sendRaw("\r\n+CMTI: \"SM\",1\r\n");
    });
    EXPECT_EQ(gsm.waitFotIncomeSMS().index, -1) << "an announced message that cannot be read";
    network.join();
}

// The token in a page generator of this process, on a data base with the
// modem port 4.
struct SimPage : SimModem {
    // The SimModem constructor and the initialiser of db have both finished before this body runs,
    // so the root, the modem and the data base path can be used here. The schema has to exist
    // before the row is inserted.
    SimPage() {
        testing_support::makeSchemaDb(db);
        testing_support::sqliteQuery(db,
                                     "insert into t_Ports (idPorts, idTypePort, RSPort, RSSpeed, isModem, active,"
                                     " Period, PortMode, StartMode) values (4, 3, 1, 9600, 1, 1, 15, 0, 0);");
        root.makeDir("/var/sd/log");
        // These are static members shared by the whole process, so each test points them at its
        // own temporary root.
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
    // A single message stays below the number at which a listing deletes, so this case is about
    // the shown markup only.
    modem.storeSms(received("+380", "<b>hi</b>"));
    EXPECT_EQ(token({{"idPorts", "4"}, {"sms", "1"}}),
              "<table width=30% border=0 bgcolor=\"#E6E6FA\"><tr><td>+380<br>&lt;b&gt;hi&lt;/b&gt;"
              "<br>----------------------------------<br><td><tr></table>");
}

TEST_F(SimPage, ModemIsTouchedOnlyWhenAskedAndAllowed) {
    // With seven messages a listing would delete six, so an unwanted access to the modem would
    // leave a visible trace.
    for (int i = 1; i <= 7; ++i) modem.storeSms(received("1", "t"));
    EXPECT_EQ(token({}), "");
    EXPECT_EQ(token({{"idPorts", ""}, {"bal", "1"}}), "");
    EXPECT_EQ(token({{"idPorts", "9"}, {"bal", "1"}}), "Невозможно получить порт!");
    // The id must be a number as a whole: "4x" is refused like the unknown port 9 and not read as
    // 4.
    EXPECT_EQ(token({{"idPorts", "4x"}, {"bal", "1"}}), "Невозможно получить порт!");
    EXPECT_EQ(token({{"idPorts", "4"}, {"sms", "1"}}, false), "Нет прав!");
    EXPECT_EQ(token({{"idPorts", "4"}}), "");
    // This closes the group of refused or empty requests and has to stay ahead of the balance
    // request below, the first one here that talks to the modem.
    EXPECT_TRUE(modem.heard().empty());

    EXPECT_EQ(token({{"idPorts", "4"}, {"bal", "1"}, {"sms", "1"}}).rfind("<textarea", 0), 0u);
    EXPECT_EQ(remaining().size(), 7u) << "the balance wins and nothing is deleted";
    EXPECT_EQ(token({{"idPorts", "4"}, {"bal", "1"}}, false).rfind("<textarea", 0), 0u)
        << "the balance needs no writer rights";
}

TEST_F(SimPage, MissingModemPluginIsABadConfiguration) {
    // The port row is still there, so the request gets past the port lookup and fails at the
    // plug-in, with a message of its own.
    fs::remove(root.file("con/link-modem.so"));
    EXPECT_EQ(token({{"idPorts", "4"}, {"bal", "1"}}), "Неверная конфигурация!");
}

// The shipped page in headless chromium, served by Webpanel, which opens the
// scripted modem through the installed plug-in.
struct SimBrowser : ::testing::Test {
    SimBrowser() {
        fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        testing_support::makeSchemaDb(db);
        testing_support::sqliteQuery(db,
                                     "insert into t_Ports (idPorts, idTypePort, RSPort, RSSpeed, isModem, active,"
                                     " Period, PortMode, StartMode) values (4, 3, 1, 9600, 1, 1, 15, 0, 0);");
        fs::create_directories(web.root.file("con"));
        fs::copy_file(kModemPlugin, web.root.file("con/link-modem.so"));
        // The two users differ in the number after the "@": the test below treats admin with 0 as
        // a writer and viewer with 2 as a reader.
        web.writeConfig("pathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() +
                        "\npathtocon:\t" + web.root.file("con") + "\nadmin:\tpw@0\nviewer:\tpw@2\n");
        web.root.makeDir("/dev");
        testing_support::writeFile(web.root.path() + "/dev/gsled", "");
        modem.setEcho(false);
        modem.linkAs("/dev/ttyS1");
        modem.setReply("AT+COPS?", {"+COPS: 0,2,25503", "OK"});
        modem.setReply(kBalanceRequest, {"OK", "+CUSD: 0,\"Balans:12.50 UAH\",15"});
        for (int i = 1; i <= 7; ++i)
            modem.storeSms(received("+38050000000" + std::to_string(i), i == 3 ? "<b>bold</b>" : "text " + std::to_string(i)));
        // The pauses before each modem command pass ten times faster; a
        // session's 30 idle minutes still last three, far longer than a visit.
        server = std::make_unique<web_testing::RunningWebpanel>(web, std::vector<std::string>{},
                                                                web_testing::kHurriedWebpanel,
                                                                testing_support::Environment{{"KESTROVA_TEST_SPEEDUP", "10"}});
    }

    // What the page showed for each action, as the script's JSON line.
    std::string browse(const std::string& user, std::vector<std::string> actions) {
        // The script takes its arguments by position: address, user, password, port id, and then
        // the actions in the order they are to be done.
        std::vector<std::string> args{"http://127.0.0.1:" + std::to_string(server->port()) + "/", user, "pw", "4"};
        args.insert(args.end(), actions.begin(), actions.end());
        const std::string seen = browser.visit(args);
        // EXPECT is used because the fatal ASSERT form returns without a value and cannot stand in
        // a function that returns a string.
        EXPECT_FALSE(seen.empty()) << "the script failed";
        return seen;
    }

    web_testing::WebRoot web;
    const std::string db = web.root.file("test.db");
    ScriptedModem modem;
    // Declared after web and modem and so destroyed before them: the server goes while its files
    // and the device still exist.
    std::unique_ptr<web_testing::RunningWebpanel> server;
    web_testing::BrowserScript browser{"sim_page.js"};
};

TEST_F(SimBrowser, BalanceAndMessagesAreShownAndOnlyAWriterSeesAndDeletesMessages) {
    // The messages form, which would only refuse a reader, is not shown to one.
    const std::string viewer = browse("viewer", {"bal"});
    // The closing bracket is part of the match, so a further button after the first would make
    // this fail.
    EXPECT_NE(viewer.find("\"buttons\":[\"Баланс\"]"), std::string::npos) << viewer;
    EXPECT_NE(viewer.find("\"balance\":\"Balans:12.50 UAH\""), std::string::npos) << viewer;
    EXPECT_EQ(modem.smsIndices().size(), 7u);
    // The modem's record grows with each visit, so the reader's visit must be checked before the
    // admin's, which does read and delete messages.
    for (const auto& h : modem.heard())
        EXPECT_TRUE(h.command.rfind("AT+CMGR", 0) != 0 && h.command.rfind("AT+CMGD", 0) != 0) << h.command;

    const std::string admin = browse("admin", {"bal", "sms"});
    EXPECT_NE(admin.find("\"buttons\":[\"Баланс\",\"SMS\"]"), std::string::npos) << admin;
    EXPECT_NE(admin.find("\"balance\":\"Balans:12.50 UAH\""), std::string::npos) << admin;
    // The doubled backslashes match the two characters of a JSON line end, not a real one. Message
    // 3 must appear with its tags as plain text, which shows that the browser did not treat them
    // as markup.
    EXPECT_TRUE(testing_support::inLogOrder(
        admin, {"+380500000001\\ntext 1\\n----------------------------------", "+380500000003\\n<b>bold</b>\\n",
                "+380500000007\\ntext 7\\n----------------------------------"}))
        << admin;
    EXPECT_EQ(modem.smsIndices(), std::vector<int>{7}) << "the first six are deleted once all are listed";
}

}  // namespace

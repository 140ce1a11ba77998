/*
 * Exercises SmtpClient over real loopback sockets, mostly against a ScriptedPeer that plays a
 * fixed list of steps and records the lines it receives, and in the delivery tests against
 * SmtpSink, whose stored copy of each message is read back item by item. The client is driven in
 * protocol order: connect, greeting, HELO or EHLO, MAIL, RCPT, DATA, the message, the end of data,
 * and where wanted QUIT. Many tests enter that order in the middle, since the scripted peer
 * answers whatever step its script begins with. Waiting is measured on a PeerHoldClock, which
 * shares marker files in a temporary directory with the peer's hold step. The base64 helpers are
 * checked first, on their own.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base64.h"
#include "peer_hold_clock.h"
#include "smtp_peers.h"
#include "smtpclient.h"
#include "temp_root.h"

using connection::SmtpClient;
using smtp_testing::bytesFrom0To255;
using smtp_testing::ScriptedPeer;
using smtp_testing::SmtpSink;
using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

namespace {

// The time-outs are set before connecting, and replyMs is the one that bounds waits for a reply. A
// failed connect is reported with EXPECT because gtest's ASSERT macros return without a value and
// so cannot be used here; the caller then still gets the client and its later checks fail too.
std::unique_ptr<SmtpClient> clientOf(int port, int replyMs = 10000) {
    auto client = std::make_unique<SmtpClient>();
    client->setTimeouts(5000, replyMs);
    EXPECT_GE(client->smtpConnect("127.0.0.1", port), 0);
    return client;
}

Lines greetingWithFurtherLines(int further) {
    Lines steps;
    for (int i = 0; i < further; ++i) steps.push_back("send 220-line " + std::to_string(i));
    steps.push_back("send 220 mx.test ESMTP ready");
    steps.push_back("close");
    return steps;
}

}  // namespace

// The cases cover input lengths that leave no, one and two padding characters. The vector with
// zero bytes is built with its length of 20, since a plain C string would end at its first byte.
// The one of 0xff, 0xfe and 0xfd shows that bytes above 0x7f are taken as unsigned.
TEST(Base64, EncodesTheStandardVectorsOnOneLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"},
        {std::string("\0meter-box\0Pa55:word", 20), "AG1ldGVyLWJveABQYTU1OndvcmQ="},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(connection::base64Encode(plain), encoded);
}

// 54 bytes make 54 / 3 * 4 = 72 characters, one full line.
TEST(Base64, MailBodyLinesHold72CharactersAndTheLastIsShorter) {
    auto lines = [](std::size_t size) {
        std::string data = bytesFrom0To255(1).substr(0, size);
        return connection::base64Lines(reinterpret_cast<const unsigned char*>(data.data()), size);
    };
    // A full line is 72 characters and CR LF, so 74 in all. Byte 55 has the value 54 and opens a
    // second line, "Ng==", with its own line end. 108 bytes give two full lines, 2 * 74 = 148,
    // with no empty line after them, and no bytes give no line at all.
    std::string one = lines(54);
    EXPECT_EQ(one.size(), 74u);
    EXPECT_EQ(one.substr(72), "\r\n");
    std::string two = lines(55);
    EXPECT_EQ(two.find("\r\n"), 72u);
    EXPECT_EQ(two.substr(74), "Ng==\r\n");
    EXPECT_EQ(lines(108).size(), 148u);
    EXPECT_EQ(lines(0), "");
}

TEST(SmtpReplyLine, ParsesCodeSeparatorAndTextAndRefusesShortLines) {
    struct Case {
        std::string line;
        int result, code;
        char separator;
        std::string text;
    };
    const std::string longText(9000, 'x');
    const std::vector<Case> cases = {
        {"250 OK", 0, 250, ' ', "OK"},
        {"250-mx.test says hello", 0, 250, '-', "mx.test says hello"},
        {"250", -1, -1, 0, ""},
        {"250 ", -1, -1, 0, ""},
        {"25", -1, -1, 0, ""},
        {"abc def", -1, -1, 0, ""},
        {"354 " + longText, 0, 354, ' ', std::string(8187, 'x')},
    };
    // The peer sends all lines in one go without waiting for a command. Each read must therefore
    // take exactly one line, a refused one included, or the cases after it would be compared with
    // the wrong line.
    Lines steps;
    for (const Case& c : cases) steps.push_back("send " + c.line);
    steps.push_back("close");
    ScriptedPeer peer(steps);
    auto client = clientOf(peer.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 30));
        EXPECT_EQ(client->read_smtp_line(), c.result);
        EXPECT_EQ(client->getSmtpCode(), c.code);
        EXPECT_EQ(client->getSeparator(), c.separator);
        EXPECT_EQ(client->getReplyText(), c.text);
    }
    EXPECT_EQ(client->read_smtp_line(), -1) << "a closed connection is a failed read";
}

// The limit keeps a server that never ends its greeting from holding the client for good. 99
// further lines make 100 with the last one and pass; 100 further lines make 101 and fail, although
// that greeting is well formed too.
TEST(SmtpGreeting, AcceptsAtMost99FurtherLines) {
    for (auto [further, expected] : {std::pair{0, 0}, {99, 0}, {100, -1}}) {
        SCOPED_TRACE(further);
        ScriptedPeer peer(greetingWithFurtherLines(further));
        EXPECT_EQ(clientOf(peer.port())->read_greetings(), expected);
    }
}

// The line parses without error, so it is the code alone that makes the greeting fail.
TEST(SmtpGreeting, RefusesAGreetingOtherThan220) {
    ScriptedPeer peer({"send 554 mx.test ESMTP no service here", "close"});
    EXPECT_EQ(clientOf(peer.port())->read_greetings(), -1);
}

// The word ESMTP is looked for in whatever case and also in a later line of the greeting, as the
// second case shows. The first line of the reply holds the server's name and is left out of the
// capabilities, while the last line, the one with a space after its code, counts like those before
// it.
TEST(SmtpGreeting, EsmtpChoosesEhloAndKeepsTheCapabilityLines) {
    struct Case {
        Lines greeting;
        Lines reply;
        std::string command;
        Lines capabilities;
    };
    const std::vector<Case> cases = {
        {{"220 mx.test ESMTP ready"},
         {"250-mx.test", "250-AUTH LOGIN PLAIN", "250 SIZE 1000"},
         "EHLO MOXA",
         {"AUTH LOGIN PLAIN", "SIZE 1000"}},
        {{"220-mx.test", "220 second line says esmtp"},
         {"250-mx.test", "250 AUTH PLAIN"},
         "EHLO MOXA",
         {"AUTH PLAIN"}},
        {{"220 mx.test plain old SMTP"}, {"250 mx.test"}, "HELO MOXA", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greeting.back());
        Lines steps;
        for (const std::string& line : c.greeting) steps.push_back("send " + line);
        steps.push_back("recv");
        for (const std::string& line : c.reply) steps.push_back("send " + line);
        ScriptedPeer peer(steps);
        auto client = clientOf(peer.port());
        ASSERT_EQ(client->read_greetings(), 0);
        EXPECT_EQ(client->say_helo("MOXA"), 0);
        EXPECT_EQ(client->capabilities(), c.capabilities);
        // Closing comes before the transcript is compared. It sends no QUIT of its own, so the one
        // command is all the peer has recorded.
        client->smtpClose();
        EXPECT_EQ(peer.transcript(), Lines{c.command});
    }
}

// A name may match any word of a capability line, not just its first: "Login" is found inside
// "AUTH LOGIN PLAIN".
TEST(SmtpGreeting, CapabilityLookUpIgnoresCaseAndRefusesAnEmptyName) {
    ScriptedPeer peer({"send 220 mx.test ESMTP", "recv", "send 250-mx.test",
                       "send 250-AUTH LOGIN PLAIN", "send 250 SIZE 1000"});
    auto client = clientOf(peer.port());
    ASSERT_EQ(client->read_greetings(), 0);
    ASSERT_EQ(client->say_helo("MOXA"), 0);
    EXPECT_TRUE(client->check_server_cap("auth"));
    EXPECT_TRUE(client->check_server_cap("Login"));
    EXPECT_FALSE(client->check_server_cap("STARTTLS"));
    EXPECT_FALSE(client->check_server_cap(""));
    EXPECT_FALSE(client->check_server_cap("mx.test")) << "the server's name is no capability";
}

// A list is taken whole or not at all: "a@test, b@test" fails on the space before its second
// address and leaves the count at 0, not 1. Empty entries between commas are skipped, and an empty
// list is no error. Line breaks, brackets and zero bytes are refused because the addresses are
// later written into command lines, where such a byte would end or change the command.
TEST(SmtpRecipients, ListsHoldPlainAddressesOnly) {
    struct Case {
        std::string list;
        int result;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"a@test,,b@test", 0, 2},
        {"", 0, 0},
        {"a@test, b@test", -1, 0},
        {"a@test,<b@test>", -1, 0},
        {"a@test,b@test>", -1, 0},
        {"a@test\r\nRSET", -1, 0},
        {std::string("a@test\0b", 8), -1, 0},
        // Raw UTF-8 would need SMTPUTF8 in the envelope and breaks a 7-bit head.
        {"a@test,\xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0@test", -1, 0},
        {"b@\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.test", -1, 0},
        {"a@test,b\xE9@test", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        SmtpClient client;
        EXPECT_EQ(client.addAddressToList(c.list, "To"), c.result);
        EXPECT_EQ(client.recipientCount(), c.count);
    }
}

// A description is a path, then optionally a type and a disposition, split at commas. Adding fails
// at once for a fourth field, an empty or overlong type, a line break in the type, a missing file
// or a directory, so the fault shows before a mail has been started.
TEST(SmtpAttachments, RefusesMalformedDescriptionsAndUnreadableFiles) {
    TempDir dir;
    writeFile(dir.file("data.db.zip"), "zip");
    const std::string file = dir.file("data.db.zip");
    const std::vector<std::string> refused = {
        "",
        file + ",application/zip,inline,more",
        file + "," + std::string(1024, 'a'),
        file + ",",
        file + ",text/plain\r\nBcc: x@test",
        dir.file("missing"),
        dir.path(),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        SmtpClient client;
        EXPECT_EQ(client.add_attachment_to_list(text), -1);
        EXPECT_EQ(client.attachmentCount(), 0u);
    }
    // One client takes the same file three times and counts three attachments, so entries are not
    // merged by path. Clearing empties the list for the next mail.
    SmtpClient client;
    for (const std::string& text : {file, file + ",application/zip", file + ",image/png,i"})
        EXPECT_EQ(client.add_attachment_to_list(text), 0) << text;
    EXPECT_EQ(client.attachmentCount(), 3u);
    client.clear_attachments();
    EXPECT_EQ(client.attachmentCount(), 0u);
}

// The recipient that was accepted gets nothing either: after the 550 for b@test the client sends
// RSET, which makes the server drop the sender and a@test as well. The mail goes to all its
// recipients or to none.
TEST(SmtpEnvelope, RefusedRecipientResetsTheWholeTransaction) {
    ScriptedPeer peer({"recv", "send 250 sender ok", "recv", "send 250 ok", "recv",
                       "send 550 5.1.1 no such user", "recv", "send 250 flushed"});
    auto client = clientOf(peer.port());
    ASSERT_EQ(client->addAddressToList("a@test,b@test", "To"), 0);
    EXPECT_EQ(client->smtp_MAIL_FROM("box@test"), 0);
    EXPECT_EQ(client->smtp_RCPT_TO(), -1);
    client->smtpClose();
    EXPECT_EQ(peer.transcript(),
              (Lines{"MAIL FROM: <box@test>", "RCPT TO: <a@test>", "RCPT TO: <b@test>", "RSET"}));
}

// With the variable set, the address is written without brackets and the variable's value follows
// it after a space; the whole value goes out as it stands.
TEST(SmtpEnvelope, NotifyRcptReplacesTheBracketedForm) {
    setenv("NOTIFY_RCPT", "NOTIFY=SUCCESS,FAILURE", 1);
    ScriptedPeer peer({"recv", "send 250 ok"});
    auto client = clientOf(peer.port());
    ASSERT_EQ(client->addAddressToList("a@test", "To"), 0);
    EXPECT_EQ(client->smtp_RCPT_TO(), 0);
    // The environment belongs to the whole process, and other tests in it expect the bracketed
    // form.
    unsetenv("NOTIFY_RCPT");
    client->smtpClose();
    EXPECT_EQ(peer.transcript(), Lines{"RCPT TO: a@test NOTIFY=SUCCESS,FAILURE"});
}

// The sender is checked before the command is written. The first one would otherwise end the MAIL
// line early and smuggle a second command in behind it. The empty transcript shows that not even a
// part of a command went out.
TEST(SmtpEnvelope, SenderWithLineBreakOrBracketIsRefusedUnsent) {
    ScriptedPeer peer({});
    auto client = clientOf(peer.port());
    for (const char* sender : {"box@test>\r\nRCPT TO: <x@test", "box @test", ""})
        EXPECT_EQ(client->smtp_MAIL_FROM(sender), -1);
    client->smtpClose();
    EXPECT_EQ(peer.transcript(), Lines{});
}

// The server judges a message only after its final dot, so smtpMail succeeds here and the refusal
// first shows in smtpEom. A lasting refusal (554) and a passing one (451) are both a failed send,
// which leaves trying again to the caller.
TEST(SmtpMessage, RefusedEndOfDataIsAFailedSend) {
    for (const char* reply : {"554 5.7.1 message refused", "451 try later"}) {
        SCOPED_TRACE(reply);
        ScriptedPeer peer({"recv", "send 354 go on", "data", std::string("send ") + reply});
        auto client = clientOf(peer.port());
        ASSERT_EQ(client->smtp_DATA(), 0);
        ASSERT_EQ(client->smtpMail("a@test", "box@test", "Subject", "text"), 0);
        EXPECT_EQ(client->smtpEom(), -1);
    }
}

// Recipients, sender and subject each become one header line, so a line break in any of them could
// add a header of its own. All three are checked before the first byte is written; a later check
// would leave a half-sent message on the connection.
TEST(SmtpMessage, HeaderValuesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
    ScriptedPeer peer({});
    auto client = clientOf(peer.port());
    EXPECT_EQ(client->smtpMail("a@test", "box@test", "Makets\r\nBcc: x@test", "text"), -1);
    EXPECT_EQ(client->smtpMail("a@test\nb@test", "box@test", "Makets", "text"), -1);
    EXPECT_EQ(client->smtpMail("a@test", std::string("box@test\0", 9), "Makets", "text"), -1);
    client->smtpClose();
    EXPECT_EQ(peer.transcript(), Lines{});
}

TEST(SmtpMessage, SilentServerEndsTheWaitWithAFailure) {
    const std::vector<std::pair<Lines, std::string>> cases = {
        {{"silent"}, "greeting"},
        {{"recv", "send 354 go on", "data", "silent"}, "end of data"},
    };
    for (const auto& [steps, where] : cases) {
        SCOPED_TRACE(where);
        TempDir dir;
        // Once the server is silent, each wait for the socket moves the
        // test's clock on by what it asks for.
        testing_support::PeerHoldClock clock(1700000000, dir.file("held"), -1);
        // Writes by hand the marker that tells the clock the peer is holding. It is called right
        // before the step under test, so the exchanges before it add nothing to the measured time.
        const auto silent = [&] { writeFile(dir.file("held.held"), ""); };
        ScriptedPeer peer(steps);
        auto client = clientOf(peer.port(), 300);
        if (where == "greeting") {
            silent();
            EXPECT_EQ(client->read_greetings(), -1);
        } else {
            ASSERT_EQ(client->smtp_DATA(), 0);
            ASSERT_EQ(client->smtpMail("a@test", "box@test", "Subject", "text"), 0);
            silent();
            EXPECT_EQ(client->smtpEom(), -1);
        }
        // 300 is the reply time-out given to clientOf; the exact match shows that the wait is
        // neither cut short nor started again.
        EXPECT_EQ(clock.heldForMs(), 300);
    }
}

// Before, each write call of a long body could wait the whole time-out anew
// as long as the server took a few bytes: a mail stalled for minutes.
TEST(SmtpMessage, AServerThatStopsReadingFailsAWriteWithinOneTimeOut) {
    TempDir dir;
    // With no type given, the file travels as base64, and a megabyte is far more than the socket
    // buffers hold once the peer stops reading.
    writeFile(dir.file("big.bin"), std::string(1 << 20, '\x5a'));
    // The server holds from the start: each wait for the socket moves the
    // test's clock on by what it asks for, so the machine's speed is not
    // what is measured.
    testing_support::PeerHoldClock clock(1700000000, dir.file("held"), -1);
    ScriptedPeer peer({"hold " + dir.file("held")});
    SmtpClient client;
    const int timeoutMs = 2000;
    client.setTimeouts(5000, timeoutMs);
    // A successful connect returns the socket itself, which lets the test shrink its send buffer
    // before the message is written.
    const int socket = client.smtpConnect("127.0.0.1", peer.port());
    ASSERT_GE(socket, 0);
    // Small send buffers on both sides: the first block of the attachment
    // (78 KiB) stalls, however many bytes the kernel takes and however late,
    // and the time measured is its wait, not the encoding of the attachment.
    const int small = 4096;
    ASSERT_EQ(setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(client.add_attachment_to_list(dir.file("big.bin")), 0);
    EXPECT_EQ(client.smtpMail("a@test", "box@test", "Makets", "text"), -1);
    // One time-out; waiting it again for every write that took a few bytes would be twice that at least.
    EXPECT_EQ(clock.heldForMs(), timeoutMs);
    // Ends the hold while the peer is still there: locals are destroyed in reverse order, so the
    // peer goes before the clock.
    clock.release();
}

// Each step waits for its reply, or a write of the message for its bytes to
// go, as long as RFC 5321 (4.5.3.2) has a client wait, on the clock seam,
// and no longer: the greeting, EHLO, MAIL and RCPT 5 minutes (a refused
// recipient is followed by RSET, which waits as long again), DATA 2, each
// block of the message 3, the end of the data 10. The peer holds back at the
// step; the test clock runs while it does.
TEST(SmtpWaits, EachStepWaitsAsLongAsTheStandardGivesAndNoLonger) {
    const long minute = 60 * 1000;
    TempDir dir;
    const std::string hold = "hold " + dir.file("held");
    // The function fails runs the exchange up to the held step. It is true only if the earlier
    // steps succeed and the held one fails, so a wait counted at the wrong step cannot pass.
    struct Case {
        const char* step;
        Lines script;
        long waitMs;
        std::function<bool(SmtpClient&)> fails;
    };
    const Case cases[] = {
        {"greeting", {hold}, 5 * minute, [](SmtpClient& c) { return c.read_greetings() == -1; }},
        {"EHLO", {"send 220 mx.test ESMTP", "recv", hold}, 5 * minute,
         [](SmtpClient& c) { return c.read_greetings() == 0 && c.say_helo("MOXA") == -1; }},
        {"MAIL", {"recv", hold}, 5 * minute, [](SmtpClient& c) { return c.smtp_MAIL_FROM("box@test") == -1; }},
        {"RCPT", {"recv", hold}, 5 * minute + 5 * minute,
         [](SmtpClient& c) { return c.addAddressToList("a@test", "To") == 0 && c.smtp_RCPT_TO() == -1; }},
        {"DATA", {"recv", hold}, 2 * minute, [](SmtpClient& c) { return c.smtp_DATA() == -1; }},
        // A text part of a megabyte: the message's first block stalls.
        {"a block of the message", {"recv", "send 354 go on", hold}, 3 * minute,
         [](SmtpClient& c) {
             return c.smtp_DATA() == 0 && c.smtpMail("a@test", "box@test", "Makets", std::string(1 << 20, 'x')) == -1;
         }},
        {"the end of the data", {"recv", "send 354 go on", "data", hold}, 10 * minute,
         [](SmtpClient& c) {
             return c.smtp_DATA() == 0 && c.smtpMail("a@test", "box@test", "Makets", "text") == 0 &&
                    c.smtpEom() == -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // The cases share one directory. Marker files left by the case before would give the next
        // one a hold state that is not its own, so both go before the new clock and peer start.
        std::filesystem::remove(dir.file("held"));
        std::filesystem::remove(dir.file("held.held"));
        testing_support::PeerHoldClock clock(1700000000, dir.file("held"), -1);
        ScriptedPeer peer(c.script);
        // No time-outs are set on this client, because the waits it uses by itself are what is
        // measured.
        SmtpClient client;
        const int socket = client.smtpConnect("127.0.0.1", peer.port());
        ASSERT_GE(socket, 0);
        // Small send buffers on both sides: a peer that reads nothing stalls
        // the message within its first block, however many bytes the kernel
        // takes and however late.
        const int small = 4096;
        ASSERT_EQ(setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        EXPECT_TRUE(c.fails(client));
        EXPECT_EQ(clock.heldForMs(), c.waitMs);
        clock.release();
    }
}

// A server may take long to answer the end of the data: it answers only once
// the message is safe with it. One that answers 250 after two minutes and a
// second has the message taken as sent, so it is not mailed again.
TEST(SmtpWaits, AServerAnsweringTheEndOfTheDataLateHasTheMessageTakenAsSent) {
    TempDir dir;
    // The hold lasts 121 seconds, one more than the 2 minutes given to DATA and well inside the 10
    // given to the end of the data. A client that used the shorter wait for both would fail here
    // and report a mail the server has accepted as unsent.
    testing_support::PeerHoldClock clock(1700000000, dir.file("held"), 121 * 1000);
    ScriptedPeer peer({"recv", "send 354 go on", "data", "hold " + dir.file("held"), "send 250 2.0.0 queued",
                       "recv", "send 221 bye"});
    SmtpClient client;
    ASSERT_GE(client.smtpConnect("127.0.0.1", peer.port()), 0);
    ASSERT_EQ(client.smtp_DATA(), 0);
    ASSERT_EQ(client.smtpMail("a@test", "box@test", "Makets", "text"), 0);
    EXPECT_EQ(client.smtpEom(), 0);
    EXPECT_EQ(clock.heldForMs(), 121 * 1000);
    // The session stays usable after the late answer: QUIT gets its own reply, so the 250 was not
    // left behind to be read as the answer to a later command.
    EXPECT_EQ(client.smtp_QUIT(), 0);
    const Lines wire = peer.transcript();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.back(), "QUIT");
}

// Port numbers outside 1 to 65535 are refused and not cut to 16 bits, where 70000 would become
// 4464 and reach some other service. The same client goes through all three failures and is not
// left connected.
TEST(SmtpConnect, RefusedPortAndBadPortNumbersFail) {
    const int closedPort = smtp_testing::unusedPort();
    SmtpClient client;
    client.setTimeouts(2000, 2000);
    EXPECT_EQ(client.smtpConnect("127.0.0.1", closedPort), -1);
    EXPECT_EQ(client.smtpConnect("127.0.0.1", 0), -1);
    EXPECT_EQ(client.smtpConnect("127.0.0.1", 70000), -1);
    EXPECT_FALSE(client.isConnected());
}

// What goes over the wire for text: every line end is CR LF, every line that
// starts with a dot carries a second one, and the parts keep their boundaries.
TEST(SmtpMessage, TextIsDotStuffedWithCrLfLineEndsOnTheWire) {
    TempDir dir;
    // The file mixes the three line ends, LF, CR LF and a lone CR, and has none after its last
    // line. Its lines ".", ".x" and "..y" each begin with a dot and must reach the wire as "..",
    // "..x" and "...y".
    writeFile(dir.file("makets"), "first\n.\n.x\r\n..y\rlast");
    writeFile(dir.file("b.bin"), std::string(55, '\xff'));
    ScriptedPeer peer({"recv", "send 354 go on", "data", "send 250 queued"});
    auto client = clientOf(peer.port());
    ASSERT_EQ(client->add_attachment_to_list(dir.file("makets") + ",text/plain"), 0);
    ASSERT_EQ(client->add_attachment_to_list(dir.file("b.bin")), 0);
    ASSERT_EQ(client->smtp_DATA(), 0);
    ASSERT_EQ(client->smtpMail("a@test,b@test", "box@test", "Makets", "hello\n.\nbye"), 0);
    EXPECT_EQ(client->smtpEom(), 0);
    client->smtpClose();

    Lines wire = peer.transcript();
    ASSERT_GE(wire.size(), 8u);
    EXPECT_EQ(wire[0], "DATA");
    EXPECT_EQ(Lines(wire.begin() + 1, wire.begin() + 4),
              (Lines{"Subject: Makets", "From: box@test", "To: a@test,b@test"}));
    for (const std::string& line : wire) EXPECT_EQ(line.find("[LF]"), std::string::npos) << line;
    // The boundary differs from what a test could write down, so it is read from the header: the
    // 16 characters after the first quote. Building the header again from it shows that the
    // closing quote follows directly and the length is right.
    const std::string boundary = wire[4].substr(wire[4].find('"') + 1, 16);
    EXPECT_EQ(wire[4], "Content-type: multipart/mixed; boundary=\"" + boundary + "\"");

    // Gives the lines after the first one equal to the given line. Called with the last header
    // line of a part, it starts at the empty line that ends the part's head.
    auto after = [&](const std::string& line) {
        auto at = std::find(wire.begin(), wire.end(), line);
        return at == wire.end() ? Lines{} : Lines(at + 1, wire.end());
    };
    Lines text = after("Content-Disposition: inline");
    EXPECT_EQ(Lines(text.begin(), text.begin() + 4), (Lines{"", "hello", "..", "bye"}));
    Lines maket = after("Content-Disposition: attachment; filename=\"makets\"");
    EXPECT_EQ(Lines(maket.begin(), maket.begin() + 7),
              (Lines{"", "first", "..", "..x", "...y", "last", "--" + boundary}));
    // 54 of the 55 bytes of 0xff fill one line of 72 slashes and the last byte gives "/w==". The
    // base64 text brings its own line end and the boundary brings another, hence the empty line
    // between them. The two hyphens after the boundary close the last part.
    Lines binary = after("Content-Transfer-Encoding: base64");
    EXPECT_EQ(Lines(binary.begin(), binary.begin() + 5),
              (Lines{"", std::string(72, '/'), "/w==", "", "--" + boundary + "--"}));
    // The dot that ends the data is the one line with a single dot; a dot in the text has been
    // doubled, so the server cannot take it for the end.
    EXPECT_EQ(wire.back(), ".");
}

// Goes through a whole session with an independent server, so that what is checked is the message
// as a receiver decodes it and not only the bytes on the wire. The recipients given to
// addAddressToList make up the envelope, while the list given to smtpMail only fills the To
// header, so both have to be passed.
TEST(SmtpDelivery, RealServerReceivesRecipientsTextAndAttachmentsIntact) {
    TempDir dir;
    const std::string binary = bytesFrom0To255(40);
    writeFile(dir.file("data.db.zip"), binary);
    writeFile(dir.file("notes.txt"), "line one\r\n.\r\nno line end");
    writeFile(dir.file("pic.png"), "\x89PNG\r\n\x1a\n");
    SmtpSink sink;
    auto client = clientOf(sink.port());
    ASSERT_EQ(client->read_greetings(), 0);
    EXPECT_TRUE(client->isEsmtp());
    ASSERT_EQ(client->say_helo("MOXA"), 0);
    ASSERT_EQ(client->addAddressToList("one@test,two@test", "To"), 0);
    ASSERT_EQ(client->add_attachment_to_list(dir.file("data.db.zip") + ",application/zip"), 0);
    ASSERT_EQ(client->add_attachment_to_list(dir.file("notes.txt") + ",text/plain"), 0);
    ASSERT_EQ(client->add_attachment_to_list(dir.file("pic.png") + ",image/png,inline"), 0);
    ASSERT_EQ(client->smtp_MAIL_FROM("box@test"), 0);
    ASSERT_EQ(client->smtp_RCPT_TO(), 0);
    ASSERT_EQ(client->smtp_DATA(), 0);
    ASSERT_EQ(client->smtpMail("one@test,two@test", "box@test", "Makets", "Makets from MOXA"), 0);
    EXPECT_EQ(client->smtpEom(), 0);
    EXPECT_EQ(client->smtp_QUIT(), 0);

    // Messages are numbered from 1. The envelope and the headers are compared apart, since they
    // come from different calls. The body text comes back with a CR LF that was not in the
    // argument.
    EXPECT_EQ(sink.item(1, "mail_from"), "box@test");
    EXPECT_EQ(sink.item(1, "rcpt_tos"), "one@test\ntwo@test");
    EXPECT_EQ(sink.item(1, "subject"), "Makets");
    EXPECT_EQ(sink.item(1, "from"), "box@test");
    EXPECT_EQ(sink.item(1, "to"), "one@test,two@test");
    EXPECT_EQ(sink.item(1, "defects"), "");
    EXPECT_EQ(sink.item(1, "text"), "Makets from MOXA\r\n");
    const std::vector<std::array<std::string, 4>> parts = {
        {"data.db.zip", "application/zip", "attachment", binary},
        {"notes.txt", "text/plain", "attachment", "line one\r\n.\r\nno line end"},
        {"pic.png", "image/png", "inline", "\x89PNG\r\n\x1a\n"},
    };
    // Parts are numbered from 1 in the order the attachments were added, and the body text is not
    // among them. The first two were added without a disposition and arrive as "attachment". The
    // text file keeps its missing last line end, unlike the body.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string base = "parts/" + std::to_string(i + 1);
        EXPECT_EQ(sink.item(1, base + ".name"), parts[i][0]);
        EXPECT_EQ(sink.item(1, base + ".type"), parts[i][1]);
        EXPECT_EQ(sink.item(1, base + ".disposition"), parts[i][2]);
        EXPECT_EQ(sink.item(1, base + ".data"), parts[i][3]) << parts[i][0];
    }
}

// A maket with Cyrillic names keeps its bytes and says they are UTF-8;
// bytes that are no UTF-8 are not passed off as it.
TEST(SmtpDelivery, EightBitTextTravelsInBase64WithTheCharsetOfItsBytes) {
    TempDir dir;
    const std::string cyrillic = "((//30917:231021:ПС 110/10 кВ Северная:++\n(7011):0.000::\n==))\n";
    // 0xE4 opens a three-byte sequence in UTF-8, but the "h" after it cannot continue one, so
    // these bytes are not valid UTF-8.
    const std::string latin1 = "Z\xe4hler\n";
    writeFile(dir.file("makets"), cyrillic);
    writeFile(dir.file("other"), latin1);
    writeFile(dir.file("plain"), "((//30917:231021:Severnaya:++\n==))\n");
    SmtpSink sink;
    auto client = clientOf(sink.port());
    ASSERT_EQ(client->read_greetings(), 0);
    ASSERT_EQ(client->say_helo("MOXA"), 0);
    ASSERT_EQ(client->addAddressToList("ops@test", "To"), 0);
    // This order decides the part numbers below: makets is 1, other is 2 and plain is 3.
    for (const char* name : {"makets", "other", "plain"})
        ASSERT_EQ(client->add_attachment_to_list(dir.file(name) + ",text/plain"), 0) << name;
    ASSERT_EQ(client->smtp_MAIL_FROM("box@test"), 0);
    ASSERT_EQ(client->smtp_RCPT_TO(), 0);
    ASSERT_EQ(client->smtp_DATA(), 0);
    ASSERT_EQ(client->smtpMail("ops@test", "box@test", "Makets", "Makets from MOXA"), 0);
    EXPECT_EQ(client->smtpEom(), 0);
    client->smtpClose();

    EXPECT_EQ(sink.item(1, "defects"), "");
    EXPECT_EQ(sink.item(1, "parts/1.type"), "text/plain");
    EXPECT_EQ(sink.item(1, "parts/1.charset"), "utf-8");
    EXPECT_EQ(sink.item(1, "parts/1.encoding"), "base64");
    // Base64 carries the file byte for byte, so its bare LF line ends survive. The plain file is
    // sent as lines of text, and its LF arrive as CR LF.
    EXPECT_EQ(sink.item(1, "parts/1.data"), cyrillic);
    EXPECT_EQ(sink.item(1, "parts/1.text"), cyrillic);
    EXPECT_EQ(sink.item(1, "parts/2.charset"), "unknown-8bit");
    EXPECT_EQ(sink.item(1, "parts/2.encoding"), "base64");
    EXPECT_EQ(sink.item(1, "parts/2.data"), latin1);
    // Plain 7-bit text keeps the form it always had.
    EXPECT_EQ(sink.item(1, "parts/3.charset"), "us-ascii");
    EXPECT_EQ(sink.item(1, "parts/3.encoding"), "");
    EXPECT_EQ(sink.item(1, "parts/3.text"), "((//30917:231021:Severnaya:++\r\n==))\r\n");
}

// Header lines as the standard asks: 7-bit, and folded to at most 78
// characters. Text other than printable ASCII goes as encoded-words of its
// UTF-8, and a strict reader gives back what was written.
TEST(SmtpDelivery, SubjectAndRecipientsReachAStrictReaderAsFoldedSevenBitHeaders) {
    // This subject, like the long ASCII one and the list of six recipients (6 * 24 characters and
    // 5 commas, 149), is too long for one line and has to be folded.
    std::string longCyrillic;
    for (int i = 0; i < 9; ++i) longCyrillic += "Макеты ПС 110/10 кВ Северная №" + std::to_string(i) + " ";
    std::string longAscii;
    for (int i = 0; i < 12; ++i) longAscii += "Makets of substation " + std::to_string(i) + " ";
    std::string recipients;
    for (int i = 0; i < 6; ++i) recipients += (i ? "," : "") + std::string("operator-") + std::to_string(i) + "@kestrova.test";
    struct Case {
        std::string subject, to, read;
    };
    // The 100 letters hold no space to fold at, so they can be kept within 78 characters only as
    // several encoded-words. The text that already looks like an encoded-word has to come back as
    // written and not decoded. The lone byte 0xE4 is no UTF-8 and is read back as the replacement
    // character, EF BF BD.
    const std::vector<Case> cases = {
        {"Makets", "ops@test", "Makets"},
        {"Макеты ПС Северная", "ops@test", "Макеты ПС Северная"},
        {longCyrillic, "ops@test", longCyrillic},
        {longAscii, recipients, longAscii},
        {std::string(100, 'x'), "ops@test", std::string(100, 'x')},
        {"Zähler =?utf-8?q?no?= word", "ops@test", "Zähler =?utf-8?q?no?= word"},
        {"Z\xe4hler", "ops@test", "Z\xEF\xBF\xBDhler"},
    };
    SmtpSink sink;
    // All cases go to the same sink, each over a connection of its own, so this counter follows
    // the sink's numbering and picks out the message just sent.
    int message = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        auto client = clientOf(sink.port());
        ASSERT_EQ(client->read_greetings(), 0);
        ASSERT_EQ(client->say_helo("MOXA"), 0);
        ASSERT_EQ(client->addAddressToList(c.to, "To"), 0);
        ASSERT_EQ(client->smtp_MAIL_FROM("box@test"), 0);
        ASSERT_EQ(client->smtp_RCPT_TO(), 0);
        ASSERT_EQ(client->smtp_DATA(), 0);
        ASSERT_EQ(client->smtpMail(c.to, "box@test", c.subject, "Makets from MOXA"), 0);
        EXPECT_EQ(client->smtpEom(), 0);
        client->smtpClose();
        ++message;

        const std::string raw = sink.item(message, "raw.eml");
        // The head is cut 2 characters into the empty line's CR LF CR LF, so the last header line
        // keeps its line end and the loop below checks it as well.
        const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
        for (std::size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = head.substr(start, end - start);
            EXPECT_LE(line.size(), 78u) << line;
            // Where char is signed, bytes from 0x80 up are negative and fail the first test; where
            // it is unsigned, they fail the second. Zero bytes and 0x7F are refused too.
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) { return ch > 0 && ch < 0x7F; })) << line;
        }
        EXPECT_EQ(sink.item(message, "strict"), "");
        EXPECT_EQ(sink.item(message, "subject.strict"), c.read);
        std::string to = sink.item(message, "to.strict");
        // Folding the list puts white space between addresses, which is no part of them, so spaces
        // are taken out before comparing with the list as given.
        to.erase(std::remove(to.begin(), to.end(), ' '), to.end());
        EXPECT_EQ(to, c.to);
    }
    // A short plain subject and list keep their one line as they always were.
    EXPECT_EQ(sink.item(1, "raw.eml").substr(0, 33), "Subject: Makets\r\nFrom: box@test\r\n");
    EXPECT_NE(sink.item(1, "raw.eml").find("\r\nTo: ops@test\r\n"), std::string::npos);
}

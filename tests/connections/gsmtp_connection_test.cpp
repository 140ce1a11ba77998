/*
 * Drives the GSMTP mail connection end to end against local SMTP peers and checks what goes out on
 * the wire, what send returns and which error text is left behind. A typical test writes a key
 * file, builds a GSMTP on it, calls connecting and then send, and reads the result from the sink
 * or from the transcript of a scripted peer. The PPP link is simulated: a net/dev file under a
 * temporary root says whether ppp0 exists, a recording program takes the place of pppd, and a fake
 * clock counts the sleeps. Connecting has to come before each mail, since a send closes the way
 * for the next one.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "argv_recorder.h"
#include "base64.h"
#include "child_process.h"
#include "connectionsmanager.h"
#include "gsmtp.h"
#include "proclookup.h"
#include "smtp_peers.h"
#include "startprogram.h"
#include "temp_root.h"
#include "waiting.h"

using connection::GSMTP;
using smtp_testing::kPassword;
using smtp_testing::kUser;
using smtp_testing::bytesFrom0To255;
using smtp_testing::ScriptedPeer;
using smtp_testing::SmtpSink;
using testing_support::FakeClock;
using testing_support::PinnedTimeZone;
using testing_support::TempDir;
using testing_support::TempRoot;
using testing_support::readFile;
using testing_support::writeFile;
using Keys = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

namespace {

// A peer of this test process alone: stopping the link kills every pppd of
// its peer on the machine, stand-ins of tests running alongside included.
const std::string kPeer = "kv" + std::to_string(getpid()) + "-mail";
// Contents of net/dev for a machine without a PPP link: two heading lines, then lo and eth0.
// Appending kPppLine is what turns it into a machine whose link is up.
const std::string kMailNetDevHead =
    "Inter-|   Receive                            |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
    "    lo:   1234      10    0    0    0     0          0         0     1234\n"
    "  eth0:   5678      20    0    0    0     0          0         0     5678\n";
const std::string kPppLine =
    "  ppp0:    910       5    0    0    0     0          0         0      910\n";
// Opening of a session up to the EHLO reply. That reply offers no AUTH, so the client goes on
// without logging in and the next line it sends belongs to the mail itself.
const std::string kEsmtpNoAuth[] = {"send 220 mx.test ESMTP", "recv", "send 250 mx.test"};

// The fake clock, which can also bring the stand-in PPP interface up after a
// given number of sleeps, as pppd would while connecting waits for it.
class MailLinkClock : public FakeClock {
public:
    MailLinkClock() : FakeClock(testing_support::localTime(2024, 3, 5, 10, 20, 30)) {}
    void sleepMs(long milliseconds) override {
        FakeClock::sleepMs(milliseconds);
        // The counter is raised before the comparison, so it is at least 1 here and -1 can never
        // match. With a value of 3 the first two sleeps change nothing and the third writes the
        // file, before control returns to the code that slept.
        if (++sleeps_ == linkUpAfterSleeps_) writeFile(netDev_, kMailNetDevHead + kPppLine);
    }
    // Counts from now; -1 never.
    void bringLinkUpAfter(int sleeps, const std::string& netDev) {
        // Restarting the count makes sleeps of earlier connections irrelevant; without it a second
        // case in the same test would bring the link up at the wrong sleep or not at all.
        sleeps_ = 0;
        linkUpAfterSleeps_ = sleeps;
        netDev_ = netDev;
    }

private:
    int sleeps_ = 0;
    int linkUpAfterSleeps_ = -1;
    std::string netDev_;
};

// The default idsector 0 marks a port whose disconnect leaves pppd running; the tests that want
// the link stopped pass 1.
Ports portRow(int idsector = 0, const std::string& modemstr = "") {
    Ports port;
    port.idsector = idsector;
    std::strncpy(port.modemstr, modemstr.c_str(), sizeof port.modemstr - 1);
    return port;
}

// Splits at each end mark and drops the mark. A trailing mark adds no empty last line, but two
// marks in a row do give an empty one: "a\r\n\r\nb" becomes "a", "" and "b". The mark must not be
// empty, or the loop would never advance.
Lines linesOf(const std::string& text, const std::string& end) {
    Lines lines;
    for (std::size_t start = 0, stop; start < text.size(); start = stop + end.size()) {
        stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        lines.push_back(text.substr(start, stop - start));
    }
    return lines;
}

// Takes the text by value because send wants a pointer to non-const bytes; the copy gives it a
// buffer of its own. With 0 as first argument the bytes are the maket itself, which goes through
// the maket file.
int sendText(GSMTP& mail, std::string text) {
    return mail.send(0, reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(text.size()));
}

// With -5 as first argument send takes the buffer as a description, "path,content type", and
// attaches the file at that path instead of the bytes passed in.
int sendNamed(GSMTP& mail, std::string description) {
    return mail.send(-5, reinterpret_cast<unsigned char*>(&description[0]),
                     static_cast<int>(description.size()));
}

bool waitUntil(const std::function<bool()>& done) { return testing_support::eventually(done); }

}  // namespace

// Each test starts with the link already up, so connecting needs no pppd unless the test calls
// setLink(false). The key file is written anew by each call of mailWith, and the helpers share one
// config path, so the last one written is the one read.
class MailConnection : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDir("/proc/net");
        setLink(true);
    }

    std::string netDev() const { return root.path() + "/proc/net/dev"; }
    void setLink(bool up) { writeFile(netDev(), kMailNetDevHead + (up ? kPppLine : "")); }

    // A complete set of keys that connects and sends; tests change or erase single entries to
    // reach one particular behaviour. The two addresses in emails show how a list is split into
    // separate recipients.
    Keys keysFor(int port) const {
        return {{"smtp_server", "127.0.0.1"},
                {"smtp_port", std::to_string(port)},
                {"smtp_login", kUser},
                {"smtp_pass", kPassword},
                {"smtp_from", "box@kestrova.test"},
                {"smtp_subj", "Makets of substation 7"},
                {"emails", "ops@kestrova.test,archive@kestrova.test"},
                {"maket_file", files.file("makets")}};
    }
    void writeConfig(const Keys& keys) {
        std::string text = "# mail keys\n";
        // A key with an empty value is still written, as "smtp_subj: ", which lets tests tell an
        // empty key from one erased from the map.
        for (const auto& [key, value] : keys) text += key + ": " + value + "\n";
        writeFile(config, text);
    }
    // Writes the keys first, then names the file as the device and hands over the port row.
    // Connecting reads the file, so a test may rewrite it later and connect again with the same
    // object.
    std::unique_ptr<GSMTP> mailWith(const Keys& keys, const Ports& port = portRow()) {
        writeConfig(keys);
        auto mail = std::make_unique<GSMTP>(pppd, kPeer);
        mail->setDeviceName(config);
        mail->setExternalParameter(port);
        return mail;
    }

    // The order of these members matters, as they are built from top to bottom: the zone has to be
    // pinned before the clock computes its local start time, and config and pppd use files, root
    // and recorder.
    TempRoot root;
    // In POSIX notation the sign is reversed, so MSK-3 is three hours ahead of UTC and 10:20:30
    // local time is 07:20:30 UTC. Pinning it keeps the time in the mail text the same on every
    // machine.
    PinnedTimeZone zone{"MSK-3"};
    MailLinkClock clock;
    TempDir files;
    std::string config = files.file("Relaymaster.conf");
    testing_support::ArgvRecorder recorder;
    std::string pppd = recorder.installAt(root.path() + "/usr/sbin/pppd");
};

// When the server offers both methods LOGIN is taken, PLAIN is used when it stands alone, and with
// no offer the mail goes out without a login.
TEST_F(MailConnection, DeliversWithAuthLoginWithPlainOnlyAndWithoutAuth) {
    const std::vector<std::pair<SmtpSink::Auth, std::string>> cases = {
        {SmtpSink::Auth::LoginAndPlain, "LOGIN " + kUser},
        {SmtpSink::Auth::PlainOnly, "PLAIN " + kUser},
        {SmtpSink::Auth::None, ""},
    };
    for (const auto& [auth, used] : cases) {
        SCOPED_TRACE(used);
        SmtpSink sink(auth);
        auto mail = mailWith(keysFor(sink.port()));
        testing::internal::CaptureStdout();
        bool connected = mail->connecting();
        // Connecting has moved the fake clock on by the sleep before its link check, so the time
        // is put back; otherwise the text below would say 10:20:36.
        clock.set(testing_support::localTime(2024, 3, 5, 10, 20, 30));
        int sent = sendText(*mail, "header\nvalue 1\n");
        // The capture is ended before the first ASSERT, which could leave the test and would
        // otherwise keep stdout redirected.
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(connected) << mail->getLastError();
        EXPECT_EQ(sent, 0) << mail->getLastError();
        EXPECT_EQ(mail->getLastError(), "none");

        EXPECT_EQ(sink.item(1, "auth"), used);
        EXPECT_EQ(sink.item(1, "mail_from"), "box@kestrova.test");
        EXPECT_EQ(sink.item(1, "rcpt_tos"), "ops@kestrova.test\narchive@kestrova.test");
        EXPECT_EQ(sink.item(1, "from"), "box@kestrova.test");
        EXPECT_EQ(sink.item(1, "to"), "ops@kestrova.test,archive@kestrova.test");
        EXPECT_EQ(sink.item(1, "subject"), "Makets of substation 7");
        EXPECT_EQ(sink.item(1, "text"), "Makets from MOXA: 05_03_2024 10:20:30\r\n");
        EXPECT_EQ(sink.item(1, "parts/1.name"), "makets");
        EXPECT_EQ(sink.item(1, "parts/1.type"), "text/plain");
        EXPECT_EQ(sink.item(1, "parts/1.data"), "header\r\nvalue 1\r\n");
        EXPECT_EQ(sink.item(1, "defects"), "");
        // The password must not show up in the output in any form it takes on the way: plain, in
        // base64 as LOGIN sends it, or inside the PLAIN response, which is a zero byte, the user,
        // a zero byte and the password. The zero bytes are built as characters because a "\0"
        // literal would count as an empty string.
        for (const std::string& secret :
             {kPassword, connection::base64Encode(kPassword),
              connection::base64Encode(std::string(1, '\0') + kUser + '\0' + kPassword)})
            EXPECT_EQ(printed.find(secret), std::string::npos) << "printed: " << secret;
    }
}

TEST_F(MailConnection, RefusedAuthenticationNamesTheStepThatFailed) {
    const std::string user = "send 334 VXNlcm5hbWU6";
    // The script stops one step later in each LOGIN case: at the command, after the user name,
    // after the password. The number in the error tells these apart. In the first case PLAIN is on
    // offer too, yet the refusal of LOGIN is what gets reported.
    const std::vector<std::pair<Lines, std::string>> cases = {
        {{"send 250 AUTH LOGIN PLAIN", "recv", "send 504 unknown"}, "AUTH LOGIN failed"},
        {{"send 250 AUTH LOGIN", "recv", user, "recv", "send 535 no"}, "AUTH LOGIN failed 2"},
        {{"send 250 AUTH LOGIN", "recv", user, "recv", user, "recv", "send 535 no"},
         "AUTH LOGIN failed 3"},
        {{"send 250 AUTH PLAIN", "recv", "send 535 no"}, "AUTH PLAIN failed 4"},
    };
    for (const auto& [reply, error] : cases) {
        SCOPED_TRACE(error);
        // The hyphen in 250- says that more lines follow, so the first line of each case's reply
        // completes the answer to EHLO.
        Lines steps = {"send 220 mx.test ESMTP", "recv", "send 250-mx.test"};
        steps.insert(steps.end(), reply.begin(), reply.end());
        ScriptedPeer peer(steps);
        auto mail = mailWith(keysFor(peer.port()));
        EXPECT_FALSE(mail->connecting());
        EXPECT_EQ(mail->getLastError(), error);
        EXPECT_EQ(sendText(*mail, "maket"), -1);
        EXPECT_EQ(mail->getLastError(), "It seemed connection it is not established.");
        Lines wire = peer.transcript();
        ASSERT_GE(wire.size(), 2u);
        EXPECT_EQ(wire[0], "EHLO MOXA");
        // The method is cut out of the expected error: characters 5 to 9 of "AUTH PLAIN failed 4"
        // are PLAIN. Only the first ten characters on the wire are compared, as credentials may
        // follow them.
        EXPECT_EQ(wire[1].substr(0, 10), "AUTH " + error.substr(5, 5));
        if (wire.size() > 2) {
            EXPECT_EQ(wire[2], connection::base64Encode(kUser));
        }
    }
}

TEST_F(MailConnection, NamedZipAttachmentArrivesByteForByteInBase64LinesOf72) {
    const std::string zip = bytesFrom0To255(100);
    writeFile(files.file("data.db.zip"), zip);
    SmtpSink sink;
    auto mail = mailWith(keysFor(sink.port()));
    ASSERT_TRUE(mail->connecting()) << mail->getLastError();
    ASSERT_EQ(sendNamed(*mail, files.file("data.db.zip") + ",application/zip"), 0)
        << mail->getLastError();

    EXPECT_EQ(sink.item(1, "parts/1.name"), "data.db.zip");
    EXPECT_EQ(sink.item(1, "parts/1.type"), "application/zip");
    EXPECT_EQ(sink.item(1, "parts/1.disposition"), "attachment");
    // Compared through EXPECT_TRUE so that a failure prints one sentence rather than the binary
    // contents of both strings.
    EXPECT_TRUE(sink.item(1, "parts/1.data") == zip) << "the zip arrived changed";
    EXPECT_FALSE(sink.has(2));
    EXPECT_NE(access(files.file("makets").c_str(), F_OK), 0) << "the maket file was touched";

    Lines raw = linesOf(sink.item(1, "raw.eml"), "\r\n");
    // Steps over the header found and the blank line after it to the first line of data, which
    // relies on this header being the last one of its part. The data then runs to the next empty
    // line.
    auto body = std::find(raw.begin(), raw.end(), "Content-Transfer-Encoding: base64") + 2;
    auto end = std::find(body, raw.end(), "");
    // A line of 72 base64 characters carries 54 bytes, since 3 bytes become 4 characters. Adding
    // 53 before dividing rounds up, so a shorter rest gets a line of its own.
    ASSERT_EQ(end - body, static_cast<long>((zip.size() + 53) / 54));
    for (auto line = body; line + 1 < end; ++line) EXPECT_EQ(line->size(), 72u);
    // The rest is rounded up to whole groups of 3 bytes, 4 characters each: 4 bytes left over give
    // (4 + 2) / 3 * 4 = 8. For a size divisible by 54 the formula would give 0, so the zip has to
    // leave a remainder.
    EXPECT_EQ((end - 1)->size(), (zip.size() % 54 + 2) / 3 * 4);
}

TEST_F(MailConnection, TextMaketWithDotLinesArrivesIntactFromAPrivateFile) {
    // A line holding a single dot ends the data in SMTP, so lines that begin with a dot have to be
    // sent with one more, which the receiver takes off. The last line has no newline, and none may
    // be added.
    const std::string maket = ".\n.x\n30817 header\n..\nlast line";
    // An older, longer file readable by others stands in the way, to show that nothing of it
    // remains after the new text and that its mode is tightened to 0600.
    writeFile(files.file("makets"), "old and longer contents of the maket file");
    chmod(files.file("makets").c_str(), 0644);
    SmtpSink sink;
    auto mail = mailWith(keysFor(sink.port()));
    ASSERT_TRUE(mail->connecting()) << mail->getLastError();
    ASSERT_EQ(sendText(*mail, maket), 0) << mail->getLastError();

    EXPECT_EQ(sink.item(1, "parts/1.data"), ".\r\n.x\r\n30817 header\r\n..\r\nlast line");
    // The file keeps the bare newlines it was given; the change to CRLF happens only on the way to
    // the server.
    EXPECT_EQ(readFile(files.file("makets")), maket);
    struct stat info;
    ASSERT_EQ(stat(files.file("makets").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MailConnection, MaketFileDefaultsBelowThePlatformRootAndRefusesALink) {
    SmtpSink sink;
    Keys keys = keysFor(sink.port());
    keys.erase("maket_file");
    // The default path lies in /tmp below the temporary root, and that directory has to exist
    // before the send creates the file in it.
    root.makeDir("/tmp");
    auto mail = mailWith(keys);
    ASSERT_TRUE(mail->connecting());
    ASSERT_EQ(sendText(*mail, "maket one"), 0) << mail->getLastError();
    EXPECT_EQ(readFile(root.path() + "/tmp/makets"), "maket one");

    writeFile(files.file("victim"), "keep me");
    // The link can be created here because the first mail used the default path and left this name
    // free. Following it would overwrite the victim, so the send has to fail before anything is
    // mailed.
    ASSERT_EQ(symlink(files.file("victim").c_str(), files.file("makets").c_str()), 0);
    mail = mailWith(keysFor(sink.port()));
    ASSERT_TRUE(mail->connecting());
    EXPECT_EQ(sendText(*mail, "maket two"), -1);
    EXPECT_EQ(mail->getLastError(), "Can't open temp file: " + files.file("makets"));
    EXPECT_EQ(readFile(files.file("victim")), "keep me");
    EXPECT_FALSE(sink.has(2));
}

TEST_F(MailConnection, TwoMailsInARowCarryTheirOwnRecipientsAndOneAttachmentEach) {
    writeFile(files.file("data.db.zip"), "PK zip");
    SmtpSink sink;
    Keys keys = keysFor(sink.port());
    auto mail = mailWith(keys);
    ASSERT_TRUE(mail->connecting());
    ASSERT_EQ(sendText(*mail, "first maket"), 0) << mail->getLastError();
    mail->disconnect();

    // The same object is kept and only the file changes, so the second mail shows that connecting
    // reads the keys again and that neither recipients nor attachments of the first mail are
    // carried over.
    keys["emails"] = "second@kestrova.test";
    writeConfig(keys);
    ASSERT_TRUE(mail->connecting());
    ASSERT_EQ(sendNamed(*mail, files.file("data.db.zip") + ",application/zip"), 0)
        << mail->getLastError();

    EXPECT_EQ(sink.item(1, "rcpt_tos"), "ops@kestrova.test\narchive@kestrova.test");
    EXPECT_EQ(sink.item(2, "rcpt_tos"), "second@kestrova.test");
    EXPECT_EQ(sink.item(2, "to"), "second@kestrova.test");
    EXPECT_EQ(sink.item(1, "parts/1.data"), "first maket");
    EXPECT_EQ(sink.item(2, "parts/1.data"), "PK zip");
    EXPECT_FALSE(sink.has(1, "parts/2.data"));
    EXPECT_FALSE(sink.has(2, "parts/2.data"));
}

TEST_F(MailConnection, SubjectFallsBackToModemstrThenToMoxaMaket) {
    struct Case {
        std::string smtpSubj, modemstr, subject;
    };
    const std::vector<Case> cases = {
        {"Makets of substation 7", "Feeder 3", "Makets of substation 7"},
        {"", "Feeder 3", "Feeder 3"},
        {"", "", "MOXA maket"},
    };
    SmtpSink sink;
    int message = 0;
    // All cases mail to one sink, which numbers messages from 1, so the counter has to advance
    // once per case.
    for (const Case& c : cases) {
        Keys keys = keysFor(sink.port());
        keys["smtp_subj"] = c.smtpSubj;
        auto mail = mailWith(keys, portRow(0, c.modemstr));
        ASSERT_TRUE(mail->connecting());
        ASSERT_EQ(sendText(*mail, "maket"), 0);
        EXPECT_EQ(sink.item(++message, "subject"), c.subject);
    }
}

TEST_F(MailConnection, KeyProblemsFailConnectingWithTheirText) {
    // Nothing listens on this port, so a case that slipped past its key check would end with the
    // connect error and not with the text expected.
    const int closedPort = smtp_testing::unusedPort();
    struct Case {
        std::string key, value, modemstr, error;
    };
    // Each case replaces one key of a working set. An address with a space or a closing bracket is
    // refused because it would break out of the MAIL FROM command, and line breaks in modemstr
    // because it becomes the subject and would start a new header line.
    const std::vector<Case> cases = {
        {"smtp_server", "", "", "Incorrect smtp server. It's not define."},
        {"smtp_login", "", "", "Incorrect user name. It's not define."},
        {"smtp_from", "", "", "Incorrect from address. It's not define."},
        {"smtp_from", "box@kestrova.test> SIZE=1", "", "Incorrect from address in smtp_from: box@kestrova.test> SIZE=1"},
        {"smtp_from", "box @kestrova.test", "", "Incorrect from address in smtp_from: box @kestrova.test"},
        // The address and why it is refused, as for a recipient.
        {"smtp_from", "\xD1\x8F\xD1\x89\xD0\xB8\xD0\xBA@kestrova.test", "",
         "Incorrect from address in smtp_from: \xD1\x8F\xD1\x89\xD0\xB8\xD0\xBA@kestrova.test (not ASCII; this "
         "mail client sends ASCII addresses only)"},
        {"smtp_from", "box@k\xC3\xA9strova.test", "",
         "Incorrect from address in smtp_from: box@k\xC3\xA9strova.test (not ASCII; this mail client sends ASCII "
         "addresses only)"},
        {"smtp_subj", "", "Feeder\r\nBcc: all@kestrova.test", "Incorrect subject."},
        {"smtp_port", std::to_string(closedPort), "", "Can't connect to remote server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Keys keys = keysFor(closedPort);
        keys[c.key] = c.value;
        auto mail = mailWith(keys, portRow(0, c.modemstr));
        EXPECT_FALSE(mail->connecting());
        EXPECT_EQ(mail->getLastError(), c.error);
    }
    auto noConfig = std::make_unique<GSMTP>(pppd);
    EXPECT_FALSE(noConfig->connecting());
    EXPECT_EQ(noConfig->getLastError(), "Could not use connection. Conf file doesn't define.");
    // A file that does not exist behaves like one without keys: the error is the one for the first
    // key missing, not one about the file.
    noConfig->setDeviceName(files.file("missing.conf"));
    EXPECT_FALSE(noConfig->connecting());
    EXPECT_EQ(noConfig->getLastError(), "Incorrect smtp server. It's not define.");
}

// A refusal is told with the step, the recipient it concerns (the one
// refused at RCPT TO, every one at the other steps) and the server's reply
// in full; send gives the reply code negated, so that the caller can tell a
// refusal for now (4xx) from one for good (5xx), and -1 when no reply came.
// The RSET after a refused recipient must not take the refusal's place.
TEST_F(MailConnection, RefusalsDuringTheMailFailTheSendWithTheStepTheRecipientAndTheReply) {
    struct Case {
        Lines steps;
        std::string emails, attachment, error;
        Lines wire;
        int sent;
    };
    const std::string from = "MAIL FROM: <box@kestrova.test>";
    const std::string rcpt = "RCPT TO: <a@kestrova.test>";
    const std::string noReply = "no reply, the connection was lost or the wait ran out";
    // An empty wire means the envelope is not compared: either nothing was sent after EHLO, or the
    // data was sent in full. Where a reply has two lines, the error keeps the code once and joins
    // their texts with a space, and send returns that code negated, here -451.
    const std::vector<Case> cases = {
        {{"recv", "send 553 sender refused"}, "a@kestrova.test", "",
         "MAIL_FROM failed for a@kestrova.test: 553 sender refused", {from}, -553},
        {{"recv", "send 421 4.7.0 too busy, closing", "close"}, "a@kestrova.test,b@kestrova.test", "",
         "MAIL_FROM failed for a@kestrova.test,b@kestrova.test: 421 4.7.0 too busy, closing", {from}, -421},
        {{"recv", "send 250 ok", "recv", "send 550 no such user", "recv", "send 250 reset"},
         "a@kestrova.test", "", "RCPT_TO failed for a@kestrova.test: 550 no such user", {from, rcpt, "RSET"}, -550},
        // The second recipient refused, in a reply of two lines.
        {{"recv", "send 250 ok", "recv", "send 250 ok", "recv", "send 451-4.3.0 mailbox busy,",
          "send 451 4.3.0 try again later", "recv", "send 250 reset"},
         "a@kestrova.test,b@kestrova.test", "",
         "RCPT_TO failed for b@kestrova.test: 451 4.3.0 mailbox busy, 4.3.0 try again later",
         {from, rcpt, "RCPT TO: <b@kestrova.test>", "RSET"}, -451},
        {{"recv", "send 250 ok", "recv", "close"}, "a@kestrova.test", "",
         "RCPT_TO failed for a@kestrova.test: " + noReply, {from, rcpt}, -1},
        {{"recv", "send 250 ok", "recv", "send 250 ok", "recv", "send 451 not now"},
         "a@kestrova.test", "", "DATA failed for a@kestrova.test: 451 not now", {from, rcpt, "DATA"}, -451},
        {{"recv", "send 250 ok", "recv", "send 250 ok", "recv", "send 354 go on", "data",
          "send 554 5.7.1 refused"},
         "a@kestrova.test", "", "End of data failed for a@kestrova.test: 554 5.7.1 refused", {}, -554},
        {{"recv", "send 250 ok", "recv", "send 250 ok", "recv", "send 354 go on", "data", "close"},
         "a@kestrova.test", "", "End of data failed for a@kestrova.test: " + noReply, {}, -1},
        {{}, "a@kestrova.test", "/nonexistent/data.db.zip,application/zip",
         "Can't open attachment: /nonexistent/data.db.zip,application/zip", {}, -1},
        {{}, "a@kestrova.test,b @kestrova.test", "", "Incorrect recipient address in emails: b @kestrova.test", {},
         -1},
        // Nothing of a list with an address outside ASCII goes out: no envelope, no raw UTF-8 in the head.
        {{}, "a@kestrova.test,\xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0@kestrova.test", "",
         "Incorrect recipient address in emails: \xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0@kestrova.test (not "
         "ASCII; this mail client sends ASCII addresses only)",
         {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Lines steps(std::begin(kEsmtpNoAuth), std::end(kEsmtpNoAuth));
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        ScriptedPeer peer(steps);
        Keys keys = keysFor(peer.port());
        keys["emails"] = c.emails;
        auto mail = mailWith(keys);
        ASSERT_TRUE(mail->connecting());
        int sent = c.attachment.empty() ? sendText(*mail, "maket") : sendNamed(*mail, c.attachment);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(mail->getLastError(), c.error);
        Lines wire = peer.transcript();
        wire.erase(wire.begin());  // EHLO
        // For cases with an empty wire, the last line sent must be the dot that ends the data. A
        // mail that should have failed before its envelope but did send MAIL FROM would end on
        // another line and fail here.
        if (c.wire.empty() && !wire.empty()) {
            EXPECT_EQ(wire.back(), ".") << "only a refused end of data may follow the envelope";
        } else {
            EXPECT_EQ(wire, c.wire);
        }
    }
}

// A finished mail uses up its connection, so a caller has to call connecting again before each
// further send. Without that the failure is -1 with no reply code, as for a lost connection.
TEST_F(MailConnection, SecondSendWithoutNewConnectingFailsAtMailFrom) {
    SmtpSink sink;
    auto mail = mailWith(keysFor(sink.port()));
    ASSERT_TRUE(mail->connecting());
    ASSERT_EQ(sendText(*mail, "maket"), 0);
    EXPECT_EQ(sendText(*mail, "maket"), -1);
    EXPECT_EQ(mail->getLastError(),
              "MAIL_FROM failed for ops@kestrova.test,archive@kestrova.test: no reply, the connection was lost or the "
              "wait ran out");
}

TEST_F(MailConnection, LinkIsCheckedEverySixSecondsUpToSevenTimes) {
    struct Case {
        bool upAtStart;
        int upAfterSleeps;
        bool connected;
        long sleptMs;
        std::string pppdStarts;
    };
    // The sleep comes before each check, so even a link that is up costs 6000 ms. Coming up during
    // the third sleep gives 3 * 6000 = 18000, and never coming up gives 7 * 6000 = 42000. Pppd is
    // started once, not once per check, and not at all when the link is there.
    const std::vector<Case> cases = {
        {true, -1, true, 6000, ""},
        {false, 3, true, 18000, "pppd call " + kPeer + "\n"},
        {false, -1, false, 42000, "pppd call " + kPeer + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sleptMs);
        // Drops the starts recorded so far, so that the comparison below sees only those of this
        // case.
        recorder.forget();
        setLink(c.upAtStart);
        SmtpSink sink;
        auto mail = mailWith(keysFor(sink.port()));
        clock.bringLinkUpAfter(c.upAfterSleeps, netDev());
        long before = clock.totalSleptMs();
        EXPECT_EQ(mail->connecting(), c.connected) << mail->getLastError();
        EXPECT_EQ(clock.totalSleptMs() - before, c.sleptMs);
        EXPECT_EQ(mail->getLastError(),
                  c.connected ? "none"
                              : "Can't init GPRS connection. (no PPP link; pppd call " + kPeer +
                                    " ended with exit status 0)");
        EXPECT_EQ(recorder.starts(), c.pppdStarts);
    }
}

// A pppd that never returns would hold the mail worker for good.
TEST_F(MailConnection, PppdThatNeverReturnsIsEndedAndFailsTheConnectingAtOnce) {
    setLink(false);
    SmtpSink sink;
    writeConfig(keysFor(sink.port()));
    testing_support::NeverEndingProgram hanging(files.file("pppd-hangs"));
    // The third argument limits how long the pppd start may take, in milliseconds. This wait runs
    // in real time and not on the fake clock, which is why the slept total below stays at 0.
    GSMTP mail(hanging.path(), kPeer, 500);
    mail.setDeviceName(config);
    mail.setExternalParameter(portRow());
    long before = clock.totalSleptMs();
    bool connected = true;
    EXPECT_TRUE(hanging.returnsWithin([&] { connected = mail.connecting(); })) << "pppd was not ended";
    EXPECT_FALSE(connected);
    // Status 143 is 128 + 15, the usual way to report a program ended by SIGTERM.
    EXPECT_EQ(mail.getLastError(), "Can't init GPRS connection. (pppd call " + kPeer +
                                       " did not return within 500 ms and was ended, exit status 143)");
    EXPECT_EQ(clock.totalSleptMs() - before, 0) << "no link checks after a start that hung";
    EXPECT_TRUE(hanging.childGone());
}

TEST_F(MailConnection, DisconnectStopsOnlyTheVpnPppdAndOnlyForIdsectorOne) {
    // Only the first command line is the link to be stopped. The other two come close to it, one
    // with a longer peer name and one with an extra argument, and would be hit by a search for a
    // prefix or a part of the line.
    const std::vector<Lines> links = {{"pppd", "call", kPeer}, {"pppd", "call", kPeer + "2"},
                                      {"pppd", "call", kPeer, "x"}};
    recorder.leaveDaemons(true);
    for (const Lines& args : links) ASSERT_EQ(tools::runProgram(pppd, args), 0);
    recorder.leaveDaemons(false);
    auto running = [](const Lines& args) { return !tools::findProcessesByArgs(args).empty(); };
    for (const Lines& args : links) ASSERT_TRUE(waitUntil([&] { return running(args); }));

    // With idsector 0 disconnect still reports success, though it leaves the links alone. No
    // connecting is needed before it.
    EXPECT_TRUE(mailWith({}, portRow(0))->disconnect());
    for (const Lines& args : links) EXPECT_TRUE(running(args)) << args.back();

    EXPECT_TRUE(mailWith({}, portRow(1))->disconnect());
    // Waiting for the right link to vanish first gives the checks on the other two their meaning,
    // as the signals have been sent by then.
    EXPECT_TRUE(waitUntil([&] { return !running(links[0]); }));
    EXPECT_TRUE(running(links[1]));
    EXPECT_TRUE(running(links[2]));
    // The links that were spared would outlive the test, so they are ended here by hand.
    for (const Lines& args : links)
        for (pid_t pid : tools::findProcessesByArgs(args)) kill(pid, SIGTERM);
}

// Each stop round sends its signals a second apart; a link still listed after
// the first round gets a second one.
TEST_F(MailConnection, DisconnectStopsTheLinkAgainWhileItIsStillListed) {
    for (bool stillListed : {true, false}) {
        SCOPED_TRACE(stillListed ? "link still listed" : "link gone");
        setLink(stillListed);
        auto mail = mailWith({}, portRow(1));
        long before = clock.totalSleptMs();
        // The result is true even when the link is still listed after the second round, and there
        // is no third: one round sleeps 3000 ms, two sleep 6000.
        EXPECT_TRUE(mail->disconnect());
        EXPECT_EQ(clock.totalSleptMs() - before, stillListed ? 6000 : 3000);
    }
}

// Goes through the plugin directory and the base class as the program does, without the fixture.
// The object has no key file and is never connected, so these are its answers before first use:
// status 1, no device name, zero volumes, and -1 from both receive and send.
TEST(MailConnectionPlugin, LoadsByNameAndAnswersWithItsFixedTexts) {
    ConnectionManager catalogue(KESTROVA_BINARY_DIR "/plugins/connections");
    connection::Connection* mail = catalogue.getConnectionByName("MAIL_GPRS");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->getName(), "MAIL_GPRS");
    EXPECT_EQ(mail->getDescriptions(), "GSMTP connection lib");
    EXPECT_EQ(mail->getVersion(), "1.0.4");
    EXPECT_EQ(mail->getDeviceName(), "");
    EXPECT_EQ(mail->getConnectionStatus(), 1);
    EXPECT_EQ(mail->getLastError(), "none");
    EXPECT_FALSE(mail->standby());
    EXPECT_EQ(mail->waitForConnect(), 0);
    unsigned char buffer[4];
    EXPECT_EQ(mail->receive(100, buffer, 4), -1);
    EXPECT_EQ(mail->send(0, buffer, 0), -1);
    EXPECT_EQ(mail->getLastError(), "It seemed connection it is not established.");
    EXPECT_EQ(mail->getTotalVolumeRecive(), 0);
    EXPECT_EQ(mail->getTotalVolumeSend(), 0);
    // The object came from the catalogue and is handed back to it, not deleted here.
    catalogue.closeConnection(mail);
}

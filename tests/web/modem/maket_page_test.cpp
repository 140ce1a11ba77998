// The maket on demand: the "sendMaket" token in-process, mailing the fixture's
// maket of a chosen day through the stand-in mail plug-in of a mail port, and
// through the real mail plug-in to the real SMTP server.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dbman_fixture.h"
#include "http/server.h"
#include "log_order.h"
#include "mail_fixture.h"
#include "smtp_sink.h"
#include "temp_root.h"
#include "templates/pagetexts.h"
#include "textmakets.h"
#include "web_rig.h"

using outprotocol::mailmakets::Maket30917;
using relay_test::kMailPort;
using relay_test::MailPort;
using relay_test::OpenDb;

namespace {

struct MaketPage : ::testing::Test {
    MaketPage() {
        mail.port.root.makeDir("/var/sd/log");
        Server::pathconfRelaymaster = mail.port.config;
    }

    std::string token(const RequestParams& params, bool writer = true) {
        return web_testing::tokenInProcess("sendMaket", params, writer);
    }
    std::string webLog() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mail.port.root.path() + "/var/sd/log"))
            if (entry.path().filename() == "Webpanel.log") text += testing_support::readFile(entry.path().string());
        return text;
    }

    MailPort mail{"Maket30917"};
    // The sender's log of "today" is the log of this day, whenever the test runs.
    testing_support::FakeClock clock{testing_support::localTime(2023, 6, 20, 12)};
};

const char kFailed[] = "Ошибка при отправке макета!<br>\n";
// The first row begins at the words, past the time stamp and the level tag of
// its line, so it shows black; the log's line ends are CR LF.
const char kStartRow[] =
    "<tr><td><font size=2 color=black>MailMakets protocol has been started\r</font></strong></td></tr>";

TEST_F(MaketPage, TheChosenDayIsMailedAndLogged) {
    EXPECT_EQ(token({{"dateMaket", "2023-06-15"}, {"portMail", std::to_string(kMailPort)}, {"email", "a.b@c.d"}}),
              "Отправка макета выполнена успешно!");
    OpenDb open(mail.port.dbPath);
    const long day = fixture::localMidnight(fixture::kOddDay);
    const tools::spbyte<char> expected = Maket30917(open.db, &open.layer).formMaket(day);
    EXPECT_EQ(mail.maket(1), std::string(expected.getValue(), expected.getSize()))
        << "the day itself, not the one before";
    EXPECT_NE(webLog().find("Sending maket excecuted. Email: a.b@c.d. Date: 2023-06-15. Port: 30"), std::string::npos);
}

TEST_F(MaketPage, RefusedMailShowsTheSendersLogOfThatSendOnly) {
    mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_send", "1"}});
    token({{"dateMaket", "2023-06-14"}, {"portMail", "30"}});
    // A line of the first run still being written when the second starts.
    const std::string page = token({{"dateMaket", "2023-06-15"}, {"portMail", "30"}});

    const std::string table = std::string(kFailed) + table_startLog + kStartRow;
    ASSERT_EQ(page.substr(0, table.size()), table) << page;
    EXPECT_EQ(testing_support::countOf(page, "<tr><td>"), testing_support::countOf(page, "</td></tr>"));
    EXPECT_EQ(testing_support::countOf(page, "MailMakets protocol has been started"), 1u);
    EXPECT_EQ(testing_support::countOf(page, "Sending maket from"), 1u) << "rows of the earlier run are not shown";
    EXPECT_TRUE(testing_support::inLogOrder(page, {"Sending maket from 15.06.2023\r</font>",
                                                   "<font size=2 color=\"#FF0000\">",
                                                   "send refused by the test\r</font></strong></td></tr>"}))
        << page;
    EXPECT_EQ(page.substr(page.size() - 10), "</td></tr>") << "nothing follows the last row";
    EXPECT_NE(webLog().find("Sending maket attempt fault. Email: . Date: 2023-06-15. Port: 30"), std::string::npos);
}

TEST_F(MaketPage, FailureWithoutASendersLogSaysSo) {
    Server::pathconfRelaymaster = mail.port.root.file("missing.conf");
    EXPECT_EQ(token({{"dateMaket", "2023-06-15"}, {"portMail", "30"}}), "Логи отсутствуют");
    EXPECT_NE(webLog().find("Sending maket attempt fault. Email: . Date: 2023-06-15. Port: 30"), std::string::npos);
}

TEST_F(MaketPage, NothingIsSentForBadFormsOrWithoutRights) {
    const RequestParams bad[] = {
        {},
        {{"dateMaket", "2023-6-15"}, {"portMail", "30"}},
        {{"dateMaket", "2023-06-15"}, {"portMail", "3O"}},
        {{"dateMaket", "2023-06-15"}, {"portMail", ""}},
        {{"dateMaket", "2023-06-15"}, {"portMail", "30"}, {"email", "a@b\r\nX"}},
        {{"dateMaket", "2023-06-15"}, {"portMail", "30"}, {"email", "nobody"}},
    };
    for (const RequestParams& params : bad) EXPECT_EQ(token(params), "") << ::testing::PrintToString(params);
    EXPECT_EQ(token({{"dateMaket", "2023-06-15"}, {"portMail", "30"}}, false), "Нет прав!");
    EXPECT_NE(webLog().find("Sending maket attempt fault. Not enought rights."), std::string::npos);
    EXPECT_EQ(mail.calls(), "");
}

// A stand-in for pppd on PATH: it brings the link up by writing a ppp line
// into the network-device table below the root, as the real daemon's
// interface would appear there, and records how it was called.
struct FakePppd {
    explicit FakePppd(const testing_support::TempRoot& root) : root_(root) {
        const std::string bin = root.makeDir("/fakebin");
        root.makeDir("/proc/net");
        testing_support::writeFile(root.path() + "/proc/net/dev", "Inter-|   Receive\n face |bytes\n");
        testing_support::writeFile(bin + "/pppd", "#!/bin/sh\necho \"$@\" >> " + root.file("pppd.calls") +
                                                      "\necho '  ppp0:    910       5    0    0' >> " +
                                                      root.path() + "/proc/net/dev\n");
        std::filesystem::permissions(bin + "/pppd", std::filesystem::perms::owner_all);
        previous_ = getenv("PATH");
        setenv("PATH", (bin + ":" + previous_).c_str(), 1);
    }
    ~FakePppd() { setenv("PATH", previous_.c_str(), 1); }
    std::string calls() const { return testing_support::readFile(root_.file("pppd.calls")); }

private:
    const testing_support::TempRoot& root_;
    std::string previous_;
};

// The page's send through link-gsmtp: the link is brought up by a program the
// web process starts and waits for (no reaper of its own takes the child's
// status), the plug-in's link checks pass on this process's clock, and the
// day's maket reaches the real server as its attachment.
TEST_F(MaketPage, TheMaketReachesTheSmtpServerThroughTheMailPlugIn) {
    smtp_testing::SmtpSink sink;
    FakePppd pppd(mail.port.root);
    mail.port.sql("UPDATE t_Ports SET idTypePort=10 WHERE idPorts=30;");
    mail.port.writeConfig({{"smtp_server", "127.0.0.1"}, {"smtp_port", std::to_string(sink.port())},
                           {"smtp_login", smtp_testing::kUser}, {"smtp_pass", smtp_testing::kPassword},
                           {"smtp_from", "box@kestrova.test"}, {"emails", "ops@kestrova.test"},
                           {"maket_file", mail.port.root.file("makets.txt")}});

    EXPECT_EQ(token({{"dateMaket", "2023-06-15"}, {"portMail", "30"}, {"email", "ops@kestrova.test"}}),
              "Отправка макета выполнена успешно!")
        << mail.port.logText();
    EXPECT_EQ(pppd.calls(), "call vpn\n");
    EXPECT_EQ(clock.totalSleptMs(), 6000) << "one link check, on the fake clock";
    struct sigaction child {};
    sigaction(SIGCHLD, nullptr, &child);
    EXPECT_EQ(child.sa_handler, SIG_DFL) << "nothing in the web server reaps children";

    ASSERT_TRUE(sink.has(1, "parts/1.data"));
    OpenDb open(mail.port.dbPath);
    const tools::spbyte<char> maket =
        Maket30917(open.db, &open.layer).formMaket(fixture::localMidnight(fixture::kOddDay));
    // The description is Cyrillic: the maket arrives byte for byte, named as UTF-8.
    EXPECT_EQ(sink.item(1, "parts/1.data"), std::string(maket.getValue(), maket.getSize() - 1));
    EXPECT_EQ(sink.item(1, "parts/1.type"), "text/plain");
    EXPECT_EQ(sink.item(1, "parts/1.charset"), "utf-8");
}

}  // namespace

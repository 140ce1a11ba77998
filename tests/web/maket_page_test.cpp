// The maket on demand: the "sendMaket" token in-process, mailing the fixture's
// maket of a chosen day through the stand-in mail plug-in of a mail port.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mail_fixture.h"
#include "server.h"
#include "temp_root.h"
#include "textmakets.h"
#include "web_rig.h"

using outprotocol::mailmakets::Maket30917;
using relay_test::kMailPort;
using relay_test::MailPort;
using relay_test::OpenDb;

namespace {

// The token runs in the test's own process, so the server is set up through its static members
// rather than a configuration file. The mail port supplies the data base, the plug-in's record of
// mails and the root that holds the logs.
struct MaketPage : ::testing::Test {
    MaketPage() {
        mail.port.root.makeDir("/var/sd/log");
        // This static outlives the fixture, so it has to be pointed at the new port's
        // configuration for each test.
        Server::pathconfRelaymaster = mail.port.config;
    }

    std::string token(const RequestParams& params, bool writer = true) {
        return web_testing::tokenInProcess("sendMaket", params, writer);
    }
    // Every Webpanel.log below the directory is joined, whatever subdirectory it lies in; with no
    // log yet the result is empty.
    std::string webLog() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mail.port.root.path() + "/var/sd/log"))
            if (entry.path().filename() == "Webpanel.log") text += testing_support::readFile(entry.path().string());
        return text;
    }

    MailPort mail{"Maket30917"};
};

TEST_F(MaketPage, TheChosenDayIsMailedAndLogged) {
    EXPECT_EQ(token({{"dateMaket", "2023-06-15"}, {"portMail", std::to_string(kMailPort)}, {"email", "a.b@c.d"}}),
              "Отправка макета выполнена успешно!");
    OpenDb open(mail.port.dbPath);
    const long day = fixture::localMidnight(fixture::kOddDay);
    // The expected text is built directly from the same data base, so the mail is compared with
    // the maket of exactly that day.
    const tools::spbyte<char> expected = Maket30917(open.db, &open.layer).formMaket(day);
    EXPECT_EQ(mail.maket(1), std::string(expected.getValue(), expected.getSize()))
        << "the day itself, not the one before";
    EXPECT_NE(webLog().find("Sending maket excecuted. Email: a.b@c.d. Date: 2023-06-15. Port: 30"), std::string::npos);
}

TEST_F(MaketPage, RefusedMailIsAFailureWithItsLogLine) {
    mail.port.writeConfig({{"mail_record", mail.recordDir}, {"mail_refuse_send", "1"}});
    EXPECT_EQ(token({{"dateMaket", "2023-06-15"}, {"portMail", "30"}}), "Ошибка при отправке макета!<br>\n");
    EXPECT_NE(webLog().find("Sending maket attempt fault. Email: . Date: 2023-06-15. Port: 30"), std::string::npos);
}

TEST_F(MaketPage, NothingIsSentForBadFormsOrWithoutRights) {
    // In turn: no fields, a one-digit month, a letter O in the port, an empty port, a line break
    // in the address, and an address without "@".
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
    // Checked last, so it covers the bad forms and the refused user together: the plug-in was
    // never called.
    EXPECT_EQ(mail.calls(), "");
}

}  // namespace

// The network, GPRS, clock and reboot tokens on platform files below a test
// root, with the platform commands replaced by the argv recorder.
#include <gtest/gtest.h>

#include <string>

#include "argv_recorder.h"
#include "http/server.h"
#include "pagefamilies.h"
#include "platform.h"
#include "summer_time_rows.h"
#include "temp_root.h"
#include "templates/replacement.h"
#include "web_rig.h"

using testing_support::readFile;
using testing_support::utcTime;
using testing_support::writeFile;

namespace {

// Feeds page tokens with form parameters to a page generator and compares the reply, the rewritten
// platform files, the program log and the commands started. The fixture writes the interfaces text
// below into a fresh test root, logs in a user with writer rights and puts recorders where the
// programs would be found, so a test can state the exact argv and its order. Readers and writers
// meet in the files alone, because a new generator serves every token. Refusal tests check the
// same places for the absence of any change.
const char kInterfaces[] =
    "auto lo\niface lo inet loopback\n\n"
    "auto eth0\niface eth0 inet static\n\taddress 10.0.0.5\n\tnetmask 255.255.255.0\n"
    "\tnetwork 10.0.0.0\n\tbroadcast 10.0.0.255\n\n"
    "auto eth1\niface eth1 inet static\n\taddress 172.16.1.1\n\tnetmask 255.255.0.0\n"
    "\tnetwork 172.16.0.0\n\tbroadcast 172.16.255.255\n\t# gateway 172.16.0.1\n\tgateway 172.16.9.9\n";

// Member order matters: interfaces is built from root, so root has to be declared above it.
// GoogleTest builds a new fixture for each test, so files and recorded starts do not carry over
// from one test to the next.
struct PlatformPages : ::testing::Test {
    // POSIX zone strings count hours west of Greenwich as positive, so MSK-3 lies three hours
    // ahead of UTC. Without the pin the expected UTC fields would depend on the machine running
    // the tests.
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::TempRoot root;
    testing_support::ArgvRecorder recorder;
    LoginState login;
    std::string interfaces = root.file("interfaces");

    PlatformPages() {
        login.passOk = true;
        // The saves in these tests go through at level 0; the last test switches to 2, which is
        // refused.
        login.valueAccess = 0;
        login.sameOrigin = true;
        login.userName = "admin";
        // The tokens log their outcome here, and log() reads the same directory back.
        root.makeDir("/var/sd/log");
        root.makeDir("/etc/ppp/peers");
        // A static path shared by the whole process, so it is pointed at this test's own root
        // before any token runs.
        Server::pathtoInterfaces = interfaces;
        writeFile(interfaces, kInterfaces);
        // Start scripts are called by full path and need a recorder at that path. The programs in
        // the loop below are called by bare name, so their recorders have to come first in PATH;
        // otherwise a test could set the clock or reboot the machine it runs on.
        recorder.installAt(tools::platformPath("/etc/init.d/networking"));
        recorder.installAt(tools::platformPath("/etc/init.d/kestrova"));
        for (const char* program : {"date", "hwclock", "reboot"}) recorder.installFirstInPath(program);
    }

    std::string token(const std::string& text, const RequestParams& params = {}) {
        registerPageFamilies();
        // The generator lives for one token. A value shown after a save must therefore have been
        // read from the file again, not remembered from the save.
        Replacement page(login);
        page.setParam(params);
        return page.replace(text);
    }

    std::string log() const { return web_testing::programLogIn(root.file("var/sd/log")); }
};

TEST_F(PlatformPages, NewAddressRewritesAddressNetworkAndBroadcastFromTheNetmaskThenRestartsTheNetwork) {
    EXPECT_EQ(token("show_IPeth eth0"), "10.0.0.5");
    EXPECT_EQ(token("setNewIP eth0", {{"ipeth", "192.168.3.7"}}), "SET OK!");
    std::string expected = kInterfaces;
    // Each find returns the first match, and the eth0 section comes before eth1, so these edits
    // touch eth0 alone. Comparing the whole file then also proves that eth1 and the comment line
    // stayed as they were.
    expected.replace(expected.find("10.0.0.5"), 8, "192.168.3.7");
    expected.replace(expected.find("10.0.0.0"), 8, "192.168.3.0");
    expected.replace(expected.find("10.0.0.255"), 10, "192.168.3.255");
    EXPECT_EQ(readFile(interfaces), expected);
    EXPECT_EQ(recorder.starts(), tools::platformPath("/etc/init.d/networking") + " restart\n");
    EXPECT_NE(log().find("Network settings change executed. New ip on eth0 interface is: 192.168.3.7"),
              std::string::npos);

    EXPECT_EQ(token("setNewIP eth1", {{"ipeth", "172.20.5.9"}}), "SET OK!");
    EXPECT_NE(readFile(interfaces).find("\tnetwork 172.20.0.0\n\tbroadcast 172.20.255.255\n"), std::string::npos);
}

TEST_F(PlatformPages, RefusedValuesAndMissingAnchorsLeaveTheFilesByteIdenticalAndRunNothing) {
    writeFile(tools::platformPath("/etc/resolv.conf"), "nameserver 1.1.1.1\n");
    // Too few octets, an octet above 255, a letter, a shell command after a valid address, and an
    // empty value. The three writers must refuse them all, though they word the refusal
    // differently.
    for (const char* bad : {"192.168.3", "1.2.3.256", "10.0.0.x", "1.2.3.4; reboot", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(token("setNewIP eth0", {{"ipeth", bad}}), "SET FAILED!");
        EXPECT_EQ(token("setNewGw eth0", {{"gateway", bad}}), "error");
        EXPECT_EQ(token("setNewDNS", {{"dns", bad}}), "error");
    }
    // A section without its network line: the address is not written alone.
    std::string noNetwork = "iface eth0 inet static\n\taddress 10.0.0.5\n\tbroadcast 10.0.0.255\n";
    // Here the submitted address is valid, so the refusal can come only from the file: eth0 lacks
    // its network line, and eth1 has no section at all.
    writeFile(interfaces, noNetwork);
    EXPECT_EQ(token("setNewIP eth0", {{"ipeth", "10.0.0.7"}}), "SET FAILED!");
    EXPECT_EQ(token("setNewIP eth1", {{"ipeth", "10.0.0.7"}}), "SET FAILED!");
    EXPECT_EQ(readFile(interfaces), noNetwork);
    EXPECT_EQ(readFile(tools::platformPath("/etc/resolv.conf")), "nameserver 1.1.1.1\n");
    // Covers every call above: a refused save must not restart the network either.
    EXPECT_EQ(recorder.starts(), "");
}

TEST_F(PlatformPages, GatewayIsReadPerSectionAndInsertedAfterItsOwnBroadcastLine) {
    // eth0 has no gateway while the later eth1 section does. An empty answer shows that the search
    // stops at the end of its own section.
    EXPECT_EQ(token("show_gateway eth0"), "");
    EXPECT_EQ(token("show_gateway eth1"), "172.16.9.9");
    EXPECT_EQ(token("setNewGw eth0", {{"gateway", "10.0.0.1"}}), "Сохранение произошло успешно!");
    // With no gateway line to replace, a new one goes directly after the broadcast line and before
    // the blank line that closes the section.
    EXPECT_NE(readFile(interfaces).find("\tbroadcast 10.0.0.255\n\tgateway 10.0.0.1\n\n"), std::string::npos);
    EXPECT_EQ(token("show_gateway eth0"), "10.0.0.1");
    EXPECT_EQ(token("setNewGw eth1", {{"gateway", "172.16.0.254"}}), "Сохранение произошло успешно!");
    // eth1 already has a live gateway line, which is replaced in place. The commented line above
    // it contains the same word and must be neither changed nor taken for the setting.
    EXPECT_NE(readFile(interfaces).find("\t# gateway 172.16.0.1\n\tgateway 172.16.0.254\n"), std::string::npos);
    const std::string networking = tools::platformPath("/etc/init.d/networking");
    // One restart for each of the two saves; the show tokens start nothing.
    EXPECT_EQ(recorder.starts(), networking + " restart\n" + networking + " restart\n");
}

// The comment sign stands in the first column, before the tab, unlike the commented line in
// kInterfaces. Such a line does not count as a setting, so the write inserts a line after the
// broadcast and leaves the comment below it.
TEST_F(PlatformPages, CommentedGatewayOfEth1ReadsEmptyAndAWriteKeepsIt) {
    writeFile(interfaces,
              "iface eth1 inet static\n\taddress 1.2.3.4\n\tnetwork 1.2.3.0\n\tbroadcast 1.2.3.255\n#\tgateway 1.2.3.1\n");
    EXPECT_EQ(token("show_gateway eth1"), "");
    EXPECT_EQ(token("setNewGw eth1", {{"gateway", "1.2.3.2"}}), "Сохранение произошло успешно!");
    EXPECT_EQ(readFile(interfaces), "iface eth1 inet static\n\taddress 1.2.3.4\n\tnetwork 1.2.3.0\n"
                                    "\tbroadcast 1.2.3.255\n\tgateway 1.2.3.2\n#\tgateway 1.2.3.1\n");
}

TEST_F(PlatformPages, NameServerIsTheLastUncommentedLineAndIsWrittenAsOneLineWithoutLineFeed) {
    const std::string resolv = tools::platformPath("/etc/resolv.conf");
    writeFile(resolv, "nameserver 1.1.1.1\nnameserver 8.8.8.8\n#nameserver 9.9.9.9");
    EXPECT_EQ(token("show_DNS"), "8.8.8.8");
    EXPECT_EQ(token("setNewDNS", {{"dns", "77.88.8.8"}}), "Новый DNS сохранен успешно!");
    // The save replaces the whole file, so the older servers and the comment are gone. Unlike an
    // address change it restarts nothing.
    EXPECT_EQ(readFile(resolv), "nameserver 77.88.8.8");
    EXPECT_EQ(recorder.starts(), "");
}

TEST_F(PlatformPages, GprsChatScriptShowsAndKeepsQuotesAndAcceptsStarNumbers) {
    const std::string chat = tools::platformPath("/etc/ppp/vpn.chat");
    // The access point name is the last quoted field of the CGDCONT line, and the number is what
    // follows ATDT. The other lines must come through a save untouched.
    writeFile(chat, "ABORT BUSY\nOK 'AT+CGDCONT=1,\"IP\",\"internet\"'\nOK ATDT*99***1#\nCONNECT ''\n");
    writeFile(tools::platformPath("/etc/ppp/ip-up"),
              "route add -net vpn1net 10.8.0.0 ~vpn1net netmask vpn1mask 255.255.0.0 ~vpn1mask\n");
    // The quotes belong to the value: they are shown to the user and come back with the form, so
    // the writer must not add a second pair.
    EXPECT_EQ(token("show_initGPRS"), "\"internet\"");
    EXPECT_EQ(token("show_numtelGPRS"), "*99***1#");
    EXPECT_EQ(token("show_gprs1Net"), "10.8.0.0");
    EXPECT_EQ(token("show_gprs1Mask"), "255.255.0.0");
    EXPECT_EQ(token("setGPRSSettings", {{"numberTel", "*99#"},
                                        {"lineInit", "\"apn.corp\""},
                                        {"gprs1Net", "10.9.0.0"},
                                        {"gprs1Mask", "255.255.255.0"}}),
              "Настройки GPRS сохраненны успешно!");
    EXPECT_EQ(readFile(chat), "ABORT BUSY\nOK 'AT+CGDCONT=1,\"IP\",\"apn.corp\"'\nOK ATDT*99#\nCONNECT ''\n");
    // The values are found between a label and its ~ twin. The labels stay in the file, as the
    // next read or save needs them to find the values again.
    EXPECT_EQ(readFile(tools::platformPath("/etc/ppp/ip-up")),
              "route add -net vpn1net 10.9.0.0 ~vpn1net netmask vpn1mask 255.255.255.0 ~vpn1mask\n");
}

TEST_F(PlatformPages, GprsWritersRefuseBadValuesAndMissingLabelsWithoutWriting) {
    const std::string chat = tools::platformPath("/etc/ppp/vpn2.chat");
    const std::string ipUp = tools::platformPath("/etc/ppp/ip-up");
    const std::string chatText = "OK 'AT+CGDCONT=1,\"IP\",\"a\"'\nOK ATDT*99#\n";
    const std::string ipUpText = "vpn2net 10.0.0.0 ~vpn2net\n";  // no mask labels
    writeFile(chat, chatText);
    writeFile(ipUp, ipUpText);
    const std::string badNumber = "error: Неверное значение поля numberTel2: ожидается номер из цифр и знаков *, #, +.";
    // The number field takes digits and *, #, + only, so the semicolon and the letters make the
    // whole save fail before the chat file is touched.
    EXPECT_EQ(token("setGPRSSettings2", {{"numberTel2", "*99#;reboot"}, {"lineInit2", "\"b\""}}), badNumber);
    // A decoded line feed in a value stays inside its log line.
    EXPECT_EQ(token("setGPRSSettings2", {{"numberTel2", "1\n01_01_2000 00:00:00 : [info]: forged"}}), badNumber);
    EXPECT_EQ(log().find("\n01_01_2000"), std::string::npos) << log();
    EXPECT_EQ(readFile(chat), chatText);
    // All four values are valid and the chat file could be written, but ip-up has no mask labels.
    // Both files have to be checked before the first is written, or the number and the network
    // settings would no longer belong together.
    EXPECT_EQ(token("setGPRSSettings2", {{"numberTel2", "*99#"},
                                         {"lineInit2", "\"b\""},
                                         {"gprs2Net", "10.1.0.0"},
                                         {"gprs2Mask", "255.255.0.0"}}),
              "error: В файле " + ipUp + " нет меток vpn2net и vpn2mask.");
    EXPECT_EQ(readFile(ipUp), ipUpText);
    EXPECT_EQ(readFile(chat), chatText) << "a refused save changes neither file";
    // The log entry gives the reason and then the submitted values, so a refused save can be
    // traced without the form.
    EXPECT_NE(log().find("Save GPRS2 settings attempt fault. В файле " + ipUp +
                         " нет меток vpn2net и vpn2mask. Telephone number: *99#. Init string: \"b\". Net: 10.1.0.0. "
                         "Mask: 255.255.0.0"),
              std::string::npos);
    // With both label pairs present the file no longer stands in the way, and the three-octet
    // 10.1.0 is the one remaining reason to refuse.
    writeFile(ipUp, "vpn2net 10.0.0.0 ~vpn2net vpn2mask 255.0.0.0 ~vpn2mask\n");
    EXPECT_EQ(token("setGPRSSettings2", {{"numberTel2", "*99#"},
                                         {"lineInit2", "\"b\""},
                                         {"gprs2Net", "10.1.0"},
                                         {"gprs2Mask", "255.255.0.0"}}),
              "error: Неверное значение поля gprs2Net: ожидается IP-адрес вида 192.168.0.1.");
    EXPECT_EQ(readFile(chat), chatText);
}

TEST_F(PlatformPages, PeerFileGetsPortAndSpeedInOneWriteOrNotAtAll) {
    const std::string peer = tools::platformPath("/etc/ppp/peers/vpn");
    // The speed has no keyword of its own: it is the line directly after the port device.
    writeFile(peer, "connect chat\n/dev/ttyS1\n115200\nnoauth\n");
    EXPECT_EQ(token("show_portGPRS"), "/dev/ttyS1");
    EXPECT_EQ(token("show_speedGPRS"), "115200");
    EXPECT_EQ(token("setGPRSPortSpeed", {{"GPRSport", "/dev/ttyM2"}, {"GPRSSpeed", "57600"}}),
              "Настройки GPRS сохраненны успешно!");
    EXPECT_EQ(readFile(peer), "connect chat\n/dev/ttyM2\n57600\nnoauth\n");

    // The port is the last line, so there is no line to hold the speed. Writing the port alone
    // would be half a save, hence the error and the unchanged file.
    const std::string lastLine = "noauth\n/dev/ttyS1";
    writeFile(peer, lastLine);
    EXPECT_EQ(token("setGPRSPortSpeed", {{"GPRSport", "/dev/ttyM2"}, {"GPRSSpeed", "57600"}}), "error");
    EXPECT_EQ(readFile(peer), lastLine);
    EXPECT_EQ(token("setGPRSPortSpeed", {{"GPRSport", "/dev/../x"}, {"GPRSSpeed", "57600"}}), "error");
}

// 23:59 in Moscow is 20:59 UTC: date is given the moment's UTC fields.
TEST_F(PlatformPages, ClockIsSetWithTwelveDigitsOfTheMomentInUtcThenTheHardwareClock) {
    std::string reply = token("setNewDateTime", {{"datemoxa", "31.12.2013 23:59"}});
    // The digits are month, day, hour, minute and year: 12 31 20 59 2013. hwclock -wu copies the
    // system time to the hardware clock as UTC, so it has to run after date or it would store the
    // old time.
    EXPECT_EQ(recorder.starts(), "date -u 123120592013\nhwclock -wu\n");
    EXPECT_EQ(reply, "Дата и время установлены!");
    EXPECT_NE(log().find("Date change command excecuted. From: "), std::string::npos);
}

// In Eastern European time 03:30 on 27.10.2024 is shown twice, at 00:30 and
// 01:30 UTC: a time typed in that hour is the showing nearest the box's
// clock, by which the person typing it is setting it. 03:30 on 31.03.2024
// is never shown: it is refused and nothing runs.
TEST_F(PlatformPages, ATimeTypedInTheRepeatedHourIsTheShowingNearestTheBoxsClock) {
    // Takes the place of the fixture's Moscow zone for this test, since the repeated and the
    // skipped hour exist only in a zone with summer time.
    testing_support::PinnedTimeZone eastern(testing_support::kEasternEurope);
    // The closest call is the box at 01:05 UTC: the showing at 00:30 is 35 minutes away and the
    // one at 01:30 only 25, so 01:30 wins. A box a year behind gets the earlier showing by the
    // same rule, a box a week ahead the later. In ran, an empty string means that the time is
    // refused.
    const struct {
        const char* what;
        long boxClock;
        const char* typed;
        const char* ran;
    } rows[] = {
        {"the box shows the first 03:10", utcTime(2024, 10, 27, 0, 10), "27.10.2024 03:30",
         "date -u 102700302024\nhwclock -wu\n"},
        {"the box shows the second 03:50", utcTime(2024, 10, 27, 1, 50), "27.10.2024 03:30",
         "date -u 102701302024\nhwclock -wu\n"},
        {"the box shows the second 03:05", utcTime(2024, 10, 27, 1, 5), "27.10.2024 03:30",
         "date -u 102701302024\nhwclock -wu\n"},
        {"the box a year behind", utcTime(2023, 10, 27, 1), "27.10.2024 03:30", "date -u 102700302024\nhwclock -wu\n"},
        {"the box a week ahead", utcTime(2024, 11, 3, 1), "27.10.2024 03:30", "date -u 102701302024\nhwclock -wu\n"},
        {"the hour before the change", utcTime(2024, 10, 27, 1, 50), "27.10.2024 02:59",
         "date -u 102623592024\nhwclock -wu\n"},
        {"the hour after it", utcTime(2024, 10, 27, 0, 10), "27.10.2024 04:00", "date -u 102702002024\nhwclock -wu\n"},
        {"in the spring gap", utcTime(2024, 3, 31, 1), "31.03.2024 03:30", ""},
        {"the end of the gap", utcTime(2024, 3, 31, 1), "31.03.2024 04:00", "date -u 033101002024\nhwclock -wu\n"},
        {"just before the gap", utcTime(2024, 3, 31, 1), "31.03.2024 02:59", "date -u 033100592024\nhwclock -wu\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The recorder adds up starts, so without this a row would also see the commands of the
        // rows before it.
        recorder.forget();
        testing_support::FakeClock clock(row.boxClock);
        EXPECT_EQ(token("setNewDateTime", {{"datemoxa", row.typed}}),
                  *row.ran ? "Дата и время установлены!" : "Не правильно введена дата и время!");
        EXPECT_EQ(recorder.starts(), row.ran);
    }
}

TEST_F(PlatformPages, MalformedDatesRunNoCommand) {
    // Day and month out of range, single digits, a trailing character, a letter among the digits,
    // hour 24 and an empty field. The format is fixed at two digits for day and month.
    for (const char* bad : {"32.01.2013 10:00", "01.13.2013 10:00", "1.1.2013 10:00", "01.01.2013 10:00x",
                            "0a.01.2013 10:00", "01.01.2013 24:00", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(token("setNewDateTime", {{"datemoxa", bad}}), "Не правильно введена дата и время!");
    }
    EXPECT_EQ(recorder.starts(), "");
}

TEST_F(PlatformPages, RebootRunsRebootByName) {
    EXPECT_EQ(token("rebootmoxa"), "REBOOT!");
    EXPECT_EQ(recorder.starts(), "reboot\n");
    EXPECT_NE(log().find("Reboot command excecuted."), std::string::npos);
}

// The submitted values are valid ones, so the missing right is the one thing that can stop them.
// The GPRS save is refused even without parameters, which places the rights check before the check
// of the values.
TEST_F(PlatformPages, WithoutWriterRightsNothingRunsAndNothingIsWritten) {
    login.valueAccess = 2;
    EXPECT_EQ(token("setNewIP eth0", {{"ipeth", "192.168.3.7"}}), "Нет прав!");
    EXPECT_EQ(token("setNewGw eth0", {{"gateway", "10.0.0.1"}}), "Нет прав!!!");
    EXPECT_EQ(token("setNewDNS", {{"dns", "8.8.8.8"}}), "Нет прав!");
    EXPECT_EQ(token("setGPRSSettings"), "Нет прав!");
    EXPECT_EQ(token("setNewDateTime", {{"datemoxa", "31.12.2013 23:59"}}), "Нет прав!");
    EXPECT_EQ(token("rebootmoxa"), "Нет прав!");
    EXPECT_EQ(token("restartKestrova"), "Нет прав!");
    EXPECT_EQ(readFile(interfaces), kInterfaces);
    EXPECT_EQ(recorder.starts(), "");
    const std::string refusal = "Reboot attempt fault. Not enought rights";
    const size_t at = log().find(refusal);
    // Has to stop the test here: npos plus the length would wrap round to a small index, and the
    // next check would look at an unrelated character.
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log().substr(at + refusal.size(), 1), ".");
}

}  // namespace

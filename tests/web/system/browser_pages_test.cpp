// The network, GPRS, configuration, clock, status, discrete-input and
// version pages of the shipped document root, loaded and saved in Debian's
// headless chromium through playwright-core.
#include <gtest/gtest.h>

#include <filesystem>

#include "argv_recorder.h"
#include "browser_script.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "platform.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "web_rig.h"

using testing_support::readFile;
using testing_support::writeFile;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

// Runs a real Webpanel on files seeded with known values, has the browser script fill in and save
// four forms and merely open three pages, then checks two sides: what the browser reported, and
// what the saves left in the files and in the list of started programs.
TEST(BrowserPages, EachSystemPageLoadsAndSaves) {
    testing_support::PinnedTimeZone zone("MSK-3");
    WebRoot web;
    fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    testing_support::ArgvRecorder recorder;
    // The network and clock saves start these programs; the recorder takes their place and notes
    // each start with its arguments, which the check of starts() compares at the end. It is set up
    // before the server starts, because a process gets its PATH when it is launched.
    recorder.installAt(tools::platformPath("/etc/init.d/networking"));
    for (const char* program : {"date", "hwclock"}) recorder.installFirstInPath(program);

    const std::string interfaces = web.root.file("interfaces");
    writeFile(interfaces, "iface eth0 inet static\n\taddress 10.0.0.5\n\tnetmask 255.255.255.0\n"
                          "\tnetwork 10.0.0.0\n\tbroadcast 10.0.0.255\n");
    web.root.makeDir("/etc/ppp/peers");
    const std::string chat = tools::platformPath("/etc/ppp/vpn.chat");
    // The chat script holds both values the GPRS form changes: the quoted access point name in the
    // AT+CGDCONT line and the number after ATDT.
    writeFile(chat, "OK 'AT+CGDCONT=1,\"IP\",\"internet\"'\nOK ATDT*99***1#\n");
    writeFile(tools::platformPath("/etc/ppp/ip-up"), "vpn1net 10.8.0.0 ~vpn1net vpn1mask 255.255.0.0 ~vpn1mask\n");
    const std::string pollConf = web.root.file("Pollmaster.conf");
    writeFile(pollConf, "loglevel:\tnormal\npathtologdir:\t/var/sd/log/\nport1_mode:\t1\n");
    web.root.makeDir("/var/sd/din");
    // The length 4 is needed: built from the literal alone, the string would end at the first zero
    // byte and hold only \x05. The four bytes are the count 5, low byte first, which the inputs
    // page must show as count1.
    writeFile(tools::platformPath("/var/sd/din/din1"), std::string("\x05\x00\x00\x00", 4));
    const std::string db = web.root.file("kestrova.db");
    testing_support::makeSchemaDb(db);
    testing_support::sqliteQuery(db, "INSERT INTO t_Ports (idPorts, active, PortMode) VALUES (4, 1, 0);");
    // The login line carries a suffix after the password: the browser signs in with pw, not with
    // pw@0. The paths point the server at the seeded files, so they are written before it starts.
    web.writeConfig("admin:\tpw@0\npathtointerfaces:\t" + interfaces + "\npathtopollconf:\t" + pollConf +
                    "\npathtodb:\t" + db + "\npathtos3:\t" + testing_support::sqliteLibraryPath() + "\n");
    RunningWebpanel server(web);

    // A raw string, so the backslashes reach the JSON parser: lineInit is typed as "apn" with its
    // quotes, as the chat script needs them. An entry without fields is only loaded, not saved.
    const std::string steps = R"([
        {"page": "network.html", "fields": {"ipeth": "192.168.3.7"}},
        {"page": "gprs.html", "fields": {"numberTel": "*99#", "lineInit": "\"apn\"", "gprs1Net": "10.9.0.0",
                                         "gprs1Mask": "255.255.0.0"}},
        {"page": "conf_Pollmaster.html", "fields": {"pathtologdir": "/var/sd/log2/"}},
        {"page": "system.html", "fields": {"datemoxa": "31.12.2013 23:59"}},
        {"page": "show_digPorts.html"},
        {"page": "status.html"},
        {"page": "versions.html"}])";
    testing_support::RunResult run = web_testing::runBrowserScript(
        "save_pages.js", {"http://127.0.0.1:" + std::to_string(server.port()) + "/", "admin", "pw", steps});
    // Stops here when the script fails, since the checks below would only repeat that failure
    // against incomplete output.
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& seen = run.output;
    for (const char* landed : {
             R"({"page":"network.html","title":"УСПД: сеть","landed":"/set_network.html","result":"SET OK!"})",
             R"("landed":"/set_gprs.html","result":"Настройки GPRS сохраненны успешно!")",
             R"("landed":"/save_Pollmaster.html","result":"SAVE OK!")",
             R"("landed":"/set_date.html","result":"Дата и время установлены!")",
             "Версия: 1.0.24 - CORVAN", "Опросчик Порт 4"})
        EXPECT_NE(seen.find(landed), std::string::npos) << landed << "\n" << seen;

    EXPECT_NE(readFile(interfaces).find("\taddress 192.168.3.7\n"), std::string::npos);
    // Whole-file comparisons here and for Pollmaster.conf show that a save replaces its own values
    // and leaves the neighbouring text as it was: *99***1# becomes *99#, internet becomes apn,
    // while loglevel and port1_mode stay.
    EXPECT_EQ(readFile(chat), "OK 'AT+CGDCONT=1,\"IP\",\"apn\"'\nOK ATDT*99#\n");
    EXPECT_EQ(readFile(pollConf), "loglevel:\tnormal\npathtologdir:\t/var/sd/log2/\nport1_mode:\t1\n");
    // Equality fixes the order and rules out further starts. The form's 31.12.2013 23:59 is three
    // hours ahead of UTC, so date gets 20:59 of the same day, written month, day, hour, minute,
    // year: 12 31 20 59 2013.
    EXPECT_EQ(recorder.starts(), tools::platformPath("/etc/init.d/networking") +
                                     " restart\ndate -u 123120592013\nhwclock -wu\n");
    // The page's HTML sits inside a JSON string in the output, so its quotes are preceded by
    // backslashes there and the search text must have them too.
    EXPECT_NE(seen.find("<span id=\\\"count1\\\">5</span>"), std::string::npos) << seen;
}

// What a user meets on the system pages: every page reachable from the start
// page, controls that do what they say, and none a reader could only be
// refused by.
TEST(BrowserPages, ControlsWorkForWritersAndReadersSeeNoneTheyAreRefused) {
    WebRoot web;
    fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    testing_support::ArgvRecorder recorder;
    recorder.installAt(tools::platformPath("/etc/init.d/kestrova"));
    recorder.installFirstInPath("reboot");
    const std::string pollConf = web.root.file("Pollmaster.conf");
    // Input 3 starts in mode 0; the script's save on the configuration page turns it to 2, which
    // the reader's expected log link and the file check near the end both depend on.
    writeFile(pollConf, "loglevel:\tnormal\nport1_mode:\t1\nport2_mode:\t0\nport3_mode:\t0\nport4_mode:\t0\n");
    web.root.makeDir("/var/sd/din");
    const std::string counter = tools::platformPath("/var/sd/din/din1");
    writeFile(counter, std::string("\x05\x00\x00\x00", 4));
    const std::string db = web.root.file("kestrova.db");
    testing_support::makeFixtureDb(db);
    // Two logins share one password and differ in the suffix: admin is the writer, guest the
    // reader who must be offered no submits.
    web.writeConfig("admin:\tpw@0\nguest:\tpw@2\npathtopollconf:\t" + pollConf + "\npathtodb:\t" + db +
                    "\npathtos3:\t" + testing_support::sqliteLibraryPath() + "\n");
    RunningWebpanel server(web);

    testing_support::RunResult run = web_testing::runBrowserScript(
        "page_controls.js", {"http://127.0.0.1:" + std::to_string(server.port()) + "/", "admin", "guest", "pw"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& seen = run.output;
    const size_t links = seen.find("\"startLinks\"");
    // Must stop the test on a miss: substr throws when its start is npos.
    ASSERT_NE(links, std::string::npos) << seen;
    // Cuts out just the start page's links, because the same page names appear again later in the
    // output and would hide a missing link. Without "confButtons" the length is huge and substr
    // runs to the end of the text; the first expected entry below then fails.
    const std::string startLinks = seen.substr(links, seen.find("\"confButtons\"") - links);
    for (const char* page : {"network.html", "gprs.html", "conf_Pollmaster.html", "conf_Relaymaster.html",
                             "system.html", "status.html", "show_digPorts.html", "versions.html"})
        EXPECT_NE(startLinks.find(std::string("\"") + page + "\""), std::string::npos) << page << "\n" << seen;
    // The counter entries follow one count through the script: it is still 5 after the declined
    // question and 0 after the confirmed one. The restart entry has no closing quote, so only the
    // beginning of that reply is fixed.
    for (const char* expected : {
             R"("confButtons":["Сохранить"])",
             R"("fromMeters":{"landed":"/del_DataSchet_form.html")",
             R"("fromData":{"landed":"/del_DataSchet_form.html")",
             // One click must not erase a count nor reboot the box: each asks first.
             R"("resetDeclined":{"question":"Сбросить счетчик импульсов входа 1?","stayed":"/show_digPorts.html"})",
             R"("countAfterDecline":"5")",
             R"("counterInputs":[])",
             R"("reset":{"landed":"/reset_digPort.html")",
             R"("countAfterReset":"0")",
             R"("rebootDeclined":{"question":"Перезагрузить УСПД? Опрос счетчиков прервется до его запуска.","stayed":"/system.html"})",
             R"("reboot":{"landed":"/reboot.html","result":"REBOOT!"})",
             R"("modes":{"landed":"/save_Pollmaster.html","result":"SAVE OK!"})",
             R"("restart":{"landed":"/restart.html","result":"Программы перезапускаются.)",
             R"("system.html":{"submits":[],"links":[]})",
             R"("network.html":{"submits":[],"links":[]})",
             R"("gprs.html":{"submits":[],"links":[]})",
             // Input 3, now an alarm input, keeps the link to its log; no reset links.
             R"("show_digPorts.html":{"submits":[],"links":["show_digPorts.html?idPLog=3"]})",
             R"("conf_Pollmaster.html":{"submits":[],"links":[]})",
             R"("show_Schet.html":{"submits":[],"links":[]})",
             R"("show_data.html":{"submits":[],"links":[]})",
             R"("missing":[])"})
        EXPECT_NE(seen.find(expected), std::string::npos) << expected << "\n" << seen;
    // Browsers ask every server for its icon: it is the logo, not a 404.
    const web_testing::Reply icon = web_testing::getPage(server.port(), "", "favicon.ico");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(icon.head.rfind("HTTP/1.0 200 OK", 0), 0u) << icon.head;
    EXPECT_NE(icon.head.find("image/x-icon"), std::string::npos) << icon.head;
    // Searching rather than comparing allows the icon format's own bytes around the logo, but the
    // PNG must be inside unchanged.
    EXPECT_NE(icon.body.find(readFile(KESTROVA_SOURCE_DIR "/www/pic/logo.png")), std::string::npos);
    // The reset writes a zero count of full width: four zero bytes, not an empty or removed file.
    EXPECT_EQ(readFile(counter), std::string(4, '\0'));
    EXPECT_NE(readFile(pollConf).find("port3_mode:\t2\n"), std::string::npos) << readFile(pollConf);
    EXPECT_NE(recorder.starts().find("restart"), std::string::npos) << recorder.starts();
    // The script clicks reboot twice, declining once and confirming once, so a second start would
    // mean the declined question was ignored.
    EXPECT_EQ(testing_support::countOf(recorder.starts(), "reboot\n"), 1u) << "only the confirmed click reboots";
}

}  // namespace

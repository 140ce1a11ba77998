// The GPRS page saves a link's chat script and its network in ip-up together:
// asked of a running Webpanel over loopback, a save whose second file cannot
// be written leaves both files as they were and names what failed, a
// refused value is named, and saves killed midway leave nothing once a later
// one is whole.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "child_process.h"
#include "file_step_signal.h"
#include "immutable_file.h"
#include "temp_root.h"
#include "templates/textfile.h"
#include "writer_rig.h"

namespace {

using testing_support::readFile;
using testing_support::setImmutable;
using testing_support::writeFile;

const std::string kChat = "ABORT BUSY\nOK 'AT+CGDCONT=1,\"IP\",\"internet\"'\nOK ATDT*99***1#\nCONNECT ''\n";
const std::string kLink = "route add -net vpn1net 10.8.0.0 ~vpn1net netmask vpn1mask 255.255.0.0 ~vpn1mask\n";
// Larger than the file size the launcher allows the web server.
const std::string kIpUp = kLink + "# " + std::string(6000, '-') + "\n";

struct GprsSave : web_testing::LoopbackWriters {
    const std::string ppp = web.root.path() + "/etc/ppp";
    const std::string chat = ppp + "/vpn.chat";
    const std::string ipUp = ppp + "/ip-up";

    GprsSave() {
        std::filesystem::create_directories(ppp);
        writeFile(chat, kChat);
        writeFile(ipUp, kIpUp);
    }

    std::set<std::string> namesInPpp() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(ppp)) names.insert(entry.path().filename());
        return names;
    }

    // Webpanel whose writes past 4 KiB fail (EFBIG, SIGXFSZ ignored), as on a
    // full disk: the chat script fits, ip-up does not.
    std::string cappedWebpanel() const {
        const std::string launcher = web.root.path() + "/capped-webpanel";
        writeFile(launcher, "#!/bin/bash\ntrap '' XFSZ\nulimit -f 4\nexec '" + web_testing::kWebpanel + "' \"$@\"\n");
        chmod(launcher.c_str(), 0755);
        return launcher;
    }
};

// A save of the network 10.9.third.0.
std::string saveOfNet(int third) {
    return "numberTel=*99%23&lineInit=%22apn.corp%22&gprs1Net=10.9." + std::to_string(third) +
           ".0&gprs1Mask=255.255.255.0&ok=1";
}
// What it makes of kLink.
std::string savedLinkOfNet(int third) {
    return "route add -net vpn1net 10.9." + std::to_string(third) +
           ".0 ~vpn1net netmask vpn1mask 255.255.255.0 ~vpn1mask\n";
}
const std::string kSave = saveOfNet(0);
// What kSave makes of kChat and kLink.
const char kSavedChat[] = "ABORT BUSY\nOK 'AT+CGDCONT=1,\"IP\",\"apn.corp\"'\nOK ATDT*99#\nCONNECT ''\n";
const std::string kSavedLink = savedLinkOfNet(0);

TEST_F(GprsSave, ASecondFileThatCannotBeWrittenLeavesBothAsTheyWereAndSaysWhich) {
    start("admin", cappedWebpanel());
    EXPECT_EQ(save("set_gprs.html", kSave),
              "error: Файлы " + chat + " и " + ipUp + " не записаны.");
    EXPECT_EQ(readFile(chat), kChat) << "the chat script dials only with its network set";
    EXPECT_EQ(readFile(ipUp), kIpUp);
    for (const auto& entry : std::filesystem::directory_iterator(web.root.path() + "/etc/ppp"))
        EXPECT_TRUE(entry.path().filename() == "vpn.chat" || entry.path().filename() == "ip-up") << entry.path();

    writeFile(ipUp, kLink);
    EXPECT_EQ(save("set_gprs.html", kSave), "Настройки GPRS сохраненны успешно!");
    EXPECT_EQ(readFile(chat), kSavedChat);
    EXPECT_EQ(readFile(ipUp), kSavedLink);
}

// Both files were written, but ip-up could not be renamed into place: the
// old save left the new chat script beside the old network and said neither
// was written; a later one kept a hard link to each old file, which an
// immutable ip-up refuses, so it gave up before any rename and never put a
// file back. The chat script is renamed into place and put back here.
TEST_F(GprsSave, ASecondFileThatCannotBeReplacedPutsTheFirstBack) {
    writeFile(ipUp, kLink);
    if (!setImmutable(ipUp, true)) GTEST_SKIP() << "no immutable files here (needs root on ext4 or alike)";
    start();
    const std::string answer = save("set_gprs.html", kSave);
    setImmutable(ipUp, false);
    EXPECT_EQ(answer, "error: Файлы " + chat + " и " + ipUp + " не записаны.");
    EXPECT_EQ(readFile(chat), kChat) << "the chat script dials only with its network set";
    EXPECT_EQ(readFile(ipUp), kLink);
    for (const auto& entry : std::filesystem::directory_iterator(web.root.path() + "/etc/ppp"))
        EXPECT_TRUE(entry.path().filename() == "vpn.chat" || entry.path().filename() == "ip-up") << entry.path();
}

// Webpanel killed during a save, ten times, each time at the next step of
// its work on the files (from the first temporary file written to the last
// kept copy removed), the files read between the kills: neither file is ever
// damaged, only the copies of the save killed between its two renames stay
// (the chat script new, ip-up old), and once a later save is whole nothing
// of the killed saves is left. Kept copies used to pile up for good. Each
// save sets a network of its own: the files never hold the texts of the one
// killed half-way again, whatever inode numbers the file system hands out.
TEST_F(GprsSave, TenSavesKilledMidwayLeaveNoKeptCopyOnceALaterSaveIsWhole) {
    writeFile(ipUp, kLink);
    writeFile(ppp + "/.vpn.chat.x7Gq2P", "rsync's push under way");
    start();
    bool halfSeen = false;
    std::string ipUpBefore = kLink;
    for (int step = 1; step <= 10; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        readTextFile(chat);
        restart("admin", web_testing::kWebpanel, testing_support::signalAtFileStep(ppp, step, SIGKILL));
        EXPECT_EQ(save("set_gprs.html", saveOfNet(step)), "no answer in: ");
        EXPECT_TRUE(testing_support::processGone(server->pid()));
        const std::string chatText = readFile(chat), ipUpText = readFile(ipUp);
        EXPECT_TRUE(chatText == kChat || chatText == kSavedChat) << chatText;
        EXPECT_TRUE(ipUpText == ipUpBefore || ipUpText == savedLinkOfNet(step)) << ipUpText;
        halfSeen = halfSeen || (chatText == kSavedChat && ipUpText == kLink);
        ipUpBefore = ipUpText;
    }
    EXPECT_TRUE(halfSeen);
    restart("admin");
    EXPECT_NE(get("gprs.html").body.find("value=\"*99#\""), std::string::npos);
    EXPECT_EQ(namesInPpp().size(), 6u) << "the record and the two copies of the save killed half-way";
    EXPECT_EQ(save("set_gprs.html", kSave), "Настройки GPRS сохраненны успешно!");
    EXPECT_EQ(readFile(chat), kSavedChat);
    EXPECT_EQ(readFile(ipUp), kSavedLink);
    EXPECT_EQ(namesInPpp(), (std::set<std::string>{"vpn.chat", "ip-up", ".vpn.chat.x7Gq2P"}));
    EXPECT_EQ(readFile(ppp + "/.vpn.chat.x7Gq2P"), "rsync's push under way");
}

TEST_F(GprsSave, ARefusedValueIsNamedAndNeitherFileChanges) {
    writeFile(ipUp, kLink);
    start();
    const std::pair<std::string, std::string> refused[] = {
        {"numberTel=*99%23%3Breboot&lineInit=a&gprs1Net=10.9.0.0&gprs1Mask=255.0.0.0",
         "Неверное значение поля numberTel: ожидается номер из цифр и знаков *, #, +."},
        {"numberTel=*99%23&lineInit=a'b&gprs1Net=10.9.0.0&gprs1Mask=255.0.0.0",
         "Неверное значение поля lineInit: ожидаются буквы, цифры и знаки &quot; , . - _."},
        {"numberTel=*99%23&lineInit=a&gprs1Net=10.9.0&gprs1Mask=255.0.0.0",
         "Неверное значение поля gprs1Net: ожидается IP-адрес вида 192.168.0.1."},
        {"numberTel=*99%23&lineInit=a&gprs1Net=10.9.0.0&gprs1Mask=255.0.0.256",
         "Неверное значение поля gprs1Mask: ожидается IP-адрес вида 192.168.0.1."},
    };
    for (const auto& [query, fault] : refused) {
        EXPECT_EQ(save("set_gprs.html", query + "&ok=1"), "error: " + fault) << query;
        EXPECT_EQ(readFile(chat), kChat);
        EXPECT_EQ(readFile(ipUp), kLink);
    }
}

}  // namespace

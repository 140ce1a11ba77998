// The GPRS page saves a link's chat script and its network in ip-up together:
// asked of a running Webpanel over loopback, a save whose second file cannot
// be written leaves both files as they were and names what failed, and a
// refused value is named.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "immutable_file.h"
#include "temp_root.h"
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
    const std::string chat = web.root.path() + "/etc/ppp/vpn.chat";
    const std::string ipUp = web.root.path() + "/etc/ppp/ip-up";

    GprsSave() {
        std::filesystem::create_directories(web.root.path() + "/etc/ppp");
        writeFile(chat, kChat);
        writeFile(ipUp, kIpUp);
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

const char kSave[] = "numberTel=*99%23&lineInit=%22apn.corp%22&gprs1Net=10.9.0.0&gprs1Mask=255.255.255.0&ok=1";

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
    EXPECT_EQ(readFile(chat), "ABORT BUSY\nOK 'AT+CGDCONT=1,\"IP\",\"apn.corp\"'\nOK ATDT*99#\nCONNECT ''\n");
    EXPECT_EQ(readFile(ipUp),
              "route add -net vpn1net 10.9.0.0 ~vpn1net netmask vpn1mask 255.255.255.0 ~vpn1mask\n");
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

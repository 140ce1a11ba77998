/*
 * Checks how tools::pluginSetting reads Plugins.conf below a temporary root: when the caller's
 * default is returned, that an edit shows at the next call, and that a secret value reaches
 * neither the output streams nor another file.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pluginsettings.h"
#include "temp_root.h"

using testing_support::readFile;
using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

namespace fs = std::filesystem;

const std::string kSecret = "Zq7-meter-password-41";

// Every file below the root but the settings file itself must be free of the secret.
void expectSecretOnlyInSettings(const TempRoot& root) {
    // Skips by file name alone, so a Plugins.conf in any directory below the root is exempt.
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "Plugins.conf") continue;
        EXPECT_EQ(readFile(entry.path()).find(kSecret), std::string::npos) << entry.path();
    }
}

TEST(PluginSetting, TheCallersDefaultStandsInForAMissingFileKeyOrValue) {
    TempRoot root;
    EXPECT_EQ(tools::pluginSetting("sl7000_password", "00000000"), "00000000");

    root.makeDir("/etc/Kestrova");
    // The comment line also holds "other_key:" with the value x; getting 5 below proves that such
    // lines are not parsed as settings.
    writeFile(root.file("etc/Kestrova/Plugins.conf"),
              "# comment only: other_key:\tx\nother_key:\t5\nempty_key:\t\n");
    EXPECT_EQ(tools::pluginSetting("sl7000_password", "00000000"), "00000000");
    EXPECT_EQ(tools::pluginSetting("empty_key", "7"), "7");
    EXPECT_EQ(tools::pluginSetting("other_key", "1"), "5");
}

TEST(PluginSetting, ASetKeyIsReadAtEachCallAndItsValueIsNeverPrintedOrLogged) {
    TempRoot root;
    root.makeDir("/etc/Kestrova");
    root.makeDir("/var/sd/log");
    writeFile(root.file("etc/Kestrova/Plugins.conf"), "sl7000_password:\t" + kSecret + "\n");

    // Both streams are captured across the two lookups and released before the expectations, so
    // failure messages still reach the console.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string first = tools::pluginSetting("sl7000_password", "00000000");
    // Rewritten between the calls: a cached first value would make the second lookup return the
    // secret again.
    writeFile(root.file("etc/Kestrova/Plugins.conf"), "sl7000_password:\tchanged\n");
    std::string second = tools::pluginSetting("sl7000_password", "00000000");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(first, kSecret);
    EXPECT_EQ(second, "changed");
    EXPECT_EQ(out.find(kSecret), std::string::npos);
    EXPECT_EQ(err.find(kSecret), std::string::npos);
    expectSecretOnlyInSettings(root);
}

}  // namespace

/*
 * Checks that tools::platformPath leaves absolute paths alone when KESTROVA_ROOT is unset or
 * empty, and otherwise puts the root in front.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform.h"
#include "temp_root.h"

using testing_support::TempRoot;

TEST(PlatformPath, FixedPathsStayTheDefaultsWithoutARoot) {
    unsetenv("KESTROVA_ROOT");
    EXPECT_EQ(tools::platformPath("/etc/Kestrova/Pollmaster.conf"), "/etc/Kestrova/Pollmaster.conf");
    setenv("KESTROVA_ROOT", "", 1);
    EXPECT_EQ(tools::platformPath("/dev/ttyM0"), "/dev/ttyM0");
    unsetenv("KESTROVA_ROOT");
}

TEST(PlatformPath, FixedPathsAreResolvedBelowTheRoot) {
    TempRoot root;
    EXPECT_EQ(tools::platformPath("/var/sd/din/din1"), root.path() + "/var/sd/din/din1");
    // Trailing slashes of the root are dropped, so the join has one slash.
    setenv("KESTROVA_ROOT", (root.path() + "//").c_str(), 1);
    EXPECT_EQ(tools::platformPath("/tmp/makets"), root.path() + "/tmp/makets");
}

// The worker's record of the days its meters refused: each table's day keeps
// its first refusal until another day or none is noted, and a later worker
// reads it back from the file; a damaged line or a file that cannot be
// written is said, never taken for "nothing owed".
#include <gtest/gtest.h>

#include <string>

#include "refuseddays.h"
#include "temp_root.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr long kHeldDay = 1710018000;  // a local midnight
constexpr long kFirstRefusal = kHeldDay + 36000;

TEST(RefusedDays, EachTablesDayKeepsItsFirstRefusalAcrossARestart) {
    TempDir dir;
    const std::string path = RefusedDays::pathFor(dir.file("kestrova.db"), "07");
    EXPECT_EQ(dir.file("Pollworker_id07.refuseddays"), path);
    const RefusedDays::Table profile{5, 12345678, 0};
    const RefusedDays::Table billing{5, 12345678, 1};
    std::string why;
    {
        RefusedDays days(path);
        ASSERT_TRUE(days.load(why)) << why;  // no file yet: nothing owed
        EXPECT_FALSE(days.of(profile));
        ASSERT_TRUE(days.note(profile, kHeldDay, kFirstRefusal, why)) << why;
        ASSERT_TRUE(days.note(profile, kHeldDay, kFirstRefusal + 3600, why)) << why;  // the same day refused again
        ASSERT_TRUE(days.note(billing, kHeldDay - 86400, kFirstRefusal + 60, why)) << why;
    }
    RefusedDays restarted(path);
    ASSERT_TRUE(restarted.load(why)) << why;
    ASSERT_TRUE(restarted.of(profile));
    EXPECT_EQ(kHeldDay, restarted.of(profile)->day);
    EXPECT_EQ(kFirstRefusal, restarted.of(profile)->since);
    EXPECT_EQ(kFirstRefusal + 60, restarted.of(billing)->since);
    // The same id with another serial is another meter: it owes nothing.
    EXPECT_FALSE(restarted.of(RefusedDays::Table{5, 87654321, 0}));

    // Another day held back starts afresh; a read that held none back clears the table.
    ASSERT_TRUE(restarted.note(profile, kHeldDay + 86400, kFirstRefusal + 90000, why)) << why;
    EXPECT_EQ(kFirstRefusal + 90000, restarted.of(profile)->since);
    ASSERT_TRUE(restarted.note(billing, 0, kFirstRefusal + 90000, why)) << why;
    RefusedDays again(path);
    ASSERT_TRUE(again.load(why)) << why;
    EXPECT_EQ(kHeldDay + 86400, again.of(profile)->day);
    EXPECT_FALSE(again.of(billing));
}

TEST(RefusedDays, ALineThatIsNoRecordIsSaidAndTheOthersKept) {
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    writeFile(path, "# idSchet serial table day first-refusal\n"
                    "5 12345678 0 1710018000 1710054000\n"
                    "5 12345678 1 17100\n"
                    "6 11111111 0 1710018000 1710054000 7\n"
                    "7 22222222 1 1710018000 1710054000\n");
    RefusedDays days(path);
    std::string why;
    EXPECT_FALSE(days.load(why));
    EXPECT_EQ("2 lines of " + path + " are no refused day and are left out", why);
    EXPECT_TRUE(days.of(RefusedDays::Table{5, 12345678, 0}));
    EXPECT_TRUE(days.of(RefusedDays::Table{7, 22222222, 1}));
    EXPECT_FALSE(days.of(RefusedDays::Table{5, 12345678, 1}));
}

TEST(RefusedDays, AFileThatCannotBeWrittenIsSaidAndTheDayStillKept) {
    TempDir dir;
    const std::string path = dir.file("gone/Pollworker_id07.refuseddays");
    RefusedDays days(path);
    std::string why;
    ASSERT_TRUE(days.load(why));
    EXPECT_FALSE(days.note(RefusedDays::Table{5, 12345678, 0}, kHeldDay, kFirstRefusal, why));
    EXPECT_EQ(0u, why.find("Can't write the refused days to " + path + ": ")) << why;
    ASSERT_TRUE(days.of(RefusedDays::Table{5, 12345678, 0}));
    EXPECT_EQ(kFirstRefusal, days.of(RefusedDays::Table{5, 12345678, 0})->since);
}

}  // namespace

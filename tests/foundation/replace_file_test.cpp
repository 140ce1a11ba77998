#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "file_size_limit.h"
#include "replacefile.h"
#include "temp_root.h"

using testing_support::FileSizeLimit;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using tools::replaceFile;

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
    return names;
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info;
}

TEST(ReplaceFile, AnExistingFileKeepsModeAndOwnerAndANewFileIsPrivate) {
    TempDir dir;
    mode_t previousMask = umask(022);
    writeFile(dir.file("old"), "old text");
    ASSERT_EQ(chmod(dir.file("old").c_str(), 0640), 0);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.file("old").c_str(), 4321, 4322), 0);
    }

    EXPECT_TRUE(replaceFile(dir.file("old"), std::string("new\0text", 8)));
    EXPECT_TRUE(replaceFile(dir.file("new"), "fresh"));
    umask(previousMask);

    EXPECT_EQ(readFile(dir.file("old")), std::string("new\0text", 8));
    EXPECT_EQ(statOf(dir.file("old")).st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(statOf(dir.file("old")).st_uid, 4321u);
        EXPECT_EQ(statOf(dir.file("old")).st_gid, 4322u);
    }
    EXPECT_EQ(readFile(dir.file("new")), "fresh");
    EXPECT_EQ(statOf(dir.file("new")).st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"old", "new"}));
}

TEST(ReplaceFile, AFileOnlyItsOwnerMayReadLosesEveryRightOfGroupAndOthers) {
    TempDir dir;
    for (mode_t before : {0644u, 0666u, 0640u, 0604u, 0600u, 0400u, 0755u}) {
        writeFile(dir.file("secret"), "old");
        ASSERT_EQ(chmod(dir.file("secret").c_str(), before), 0);
        EXPECT_TRUE(replaceFile(dir.file("secret"), "new", tools::FileAccess::OwnerOnly));
        EXPECT_EQ(statOf(dir.file("secret")).st_mode & 07777, before & 0700) << std::oct << before;
        EXPECT_EQ(readFile(dir.file("secret")), "new");
    }
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileByteIdenticalAndNoTemporaryFile) {
    TempDir dir;
    const std::string old("reading\r\n\0\xFF", 11);
    writeFile(dir.file("data"), old);
    ino_t oldInode = statOf(dir.file("data")).st_ino;
    {
        FileSizeLimit limit(old.size());
        EXPECT_FALSE(replaceFile(dir.file("data"), std::string(8192, 'x')));
    }
    EXPECT_EQ(readFile(dir.file("data")), old);
    EXPECT_EQ(statOf(dir.file("data")).st_ino, oldInode);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"data"});
}

TEST(ReplaceFiles, FilesThatBelongTogetherAreReplacedAllOrNoneWhenOneCannotBeWritten) {
    TempDir dir;
    writeFile(dir.file("small"), "old small");
    writeFile(dir.file("large"), "old large");
    {
        FileSizeLimit limit(1024);
        EXPECT_FALSE(tools::replaceFiles({{dir.file("small"), "new small"}, {dir.file("large"), std::string(4096, 'x')}}));
        EXPECT_FALSE(tools::replaceFiles({{dir.file("large"), std::string(4096, 'x')}, {dir.file("small"), "new small"}}));
    }
    EXPECT_EQ(readFile(dir.file("small")), "old small");
    EXPECT_EQ(readFile(dir.file("large")), "old large");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"small", "large"}));
    EXPECT_FALSE(tools::replaceFiles({{dir.file("small"), "new small"}, {dir.file("missing/a"), "x"}}));
    EXPECT_EQ(readFile(dir.file("small")), "old small");

    EXPECT_TRUE(tools::replaceFiles({{dir.file("small"), "new small"}, {dir.file("large"), "new large"}}));
    EXPECT_EQ(readFile(dir.file("small")), "new small");
    EXPECT_EQ(readFile(dir.file("large")), "new large");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"small", "large"}));
}

TEST(ReplaceFile, TargetsThatAreNoRegularFileOrLieInAMissingDirectoryFail) {
    TempDir dir;
    fs::create_directory(dir.file("sub"));
    EXPECT_FALSE(replaceFile(dir.file("sub"), "x"));
    EXPECT_FALSE(replaceFile(dir.file("missing/a"), "x"));
    EXPECT_FALSE(replaceFile(dir.file("sub/"), "x"));
    EXPECT_TRUE(fs::is_empty(dir.file("sub")));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"sub"});
}

}  // namespace

/*
 * Drives the configuration loader through real files in temporary directories, first reading, then
 * saving. The reading tests compare the map that a text yields with the expected one, rule by
 * rule. The saving tests load or set values, save, and check the bytes, mode, owner and directory
 * entries left on disk. A save that is refused or fails has to return -1 and leave what was there
 * before. Both halves meet in the round trip, where saved values must read back unchanged.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ConfigLoader.h"
#include "file_size_limit.h"
#include "temp_root.h"

using testing_support::FileSizeLimit;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using tools::ConfigLoader;
using Values = ConfigLoader::Values;

namespace {

namespace fs = std::filesystem;

std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
    return names;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, which st_mode
// also holds. stat follows links, so a link gives its target's mode.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Uses a fresh loader for each call, so nothing from an earlier file can show up in the returned
// map.
Values loaded(const std::string& path) {
    ConfigLoader loader(path);
    EXPECT_EQ(loader.loadConfig(), 0);
    return loader.values();
}

struct ReadCase {
    const char* name;
    std::string file;
    Values expected;
};

const std::string kLongKey(300, 'k');
const std::string kLongValue = std::string(280, 'v') + "\xD0\xB6\xD0\xB6";  // ends in whole UTF-8 letters

// A key is gathered across line ends until a colon comes, and a # met before that discards it:
// "abc\nd#e:1\nf:2" gathers abcd, drops it with the rest of its line and stores only f. A value
// runs to the line's end or to a #, losing tabs and leading blanks but not trailing blanks. After
// a final LF one more, empty record is read, which adds the pair of empty strings; a # on an
// unterminated last line ends the reading without it.
const ReadCase kReadCases[] = {
    {"trailing blanks before a comment stay", "key:  abc  # note\n", {{"key", "abc  "}, {"", ""}}},
    {"tab inside a value is dropped", "key:a\tb", {{"key", "ab"}}},
    {"leading blanks and tabs are dropped, inner ones kept", "key:\t x\t y \n", {{"key", "x y "}, {"", ""}}},
    {"line beginning with # stores nothing", "#key:v\nb:2", {{"b", "2"}}},
    {"# in the key part drops the record", "ke#y:v\nb:2", {{"b", "2"}}},
    {"# in the key part drops the key bytes before it", "abc\nd#e:1\nf:2", {{"f", "2"}}},
    {"comment on an unterminated last line ends the reading", "a:1\n# last", {{"a", "1"}}},
    {"comment after a value on an unterminated last line", "a:1 # last", {{"a", "1 "}}},
    {"unterminated last line keeps its value", "a:1\nk:v", {{"a", "1"}, {"k", "v"}}},
    {"further colons and at-signs stay in the value", "smtp:user@host:25", {{"smtp", "user@host:25"}}},
    {"the second of two equal keys wins", "k:1\nk:2", {{"k", "2"}}},
    {"blanks inside a key are removed", " pa th\tto :x", {{"pathto", "x"}}},
    {"a line without a colon runs into the next key", "abc\ndef:1", {{"abcdef", "1"}}},
    {"blank lines vanish", "\n\n a:1\n\n\nb:2", {{"a", "1"}, {"b", "2"}}},
    {"CR is an ordinary value byte", "a:1\r\nb:2\r\n", {{"a", "1\r"}, {"b", "2\r"}, {"", ""}}},
    {"a final LF yields an empty record", "a:1\n", {{"a", "1"}, {"", ""}}},
    {"an empty file yields an empty record", "", {{"", ""}}},
    {"a colon first gives the empty key", ":v", {{"", "v"}}},
    {"a comment right after the colon gives the empty value", "a:  # c", {{"a", ""}}},
    {"long keys and values are kept whole", kLongKey + ":" + kLongValue, {{kLongKey, kLongValue}}},
};

}  // namespace

TEST(ConfigLoaderRead, EveryRecordRuleGivesTheExpectedMap) {
    TempDir dir;
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("case.conf"), c.file);
        EXPECT_EQ(loaded(dir.file("case.conf")), c.expected);
    }
}

TEST(ConfigLoaderRead, AMissingOrUnreadableFileKeepsTheValuesReadBefore) {
    TempDir dir;
    writeFile(dir.file("a.conf"), "pathtopr: /var/sd/pr/\n");
    ConfigLoader loader(dir.file("a.conf"));
    ASSERT_EQ(loader.loadConfig(), 0);

    fs::remove(dir.file("a.conf"));
    EXPECT_EQ(loader.loadConfig(), -1);
    // A directory exists at the path yet cannot be read as a file. Unlike a file without read
    // permission, it also fails for root.
    fs::create_directory(dir.file("a.conf"));
    EXPECT_EQ(loader.loadConfig(), -1);
    EXPECT_EQ(loader.getValue("pathtopr"), "/var/sd/pr/");
    EXPECT_EQ(loader.getConfigPath(), dir.file("a.conf"));
}

TEST(ConfigLoaderRead, LoadingAgainReplacesTheWholeMap) {
    TempDir dir;
    writeFile(dir.file("a.conf"), "old:1\nkept:2");
    ConfigLoader loader(dir.file("a.conf"));
    ASSERT_EQ(loader.loadConfig(), 0);
    // The key "old" is gone from the file, so a load that merged into the first map would be
    // caught by the comparison below.
    writeFile(dir.file("a.conf"), "kept:3");
    ASSERT_EQ(loader.loadConfig(), 0);
    EXPECT_EQ(loader.values(), (Values{{"kept", "3"}}));
}

TEST(ConfigLoaderSave, WritesOneSortedLinePerKeyWithUpperCaseFirst) {
    TempDir dir;
    writeFile(dir.file("a.conf"), "# comment\nb : 1\n\nB:2\n a :3\nZ:4\n");
    ConfigLoader loader(dir.file("a.conf"));
    ASSERT_EQ(loader.loadConfig(), 0);
    ASSERT_EQ(loader.saveConfig(), 0);
    // Byte order puts B (0x42) and Z (0x5A) before a (0x61) and b (0x62). The comment, the blank
    // line and the empty-key record that follows the final LF are not written.
    EXPECT_EQ(readFile(dir.file("a.conf")), "B:\t2\nZ:\t4\na:\t3\nb:\t1\n");
}

TEST(ConfigLoaderSave, AKeyAskedForButMissingIsWrittenWithAnEmptyValue) {
    TempDir dir;
    writeFile(dir.file("a.conf"), "loglevel:debug");
    ConfigLoader loader(dir.file("a.conf"));
    ASSERT_EQ(loader.loadConfig(), 0);
    // Looking up the missing key adds it to the map, which is why the save below writes a line for
    // it.
    EXPECT_EQ(loader.getValue("pathtologdir"), "");
    ASSERT_EQ(loader.saveConfig(), 0);
    EXPECT_EQ(readFile(dir.file("a.conf")), "loglevel:\tdebug\npathtologdir:\t\n");
}

TEST(ConfigLoaderSave, SavedValuesReadBackUnchanged) {
    TempDir dir;
    // The pairs cover colons, an at-sign, trailing blanks, a CR, long text and an empty value. The
    // tab that a save puts after the colon does not come back, since reading drops leading tabs.
    const Values values = {
        {"smtp_server", "mail.example.org:25"}, {"smtp_from", "uspd@example.org"},
        {"pathtologdir", "/var/sd/log/"},       {"trailing", "blanks  "},
        {"carriage", "return\r"},               {kLongKey, kLongValue},
        {"empty", ""},
    };
    ConfigLoader writer(dir.file("new.conf"));
    for (const auto& [key, value] : values) ASSERT_TRUE(writer.setValue(key, value)) << key;
    ASSERT_EQ(writer.saveConfig(), 0);

    Values back = loaded(dir.file("new.conf"));
    back.erase("");  // the record after the final LF
    EXPECT_EQ(back, values);
}

TEST(ConfigLoaderSave, AnEmptyMapIsRefusedAndCreatesNoFile) {
    TempDir dir;
    ConfigLoader loader(dir.file("a.conf"));
    EXPECT_EQ(loader.saveConfig(), -1);
    EXPECT_TRUE(entriesOf(dir.path()).empty());
}

TEST(ConfigLoaderSave, AnExistingFileKeepsItsOwnerAndBecomesPrivateAndANewFileIsPrivate) {
    TempDir dir;
    // Under this mask a file created in the ordinary way would get mode 0644, so the 0600 expected
    // below has to come from the save itself. The mask belongs to the whole process and is put
    // back once both saves are done.
    mode_t previousMask = umask(022);
    writeFile(dir.file("old.conf"), "a:1");
    ASSERT_EQ(chmod(dir.file("old.conf").c_str(), 0664), 0);
    // Only root may give a file to another owner, so the ownership checks run under root alone.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.file("old.conf").c_str(), 4321, 4322), 0);
    }

    ConfigLoader existing(dir.file("old.conf"));
    ASSERT_EQ(existing.loadConfig(), 0);
    existing.setValue("a", "2");
    ASSERT_EQ(existing.saveConfig(), 0);
    ConfigLoader fresh(dir.file("new.conf"));
    fresh.setValue("a", "1");
    ASSERT_EQ(fresh.saveConfig(), 0);
    umask(previousMask);

    EXPECT_EQ(readFile(dir.file("old.conf")), "a:\t2\n");
    EXPECT_EQ(modeOf(dir.file("old.conf")), 0600u) << "a configuration file may hold passwords";
    EXPECT_EQ(modeOf(dir.file("new.conf")), 0600u);
    if (root) {
        struct stat info {};
        ASSERT_EQ(stat(dir.file("old.conf").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
    }
}

TEST(ConfigLoaderSave, SavingThroughALinkReplacesTheFileItNames) {
    TempDir dir;
    writeFile(dir.file("real.conf"), "a:1");
    fs::create_symlink(dir.file("real.conf"), dir.file("link.conf"));
    ConfigLoader loader(dir.file("link.conf"));
    ASSERT_EQ(loader.loadConfig(), 0);
    loader.setValue("a", "2");
    ASSERT_EQ(loader.saveConfig(), 0);
    // A save that renamed its new file over the link's own path would turn the link into a plain
    // file and leave real.conf with the old value.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.conf")));
    EXPECT_EQ(readFile(dir.file("real.conf")), "a:\t2\n");
}

TEST(ConfigLoaderSave, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string old = "pathtopr:\t/var/sd/pr/\n";
    writeFile(dir.file("a.conf"), old);
    ConfigLoader loader(dir.file("a.conf"));
    ASSERT_EQ(loader.loadConfig(), 0);
    // The added line takes 4108 bytes and the old one 22, so the new text cannot fit under the
    // limit of 22 set below.
    loader.setValue("pathtocon", std::string(4096, 'c'));
    {
        FileSizeLimit limit(old.size());
        EXPECT_EQ(loader.saveConfig(), -1);
    }
    EXPECT_EQ(readFile(dir.file("a.conf")), old);
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"a.conf"});
}

TEST(ConfigLoaderSave, TargetsThatCannotBeReplacedFail) {
    TempDir dir;
    fs::create_directory(dir.file("conf.d"));
    ConfigLoader onDirectory(dir.file("conf.d"));
    onDirectory.setValue("a", "1");
    EXPECT_EQ(onDirectory.saveConfig(), -1);
    // Nothing may be left inside the directory either, such as a temporary file written before the
    // failure.
    EXPECT_TRUE(fs::is_empty(dir.file("conf.d")));

    ConfigLoader inMissingDirectory(dir.file("missing/a.conf"));
    inMissingDirectory.setValue("a", "1");
    EXPECT_EQ(inMissingDirectory.saveConfig(), -1);
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"conf.d"});
}

TEST(ConfigLoaderSave, KeysAndValuesThatWouldBreakRecordsAreRefused) {
    // The last value gives its length of 3, because a string built from the bare literal would end
    // at the zero byte.
    const std::pair<std::string, std::string> refused[] = {
        {"a:b", "1"}, {"a#b", "1"}, {"a b", "1"}, {"a\tb", "1"}, {"a\nb", "1"},
        {"", "1"},    {"a", "x\ny"}, {"a", std::string("x\0y", 3)},
    };
    TempDir dir;
    const std::string old = "a:\t1\n";
    writeFile(dir.file("a.conf"), old);
    ConfigLoader loader(dir.file("a.conf"));
    ASSERT_EQ(loader.loadConfig(), 0);
    const Values before = loader.values();

    for (const auto& [key, value] : refused) {
        SCOPED_TRACE(testing::PrintToString(key) + " " + testing::PrintToString(value));
        EXPECT_FALSE(loader.setValue(key, value));
        // A lookup of a key that could not be written returns "" without adding it to the map,
        // unlike the lookup of a well-formed missing key; the comparison on the next line depends
        // on that.
        EXPECT_EQ(loader.getValue(key), key == "a" ? "1" : "");
        EXPECT_EQ(loader.values(), before);
    }
    ASSERT_EQ(loader.saveConfig(), 0);
    EXPECT_EQ(readFile(dir.file("a.conf")), old);
}

TEST(ConfigLoaderSave, AReadValueThatCannotBeWrittenBackRefusesTheSave) {
    TempDir dir;
    // The length of 10 counts the zero byte inside the first value, which must reach the file.
    const std::string old("a:x\0y\nb:1\n", 10);
    writeFile(dir.file("a.conf"), old);
    ConfigLoader loader(dir.file("a.conf"));
    ASSERT_EQ(loader.loadConfig(), 0);
    ASSERT_EQ(loader.getValue("a"), std::string("x\0y", 3));
    // Reading accepts the zero byte but writing does not, so the whole save is refused and b is
    // not written alone.
    EXPECT_EQ(loader.saveConfig(), -1);
    EXPECT_EQ(readFile(dir.file("a.conf")), old);
}

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigLoader.h"
#include "file_size_limit.h"
#include "file_step_signal.h"
#include "immutable_file.h"
#include "replacefile.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "waiting.h"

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

// Staged, then a directory takes the place of a later file before the
// renames: the renames before it are undone, each file back byte for byte
// with its mode (a file that was not there is gone again), the files after
// it untouched, and nothing of the staging is left.
TEST(ReplaceFiles, ARenameThatFailsAfterOthersSucceededPutsEachOneBackAsItWas) {
    const char kBinary[] = "old\r\n\0\xFF text";
    const std::string binary(kBinary, sizeof kBinary - 1);
    struct Case {
        const char* what;
        std::vector<const char*> oldFiles;  // the files there before, of a, b, c
        size_t files;
        size_t madeDirectory;
    } cases[] = {
        {"the second of two", {"a", "b"}, 2, 1},
        {"the third of three", {"a", "b", "c"}, 3, 2},
        {"the second of three", {"a", "b", "c"}, 3, 1},
        {"the second, the first new", {"b"}, 2, 1},
    };
    const char* const names[] = {"a", "b", "c"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::set<std::string> before;
        for (const char* name : c.oldFiles) {
            writeFile(dir.file(name), binary + name);
            ASSERT_EQ(chmod(dir.file(name).c_str(), 0640), 0);
            before.insert(name);
        }
        std::vector<tools::FileText> files;
        for (size_t i = 0; i < c.files; ++i) files.push_back({dir.file(names[i]), std::string("new ") + names[i]});
        tools::StagedFiles staged(files, tools::FileAccess::KeepMode);
        ASSERT_TRUE(staged.ready());
        const std::string taken = dir.file(names[c.madeDirectory]);
        fs::remove(taken);
        fs::create_directory(taken);
        writeFile(taken + "/inside", "x");
        before.insert(names[c.madeDirectory]);

        const tools::FilesReplaced outcome = staged.renameIntoPlace();
        EXPECT_FALSE(outcome);
        EXPECT_TRUE(outcome.notPutBack.empty());
        for (size_t i = 0; i < c.files; ++i) {
            if (i == c.madeDirectory) continue;
            const std::string path = dir.file(names[i]);
            if (!fs::exists(path)) {
                EXPECT_EQ(before.count(names[i]), 0u) << names[i] << " was there and is gone";
                continue;
            }
            EXPECT_EQ(readFile(path), binary + names[i]) << names[i];
            EXPECT_EQ(statOf(path).st_mode & 07777, 0640u) << names[i];
        }
        EXPECT_EQ(readFile(taken + "/inside"), "x");
        EXPECT_EQ(namesIn(dir.path()), before) << "no temporary file or copy is left";
    }
}

// Putting a file back failed (here its copy is made immutable): the old
// save ignored that and removed its kept link, the last copy of the old
// file. The copy stays, byte for byte, and the outcome names it.
TEST(ReplaceFiles, AFileThatCannotBePutBackKeepsItsCopyAndTheOutcomeSaysWhere) {
    TempDir dir;
    const char kOld[] = "old first\0\xFE";
    const std::string old(kOld, sizeof kOld - 1);
    writeFile(dir.file("first"), old);
    writeFile(dir.file("second"), "old second");
    tools::StagedFiles staged({{dir.file("first"), "new first"}, {dir.file("second"), "new second"}},
                              tools::FileAccess::KeepMode);
    ASSERT_TRUE(staged.ready());
    const std::string copy = staged.copies().at(0);
    ASSERT_FALSE(copy.empty());
    if (!testing_support::setImmutable(copy, true)) GTEST_SKIP() << "no immutable files here";
    fs::remove(dir.file("second"));
    fs::create_directory(dir.file("second"));

    const tools::FilesReplaced outcome = staged.renameIntoPlace();
    testing_support::setImmutable(copy, false);
    EXPECT_FALSE(outcome);
    ASSERT_EQ(outcome.notPutBack.size(), 1u);
    EXPECT_EQ(outcome.notPutBack[0].path, dir.file("first"));
    EXPECT_EQ(outcome.notPutBack[0].copy, copy);
    EXPECT_EQ(readFile(copy), old);
    EXPECT_EQ(readFile(dir.file("first")), "new first");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"first", "second", fs::path(copy).filename()}));

    // The copy is the operator's now: no read, sweep or later save of the
    // same files, whole this time, takes it.
    EXPECT_EQ(0, tools::ConfigLoader(dir.file("first")).loadConfig());
    EXPECT_EQ(0, tools::sweepLeftTemporaries(dir.file("first")));
    fs::remove_all(dir.file("second"));
    EXPECT_TRUE(tools::replaceFiles({{dir.file("first"), "later first"}, {dir.file("second"), "later second"}}));
    EXPECT_EQ(readFile(copy), old);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"first", "second", fs::path(copy).filename()}));
}

// An immutable file can be read: it is copied, and the file before it is
// put back once the rename over it fails. A hard link to it was refused.
TEST(ReplaceFiles, AnImmutableSecondFileIsCopiedAndTheFirstPutBack) {
    TempDir dir;
    writeFile(dir.file("first"), "old first");
    writeFile(dir.file("second"), "old second");
    if (!testing_support::setImmutable(dir.file("second"), true)) GTEST_SKIP() << "no immutable files here";
    const tools::FilesReplaced outcome =
        tools::replaceFiles({{dir.file("first"), "new first"}, {dir.file("second"), "new second"}});
    testing_support::setImmutable(dir.file("second"), false);
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(outcome.notPutBack.empty());
    EXPECT_EQ(readFile(dir.file("first")), "old first");
    EXPECT_EQ(readFile(dir.file("second")), "old second");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"first", "second"}));
}

// Another process replacing the file at path again and again with a large
// text, as a worker saving its state does, until it is killed.
class Writer {
public:
    explicit Writer(const std::string& path) : pid_(fork()) {
        if (pid_ != 0) return;
        const std::string text(1 << 16, 'x');
        for (;;) replaceFile(path, text);
    }
    ~Writer() { kill(SIGKILL); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Stops the writer at a moment it has a temporary file of the one in
    // directory named name for which held() is true; that file's name. The
    // writer is stopped only once such a file is seen, so that it runs on
    // between the looks.
    std::string stopWithItsTemporary(const std::string& directory, const std::string& name,
                                     const std::function<bool(const std::string&)>& held) {
        std::string temporary;
        testing_support::eventually([&] {
            if (temporaryOf(directory, name, held).empty()) return false;
            ::kill(pid_, SIGSTOP);
            int status = 0;
            waitpid(pid_, &status, WUNTRACED);
            temporary = temporaryOf(directory, name, held);
            if (temporary.empty()) ::kill(pid_, SIGCONT);
            return !temporary.empty();
        });
        return temporary;
    }
    void kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        if (signal == SIGKILL) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    static std::string temporaryOf(const std::string& directory, const std::string& name,
                                   const std::function<bool(const std::string&)>& held) {
        const std::string prefix = "." + name + ".kestrova-new.";
        for (const std::string& entry : namesIn(directory)) {
            const bool temporary = entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
            if (temporary && held(directory + "/" + entry)) return entry;
        }
        return "";
    }

private:
    pid_t pid_;
};

// Whether a process holds the file's lock, as a replacement under way does.
bool lockedByAnother(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
}

// A worker killed while it replaced its file left the temporary file it was
// writing: the next replacement or read of the file removes every one left
// so, and one another file of the directory left, and nothing else beside
// it (a copy kept by an older version, a temporary file of rsync's).
TEST(ReplaceFile, TemporaryFilesOfKilledWritersGoWhenTheFileIsNextWrittenOrRead) {
    struct Case {
        const char* name;
        int kills;
        std::function<void(const std::string& path)> touch;
    };
    const Case cases[] = {
        {"written after one kill", 1, [](const std::string& path) { EXPECT_TRUE(replaceFile(path, "new: 1")); }},
        {"written after three kills", 3, [](const std::string& path) { EXPECT_TRUE(replaceFile(path, "new: 1")); }},
        {"read as a configuration after three kills", 3,
         [](const std::string& path) { EXPECT_EQ(0, tools::ConfigLoader(path).loadConfig()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("data");
        writeFile(path, "old: 1");
        writeFile(dir.file(".data.kept.Ab12Cd"), "a copy kept");
        writeFile(dir.file(".other.Ab12Cd"), "another program's");
        writeFile(dir.file(".other.kestrova-new.Ab12Cd"), "left by another file's killed writer");
        // Each writer killed with a temporary file of its own; a later one
        // may have removed those before it already.
        std::set<std::string> left;
        for (int k = 0; k < c.kills; ++k) {
            Writer writer(path);
            const std::string temporary = writer.stopWithItsTemporary(
                dir.path(), "data", [&](const std::string& name) { return left.count(fs::path(name).filename()) == 0; });
            ASSERT_FALSE(temporary.empty());
            writer.kill(SIGKILL);
            ASSERT_TRUE(fs::exists(dir.file(temporary)));
            left.insert(temporary);
        }
        c.touch(path);
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"data", ".data.kept.Ab12Cd", ".other.Ab12Cd"}));
    }
}

// A temporary file a writer still holds is no leftover: a sweep meanwhile
// leaves it, and the writer's replacement completes.
TEST(ReplaceFile, AReplacementUnderWayKeepsItsTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("data");
    writeFile(path, "old");
    Writer writer(path);
    const std::string temporary = writer.stopWithItsTemporary(dir.path(), "data", lockedByAnother);
    ASSERT_FALSE(temporary.empty());
    EXPECT_EQ(0, tools::sweepLeftTemporaries(path));
    EXPECT_TRUE(replaceFile(path, "ours"));
    EXPECT_TRUE(fs::exists(dir.file(temporary)));
    writer.kill(SIGCONT);
    // Its rename takes the temporary file's name away.
    EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(dir.file(temporary)); }));
    writer.kill(SIGKILL);
}

// Beside a file this system reads or writes lie files of others: rsync's
// temporary file of a push under way (".NAME." and six letters or digits,
// held by no lock), an operator's backup, what an older version left, and
// names with this system's mark that are no file it made (a directory, a
// link). No write or read of the file removes any of them.
TEST(ReplaceFile, FilesThisSystemDidNotMakeSurviveEveryWriteAndRead) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> touches = {
        {"replaced", [](const std::string& path) { EXPECT_TRUE(replaceFile(path, "new: 1")); }},
        {"replaced with another file",
         [](const std::string& path) {
             EXPECT_TRUE(tools::replaceFiles({{path, "new: 1"}, {path + ".second", "x"}}));
         }},
        {"read as a configuration",
         [](const std::string& path) { EXPECT_EQ(0, tools::ConfigLoader(path).loadConfig()); }},
        {"swept", [](const std::string& path) { EXPECT_EQ(0, tools::sweepLeftTemporaries(path)); }},
    };
    const char* const othersFiles[] = {
        ".Relaymaster.conf.x7Gq2P",               // rsync's, under way
        ".Relaymaster.conf.backup",               // an operator's
        ".Relaymaster.conf.Ab12Cd",               // an older version's temporary file
        ".Relaymaster.conf.kept.Ab12Cd",          // an older version's kept copy
        ".Relaymaster.conf.kestrova-old.Ab12Cd",  // a kept copy handed over
    };
    for (const auto& [what, touch] : touches) {
        SCOPED_TRACE(what);
        TempDir dir;
        const std::string path = dir.file("Relaymaster.conf");
        writeFile(path, "old: 1\n");
        for (const char* name : othersFiles) writeFile(dir.file(name), name);
        fs::create_directory(dir.file(".Relaymaster.conf.kestrova-new.Dir123"));
        fs::create_symlink(path, dir.file(".Relaymaster.conf.kestrova-new.Link12"));
        fs::create_symlink(path, dir.file(".kestrova-save.Link12"));
        std::set<std::string> before = namesIn(dir.path());

        touch(path);
        std::set<std::string> after = namesIn(dir.path());
        after.erase("Relaymaster.conf.second");
        EXPECT_EQ(after, before);
        for (const char* name : othersFiles) EXPECT_EQ(readFile(dir.file(name)), name);
        EXPECT_TRUE(fs::is_symlink(dir.file(".kestrova-save.Link12")));
    }
}

// rsync pushes a configuration through an unlocked temporary file of its own
// beside it, ".NAME." and six letters or digits, and renames it over the
// file at the end, while the programs read their configuration: every push
// arrives whole.
TEST(ConfigurationPushedByRsync, EveryPushArrivesWhileTheConfigurationIsReadInALoop) {
    const std::string rsync = "/usr/bin/rsync";
    if (access(rsync.c_str(), X_OK) != 0) GTEST_SKIP() << "rsync is not installed";
    TempDir source, target;
    const std::string path = target.file("Relaymaster.conf");
    writeFile(path, "pushed:\t0\n");
    for (int push = 1; push <= 2; ++push) {
        std::string text = "pushed:\t" + std::to_string(push) + "\n";
        // Sent slowly: rsync's temporary file stays for about a second.
        for (int line = 0; text.size() < 64 * 1024; ++line)
            text += "key" + std::to_string(line) + ":\tvalue of push " + std::to_string(push) + "\n";
        writeFile(source.file("Relaymaster.conf"), text);
        const int pid = testing_support::spawnProgram(
            rsync, {"--ignore-times", "--bwlimit=64", source.file("Relaymaster.conf"), path});
        int status = 0;
        int reads = 0;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            tools::ConfigLoader config(path);
            EXPECT_EQ(0, config.loadConfig());
            ++reads;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "push " << push << ", " << reads << " reads";
        EXPECT_EQ(readFile(path), text);
    }
    EXPECT_EQ(namesIn(target.path()), std::set<std::string>{"Relaymaster.conf"});
}

const char* const kReplaceFiles = KESTROVA_BINARY_DIR "/tests/helpers/replace_files";

// The names in directory that carry this system's mark.
std::set<std::string> oursIn(const std::string& directory) {
    std::set<std::string> ours;
    for (const std::string& name : namesIn(directory))
        if (name.find(".kestrova-") != std::string::npos) ours.insert(name);
    return ours;
}

// Two files saved together, as the GPRS page saves a link's chat script and
// ip-up, by another process that is sent a signal at one step of its work.
// The second link's chat script lies beside them: its page saves it with
// the same ip-up.
struct TwoFiles {
    TempDir dir;
    const std::string chat = dir.file("vpn.chat");
    const std::string ipUp = dir.file("ip-up");
    const std::string secondChat = dir.file("vpn2.chat");
    // rsync's temporary file of a push under way, beside them.
    const std::set<std::string> others{"vpn.chat", "ip-up", "vpn2.chat", ".vpn.chat.x7Gq2P"};
    // What a save writes to ip-up.
    std::string newIpUp = "new ip-up";

    TwoFiles() {
        writeFile(chat, "old chat");
        writeFile(ipUp, "old ip-up");
        writeFile(secondChat, "old chat 2");
        writeFile(dir.file(".vpn.chat.x7Gq2P"), "rsync's");
    }
    // The saving program names the files as given from its own directory:
    // whole paths, or their names alone from theirs.
    int save(int step, int signal, bool byName = false) const {
        const std::vector<std::string> files =
            byName ? std::vector<std::string>{"vpn.chat", "new chat", "ip-up", newIpUp}
                   : std::vector<std::string>{chat, "new chat", ipUp, newIpUp};
        return testing_support::spawnProgram(kReplaceFiles, files,
                                             testing_support::signalAtFileStep(dir.path(), step, signal),
                                             byName ? dir.path() : "");
    }
    // Neither file is ever damaged: each holds its old text or its new one.
    bool half() const {
        const std::string chatText = readFile(chat), ipUpText = readFile(ipUp);
        EXPECT_TRUE(chatText == "old chat" || chatText == "new chat") << chatText;
        EXPECT_TRUE(ipUpText == "old ip-up" || ipUpText == newIpUp) << ipUpText;
        return (chatText == "new chat") != (ipUpText == newIpUp);
    }
    // Whether a copy beside the file replaced holds its old text.
    bool oldTextKept() const {
        const bool chatReplaced = readFile(chat) == "new chat";
        const std::string prefix = chatReplaced ? ".vpn.chat.kestrova-old." : ".ip-up.kestrova-old.";
        for (const std::string& name : oursIn(dir.path()))
            if (name.compare(0, prefix.size(), prefix) == 0 &&
                readFile(dir.file(name)) == (chatReplaced ? "old chat" : "old ip-up"))
                return true;
        return false;
    }
};

// A save of two files killed at each step of its work in turn: neither file
// is damaged; while one holds its new text and the other its old one, the
// old text of the one replaced is kept, through reads and through each save
// that is not of them both (below); anything else a kill leaves goes at the
// next read; and once a later save of both is whole nothing of the killed
// one is left. The copies of a save killed half-way were never removed before.
TEST(ReplaceFiles, ASaveKilledAtAnyStepKeepsItsCopiesOnlyWhileItsFilesAreHalfReplaced) {
    // Saves made whole while the killed one's files are half replaced, one
    // after the other: they share a file with it at most.
    const std::vector<std::pair<const char*, std::function<void(const TwoFiles&)>>> savesOfOthers = {
        {"the chat script alone",
         [](const TwoFiles& files) { EXPECT_TRUE(replaceFile(files.chat, readFile(files.chat))); }},
        {"the second link's chat script with ip-up",
         [](const TwoFiles& files) {
             EXPECT_TRUE(tools::replaceFiles(
                 {{files.secondChat, "new chat 2"}, {files.ipUp, readFile(files.ipUp) + " 2"}}));
         }},
    };
    bool halfSeen = false;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        TwoFiles files;
        const std::string ended = testing_support::howItEnded(files.save(step, SIGKILL));
        if (ended == "exit 0") {
            EXPECT_EQ(readFile(files.chat), "new chat");
            EXPECT_EQ(readFile(files.ipUp), "new ip-up");
            EXPECT_EQ(namesIn(files.dir.path()), files.others);
            break;
        }
        ASSERT_EQ(ended, "signal 9");
        const bool half = files.half();
        EXPECT_EQ(0, tools::ConfigLoader(files.chat).loadConfig());
        if (half) {
            halfSeen = true;
            EXPECT_TRUE(files.oldTextKept()) << ::testing::PrintToString(oursIn(files.dir.path()));
            for (const auto& [what, save] : savesOfOthers) {
                SCOPED_TRACE(std::string("after a whole save of ") + what);
                save(files);
                EXPECT_TRUE(files.oldTextKept()) << ::testing::PrintToString(oursIn(files.dir.path()));
            }
        } else {
            EXPECT_EQ(oursIn(files.dir.path()), std::set<std::string>{});
        }
        EXPECT_TRUE(tools::replaceFiles({{files.chat, "later chat"}, {files.ipUp, "later ip-up"}}));
        EXPECT_EQ(namesIn(files.dir.path()), files.others);
    }
    EXPECT_TRUE(halfSeen);
}

// A save of two files stopped at each step of its work in turn while the
// files are read: nothing it made is taken from under it, and it completes.
TEST(ReplaceFiles, ASaveUnderWayAtAnyStepKeepsWhatItMadeThroughReads) {
    for (int step = 1;; ++step) {
        SCOPED_TRACE("stopped at step " + std::to_string(step));
        TwoFiles files;
        const int pid = files.save(step, SIGSTOP);
        const std::string stopped = testing_support::howItEndedOrStopped(pid);
        if (stopped == "exit 0") break;
        ASSERT_EQ(stopped, "stopped " + std::to_string(SIGSTOP));
        const std::set<std::string> made = oursIn(files.dir.path());
        EXPECT_EQ(0, tools::ConfigLoader(files.chat).loadConfig());
        EXPECT_EQ(0, tools::sweepLeftTemporaries(files.ipUp));
        EXPECT_EQ(oursIn(files.dir.path()), made);
        kill(pid, SIGCONT);
        EXPECT_EQ(testing_support::howItEnded(pid), "exit 0");
        EXPECT_EQ(readFile(files.chat), "new chat");
        EXPECT_EQ(readFile(files.ipUp), "new ip-up");
        EXPECT_EQ(namesIn(files.dir.path()), files.others);
    }
}

// The texts of the copies of old files that killed saves kept.
std::set<std::string> keptCopies(const TwoFiles& files) {
    std::set<std::string> texts;
    for (const std::string& name : oursIn(files.dir.path()))
        if (name.find(".kestrova-old.") != std::string::npos) texts.insert(readFile(files.dir.file(name)));
    return texts;
}

// The new ip-up a save killed before its rename left.
std::string leftNewIpUp(const TwoFiles& files) {
    for (const std::string& name : oursIn(files.dir.path()))
        if (name.rfind(".ip-up.kestrova-new.", 0) == 0) return files.dir.file(name);
    return "";
}

// A file system hands a removed file's inode number to the next file it
// makes, on ext4 at once; here a link keeps the number for the test. A save
// killed between its renames left the chat script new and ip-up old; then a
// file of another text takes a path under the number the save's record names
// there: the old chat script's, or the new ip-up's. The files are no more
// whole than before, and the old texts stay kept until a later save is
// whole. Judged by the numbers alone, the copies went at the next read.
TEST(ReplaceFiles, AFileOfAnotherTextUnderAnInodeNumberTheSaveRecordNamesLeavesItsCopiesKept) {
    for (const bool oldChatsNumber : {true, false}) {
        SCOPED_TRACE(oldChatsNumber ? "the old chat script's number" : "the new ip-up's number");
        for (int step = 1;; ++step) {
            ASSERT_LT(step, 20) << "no step leaves the chat script new and ip-up old";
            TwoFiles files;
            const std::string held = files.dir.file("held");
            if (oldChatsNumber) {
                ASSERT_EQ(link(files.chat.c_str(), held.c_str()), 0);
            }
            ASSERT_EQ(testing_support::howItEnded(files.save(step, SIGKILL)), "signal 9");
            if (!files.half() || readFile(files.chat) != "new chat") continue;
            if (!oldChatsNumber) {
                ASSERT_EQ(link(leftNewIpUp(files).c_str(), held.c_str()), 0);
            }
            writeFile(held, "another text");
            ASSERT_EQ(rename(held.c_str(), (oldChatsNumber ? files.chat : files.ipUp).c_str()), 0);

            EXPECT_EQ(0, tools::ConfigLoader(files.chat).loadConfig());
            EXPECT_EQ(keptCopies(files), (std::set<std::string>{"old chat", "old ip-up"}));
            EXPECT_TRUE(tools::replaceFiles({{files.chat, "later chat"}, {files.ipUp, "later ip-up"}}));
            EXPECT_EQ(namesIn(files.dir.path()), files.others);
            break;
        }
    }
}

// Ten saves of the same files killed one after another, each at the next
// step of its work, the files read between them by a program elsewhere: only
// the copies of the save killed half-way stay, and a later whole save of the
// files leaves nothing. The saves name the files from their own directory.
// Each writes an ip-up of its own: the files never hold the texts of the one
// killed half-way, whatever inode numbers the file system hands out again.
TEST(ReplaceFiles, TenKilledSavesLeaveNothingOnceALaterSaveIsWhole) {
    TwoFiles files;
    bool halfSeen = false;
    for (int step = 1; step <= 10; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        files.newIpUp = "new ip-up " + std::to_string(step);
        EXPECT_EQ(0, tools::ConfigLoader(files.chat).loadConfig());
        EXPECT_EQ(testing_support::howItEnded(files.save(step, SIGKILL, true)), "signal 9");
        halfSeen = files.half() || halfSeen;
    }
    EXPECT_TRUE(halfSeen);
    EXPECT_EQ(0, tools::ConfigLoader(files.chat).loadConfig());
    EXPECT_EQ(oursIn(files.dir.path()).size(), 3u) << "the record and the copies of the save killed half-way";
    EXPECT_TRUE(tools::replaceFiles({{files.chat, "later chat"}, {files.ipUp, "later ip-up"}}));
    EXPECT_EQ(namesIn(files.dir.path()), files.others);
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

/*
 * Checks what is hidden when byte dumps and texts are prepared for a log. The expected strings are
 * spelled out in full, so hiding one byte too many or too few fails. The first test calls the two
 * dump functions directly on a fixed frame. The second goes through a real Logger that writes
 * below a temporary directory and then reads back whatever was written there. The last replaces a
 * list of secrets in plain texts.
 */
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger.h"
#include "secretmask.h"
#include "temp_root.h"

using testing_support::readFile;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

// Joins the content of the regular files at any depth below root, so the test need not know where
// the logger puts its file.
std::string everythingLogged(const std::string& root) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) all += readFile(entry.path());
    }
    return all;
}

TEST(SecretMask, HexDumpHidesExactlyTheMaskedBytes) {
    const unsigned char frame[] = {0x7E, 0xA0, 0x31, 0x32, 0x33, 0x7E};
    struct Case {
        const char* what;
        // A mask is an offset and a count: {2, 3} hides the bytes at 2, 3 and 4, here 31 32 33.
        tools::DumpMask mask;
        std::string expected;
    };
    // Offset 1 plus this count wraps round to 0, so an end computed by plain addition would lie
    // before the start and hide nothing.
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    const Case cases[] = {
        {"no mask", {}, "<< 7E A0 31 32 33 7E "},
        {"the password bytes", {2, 3}, "<< 7E A0 ** ** ** 7E "},
        {"a mask running past the end", {4, 10}, "<< 7E A0 31 32 ** ** "},
        {"a mask wholly past the end", {6, 2}, "<< 7E A0 31 32 33 7E "},
        {"a count that would wrap", {1, huge}, "<< 7E ** ** ** ** ** "},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::hexDump("<< ", frame, sizeof frame, c.mask), c.expected) << c.what;
    EXPECT_EQ(tools::hexDump(">> ", nullptr, 4), ">> ");

    struct Runs {
        const char* what;
        std::vector<tools::DumpMask> hidden;
        std::string expected;
    };
    // The runs are listed in ascending order and do not overlap. The empty run {2, 0} hides
    // nothing and must not keep {5, 1} after it from being applied.
    const Runs runs[] = {
        {"none", {}, ">> 7E A0 31 32 33 7E "},
        {"two apart", {{0, 1}, {3, 2}}, ">> ** A0 31 ** ** 7E "},
        {"two side by side", {{1, 2}, {3, 1}}, ">> 7E ** ** ** 33 7E "},
        {"an empty one between", {{0, 1}, {2, 0}, {5, 1}}, ">> ** A0 31 32 33 ** "},
        {"the last running past the end", {{1, 1}, {4, huge}}, ">> 7E ** 31 32 ** ** "},
    };
    for (const auto& c : runs) {
        EXPECT_EQ(tools::hexDumpHiding(">> ", frame, sizeof frame, c.hidden), c.expected) << c.what;
    }
}

TEST(SecretMask, DumpsAreWrittenOnlyAtDebugOrTraceAndNeverShowTheSecret) {
    // Four leading bytes, the eight secret ones at 4 to 11, then a closing 00; this is why the
    // mask below is {4, 8}.
    const unsigned char aarq[] = {0x60, 0x1D, 0x8A, 0x08, 'S', 'E', 'C', 'R', 'E', 'T', '4', '2', 0x00};
    const std::string secretHex = "53 45 43 52 45 54 34 32";
    struct Case {
        tools::LogLevel level;
        bool written;
    };
    for (const Case& c : {Case{tools::LEVEL_NORMAL, false}, Case{tools::LEVEL_DEBUG, true},
                          Case{tools::LEVEL_TRACE, true}}) {
        // A fresh directory for each level keeps a dump written in one round from being found in
        // the next.
        TempDir dir;
        tools::Logger logger(dir.path() + "/", "meter.log");
        logger.setLogLevel(c.level);
        EXPECT_EQ(tools::dumpsWanted(&logger), c.written);
        tools::logHexDump(&logger, "SL7000", "<< ", aarq, sizeof aarq, {4, 8});
        std::string logged = everythingLogged(dir.path());
        // The secret must be absent at each level, while the masked dump must be present exactly
        // when the level asks for it.
        EXPECT_EQ(logged.find(secretHex), std::string::npos);
        EXPECT_EQ(logged.find("<< 60 1D 8A 08 ** ** ** ** ** ** ** ** 00 ") != std::string::npos, c.written)
            << logged;
    }
    EXPECT_FALSE(tools::dumpsWanted(nullptr));
    tools::logHexDump(nullptr, "SL7000", "<< ", aarq, sizeof aarq);
}

TEST(SecretMask, TextsHideEveryOccurrenceOfEachSecret) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    // The text "a*b" has a secret that also occurs in its own replacement, so a search that went
    // back over the inserted stars would never finish. In "aaaa" the two matches of "aa" do not
    // overlap, and three stars for each make six.
    const Case cases[] = {
        {"AT+CPIN=1234 failed: +CPIN=1234 ERROR", {"1234"}, "AT+CPIN=*** failed: +CPIN=*** ERROR"},
        {"pppd user u1 password pw9", {"pw9", "", "u1"}, "pppd user *** password ***"},
        {"nothing secret here", {"pw9"}, "nothing secret here"},
        {"a*b", {"*"}, "a***b"},
        {"aaaa", {"aa"}, "******"},
        {"", {"x"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::maskSecrets(c.text, c.secrets), c.expected) << c.text;
}

}  // namespace

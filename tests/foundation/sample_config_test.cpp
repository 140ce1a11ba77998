/*
 * Loads the sample settings files through tools::ConfigLoader and compares what it returns with a
 * table written out by hand. kSamples drives the first two tests, which check the exact key set of
 * a file and the shape of its path values. The last test looks at one value of the relay file. A
 * loader is built anew for each file, so no settings carry over.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigLoader.h"
#include "sqlite_cli.h"

using testing_support::sourceFile;

namespace {

struct SampleConfig {
    std::string file;
    std::set<std::string> keys;
};

// The keys each program reads from its file, and nothing else: in particular
// Webpanel.conf ships no web user.
const std::vector<SampleConfig> kSamples = {
    {"conf/Pollmaster.conf",
     {"pathtodb", "pathtos3", "pathtologdir", "loglevel", "pathtopr", "pathtocon", "rdepth", "pollworkername",
      "interval", "cleartime", "port1_mode", "port2_mode", "port3_mode", "port4_mode"}},
    {"conf/Relaymaster.conf",
     {"pathtodb", "pathtos3", "pathtologdir", "loglevel", "pathtocon", "relayworkername", "webpanel", "webpanel_args",
      "interval", "cleartime", "allowed_peers", "smtp_server", "smtp_port", "smtp_login", "smtp_pass", "smtp_from",
      "smtp_subj", "emails", "maket_file", "uppd_key", "uppd_n1", "uppd_q1", "sl7k_aare_value"}},
    {"conf/Webpanel.conf",
     {"pathtopollconf", "pathtorelayconf", "pathtointerfaces", "pathtodb", "pathtos3", "pathtologdir", "pathtopr",
      "pathtocon", "pathtohtml"}},
    // Only commented lines: every plug-in setting keeps its built-in default.
    {"conf/Plugins.conf", {}},
};

// Not every pathto key belongs here: pathtodb, for one, has to be absolute but may end without a
// slash.
const std::set<std::string> kDirectoryKeys = {"pathtologdir", "pathtopr", "pathtocon", "pathtohtml"};

TEST(SampleConfig, EachFileReadsAsExactlyTheKeysItsProgramUses) {
    for (const auto& sample : kSamples) {
        SCOPED_TRACE(sample.file);
        tools::ConfigLoader config(sourceFile(sample.file));
        ASSERT_EQ(config.loadConfig(), 0);
        std::set<std::string> keys;
        for (const auto& [key, value] : config.values()) {
            // Entries with an empty key are left out of the comparison.
            if (!key.empty()) keys.insert(key);
        }
        EXPECT_EQ(keys, sample.keys);
    }
}

TEST(SampleConfig, PathsAreAbsoluteAndDirectoriesEndWithASlash) {
    for (const auto& sample : kSamples) {
        tools::ConfigLoader config(sourceFile(sample.file));
        ASSERT_EQ(config.loadConfig(), 0);
        for (const auto& [key, value] : config.values()) {
            // rfind with position 0 tries a match only at the start, so this is a prefix test.
            if (key.rfind("pathto", 0) != 0) continue;
            SCOPED_TRACE(sample.file + " " + key);
            // front() and back() need a non-empty string, hence an ASSERT that leaves the test.
            ASSERT_FALSE(value.empty());
            EXPECT_EQ(value.front(), '/');
            if (kDirectoryKeys.count(key)) {
                EXPECT_EQ(value.back(), '/');
            }
        }
    }
}

TEST(SampleConfig, ShipsNoMailPassword) {
    tools::ConfigLoader relay(sourceFile("conf/Relaymaster.conf"));
    ASSERT_EQ(relay.loadConfig(), 0);
    EXPECT_EQ(relay.getValue("smtp_pass"), "");
}

}  // namespace

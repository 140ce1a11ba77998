// The shipped document root: what the server and the browsers rely on in
// every template, in the full and in the reduced interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "temp_root.h"

using testing_support::readFile;

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KESTROVA_SOURCE_DIR "/www";

std::vector<fs::path> templates() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot))
        if (entry.path().extension() == ".html") found.push_back(entry.path());
    return found;
}

TEST(Templates, EachIsUtf8HtmlWithGetFormsEndingInOk) {
    ASSERT_FALSE(templates().empty());
    const std::regex form("<form[^>]*>([\\s\\S]*?)</form>");
    const std::regex control("<(input|select|textarea|button)[^>]*name=\"([^\"]+)\"");
    for (const fs::path& path : templates()) {
        SCOPED_TRACE(path.string());
        std::string text = readFile(path);
        EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
        EXPECT_NE(text.find("<meta charset=\"utf-8\">"), std::string::npos);
        // Nothing is loaded from outside the box, and scripts stay classic.
        EXPECT_EQ(text.find("://"), std::string::npos);
        EXPECT_EQ(text.find("type=\"module\""), std::string::npos);
        for (std::sregex_iterator it(text.begin(), text.end(), form), end; it != end; ++it) {
            std::string whole = it->str();
            EXPECT_NE(whole.find("method=\"get\""), std::string::npos) << whole;
            std::string last;
            std::string body = (*it)[1];
            for (std::sregex_iterator c(body.begin(), body.end(), control); c != end; ++c) last = (*c)[2];
            // The save buttons of a configuration form come from its token, "ok" the last one sent.
            if (body.find("##show_confButtons##") != std::string::npos) last = "ok";
            EXPECT_EQ(last, "ok") << whole;
        }
    }
}

// The reduced interface is served from small/ alone: whatever its pages use
// must be there too.
TEST(Templates, TheReducedInterfaceHoldsEveryFileOfTheFullOne) {
    std::set<fs::path> full, reduced;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot)) {
        if (!entry.is_regular_file()) continue;
        fs::path relative = fs::relative(entry.path(), kRoot);
        if (*relative.begin() == "small")
            reduced.insert(fs::relative(entry.path(), kRoot / "small"));
        else
            full.insert(relative);
    }
    EXPECT_EQ(reduced, full);
}

}  // namespace

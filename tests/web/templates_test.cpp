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

// The graph scripts are pieces the data page includes, not pages.
bool isGraphPiece(const fs::path& path) { return path.filename().string().rfind("jsgraph", 0) == 0; }

std::vector<fs::path> templates() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot))
        if (entry.path().extension() == ".html" && !isGraphPiece(entry.path())) found.push_back(entry.path());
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

// An included file longer than 3,000 bytes would be cut; the pieces are
// included from the document root, whatever the interface.
TEST(Templates, TheGraphPiecesAreIncludedWhole) {
    for (const char* name : {"jsgraph0.html", "jsgraph1.html", "jsgraph2.html"}) {
        std::string text = readFile(kRoot / name);
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_LE(text.size(), 3000u) << name;
        EXPECT_EQ(text.find('\0'), std::string::npos) << name;
    }
}

// The reduced interface is served from small/ alone: whatever its pages use
// must be there too (the scripts there are links to the full interface's).
TEST(Templates, TheReducedInterfaceHoldsEveryFileOfTheFullOne) {
    std::set<fs::path> full, reduced;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot)) {
        if (!entry.is_regular_file()) continue;
        fs::path relative = entry.path().lexically_relative(kRoot);
        if (*relative.begin() == "small")
            reduced.insert(entry.path().lexically_relative(kRoot / "small"));
        else
            full.insert(relative);
    }
    EXPECT_EQ(reduced, full);
}

}  // namespace

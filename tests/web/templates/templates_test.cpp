// The shipped document root: what the server and the browsers rely on in
// every template, in the full and in the reduced interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "temp_root.h"

using testing_support::readFile;

namespace {

namespace fs = std::filesystem;

const fs::path kWwwRoot = KESTROVA_SOURCE_DIR "/www";

// The graph scripts are pieces the data page includes, not pages.
bool isGraphPiece(const fs::path& path) { return path.filename().string().rfind("jsgraph", 0) == 0; }

std::vector<fs::path> templates() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(kWwwRoot))
        if (entry.path().extension() == ".html" && !isGraphPiece(entry.path())) found.push_back(entry.path());
    return found;
}

TEST(Templates, EachIsUtf8HtmlWithGetFormsButThePostedLoginEndingInOk) {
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
            // The login posts its fields: the password stays out of the address and the history.
            const bool login = whole.find("action=\"testpass.html\"") != std::string::npos;
            EXPECT_NE(whole.find(login ? "method=\"post\"" : "method=\"get\""), std::string::npos) << whole;
            std::string last;
            std::string body = (*it)[1];
            for (std::sregex_iterator c(body.begin(), body.end(), control); c != end; ++c) last = (*c)[2];
            // The save buttons of a configuration form come from its token, "ok" the last one sent.
            if (body.find("##show_confButtons##") != std::string::npos) last = "ok";
            EXPECT_EQ(last, "ok") << whole;
        }
    }
}

// The file that answers name in the reduced interface: its own where it has
// one, else the full interface's.
fs::path reducedInterfaceFile(const std::string& name) {
    const fs::path own = kWwwRoot / "small" / name;
    return fs::exists(own) ? own : kWwwRoot / name;
}

// A template with its "##include name##" tokens replaced by the files they
// name below the document root.
std::string withIncludes(const fs::path& path) {
    std::string text = readFile(path);
    const std::regex include("##include ([^#]+)##");
    std::smatch match;
    while (std::regex_search(text, match, include))
        text.replace(static_cast<size_t>(match.position(0)), static_cast<size_t>(match.length(0)),
                     readFile(kWwwRoot / match[1].str()));
    return text;
}

TEST(Templates, EveryNavigationOffersTheLogoutInBothInterfaces) {
    size_t pages = 0;
    for (const fs::path& path : templates()) {
        const std::string text = withIncludes(path);
        const size_t nav = text.find("<nav>");
        const std::string name = path.filename().string();
        if (name == "index.html" || name == "testpass.html" || name == "exit.html") {
            EXPECT_EQ(nav, std::string::npos) << path;
            continue;
        }
        ++pages;
        ASSERT_NE(nav, std::string::npos) << path;
        const std::string navigation = text.substr(nav, text.find("</nav>", nav) - nav);
        EXPECT_NE(navigation.find("<a id=\"logout\" href=\"exit.html\">Выход</a>"), std::string::npos) << path;
    }
    EXPECT_GT(pages, 0u);
    for (const fs::path& exit : {kWwwRoot / "exit.html", reducedInterfaceFile("exit.html")})
        EXPECT_NE(readFile(exit).find("##exitFromWEB##"), std::string::npos) << exit;
}

// An included file longer than 3,000 bytes would be cut; the pieces are
// included from the document root, whatever the interface.
TEST(Templates, TheGraphPiecesAreIncludedWhole) {
    for (const char* name : {"jsgraph0.html", "jsgraph1.html", "jsgraph2.html"}) {
        std::string text = readFile(kWwwRoot / name);
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_LE(text.size(), 3000u) << name;
        EXPECT_EQ(text.find('\0'), std::string::npos) << name;
    }
}

// The reduced interface is served the full interface's file wherever it has
// none of its own: small/ holds only versions that differ from a file of the
// full interface, under the same name.
TEST(Templates, TheReducedInterfaceHoldsOnlyItsOwnVersionsOfFullInterfaceFiles) {
    size_t own = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kWwwRoot / "small")) {
        if (entry.is_directory()) continue;
        const fs::path relative = entry.path().lexically_relative(kWwwRoot / "small");
        SCOPED_TRACE(relative.string());
        ++own;
        EXPECT_TRUE(entry.is_regular_file());
        ASSERT_TRUE(fs::is_regular_file(kWwwRoot / relative));
        EXPECT_NE(readFile(entry.path()), readFile(kWwwRoot / relative));
    }
    EXPECT_GT(own, 0u);
}

}  // namespace

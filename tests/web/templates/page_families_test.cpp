// The one list of page families: every token a shipped template uses, in the
// full and in the reduced interface, reaches a handler a family registered,
// never the dispatcher's echo of an unknown command's argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "pagefamilies.h"
#include "temp_root.h"
#include "templates/parserhtml.h"
#include "templates/replacement.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KESTROVA_SOURCE_DIR "/www";

bool isTemplate(const fs::path& path) { return path.extension() == ".html" || path.extension() == ".inc"; }

// The parser's own marks, which never reach the dispatcher.
bool isWriterOnlyMark(const std::string& token) {
    return token == ParserHTML::kWriterOnlyStart || token == ParserHTML::kWriterOnlyEnd;
}

bool answered(const PageHandlers& handlers, const std::string& token) {
    return handlers.wholeTokens.count(token) > 0 || handlers.commands.count(token.substr(0, token.find(' '))) > 0;
}

TEST(PageFamilies, EveryTokenOfTheShippedTemplatesHasARegisteredHandler) {
    registerPageFamilies();
    const PageHandlers& handlers = Replacement::handlers();
    const std::regex token("##([^#]+)##");
    size_t seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot)) {
        if (!entry.is_regular_file() || !isTemplate(entry.path())) continue;
        const std::string text = testing_support::readFile(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
            const std::string name = (*it)[1];
            if (isWriterOnlyMark(name)) continue;
            ++seen;
            EXPECT_TRUE(answered(handlers, name)) << entry.path().string() << ": ##" << name << "##";
        }
    }
    EXPECT_GT(seen, 0u) << "no template found below " << kRoot;
}

}  // namespace

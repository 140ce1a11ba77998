// One foundation per process: every program and plug-in of the build resolves
// the one shared foundation library through a RUNPATH relative to itself, so
// whatever a host installs there (the clock, the serial lines) reaches the
// plug-ins it loads. A plug-in still exports only create and destroy.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBuild = KESTROVA_BINARY_DIR;
const fs::path kLibrary = kBuild / "bin" / "libkestrova_foundation.so";

std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return text;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, got);
    pclose(pipe);
    return text;
}

bool isElf(const fs::path& file) {
    char magic[4] = {};
    std::ifstream(file, std::ios::binary).read(magic, sizeof magic);
    return std::string(magic, 4) == "\x7f" "ELF";
}

// The ELF files of a build directory, the foundation library aside.
std::vector<fs::path> elfFilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path() != kLibrary && isElf(entry.path())) files.push_back(entry.path());
    }
    return files;
}

// The value of a dynamic-section entry such as NEEDED or RUNPATH, one per entry.
std::vector<std::string> dynamicEntries(const fs::path& file, const std::string& tag) {
    std::vector<std::string> values;
    std::istringstream lines(output("readelf -d '" + file.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(" + tag + ")") == std::string::npos) continue;
        const auto open = line.find('[');
        const auto close = line.rfind(']');
        if (open != std::string::npos && close > open) values.push_back(line.substr(open + 1, close - open - 1));
    }
    return values;
}

// Where the dynamic loader finds the foundation for file; "" when it does not.
std::string resolvedFoundation(const fs::path& file) {
    std::istringstream lines(output("ldd '" + file.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find("libkestrova_foundation.so => ");
        if (arrow == std::string::npos) continue;
        std::string path = line.substr(arrow + 29);
        path = path.substr(0, path.find(" ("));
        return fs::exists(path) ? fs::canonical(path).string() : "";
    }
    return "";
}

bool needsFoundation(const fs::path& file) {
    for (const std::string& needed : dynamicEntries(file, "NEEDED"))
        if (needed == "libkestrova_foundation.so") return true;
    return false;
}

// The RUNPATH holds only entries relative to the file, and the loader finds
// the one library through them.
void expectResolvesTheOneLibrary(const fs::path& file, const std::string& library) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(dynamicEntries(file, "RPATH").empty());
    const std::vector<std::string> runpath = dynamicEntries(file, "RUNPATH");
    ASSERT_EQ(1u, runpath.size());
    std::istringstream entries(runpath.front());
    for (std::string entry; std::getline(entries, entry, ':');) EXPECT_EQ(0u, entry.rfind("$ORIGIN", 0)) << entry;
    EXPECT_EQ(library, resolvedFoundation(file));
}

TEST(SharedFoundation, EveryProgramAndPlugInResolvesTheOneLibraryThroughARelativeRunpath) {
    ASSERT_TRUE(fs::exists(kLibrary));
    const std::string library = fs::canonical(kLibrary).string();
    for (const char* program : {"Pollmaster", "Relaymaster", "Pollworker", "meter-sim"})
        EXPECT_TRUE(needsFoundation(kBuild / "bin" / program)) << program;
    for (const fs::path& dir : {kBuild / "plugins" / "drivers", kBuild / "plugins" / "connections",
                                kBuild / "tests" / "plugins"}) {
        for (const fs::path& plugin : elfFilesIn(dir)) {
            EXPECT_TRUE(needsFoundation(plugin)) << plugin;
            expectResolvesTheOneLibrary(plugin, library);
        }
    }
    // The programs and the test builds of them that the tests copy about; a
    // fixture generator or a stand-in for a platform program links none of it.
    for (const fs::path& dir : {kBuild / "bin", kBuild / "tests" / "helpers"}) {
        for (const fs::path& program : elfFilesIn(dir))
            if (needsFoundation(program)) expectResolvesTheOneLibrary(program, library);
    }
}

// A plug-in's own code and the static parts it is built with stay hidden, so
// two plug-ins never bind to each other's copies; the foundation is not among
// them.
TEST(SharedFoundation, PlugInsExportOnlyCreateAndDestroyAndHoldNoCopyOfTheFoundation) {
    const std::set<std::string> entryPoints{"create", "destroy"};
    for (const fs::path& dir : {kBuild / "plugins" / "drivers", kBuild / "plugins" / "connections"}) {
        for (const fs::path& plugin : elfFilesIn(dir)) {
            SCOPED_TRACE(plugin.string());
            std::set<std::string> exported;
            std::istringstream lines(output("nm -D --defined-only '" + plugin.string() + "'"));
            for (std::string line; std::getline(lines, line);) {
                std::string address, kind, name;
                std::istringstream(line) >> address >> kind >> name;
                if (kind == "T" || kind == "D" || kind == "B" || kind == "W" || kind == "V" || kind == "R") exported.insert(name);
            }
            EXPECT_EQ(entryPoints, exported);
            // No private copy of the clock either.
            EXPECT_EQ(std::string::npos, output("nm --defined-only '" + plugin.string() + "'").find(" _ZN5tools5clockEv"));
        }
    }
}

}  // namespace

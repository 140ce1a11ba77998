// One foundation per process: every program and plug-in of the build resolves
// the one shared foundation library through a RUNPATH relative to itself, so
// whatever a host installs there (the clock, the serial lines) reaches the
// plug-ins it loads. A plug-in still exports only create and destroy.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

// What a tool printed for each of files, run once on all of them: such a tool
// heads each file's part with "File: NAME" or "NAME:" (and one file with
// nothing). One run, not one a file: each start of nm alone costs a tenth of
// a second.
std::map<fs::path, std::string> outputPerFile(const std::string& tool, const std::vector<fs::path>& files) {
    std::map<fs::path, std::string> parts;
    if (files.empty()) return parts;
    std::string command = tool;
    for (const fs::path& file : files) command += " '" + file.string() + "'";
    std::map<std::string, fs::path> headers;
    for (const fs::path& file : files) {
        headers["File: " + file.string()] = file;
        headers[file.string() + ":"] = file;
    }
    fs::path current = files.size() == 1 ? files.front() : fs::path();
    std::istringstream lines(output(command));
    for (std::string line; std::getline(lines, line);) {
        const auto header = headers.find(line);
        if (header != headers.end()) current = header->second;
        else if (!current.empty()) parts[current] += line + "\n";
    }
    return parts;
}

// The value of a dynamic-section entry such as NEEDED or RUNPATH in the
// readelf -d text of a file, one per entry.
std::vector<std::string> dynamicEntries(const std::string& dynamicSection, const std::string& tag) {
    std::vector<std::string> values;
    std::istringstream lines(dynamicSection);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(" + tag + ")") == std::string::npos) continue;
        const auto open = line.find('[');
        const auto close = line.rfind(']');
        if (open != std::string::npos && close > open) values.push_back(line.substr(open + 1, close - open - 1));
    }
    return values;
}

// The dynamic loader that this test program names as its interpreter.
std::string dynamicLoader() {
    const std::string headers = output("readelf -l /proc/" + std::to_string(getpid()) + "/exe");
    const std::string mark = "Requesting program interpreter: ";
    const auto at = headers.find(mark);
    if (at == std::string::npos) return "";
    const auto from = at + mark.size();
    return headers.substr(from, headers.find(']', from) - from);
}

// What the dynamic loader loads for each of files, as ldd shows it. The
// loader is asked directly: ldd runs it twice a file, and from a script.
std::map<fs::path, std::string> librariesLoaded(const std::vector<fs::path>& files) {
    std::map<fs::path, std::string> loaded;
    const std::string loader = dynamicLoader();
    if (loader.empty()) return loaded;
    for (const fs::path& file : files) loaded[file] = output(loader + " --list '" + file.string() + "'");
    return loaded;
}

// Where the dynamic loader finds the foundation, in the list of what it loads
// for a file; "" when it does not.
std::string resolvedFoundation(const std::string& loaded) {
    std::istringstream lines(loaded);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find("libkestrova_foundation.so => ");
        if (arrow == std::string::npos) continue;
        std::string path = line.substr(arrow + 29);
        path = path.substr(0, path.find(" ("));
        return fs::exists(path) ? fs::canonical(path).string() : "";
    }
    return "";
}

// The dynamic sections of files, and where the loader finds their libraries.
struct Linkage {
    explicit Linkage(const std::vector<fs::path>& files)
        : dynamic(outputPerFile("readelf -d", files)), loaded(librariesLoaded(files)) {}

    bool needsFoundation(const fs::path& file) const {
        for (const std::string& needed : dynamicEntries(dynamicOf(file), "NEEDED"))
            if (needed == "libkestrova_foundation.so") return true;
        return false;
    }

    // The RUNPATH holds only entries relative to the file, and the loader
    // finds the one library through them.
    void expectResolvesTheOneLibrary(const fs::path& file, const std::string& library) const {
        SCOPED_TRACE(file.string());
        EXPECT_TRUE(dynamicEntries(dynamicOf(file), "RPATH").empty());
        const std::vector<std::string> runpath = dynamicEntries(dynamicOf(file), "RUNPATH");
        ASSERT_EQ(1u, runpath.size());
        std::istringstream entries(runpath.front());
        for (std::string entry; std::getline(entries, entry, ':');) EXPECT_EQ(0u, entry.rfind("$ORIGIN", 0)) << entry;
        const auto found = loaded.find(file);
        EXPECT_EQ(library, resolvedFoundation(found == loaded.end() ? "" : found->second));
    }

private:
    std::string dynamicOf(const fs::path& file) const {
        const auto found = dynamic.find(file);
        return found == dynamic.end() ? "" : found->second;
    }

    std::map<fs::path, std::string> dynamic;
    std::map<fs::path, std::string> loaded;
};

TEST(SharedFoundation, EveryProgramAndPlugInResolvesTheOneLibraryThroughARelativeRunpath) {
    ASSERT_TRUE(fs::exists(kLibrary));
    const std::string library = fs::canonical(kLibrary).string();
    std::vector<fs::path> plugins;
    for (const fs::path& dir : {kBuild / "plugins" / "drivers", kBuild / "plugins" / "connections",
                                kBuild / "tests" / "plugins"}) {
        for (const fs::path& plugin : elfFilesIn(dir)) plugins.push_back(plugin);
    }
    // The programs and the test builds of them that the tests copy about.
    std::vector<fs::path> programs;
    for (const fs::path& dir : {kBuild / "bin", kBuild / "tests" / "helpers"}) {
        for (const fs::path& program : elfFilesIn(dir)) programs.push_back(program);
    }
    std::vector<fs::path> files = plugins;
    files.insert(files.end(), programs.begin(), programs.end());
    const Linkage linkage(files);

    for (const char* program : {"Pollmaster", "Relaymaster", "Pollworker", "meter-sim"})
        EXPECT_TRUE(linkage.needsFoundation(kBuild / "bin" / program)) << program;
    for (const fs::path& plugin : plugins) {
        EXPECT_TRUE(linkage.needsFoundation(plugin)) << plugin;
        linkage.expectResolvesTheOneLibrary(plugin, library);
    }
    // A fixture generator or a stand-in for a platform program links none of it.
    for (const fs::path& program : programs)
        if (linkage.needsFoundation(program)) linkage.expectResolvesTheOneLibrary(program, library);
}

// A plug-in's own code and the static parts it is built with stay hidden, so
// two plug-ins never bind to each other's copies; the foundation is not among
// them.
TEST(SharedFoundation, PlugInsExportOnlyCreateAndDestroyAndHoldNoCopyOfTheFoundation) {
    const std::set<std::string> entryPoints{"create", "destroy"};
    std::vector<fs::path> plugins;
    for (const fs::path& dir : {kBuild / "plugins" / "drivers", kBuild / "plugins" / "connections"}) {
        for (const fs::path& plugin : elfFilesIn(dir)) plugins.push_back(plugin);
    }
    const std::map<fs::path, std::string> dynamicSymbols = outputPerFile("nm -D --defined-only", plugins);
    const std::map<fs::path, std::string> symbols = outputPerFile("nm --defined-only", plugins);
    for (const fs::path& plugin : plugins) {
        SCOPED_TRACE(plugin.string());
        std::set<std::string> exported;
        const auto listed = dynamicSymbols.find(plugin);
        std::istringstream lines(listed == dynamicSymbols.end() ? "" : listed->second);
        for (std::string line; std::getline(lines, line);) {
            std::string address, kind, name;
            std::istringstream(line) >> address >> kind >> name;
            if (kind == "T" || kind == "D" || kind == "B" || kind == "W" || kind == "V" || kind == "R") exported.insert(name);
        }
        EXPECT_EQ(entryPoints, exported);
        // No private copy of the clock either.
        const auto all = symbols.find(plugin);
        ASSERT_NE(symbols.end(), all);
        EXPECT_EQ(std::string::npos, all->second.find(" _ZN5tools5clockEv"));
    }
}

}  // namespace

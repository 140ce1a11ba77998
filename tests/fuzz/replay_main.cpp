// Runs every file of the seed corpus directories given as arguments through
// the named fuzz target once, as an ordinary test.
//   fuzz_corpus_replay TARGET DIRECTORY...

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_entries.h"

namespace {

// Gives null for a name that is not in the table, which main answers with the usage text.
const FuzzEntry* findEntry(const std::string& name) {
    for (const FuzzEntry& entry : fuzzEntries())
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing target name and an unknown one end alike: the known names are listed and the exit
    // status is 2.
    const FuzzEntry* entry = argc > 1 ? findEntry(argv[1]) : nullptr;
    if (!entry) {
        std::cerr << "usage: fuzz_corpus_replay TARGET DIRECTORY...; targets:";
        for (const FuzzEntry& known : fuzzEntries()) std::cerr << " " << known.name;
        std::cerr << "\n";
        return 2;
    }
    int replayed = 0;
    for (int i = 2; i < argc; ++i) {
        DIR* dir = opendir(argv[i]);
        if (!dir) {
            std::cerr << "cannot open " << argv[i] << "\n";
            return 1;
        }
        while (dirent* file = readdir(dir)) {
            std::string name = file->d_name;
            std::string path = std::string(argv[i]) + "/" + name;
            // Another target's corpus may lie below this one.
            struct stat status {};
            // The dot test drops "." and ".." along with hidden files. stat follows symbolic
            // links, so a link to a regular file is replayed too.
            if (name[0] == '.' || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            std::ifstream in(path, std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The result is ignored: a target that aborts ends the whole run here, before the
            // count is printed.
            entry->testOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
        closedir(dir);
    }
    std::cout << "replayed " << replayed << " inputs\n";
    // A run that replayed nothing fails, so an empty corpus or a call without directories cannot
    // pass as a test.
    return replayed > 0 ? 0 : 1;
}

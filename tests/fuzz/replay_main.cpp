// Runs every file of the seed corpus directories given as arguments through
// the fuzz target once, as an ordinary test.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        DIR* dir = opendir(argv[i]);
        if (!dir) {
            std::cerr << "cannot open " << argv[i] << "\n";
            return 1;
        }
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            std::string path = std::string(argv[i]) + "/" + name;
            // Another target's corpus may lie below this one.
            struct stat status {};
            if (name[0] == '.' || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            std::ifstream in(path, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
        closedir(dir);
    }
    std::cout << "replayed " << replayed << " inputs\n";
    return replayed > 0 ? 0 : 1;
}

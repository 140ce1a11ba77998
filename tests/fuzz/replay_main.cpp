// Runs every file of the seed corpus directories given as arguments through
// the fuzz target once, as an ordinary test.

#include <dirent.h>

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
            if (name[0] == '.') continue;
            std::ifstream in(std::string(argv[i]) + "/" + name, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
        closedir(dir);
    }
    std::cout << "replayed " << replayed << " inputs\n";
    return replayed > 0 ? 0 : 1;
}

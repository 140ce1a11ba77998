// Replaces the files named on its command line together, as the GPRS page
// saves its two files: replace_files PATH TEXT [PATH TEXT ...]. Exits 0 when
// every file was replaced, 1 otherwise.
#include "replacefile.h"

int main(int argc, char** argv) {
    std::vector<tools::FileText> files;
    for (int i = 1; i + 1 < argc; i += 2) files.push_back({argv[i], argv[i + 1]});
    return tools::replaceFiles(files) ? 0 : 1;
}

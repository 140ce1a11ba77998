/*
 * Builds paths below a root directory that is read from the environment at each call.
 */
#include "platform.h"

#include <cstdlib>

namespace tools {

std::string platformRoot() {
    const char* root = std::getenv("KESTROVA_ROOT");
    // "/srv/k//" becomes "/srv/k", and "/" becomes empty, which platformPath treats as the real
    // root.
    std::string value = root ? root : "";
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

std::string platformPath(const std::string& fixedPath) {
    std::string root = platformRoot();
    if (root.empty()) return fixedPath;
    if (!fixedPath.empty() && fixedPath.front() != '/') return root + "/" + fixedPath;
    return root + fixedPath;
}

std::string besideDataBase(const std::string& dbPath, const std::string& name) {
    const std::string::size_type slash = dbPath.rfind('/');
    // "data/x.db" gives "data/" and the name, a bare "x.db" gives "./", and "/x.db" stays in the
    // root.
    return (slash == std::string::npos ? std::string(".") : dbPath.substr(0, slash)) + "/" + name;
}

}  // namespace tools

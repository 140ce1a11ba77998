#include "open_files.h"

#include <filesystem>
#include <functional>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

void eachDescriptor(const std::function<void(int, const std::string&)>& visit, const std::string& process = "self") {
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator("/proc/" + process + "/fd", gone)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error) visit(std::stoi(entry.path().filename()), target.string());
    }
}

}  // namespace

std::vector<std::string> openFilesUnder(const std::string& prefix) {
    std::vector<std::string> found;
    eachDescriptor([&](int, const std::string& target) {
        if (target.rfind(prefix, 0) == 0) found.push_back(target);
    });
    return found;
}

std::vector<std::string> openFilesUnder(const std::string& prefix, int pid) {
    std::vector<std::string> found;
    eachDescriptor(
        [&](int, const std::string& target) {
            if (target.rfind(prefix, 0) == 0) found.push_back(target);
        },
        std::to_string(pid));
    return found;
}

std::vector<int> descriptorsOf(const std::string& path) {
    std::vector<int> found;
    eachDescriptor([&](int fd, const std::string& target) {
        if (target == path) found.push_back(fd);
    });
    return found;
}

}  // namespace testing_support

#pragma once

// The secrets of a C12.18 visit (the password, the tickets the simulated
// meter handed out and the enciphered answers it saw) that show in a text,
// in hexadecimal as the dumps print bytes, or as raw characters.

#include <string>
#include <vector>

#include "c1218meter.h"
#include "secretmask.h"

namespace testing_support {

inline std::vector<std::string> c1218Leaks(const std::string& text, const metersim::C1218Engine& engine,
                                           const std::string& password) {
    std::vector<std::string> found;
    if (!password.empty() && text.find(password) != std::string::npos) found.push_back("password");
    for (const metersim::Bytes& secret : engine.secretsSeen()) {
        std::string hex = tools::hexDump("", secret.data(), secret.size());
        hex.pop_back();
        if (text.find(hex) != std::string::npos) found.push_back(hex);
        if (text.find(std::string(secret.begin(), secret.end())) != std::string::npos) found.push_back("raw " + hex);
    }
    return found;
}

}  // namespace testing_support

#pragma once

// The secrets of the EPQS and LZQM clock correction as the tests configure
// them in Plugins.conf, the simulated meter that knows them, and the search
// of a driver's output for them, in text and in hex.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "epqsmeter.h"
#include "secretmask.h"
#include "temp_root.h"

namespace testing_support {

using Block = std::array<unsigned char, 8>;

inline const Block kDefaultKey{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
inline const Block kConstant{0x5A, 0xC3, 0x11, 0x7E, 0x42, 0x99, 0x06, 0xD8};
inline const std::string kDefaultKeyText = "133457799BBCDFF1";
inline const std::string kConstantText = "5AC3117E429906D8";

inline std::string hexOf(const unsigned char* bytes, std::size_t count) {
    std::string hex = tools::hexDump("", bytes, count);
    hex.pop_back();
    return hex;
}

// Plugins.conf with the given lines, below the root.
inline void writePluginSettings(const TempRoot& root, const std::string& lines) {
    writeFile(root.makeDir("/etc/Kestrova") + "/Plugins.conf", lines);
}

inline std::string bothSecrets() {
    return "epqs_default_key:\t" + kDefaultKeyText + "\nepqs_correction_constant:\t" + kConstantText + "\n";
}

// The secrets that show in a text: the default key, the constant, the
// password and the answers the meter saw or expected.
inline std::vector<std::string> epqsLeaks(const std::string& text, const metersim::EpqsEngine& engine,
                                          const std::string& password) {
    std::vector<std::string> secrets{hexOf(kDefaultKey.data(), 8), hexOf(kConstant.data(), 8), kDefaultKeyText,
                                     kConstantText, std::string(kDefaultKey.begin(), kDefaultKey.end()),
                                     std::string(kConstant.begin(), kConstant.end())};
    if (!password.empty()) secrets.push_back(password);
    for (const auto& answer : engine.secretsSeen()) {
        secrets.push_back(hexOf(answer.data(), answer.size()));
        secrets.emplace_back(answer.begin(), answer.end());
    }
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
        if (text.find(secret) != std::string::npos) found.push_back(secret);
    }
    return found;
}
// A simulated meter of the dialect that knows the default key and the constant.
inline metersim::EpqsDescription epqsTestMeter(metersim::EpqsDialect dialect) {
    metersim::EpqsDescription meter = metersim::epqsMeter(dialect);
    meter.key = kDefaultKey;
    meter.constant = kConstant;
    return meter;
}

}  // namespace testing_support

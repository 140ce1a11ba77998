#include "file_step_signal.h"

#include <cstdlib>

namespace testing_support {

Environment signalAtFileStep(const std::string& directory, int step, int signal) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return {
        {"LD_PRELOAD", KESTROVA_BINARY_DIR "/tests/helpers/file_step_signal.so"},
        {"KESTROVA_STEP_IN", directory},
        {"KESTROVA_STEP_AT", std::to_string(step)},
        {"KESTROVA_STEP_SIGNAL", std::to_string(signal)},
        // The sanitizers' run time then comes second in a sanitized program.
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"},
    };
}

}  // namespace testing_support

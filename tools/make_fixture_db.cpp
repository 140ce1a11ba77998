// Makes a fixture data base: kestrova-fixture [options] OUTPUT.db
// Times are local to TZ, so set it as the tests do, e.g. TZ=MSK-3.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fixture_db.h"

namespace {

const char* const kUsage =
    "usage: kestrova-fixture [--start YYYY-MM-DD] [--days N] [--plain METERS] [--events N]\n"
    "                        [--schema PATH] OUTPUT.db\n"
    "  Without --plain the standard layout of five meters; --events applies to --plain.\n";

int positive(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 10000000) throw std::invalid_argument(text);
    return static_cast<int>(value);
}

fixture::Date date(const std::string& text) {
    fixture::Date result{};
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &result.year, &result.month, &result.day) != 3)
        throw std::invalid_argument(text);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    fixture::Options options;
    std::string schema = std::string(KESTROVA_SOURCE_DIR) + "/db/schema.sql";
    std::string output;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--start" && hasValue) options.first = date(argv[++i]);
            else if (arg == "--days" && hasValue) options.days = positive(argv[++i]);
            else if (arg == "--plain" && hasValue) options.plainMeters = positive(argv[++i]);
            else if (arg == "--events" && hasValue) options.plainEvents = positive(argv[++i]);
            else if (arg == "--schema" && hasValue) schema = argv[++i];
            else if (output.empty() && !arg.empty() && arg[0] != '-') output = arg;
            else throw std::invalid_argument(arg);
        }
        if (output.empty()) throw std::invalid_argument("no output file");
    } catch (const std::invalid_argument& bad) {
        std::fprintf(stderr, "bad argument: %s\n%s", bad.what(), kUsage);
        return 2;
    }
    try {
        fixture::makeDb(output, options, schema);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}

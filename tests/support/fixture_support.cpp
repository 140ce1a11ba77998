#include "fixture_support.h"

#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <ostream>
#include <sstream>

#include "sqlite_cli.h"
#include "temp_root.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Hashes what is written to it (FNV-1a) without keeping it: a year of data
// is some twenty megabytes of statements.
class HashingBuffer : public std::streambuf {
public:
    std::uint64_t hash() const { return hash_; }
    std::uint64_t size() const { return size_; }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) add(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) add(text[i]);
        return n;
    }

private:
    void add(char c) {
        hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        ++size_;
    }

    std::uint64_t hash_ = 14695981039346656037ULL;
    std::uint64_t size_ = 0;
};

// Each test runs in a process of its own, so a fixture is made once per
// distinct schema and data and copied from the build tree afterwards.
std::string cachedFixture(const fixture::Options& options) {
    HashingBuffer hashing;
    std::ostream key(&hashing);
    key << readFile(sourceFile("db/schema.sql"));
    fixture::writeSql(key, options);
    std::ostringstream name;
    name << std::hex << hashing.hash() << "_" << hashing.size() << ".db";
    const fs::path cacheDir = fs::path(KESTROVA_BINARY_DIR) / "fixture-cache";
    const fs::path cached = cacheDir / name.str();
    if (fs::exists(cached)) return cached.string();

    fs::create_directories(cacheDir);
    const std::string building = cached.string() + "." + std::to_string(getpid());
    fs::remove(building);
    fixture::makeDb(building, options, sourceFile("db/schema.sql"));
    // A process that made the same file meanwhile is replaced by an equal one.
    fs::rename(building, cached);
    return cached.string();
}

}  // namespace

void makeFixtureDb(const std::string& path, const fixture::Options& options) {
    fs::copy_file(cachedFixture(options), path);
}

std::vector<std::vector<std::string>> sqliteRows(const std::string& db, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(sqliteQuery(db, sql));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string>& fields = rows.emplace_back();
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
        if (!line.empty() && line.back() == '|') fields.emplace_back();
    }
    return rows;
}

}  // namespace testing_support

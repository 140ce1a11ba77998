#include "fixture_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <stdexcept>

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

// The name of the fixture file for the options: a hash of the statements
// that fill it, so that equal contents share one file.
std::string contentName(const fixture::Options& options) {
    HashingBuffer hashing;
    std::ostream key(&hashing);
    key << readFile(sourceFile("db/schema.sql"));
    fixture::writeSql(key, options);
    std::ostringstream name;
    name << std::hex << hashing.hash() << "_" << hashing.size() << ".db";
    return name.str();
}

// What decides the statements besides the options: the schema, the time
// zone and the generator, which is part of this very program. A program
// built anew looks its fixtures' names up anew.
std::string programKey(const fixture::Options& options) {
    static_assert(sizeof(fixture::Options) == 6 * sizeof(int), "a new option must join the key");
    struct stat program {};
    if (stat("/proc/self/exe", &program) != 0) throw std::runtime_error("cannot stat the test program");
    const char* zone = std::getenv("TZ");
    std::ostringstream key;
    key << readFile(sourceFile("db/schema.sql")) << '\n'
        << options.first.year << '-' << options.first.month << '-' << options.first.day << ' ' << options.days << ' '
        << options.plainMeters << ' ' << options.plainEvents << '\n'
        << (zone ? std::string("TZ=") + zone : readFile("/etc/localtime")) << '\n'
        << program.st_dev << ' ' << program.st_ino << ' ' << program.st_size << ' ' << program.st_mtim.tv_sec << '.'
        << program.st_mtim.tv_nsec;
    HashingBuffer hashing;
    std::ostream(&hashing) << key.str();
    std::ostringstream name;
    name << std::hex << hashing.hash() << ".name";
    return name.str();
}

// Writes text to path whole or not at all: other tests may read it meanwhile.
void publish(const fs::path& path, const std::string& text) {
    const std::string writing = path.string() + "." + std::to_string(getpid());
    writeFile(writing, text);
    fs::rename(writing, path);
}

// Each test runs in a process of its own, so a fixture is made once per
// distinct schema and data and copied from the build tree afterwards. Its
// name, a hash of some twenty megabytes of statements, takes seconds to
// work out, so each test program works it out once and notes it.
std::string cachedFixture(const fixture::Options& options) {
    const fs::path cacheDir = fs::path(KESTROVA_BINARY_DIR) / "fixture-cache";
    const fs::path noted = cacheDir / programKey(options);
    if (fs::exists(noted)) {
        const fs::path cached = cacheDir / readFile(noted.string());
        if (fs::exists(cached)) return cached.string();
    }
    const std::string name = contentName(options);
    const fs::path cached = cacheDir / name;
    fs::create_directories(cacheDir);
    if (!fs::exists(cached)) {
        const std::string building = cached.string() + "." + std::to_string(getpid());
        fs::remove(building);
        fixture::makeDb(building, options, sourceFile("db/schema.sql"));
        // A process that made the same file meanwhile is replaced by an equal one.
        fs::rename(building, cached);
    }
    publish(noted, name);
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

#pragma once

#include <string>

// SQLite is loaded at run time; its handles stay opaque here so the product
// builds without the SQLite development files.
struct sqlite3;
struct sqlite3_stmt;

namespace tools {

namespace sqlite {
constexpr int OK = 0;
constexpr int ERROR = 1;
constexpr int BUSY = 5;
constexpr int LOCKED = 6;
constexpr int READONLY = 8;
constexpr int CORRUPT = 11;
constexpr int CANTOPEN = 14;
constexpr int CONSTRAINT = 19;
constexpr int RANGE = 25;
constexpr int NOTADB = 26;
constexpr int ROW = 100;
constexpr int DONE = 101;
constexpr int OPEN_READWRITE = 0x00000002;

// Result codes may carry extended bits; decisions use the primary code.
inline int primary(int rc) { return rc & 0xFF; }
// Another connection holds a lock the statement needs.
inline bool busy(int rc) { return rc == BUSY || rc == LOCKED; }
}  // namespace sqlite

// The library's entry points the system calls.
struct SqliteApi {
    int (*open_v2)(const char*, sqlite3**, int, const char*) = nullptr;
    int (*close)(sqlite3*) = nullptr;
    const char* (*errmsg)(sqlite3*) = nullptr;
    int (*get_autocommit)(sqlite3*) = nullptr;
    int (*busy_handler)(sqlite3*, int (*)(void*, int), void*) = nullptr;
    int (*prepare_v2)(sqlite3*, const char*, int, sqlite3_stmt**, const char**) = nullptr;
    int (*bind_parameter_count)(sqlite3_stmt*) = nullptr;
    int (*bind_int64)(sqlite3_stmt*, int, long long) = nullptr;
    int (*bind_double)(sqlite3_stmt*, int, double) = nullptr;
    int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*)) = nullptr;
    int (*bind_null)(sqlite3_stmt*, int) = nullptr;
    int (*step)(sqlite3_stmt*) = nullptr;
    int (*reset)(sqlite3_stmt*) = nullptr;
    int (*column_count)(sqlite3_stmt*) = nullptr;
    int (*column_bytes)(sqlite3_stmt*, int) = nullptr;
    int (*column_int)(sqlite3_stmt*, int) = nullptr;
    double (*column_double)(sqlite3_stmt*, int) = nullptr;
    const unsigned char* (*column_text)(sqlite3_stmt*, int) = nullptr;
    const char* (*column_name)(sqlite3_stmt*, int) = nullptr;
    int (*finalize)(sqlite3_stmt*) = nullptr;
};

// Loads the SQLite library from an absolute path and resolves its entry points.
// Ready only when the file loaded and every entry point was found.
class SqliteLibrary {
public:
    explicit SqliteLibrary(const std::string& path);
    ~SqliteLibrary();
    SqliteLibrary(const SqliteLibrary&) = delete;
    SqliteLibrary& operator=(const SqliteLibrary&) = delete;

    bool ready() const { return ready_; }
    const SqliteApi& api() const { return api_; }
    // Why the library is not ready, as the loader put it; "" when it is.
    const std::string& failure() const { return failure_; }

private:
    bool resolveAll();

    void* handle_ = nullptr;
    bool ready_ = false;
    std::string failure_;
    SqliteApi api_;
};

}  // namespace tools

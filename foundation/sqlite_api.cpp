#include "sqlite_api.h"

#include <dlfcn.h>

#include <type_traits>

namespace tools {

SqliteLibrary::SqliteLibrary(const std::string& path) {
    // A bare or relative name would be searched for along the library path.
    if (path.empty() || path[0] != '/') {
        failure_ = "the library path \"" + path + "\" is not absolute";
        return;
    }
    handle_ = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle_) {
        const char* reason = dlerror();
        failure_ = reason ? reason : "the library did not load";
        return;
    }
    ready_ = resolveAll();
}

SqliteLibrary::~SqliteLibrary() {
    if (handle_) dlclose(handle_);
}

bool SqliteLibrary::resolveAll() {
    bool all = true;
    auto need = [&](const char* name) {
        void* symbol = dlsym(handle_, name);
        if (!symbol && all) failure_ = std::string("the library lacks ") + name;
        all = all && symbol != nullptr;
        return symbol;
    };
    auto take = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(need(name));
    };

    // The classic set every installation has; a few of them the layer does
    // not call but still requires, so a truncated library is refused early.
    need("sqlite3_open");
    take(api_.close, "sqlite3_close");
    take(api_.errmsg, "sqlite3_errmsg");
    need("sqlite3_exec");
    need("sqlite3_free_table");
    need("sqlite3_prepare");
    take(api_.step, "sqlite3_step");
    take(api_.reset, "sqlite3_reset");
    take(api_.column_bytes, "sqlite3_column_bytes");
    take(api_.column_double, "sqlite3_column_double");
    take(api_.column_int, "sqlite3_column_int");
    take(api_.column_text, "sqlite3_column_text");
    take(api_.column_count, "sqlite3_column_count");
    need("sqlite3_free");
    take(api_.column_name, "sqlite3_column_name");
    take(api_.finalize, "sqlite3_finalize");

    // Opening without creating, brief locks waited out, one statement per
    // text, and bound values.
    take(api_.open_v2, "sqlite3_open_v2");
    take(api_.get_autocommit, "sqlite3_get_autocommit");
    take(api_.busy_handler, "sqlite3_busy_handler");
    take(api_.prepare_v2, "sqlite3_prepare_v2");
    take(api_.bind_parameter_count, "sqlite3_bind_parameter_count");
    take(api_.bind_int64, "sqlite3_bind_int64");
    take(api_.bind_double, "sqlite3_bind_double");
    take(api_.bind_text, "sqlite3_bind_text");
    take(api_.bind_null, "sqlite3_bind_null");
    return all;
}

}  // namespace tools

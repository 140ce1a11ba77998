#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The test plug-ins write every object they make and free to the file named
// by KESTROVA_PLUGIN_LEDGER, with their own file path, so a test can prove
// that each object was freed exactly once and by the plug-in that made it.
// Plug-ins are built with hidden visibility, so this code always runs in the
// plug-in whose object it is part of.
namespace ledger {

// This plug-in's own file, found from an address inside it.
inline std::string ownPath() {
    static const int marker = 0;
    Dl_info info{};
    return dladdr(&marker, &info) && info.dli_fname ? info.dli_fname : "";
}

inline void note(const char* event, const void* object) {
    const char* file = std::getenv("KESTROVA_PLUGIN_LEDGER");
    if (!file) return;
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s %s %p\n", event, ownPath().c_str(), object);
        std::fclose(out);
    }
}

// A member of every test plug-in object: notes its birth and its end.
class Mark {
public:
    explicit Mark(const void* object) : object_(object) { note("create", object_); }
    ~Mark() { note("destroy", object_); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

private:
    const void* object_;
};

}  // namespace ledger

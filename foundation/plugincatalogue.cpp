#include "plugincatalogue.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>

namespace plugins {
namespace {

// Both symbols are looked up with the error state cleared before and checked
// after, so a symbol whose value happens to be null still counts as missing.
void* lookUp(void* handle, const char* symbol) {
    dlerror();
    void* address = dlsym(handle, symbol);
    return dlerror() ? nullptr : address;
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

CatalogueCore::CatalogueCore(std::string directory, const Kind& kind)
    : directory_(std::move(directory)), kind_(kind) {
    if (!directory_.empty()) scan();
}

bool CatalogueCore::exist(const std::string& name) const {
    for (const auto& entry : entries_)
        if (entry.name == name) return true;
    return false;
}

// Binding everything at load time skips a plug-in with an unresolved symbol
// here instead of killing the worker at its first call; local binding keeps
// the plug-ins' own symbols apart.
bool CatalogueCore::open(const std::string& path, Library& library) {
    library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) return false;
    library.create = lookUp(library.handle, "create");
    library.destroy = lookUp(library.handle, "destroy");
    if (library.create && library.destroy) return true;
    dlclose(library.handle);
    return false;
}

void CatalogueCore::scan() {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory_.c_str()), closedir);
    if (!listing) return;
    while (const dirent* item = readdir(listing.get())) {
        std::string path = directory_ + "/" + item->d_name;
        if (isRegularFile(path)) examine(path);
    }
}

void CatalogueCore::examine(const std::string& path) {
    Library library;
    if (!open(path, library)) return;
    if (void* object = kind_.make(library.create)) {
        Entry entry{"", path, ""};
        kind_.describe(object, entry.name, entry.version);
        kind_.free(library.destroy, object);
        entries_.push_back(std::move(entry));
    }
    dlclose(library.handle);
}

void* CatalogueCore::make(const std::string& name) {
    for (const auto& entry : entries_) {
        if (entry.name != name) continue;
        Library library;
        if (!open(entry.path, library)) return nullptr;
        void* object = kind_.make(library.create);
        if (!object) {
            dlclose(library.handle);
            return nullptr;
        }
        loaded_[object] = library;
        return object;
    }
    return nullptr;
}

// The loader counts loads per library: the file stays mapped while other
// objects made from it are out and is unmapped with the last one.
void CatalogueCore::giveBack(void* object) {
    auto found = loaded_.find(object);
    if (found == loaded_.end()) return;
    Library library = found->second;
    loaded_.erase(found);
    kind_.free(library.destroy, object);
    dlclose(library.handle);
}

}  // namespace plugins

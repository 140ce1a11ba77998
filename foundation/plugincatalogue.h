#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

namespace plugins {

// One directory of plug-ins of one interface: lists the usable files, makes
// objects on demand and frees each with the destroy of the very plug-in that
// made it. Works on untyped objects; Catalogue below adds the interface type.
class CatalogueCore {
public:
    // The few things that depend on the interface.
    struct Kind {
        void* (*make)(void* create);                 // calls create
        void (*free)(void* destroy, void* object);   // calls destroy
        void (*describe)(void* object, std::string& name, std::string& version);
    };
    struct Entry {
        std::string name;
        std::string path;
        std::string version;
    };

    CatalogueCore(std::string directory, const Kind& kind);
    // Libraries of objects still out stay loaded so those objects keep working.
    ~CatalogueCore() = default;
    CatalogueCore(const CatalogueCore&) = delete;
    CatalogueCore& operator=(const CatalogueCore&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }
    bool exist(const std::string& name) const;
    void* make(const std::string& name);
    // Objects this catalogue did not hand out are left alone: they can only
    // be freed by their own plug-in.
    void giveBack(void* object);

private:
    struct Library {
        void* handle = nullptr;
        void* create = nullptr;
        void* destroy = nullptr;
    };

    static bool open(const std::string& path, Library& library);
    void scan();
    void examine(const std::string& path);

    std::string directory_;
    const Kind& kind_;
    std::vector<Entry> entries_;
    std::map<void*, Library> loaded_;  // object handed out → its library
};

// The typed face of the core for one plug-in interface and its entry record.
template <class Interface, class Entry>
class Catalogue {
public:
    explicit Catalogue(std::string directory) : core_(std::move(directory), kind()) {}

    std::list<Entry> entries() const {
        std::list<Entry> copy;
        for (const auto& entry : core_.entries()) copy.push_back(Entry{entry.name, entry.path, entry.version});
        return copy;
    }
    bool exist(const std::string& name) const { return core_.exist(name); }
    Interface* make(const std::string& name) { return static_cast<Interface*>(core_.make(name)); }
    void giveBack(Interface* object) { core_.giveBack(object); }

private:
    using Create = Interface* (*)();
    using Destroy = void (*)(Interface*);

    static const CatalogueCore::Kind& kind() {
        static const CatalogueCore::Kind table{
            [](void* create) -> void* { return reinterpret_cast<Create>(create)(); },
            [](void* destroy, void* object) {
                reinterpret_cast<Destroy>(destroy)(static_cast<Interface*>(object));
            },
            [](void* object, std::string& name, std::string& version) {
                auto* typed = static_cast<Interface*>(object);
                name = typed->getName();
                version = typed->getVersion();
            },
        };
        return table;
    }

    CatalogueCore core_;
};

}  // namespace plugins

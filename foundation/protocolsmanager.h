#pragma once

#include <list>
#include <string>

#include "plugincatalogue.h"
#include "protocol.h"

// One meter-driver plug-in file as the catalogue lists it.
struct Entity {
    std::string name;     // what the plug-in's object reports from getName
    std::string path;     // directory + "/" + file name
    std::string version;  // what the object reports from getVersion
};

// The meter-driver plug-ins of one directory, read once at construction. An
// object it hands out belongs to the caller until given back here.
class ProtocolsManager {
public:
    explicit ProtocolsManager(std::string directory);

    std::list<Entity> getAllAvailable() const;
    bool exist(std::string name) const;
    // A new object of the first plug-in listed under that name, or null.
    protocol::Protocol* getProtocolByName(std::string name);
    // Frees the object through its own plug-in's destroy and releases the
    // plug-in; null and objects not handed out here are left alone.
    void closeProtocol(protocol::Protocol* object);

private:
    plugins::Catalogue<protocol::Protocol, Entity> catalogue_;
};

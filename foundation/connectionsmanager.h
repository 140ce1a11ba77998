#pragma once

#include <list>
#include <string>

#include "connection.h"
#include "plugincatalogue.h"

// One connection plug-in file as the catalogue lists it.
struct CEntity {
    std::string name;     // what the plug-in's object reports from getName
    std::string path;     // directory + "/" + file name
    std::string version;  // what the object reports from getVersion
};

// The connection plug-ins of one directory, read once at construction. An
// object it hands out belongs to the caller until given back here.
class ConnectionManager {
public:
    explicit ConnectionManager(std::string directory);

    std::list<CEntity> getAllAvailable() const;
    bool exist(std::string name) const;
    // A new object of the first plug-in listed under that name, or null.
    connection::Connection* getConnectionByName(std::string name);
    // Frees the object through its own plug-in's destroy and releases the
    // plug-in; null and objects not handed out here are left alone.
    void closeConnection(connection::Connection* object);

private:
    plugins::Catalogue<connection::Connection, CEntity> catalogue_;
};

/*
 * Forwards every call to one plug-in catalogue, which makes the connection objects and takes them
 * back.
 */
#include "connectionsmanager.h"

ConnectionManager::ConnectionManager(std::string directory) : catalogue_(std::move(directory)) {}

std::list<CEntity> ConnectionManager::getAllAvailable() const { return catalogue_.entries(); }

bool ConnectionManager::exist(std::string name) const { return catalogue_.exist(name); }

connection::Connection* ConnectionManager::getConnectionByName(std::string name) {
    // Callers cannot delete the result themselves: Connection's destructor is protected.
    return catalogue_.make(name);
}

void ConnectionManager::closeConnection(connection::Connection* object) { catalogue_.giveBack(object); }

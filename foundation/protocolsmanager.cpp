/*
 * Passes each call on to the plug-in catalogue, which does the work; an object from
 * getProtocolByName has to go back through closeProtocol.
 */
#include "protocolsmanager.h"

ProtocolsManager::ProtocolsManager(std::string directory) : catalogue_(std::move(directory)) {}

std::list<Entity> ProtocolsManager::getAllAvailable() const { return catalogue_.entries(); }

bool ProtocolsManager::exist(std::string name) const { return catalogue_.exist(name); }

protocol::Protocol* ProtocolsManager::getProtocolByName(std::string name) { return catalogue_.make(name); }

void ProtocolsManager::closeProtocol(protocol::Protocol* object) { catalogue_.giveBack(object); }

#pragma once

#include <string>

class DbCall;

// Carries a changed concentrator id into t_SostavUSPD and t_Ports: the rows
// of oldId, or every row when oldId is empty, take newId. False when a
// statement was not applied.
bool changeAllidUSPD(DbCall& call, const std::string& oldId, const std::string& newId);

#pragma once

#include <string>

class DbCall;

// Carries a concentrator id into the feeder links (t_SostavUSPD) and the
// ports (t_Ports): the rows naming oldId, or every row when oldId is empty,
// take newId. Nothing when the two are equal. True when both statements ran.
bool changeAllidUSPD(DbCall& call, const std::string& oldId, const std::string& newId);

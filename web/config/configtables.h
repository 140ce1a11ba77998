#pragma once

#include <string>

class DbCall;
class Replacement;
struct PageHandlers;

// The configuration tables: meters, ports, UPPD aliases, feeder groups and
// the concentrator, with the edit links and add buttons of the writing levels.
void show_tSchet(Replacement& page, const std::string& query, const std::string& idPorts = "");
void show_tPortsLink(Replacement& page);
void show_tUPPD(Replacement& page);
void show_tGroups(Replacement& page);
void show_tSystemUSPDvert(Replacement& page);

// The first meter on a feeder as "idSchet - type - serial"; empty when none.
std::string meterOfFeeder(DbCall& call, const std::string& idFiders);

// The configuration tables' tokens.
void registerConfigTableTokens(PageHandlers& handlers);

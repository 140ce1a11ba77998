#pragma once

#include <string>

class DbCall;
class Replacement;

// What a saved row carries into the rows that depend on it; each runs on the
// data base its caller opened.

// Moves feeder from oldPort (empty: none) to newPort ("none": none), in or
// out of the concentrator's composition. False when a statement was not
// applied.
bool update_SchetOnPort(Replacement& page, DbCall& call, const std::string& oldPort, const std::string& newPort,
                        const std::string& feeder);

// Sets the current ratio of meter's feeder to ratio (a decimal number) and
// its other ratios to 1; a failure is logged and its text appended.
void changeFiderKoef(Replacement& page, DbCall& call, const std::string& meter, const std::string& ratio);

// Carries a re-numbered port into its feeder links and its poll tasks, which
// would otherwise name a port that no longer exists. False when a statement
// was not applied; nothing is logged.
bool changePortLinks(DbCall& call, const std::string& oldId, const std::string& newId);

// Re-labels the poll settings of a re-numbered meter. False, logged and
// with its text appended, when the statement was not applied.
bool changeidSchetExt(Replacement& page, DbCall& call, const std::string& oldId, const std::string& newId);

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "writtenstatement.h"

class DbCall;
class Replacement;

// The frame the row writers share.

// Nothing happens without writer rights (answered "У вас нет прав!", logged
// as operation + " attempt fault. Not enought rights" when logRefusal) or
// without request parameters (no answer).
bool writerMayGo(Replacement& page, const std::string& operation, bool logRefusal = true);

// The data base of the call; null after the failure is logged as operation +
// " attempt fault. Unable to open database file." and answered cannotOpen.
std::unique_ptr<DbCall> openForWriter(Replacement& page, const std::string& operation, const char* cannotOpen);

// Runs one statement with its bound values; a row a constraint refused is a failure.
bool execute(DbCall& call, const std::string& sql, const std::vector<BoundColumn>& bound);

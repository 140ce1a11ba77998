#pragma once

// The readers hand back an empty list or no record both when there is nothing
// stored and when the read failed. A service must answer both with 250, but
// logs a failed read as an error: a probe query tells the two apart.

#include "dbman.h"

enum class Presence { Failed, None, Some };

// sql selects the constant 1 for each matching row ("select 1 ... limit 1").
Presence probe(tools::DBMan& manager, sqlite3* db, const char* sql, const tools::SqlValues& values);

// Logged when a read failed.
constexpr const char* kReadFailed = "Ошибка чтения базы данных";

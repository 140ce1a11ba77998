#pragma once

#include <string>
#include <vector>

#include "secretmask.h"
#include "sql_value.h"

// A value a writer binds to one placeholder, with the column it is for.
struct BoundColumn {
    std::string column;
    tools::SqlValue value;
};

// The statement as a writer's log lines show it: each placeholder outside
// quoted text takes its bound value (texts quoted with their quotes doubled,
// NULL for none); the value of a secret column stays a bare "?".
std::string statementForLog(const std::string& sql, const std::vector<BoundColumn>& bound);

// The values alone, in placeholder order, for the data-base layer.
tools::SqlValues valuesOf(const std::vector<BoundColumn>& bound);

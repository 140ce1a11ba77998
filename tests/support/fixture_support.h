#pragma once

#include <string>
#include <vector>

#include "fixture_db.h"

namespace testing_support {

// Makes path from db/schema.sql and the fixture layout of the options, with
// times in the process's current time zone.
void makeFixtureDb(const std::string& path, const fixture::Options& options = {});

// The rows a shell query prints, each split into its fields.
std::vector<std::vector<std::string>> sqliteRows(const std::string& db, const std::string& sql);

}  // namespace testing_support

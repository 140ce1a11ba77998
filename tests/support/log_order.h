#pragma once

// Order checks on log text. A position compared with find() alone passes when
// a line is missing (npos is the largest value), so every check here first
// requires each line to be there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

// Success when the lines occur in the log in this order: each is looked for
// after the place where the one before it was found.
::testing::AssertionResult inLogOrder(const std::string& log, const std::vector<std::string>& lines);

}  // namespace testing_support

#pragma once

#include <string>
#include <utility>
#include <vector>

// The energy directions of the Dr columns, by number: 1 A+ (active import),
// 2 A- (active export), 3 R+ and 4 R- (reactive), in this order.
const std::vector<std::pair<std::string, std::string>>& energyDirections();

// The name of a direction given as its number's text ("1" to "4", nothing
// more); empty for any other text.
std::string directionName(const std::string& number);
std::string directionName(int number);

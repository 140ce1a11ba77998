/*
 * Keeps the energy directions in one table and finds a name by exact text: "1" gives "A+", while
 * "01" and "5" give the empty text.
 */
#include "templates/directions.h"

const std::vector<std::pair<std::string, std::string>>& energyDirections() {
    static const std::vector<std::pair<std::string, std::string>> directions = {
        {"1", "A+"}, {"2", "A-"}, {"3", "R+"}, {"4", "R-"}};
    return directions;
}

std::string directionName(const std::string& number) {
    for (const auto& [value, name] : energyDirections())
        if (value == number) return name;
    return "";
}

std::string directionName(int number) { return directionName(std::to_string(number)); }

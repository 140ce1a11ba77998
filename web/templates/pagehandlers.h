#pragma once

#include <functional>
#include <map>
#include <string>

class Replacement;

// The dispatcher's handlers: whole tokens first, then commands, found by the
// token's first word and given the rest as their argument. Each page family
// adds its own, before the first page is made.
struct PageHandlers {
    using Whole = std::function<void(Replacement&)>;
    using Command = std::function<void(Replacement&, const std::string& argument)>;

    std::map<std::string, Whole> wholeTokens;
    std::map<std::string, Command> commands;
};

#pragma once

#include <string>

class Replacement;
struct PageHandlers;

// The edit pages of the supervisors' configuration files, on the
// configuration the page opened before.
void showConfParam(Replacement& page, const std::string& argument);
void showConfParamValue(Replacement& page, const std::string& key);
void show_confButtons(Replacement& page);
void save_configure(Replacement& page);

// The program configuration pages' tokens.
void registerConfPageTokens(PageHandlers& handlers);

#pragma once

#include <string>

// The rows of the version page: name and version of every connection and
// meter-driver plug-in, and what each program of the system prints for "-v".
std::string show_VersionsCon();
std::string show_VersionsPr();
std::string show_VersionsBin();
std::string show_VersionsKestrova();

struct PageHandlers;

// The version page's tokens.
void registerVersionTokens(PageHandlers& handlers);

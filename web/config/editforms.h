#pragma once

#include <string>

class Replacement;
struct PageHandlers;

// The edit forms of a meter, its per-table poll settings, the concentrator
// and a port, filled with the stored row; passwords are never written.
void showUpdateForm_tSchet(Replacement& page);
void showUpdateForm_SchetExtparam(Replacement& page, const std::string& table);
void showUpdateForm_tSystemUSPD(Replacement& page);
void showUpdateForm_tPorts(Replacement& page);

// The edit forms' tokens.
void registerEditFormTokens(PageHandlers& handlers);

#pragma once

class Replacement;
struct PageHandlers;

// Saves the per-table poll settings of one meter (request parameter idSchet):
// active, deep and period of each table, row by row.
void update_SchetExtparam(Replacement& page);

// The poll settings saver's token.
void registerExtparamUpdateTokens(PageHandlers& handlers);

#pragma once

class Replacement;
struct PageHandlers;

// show_optionForVectorDiagr: one option per stored set of instantaneous
// values of a meter in a range of days, valued with its phase angles.
void show_optionForVectorDiagr(Replacement& page);

// The vector diagram page's token.
void registerVectorDiagramTokens(PageHandlers& handlers);

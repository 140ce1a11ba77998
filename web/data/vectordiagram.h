#pragma once

class Replacement;

// show_optionForVectorDiagr: one option per stored set of instantaneous
// values of a meter in a range of days, valued with its phase angles.
void show_optionForVectorDiagr(Replacement& page);

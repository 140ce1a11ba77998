#pragma once

class Replacement;
struct PageHandlers;

// The edit forms of a UPPD alias's feeder alias and of a feeder group
// member's sign, and their savers.
void showUpdateForm_tUPPD(Replacement& page);
void execUpdateForm_tUPPD(Replacement& page);
void showUpdateForm_grSostav(Replacement& page);
void execUpdateForm_grSostav(Replacement& page);

// The UPPD alias and feeder group forms' tokens.
void registerAliasFormTokens(PageHandlers& handlers);

#pragma once

class Replacement;
struct PageHandlers;

// Saves the replacement form: a new meter row (request parameters as its
// columns) on the feeder of the meter idSchetOLD, whose row ends the day
// before the new meter's dt_start. Both rows change together or not at all.
void change_Schet(Replacement& page);

// The meter replacement's token.
void registerMeterReplacementTokens(PageHandlers& handlers);

#pragma once

class Replacement;
struct PageHandlers;

// "show_balans": the SIM balance or the stored messages of a port's GSM modem.
void show_balans(Replacement& page);

// The SIM page's token.
void registerSimPageTokens(PageHandlers& handlers);

#pragma once

class Replacement;

// "show_balans": the SIM balance or the stored messages of a port's GSM modem.
void show_balans(Replacement& page);

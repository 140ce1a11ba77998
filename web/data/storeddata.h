#pragma once

class Replacement;

// show_dataFromSchet: one meter's collected data of one of the four data
// tables for the form's period, as an HTML table.
void show_dataFromSchet(Replacement& page);

#pragma once

class Replacement;
struct PageHandlers;

// show_dataFromSchet: one meter's collected data of one of the four data
// tables for the form's period, as an HTML table.
void show_dataFromSchet(Replacement& page);

// The collected data page's token: the table, or the graph when asked.
void registerStoredDataTokens(PageHandlers& handlers);

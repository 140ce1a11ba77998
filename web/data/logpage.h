#pragma once

class Replacement;
struct PageHandlers;

// show_logs: one day of one program's log.
void show_logs(Replacement& page);

// The log page's token.
void registerLogPageTokens(PageHandlers& handlers);

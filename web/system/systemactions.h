#pragma once

class Replacement;
struct PageHandlers;

// Writer tokens that act on the box itself: clock, reboot, restart.
void setDateTime(Replacement& page);
void execReboot(Replacement& page);
void restartKestrova(Replacement& page);

// The restart, clock and reboot tokens.
void registerSystemActionTokens(PageHandlers& handlers);

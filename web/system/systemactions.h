#pragma once

class Replacement;

// Writer tokens that act on the box itself: clock, reboot, restart.
void setDateTime(Replacement& page);
void execReboot(Replacement& page);
void restartKestrova(Replacement& page);

#pragma once

// Gives the dispatcher every page family's tokens; call it before the first
// page is made. A second call changes nothing.
void registerPageFamilies();

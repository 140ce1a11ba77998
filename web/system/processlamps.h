#pragma once

#include <string>

class Replacement;
struct PageHandlers;

// Green or red lamps: whether a supervisor runs and, for its ports, whether
// each port's worker runs.
void show_ImgBut_work(Replacement& page, const std::string& program);

// The status page's process lamps.
void registerProcessLampTokens(PageHandlers& handlers);

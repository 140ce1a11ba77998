#pragma once

#include <string>

class Replacement;

// Green or red lamps: whether a supervisor runs and, for its ports, whether
// each port's worker runs.
void show_ImgBut_work(Replacement& page, const std::string& program);

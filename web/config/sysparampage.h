#pragma once

class Replacement;
struct PageHandlers;

// The system parameters page (t_SysParam): type-1 rows shown read-only,
// type-3 rows edited one value at a time.
void show_sysparam1(Replacement& page);
void show_sysparam3(Replacement& page);
void exec_updateSysParam(Replacement& page);

// The system parameters page's tokens.
void registerSysParamTokens(PageHandlers& handlers);

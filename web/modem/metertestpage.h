#pragma once

class Replacement;
struct PageHandlers;

// "show_resultTestSchet": polls the meter of the request's idSchet through
// its port and shows the progress lines as table rows.
void test_Schet(Replacement& page);

// The meter test's token.
void registerMeterTestTokens(PageHandlers& handlers);

#pragma once

struct PageHandlers;

// The login page's tokens: the login attempt, the logout and the refusal shown.
void registerLoginTokens(PageHandlers& handlers);

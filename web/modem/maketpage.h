#pragma once

class Replacement;
struct PageHandlers;

// "sendMaket": mails the maket of the chosen day for one mail output port.
void sendMaket(Replacement& page);

// The maket on demand's token.
void registerMaketPageTokens(PageHandlers& handlers);

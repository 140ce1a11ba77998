#pragma once

class Replacement;

// "sendMaket": mails the maket of the chosen day for one mail output port.
void sendMaket(Replacement& page);

#pragma once

#include <string>

class Replacement;
struct PageHandlers;

// The tokens of the network and GPRS pages and the address writer.
void showIPeth(Replacement& page, const std::string& interface);
void showGateway(Replacement& page, const std::string& interface);
void setNewGw(Replacement& page, const std::string& interface);
void setNewDNS(Replacement& page);
void setNewIP(Replacement& page, const std::string& interface);
void setGPRSSettings(Replacement& page, int link);
void setGPRSPortSpeedToken(Replacement& page, int link);

// The network and GPRS pages' tokens.
void registerNetworkTokens(PageHandlers& handlers);

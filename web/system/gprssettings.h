#pragma once

#include <string>

// The settings of the two GPRS links in their platform files below
// /etc/ppp: each value sits next to a fixed anchor and is edited in place.
// Readers answer "" when the file or anchor is missing; writers answer the
// success text or "error", and write a file once, only when every anchor
// was found and every argument has its form.

std::string getNumberTelGPRS();
std::string getInitGPRS();
std::string getGprs1Net();
std::string getGprs1Mask();
std::string getPortGPRS();
std::string getSpeedGPRS();
std::string getNumberTelGPRS2();
std::string getInitGPRS2();
std::string getGprs2Net();
std::string getGprs2Mask();
std::string getPortGPRS2();
std::string getSpeedGPRS2();

// One link's chat script and network in one save: every value and anchor is
// checked first, and the two files are replaced together or not at all, so a
// refused or failed save changes nothing.
struct GprsLinkValues {
    std::string number;
    std::string init;
    std::string network;
    std::string mask;
};
enum class GprsLinkSave {
    Saved,
    NumberRefused,
    InitRefused,
    NetworkRefused,
    MaskRefused,
    ChatWithoutAnchors,
    NetWithoutAnchors,
    NotWritten,
};
GprsLinkSave setGprsLink(int link, const GprsLinkValues& values);
// Why the save of the link did not happen, naming the refused field; empty
// for a save.
std::string gprsLinkFault(GprsLinkSave outcome, int link);

// peerFile is a fixed platform path such as "/etc/ppp/peers/vpn".
std::string setGPRSPortSpeed(const std::string& port, const std::string& speed, const std::string& peerFile);

#pragma once

#include <string>
#include <vector>

#include "replacefile.h"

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
    // A failed save that could not put every file back as it was.
    NotPutBack,
};
struct GprsLinkSaved {
    GprsLinkSave outcome;
    // The files NotPutBack left with their new text, and where the old is kept.
    std::vector<tools::KeptCopy> notPutBack;
};
GprsLinkSaved setGprsLink(int link, const GprsLinkValues& values);
// Why the save of the link did not happen, naming the refused field or the
// files it left changed; empty for a save.
std::string gprsLinkFault(const GprsLinkSaved& saved, int link);

// peerFile is a fixed platform path such as "/etc/ppp/peers/vpn".
std::string setGPRSPortSpeed(const std::string& port, const std::string& speed, const std::string& peerFile);

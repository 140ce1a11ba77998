/*
 * Connects page tokens to the network and GPRS settings: the show handlers put a stored value into
 * the page result, and the set handlers check rights, read form parameters, call the matching
 * writer and log what came of it. The rights check comes first in each set handler, before a
 * parameter is read or a file changed. Success is judged by the literal "error" that the settings
 * functions return, except for the GPRS link save, which has a typed outcome.
 * registerNetworkTokens makes the handlers reachable under their token names.
 */
#include "system/networktokens.h"

#include "logger.h"
#include "system/gprssettings.h"
#include "system/networksettings.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"

void showIPeth(Replacement& page, const std::string& interface) { page.result() = getIPeth("", false, interface); }

// Any other interface name leaves the page result as it was.
void showGateway(Replacement& page, const std::string& interface) {
    if (interface == "eth0") page.result() = getGw0("", false);
    if (interface == "eth1") page.result() = getGw1("", false);
}

void setNewGw(Replacement& page, const std::string& interface) {
    if (!page.writerRights("Save gateway attempt fault. Not enought rights.", "Нет прав!!!")) return;
    // The name comes with the command, so anything but the two interfaces ends here. Without this
    // check the choice below would treat an unknown name as eth1.
    if (interface != "eth0" && interface != "eth1") return;
    const std::string gateway = page.param("gateway");
    // The writer restarts the network itself after a successful save, so no restart follows here,
    // unlike in setNewIP.
    page.result() = interface == "eth0" ? getGw0(gateway, true) : getGw1(gateway, true);
    page.logOutcome(page.result() != "error", "Save gateway excecuted. New gateway: " + gateway + ".",
                    "Save gateway attempt fault. New gateway: " + gateway + ".");
}

void setNewDNS(Replacement& page) {
    if (!page.writerRights("Save DNS attempt fault. Not enought rights.", "Нет прав!")) return;
    const std::string dns = page.param("dns");
    page.result() = setDNS(dns);
    // The outcome is read back from the page result, so the result has to be set before this call.
    page.logOutcome(page.result() != "error", "Save DNS excecuted. New DNS: " + dns + ".",
                    "Save DNS attempt fault. New DNS: " + dns + ".");
}

void setNewIP(Replacement& page, const std::string& interface) {
    if (!page.writerRights("Network settings change attempt fault. Not enought rights.", "Нет прав!")) return;
    const std::string address = page.param("ipeth");
    const std::string detail = " New ip on " + interface + " interface is: " + address;
    // On success the answer is the previous address, which is not needed here; only the comparison
    // with "error" counts.
    if (getIPeth(address, true, interface) == "error") {
        page.log("Network settings change attempt fault." + detail, tools::MSG_INFO);
        page.result() = "SET FAILED!";
        return;
    }
    // Logged before the restart, so the change is already on record while the interfaces go down
    // and come up.
    page.logChange("Network settings change executed." + detail, tools::MSG_INFO);
    // getIPeth only stores the address; this restart brings it into use. It comes after the error
    // return, so a refused address interrupts nothing.
    restartNetwork();
    page.result() = "SET OK!";
}

// The values are passed on unchecked because setGprsLink refuses malformed ones and gprsLinkFault
// turns the outcome into text. An empty fault text therefore stands for success, and each other
// outcome must yield some text.
void setGPRSSettings(Replacement& page, int link) {
    const std::string n = link == 1 ? "" : "2";
    const std::string operation = "Save GPRS" + n + " settings";
    if (!page.writerRights(operation + " attempt fault. Not enought rights.", "Нет прав!")) return;
    // Link 1 reads "numberTel" and "lineInit", link 2 reads "numberTel2" and "lineInit2". The next
    // two names carry the number in the middle for both links: "gprs1Net", "gprs2Net".
    const std::string number = page.param("numberTel" + n);
    const std::string init = page.param("lineInit" + n);
    const std::string net = page.param("gprs" + std::to_string(link) + "Net");
    const std::string mask = page.param("gprs" + std::to_string(link) + "Mask");
    const std::string detail =
        "Telephone number: " + number + ". Init string: " + init + ". Net: " + net + ". Mask: " + mask;
    const GprsLinkSaved saved = setGprsLink(link, {number, init, net, mask});
    const std::string fault = gprsLinkFault(saved, link);
    // What a failed save left changed is recorded whatever the rate of faults.
    for (const tools::KeptCopy& kept : saved.notPutBack)
        page.logChange(operation + " attempt fault. " + kept.path + " could not be put back as it was: " +
                           (kept.copy.empty() ? "the new file stays" : "its former text is kept in " + kept.copy),
                       tools::MSG_ERROR);
    if (fault.empty()) {
        page.result() = "Настройки GPRS сохраненны успешно!";
        page.logChange(operation + " excecuted. " + detail, tools::MSG_INFO);
        return;
    }
    // The fault can contain double quotes and file paths, so it is escaped for the page, while the
    // log below gets it as plain text.
    page.result() = "error: " + htmlEscape(fault);
    page.log(operation + " attempt fault. " + fault + " " + detail, tools::MSG_ERROR);
}

void setGPRSPortSpeedToken(Replacement& page, int link) {
    const std::string n = link == 1 ? "" : "2";
    const std::string operation = "Save GPRS" + n + " settings";
    if (!page.writerRights(operation + " attempt fault. Not enought rights.", "Нет прав!")) return;
    const std::string port = page.param("GPRSport" + n);
    const std::string speed = page.param("GPRSSpeed" + n);
    // The path is chosen from the link and not taken from the form. It must name the same file as
    // peer() in the GPRS settings, or the port and speed shown would not be those saved here. It
    // is passed unmapped, since setGPRSPortSpeed applies platformPath itself.
    const std::string file = link == 1 ? "/etc/ppp/peers/vpn" : "/etc/ppp/peers/vpn2";
    page.result() = setGPRSPortSpeed(port, speed, file);
    const std::string detail = "Port: " + port + ". Speed: " + speed + ". File: " + file;
    page.logOutcome(page.result() != "error", operation + " excecuted. " + detail,
                    operation + " attempt fault. " + detail);
}

void registerNetworkTokens(PageHandlers& handlers) {
    // Handlers here take only the page. The lambdas fix the link number, so one function serves
    // both links under two token names.
    handlers.wholeTokens.insert({
        {"show_DNS", [](Replacement& p) { p.result() = getDNS(); }},
        {"setNewDNS", setNewDNS},
        {"setGPRSSettings", [](Replacement& p) { setGPRSSettings(p, 1); }},
        {"setGPRSSettings2", [](Replacement& p) { setGPRSSettings(p, 2); }},
        {"setGPRSPortSpeed", [](Replacement& p) { setGPRSPortSpeedToken(p, 1); }},
        {"setGPRSPortSpeed2", [](Replacement& p) { setGPRSPortSpeedToken(p, 2); }},
        {"show_numtelGPRS", [](Replacement& p) { p.result() = getNumberTelGPRS(); }},
        {"show_initGPRS", [](Replacement& p) { p.result() = getInitGPRS(); }},
        {"show_gprs1Net", [](Replacement& p) { p.result() = getGprs1Net(); }},
        {"show_gprs1Mask", [](Replacement& p) { p.result() = getGprs1Mask(); }},
        {"show_portGPRS", [](Replacement& p) { p.result() = getPortGPRS(); }},
        {"show_speedGPRS", [](Replacement& p) { p.result() = getSpeedGPRS(); }},
        {"show_numtelGPRS2", [](Replacement& p) { p.result() = getNumberTelGPRS2(); }},
        {"show_initGPRS2", [](Replacement& p) { p.result() = getInitGPRS2(); }},
        {"show_gprs2Net", [](Replacement& p) { p.result() = getGprs2Net(); }},
        {"show_gprs2Mask", [](Replacement& p) { p.result() = getGprs2Mask(); }},
        {"show_portGPRS2", [](Replacement& p) { p.result() = getPortGPRS2(); }},
        {"show_speedGPRS2", [](Replacement& p) { p.result() = getSpeedGPRS2(); }},
    });
    // These handlers also receive a text argument, the interface name, which is why they are kept
    // apart from the whole tokens.
    handlers.commands.insert({
        {"show_IPeth", showIPeth},
        {"show_gateway", showGateway},
        {"setNewGw", setNewGw},
        {"setNewIP", setNewIP},
    });
}
